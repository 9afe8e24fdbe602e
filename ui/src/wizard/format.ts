// Size and speed texts of the wizard; step 1 uses them too.

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

/** "2.0 GB", "512.0 MB", "0.0 KB": always one decimal, in the largest unit the value reaches. */
export function formatBytes(bytes: number): string {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${(bytes / KIB).toFixed(1)} KB`;
}

/** A speed in KB/s: "1.5 MB/s" from 1024 up, else a whole number of KB/s. */
export function formatSpeed(kbps: number): string {
  if (kbps >= KIB) return `${(kbps / KIB).toFixed(1)} MB/s`;
  return `${Math.round(kbps)} KB/s`;
}

/** The live rate of a download as the progress events give it: always MB/s with two decimals. */
export function formatLiveSpeed(kbps: number): string {
  return `${(kbps / KIB).toFixed(2)} MB/s`;
}

/** Bytes as MiB with one decimal, for the download plan's log lines. */
export function formatMegabytes(bytes: number): string {
  return (bytes / MIB).toFixed(1);
}

export const BYTES_PER_GIB = GIB;
