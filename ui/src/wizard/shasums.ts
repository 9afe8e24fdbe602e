// The digest list the official Node.js site publishes beside each release ("SHASUMS256.txt"):
// one "<sha256>  <file name>" line per archive.

/** The digest that the list gives for a file name, in lower case; undefined when it names none. */
export function shasumFor(list: string, fileName: string): string | undefined {
  for (const raw of list.split('\n')) {
    const match = /^([0-9a-fA-F]{64}) [ *]?(.+)$/.exec(raw.trim());
    if (match && match[2].trim() === fileName) return match[1].toLowerCase();
  }
  return undefined;
}
