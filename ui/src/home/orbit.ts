// The banner's motion as plain numbers: three orbits, the bubbles' places and the timers' steps.
export const SLOGAN_INTERVAL_MS = 3500;
export const ROTATION_INTERVAL_MS = 30;
export const ROTATION_STEP_DEG = 0.5;
export const HIGHLIGHT_INTERVAL_MS = 3000;
export const FLASH_DURATION_MS = 800;
export const ORBIT_RADII = [120, 160, 200] as const;

/** Entry i goes to orbit i mod 3; each orbit lists its entries in index order. */
export function buildOrbits(count: number): number[][] {
  const orbits: number[][] = ORBIT_RADII.map(() => []);
  for (let i = 0; i < count; i++) orbits[i % ORBIT_RADII.length].push(i);
  return orbits;
}

export interface OrbitPlace {
  /** Degrees, not reduced. */
  angle: number;
  radius: number;
  /** Pixels from the banner's centre; y points down, so the bubbles turn clockwise. */
  x: number;
  y: number;
}

export function placeOf(orbits: number[][], index: number, rotation: number): OrbitPlace {
  const orbit = index % ORBIT_RADII.length;
  const members = orbits[orbit];
  const k = members.indexOf(index);
  const angle = rotation + (k * 360) / members.length;
  const radius = ORBIT_RADII[orbit];
  const rad = (angle * Math.PI) / 180;
  return { angle, radius, x: Math.cos(rad) * radius, y: Math.sin(rad) * radius };
}

/** Whether an angle, brought into 0-360, lies in the right-hand quarter (above 315 or below 45). */
export function inRightQuarter(angle: number): boolean {
  const a = ((angle % 360) + 360) % 360;
  return a > 315 || a < 45;
}

export const nextRotation = (rotation: number) => (rotation + ROTATION_STEP_DEG) % 360;
export const nextIndex = (index: number, count: number) => (index + 1) % count;
