// Secrets never reach a log in the clear: the API keys and tokens the page has handled are
// replaced by "***" (as the back end masks them in OpenClaw's output), and so is whatever stands
// where a secret is written in an address, a header or a command line.

export const MASK = '***';
/** Shorter texts are not taken as secrets: masking them would blank out ordinary words. */
export const MIN_SECRET_LENGTH = 6;
/** The secrets remembered for masking; the oldest goes first beyond this. */
export const MAX_REMEMBERED_SECRETS = 16;

const remembered: string[] = [];

/** Remembers a secret (an API key the user entered, a token) so later log lines mask it. */
export function rememberSecret(secret: string | null | undefined): void {
  if (!secret || secret.length < MIN_SECRET_LENGTH || remembered.includes(secret)) return;
  remembered.push(secret);
  if (remembered.length > MAX_REMEMBERED_SECRETS) remembered.shift();
}

/** Forgets every remembered secret (tests). */
export function forgetSecrets(): void {
  remembered.length = 0;
}

// Where a secret stands whatever its value: "#token=…" or "?token=…" in an address, an
// Authorization header, OpenClaw's key option, a quoted "apiKey" or "token" member.
const SECRET_PLACES: ReadonlyArray<RegExp> = [
  /([#?&](?:token|api[_-]?key)=)[^\s&#"']+/gi,
  /(\bBearer\s+)[^\s"',;]+/gi,
  /(--(?:custom-)?api-key[= ]\s*)[^\s"']+/gi,
  /("(?:apiKey|api_key|token)"\s*:\s*")[^"]+/gi,
];

/** The text with every remembered secret and every secret place masked. */
export function maskSecrets(text: string): string {
  let out = text;
  // Longest first, so a secret that holds another is masked whole.
  for (const secret of [...remembered].sort((a, b) => b.length - a.length)) out = out.split(secret).join(MASK);
  for (const place of SECRET_PLACES) out = out.replace(place, `$1${MASK}`);
  return out;
}
