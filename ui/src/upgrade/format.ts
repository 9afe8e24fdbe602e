// Texts of the download phase.

/** "0 B", "512 B", "1.5 KB", "12.3 MB": one decimal from KB up. */
export function formatTransferSize(bytes: number): string {
  if (!(bytes > 0)) return '0 B';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The right side of the progress line: the percent, and " · {MB/s} MB/s" while the speed is above 0. */
export function progressText(percent: number, speedKbps: number): string {
  return speedKbps > 0 ? `${percent}% · ${(speedKbps / 1024).toFixed(1)} MB/s` : `${percent}%`;
}

/** The release notes as shown: one line per non-empty line. */
export function noteLines(notes: string): string[] {
  return notes.split('\n').filter((line) => line.trim() !== '');
}
