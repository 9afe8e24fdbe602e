// Where the downloaded update is saved, and which manifest entries count as an update at all.

export const FALLBACK_PACKAGE_NAME = 'update-package';

const SHA256_HEX = /^[0-9a-fA-F]{64}$/;

/** Whether a manifest entry names a digest the download can be checked against. */
export function isSha256Hex(value: unknown): value is string {
  return typeof value === 'string' && SHA256_HEX.test(value);
}

function lastPathSegment(address: string): string {
  let path: string;
  try {
    path = new URL(address).pathname;
  } catch {
    // Not an absolute address: drop query and fragment by hand.
    path = address.split(/[?#]/, 1)[0];
  }
  return path.slice(path.lastIndexOf('/') + 1);
}

/**
 * The file name of an update package: the last segment of the address's path, without query or
 * fragment, decoded, and reduced to a plain name. A name that would still hold a separator, that is
 * "." or "..", is empty, or holds control characters becomes "update-package", so the package
 * always lands inside the update folder.
 */
export function updateFileName(address: string): string {
  let name = lastPathSegment(address);
  try {
    name = decodeURIComponent(name);
  } catch {
    // Keep the segment as it stands when it is not valid percent-encoding.
  }
  // eslint-disable-next-line no-control-regex
  if (name === '' || name === '.' || name === '..' || /[/\\\u0000-\u001f\u007f]/.test(name))
    return FALLBACK_PACKAGE_NAME;
  return name;
}

/** The package address: an address beginning with "http" as it stands, else below the package base with one "/". */
export function resolvePackageUrl(url: string, packageBase: string): string {
  return url.startsWith('http') ? url : `${packageBase}/${url}`;
}
