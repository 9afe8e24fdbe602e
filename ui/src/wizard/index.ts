export { DeployWizard } from './DeployWizard';
