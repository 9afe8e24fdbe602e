// The page's configuration module: the constants and helpers that many views need.
import { backEnd } from '../bridge/commands';
import { joinPlatformPath, type PlatformInfo } from '../platform';
import { customerServiceFrom, pageSettings, withTrailingSlash } from './settings';

/** Base address of the maker's download service, ending in "/" (path "/dozavi/bhvopenclaw/"); empty when not configured. */
export const CDN_BASE_URL: string = withTrailingSlash(pageSettings.cdnBaseUrl);

/** The customer-service contacts. */
export const CUSTOMER_SERVICE = Object.freeze(customerServiceFrom(pageSettings));

export const DEFAULT_INSTALL_PATH_FALLBACK = '/opt/openclaw';
export const OPENCLAW_WORK_DIR_FALLBACK = '~/.openclaw';

async function platformAndHome(): Promise<{ platform: PlatformInfo; home: string }> {
  const platform = await backEnd.detectPlatform();
  const home = await backEnd.homeDir();
  if (!platform || typeof (platform as PlatformInfo).os !== 'string' || typeof home !== 'string') {
    throw new Error('unexpected answer');
  }
  return { platform: platform as PlatformInfo, home };
}

/** `name` in the home folder, with the platform's separator; the fallback when either command fails. */
async function inHomeFolder(name: string, fallback: string): Promise<string> {
  try {
    const { platform, home } = await platformAndHome();
    return joinPlatformPath(platform, home, name);
  } catch {
    return fallback;
  }
}

/** The default install root: the home folder's "bhvopenclaw". Asks the back end afresh on every call. */
export const getDefaultInstallPath = (): Promise<string> => inHomeFolder('bhvopenclaw', DEFAULT_INSTALL_PATH_FALLBACK);

/**
 * Where the deployment lies: the install root the back end finds it in (the folder the wizard
 * last installed into, which may be one the user chose), else the default install root.
 */
export async function getDeploymentInstallPath(): Promise<string> {
  try {
    const root = await backEnd.installRoot();
    if (typeof root === 'string' && root !== '') return root;
  } catch {
    // The default root below.
  }
  return getDefaultInstallPath();
}

/** OpenClaw's work folder: the home folder's ".openclaw". Asks the back end afresh on every call. */
export const getOpenClawWorkDir = (): Promise<string> => inHomeFolder('.openclaw', OPENCLAW_WORK_DIR_FALLBACK);
