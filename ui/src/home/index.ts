export { HomePage } from './HomePage';
export { OrbitBanner } from './OrbitBanner';
export { BANNER_CAPABILITIES, CAPABILITY_CARDS, SLOGANS } from './content';
