// Secrets never reach a log in the clear. The rule is the back end's own (it masks OpenClaw's
// output by it before a line reaches the page), so what the page keeps agrees with what it was
// sent: the API keys and tokens the page has handled are masked as "***" wherever they stand
// whole (also %-encoded, JSON-escaped or broken across lines), and so is whatever stands where a
// credential is written: an address's password, a secret parameter, a webhook's secret path,
// "Bearer …", a quoted value under a secret's name, a secret option's value. The case table
// secretMaskCases.json is checked against both sides.

export const MASK = '***';
/** Shorter known secrets are masked only where a credential is written: a key "1" would otherwise star every 1. */
export const MIN_SECRET_LENGTH = 8;
/** The secrets remembered for masking; the oldest goes first beyond this. */
export const MAX_REMEMBERED_SECRETS = 16;
const MAX_SECRET_LENGTH = 16 * 1024;
const MAX_NAME_LENGTH = 128;
const MAX_VALUE_LENGTH = 16 * 1024;

const remembered: string[] = [];

const codePoints = (s: string): number => Array.from(s).length;

/** Remembers a secret (an API key the user entered, a token) so later log lines mask it. */
export function rememberSecret(secret: string | null | undefined): void {
  if (!secret || codePoints(secret) < MIN_SECRET_LENGTH || remembered.includes(secret)) return;
  remembered.push(secret);
  if (remembered.length > MAX_REMEMBERED_SECRETS) remembered.shift();
}

/** Forgets every remembered secret (tests). */
export function forgetSecrets(): void {
  remembered.length = 0;
}

const SECRET_WORDS = new Set([
  'secret',
  'token',
  'password',
  'passwd',
  'pwd',
  'passphrase',
  'credential',
  'cred',
  'cookie',
  'signature',
  'authorization',
]);
const COMPOUND_ONLY = new Set(['key', 'auth', 'pass']);
const SECRET_ENDS = ['key', 'secret', 'token', 'passphrase', 'credential', 'password'];
const ORDINARY_WORDS = new Set(['hotkey', 'monkey', 'turkey', 'hockey', 'jockey', 'donkey', 'whiskey']);
const COUNT_WORDS = new Set([
  'max',
  'min',
  'num',
  'total',
  'count',
  'limit',
  'used',
  'usage',
  'input',
  'output',
  'prompt',
  'context',
  'completion',
  'reasoning',
  'cached',
  'cache',
  'reserve',
]);
const ADDRESS_SECRET_NAMES = new Set(['key', 'auth', 'pass', 'sig']);
const HOOK_PARTS = new Set(['hook', 'hooks', 'webhook', 'webhooks']);
const GUTTER = '\u2502';

const isLower = (c: string): boolean => c >= 'a' && c <= 'z';
const isUpper = (c: string): boolean => c >= 'A' && c <= 'Z';
const isDigit = (c: string): boolean => c >= '0' && c <= '9';
const isAlnum = (c: string): boolean => isLower(c) || isUpper(c) || isDigit(c);
const isBlank = (c: string): boolean => c === ' ' || c === '\t';
const isSpace = (c: string): boolean => isBlank(c) || c === '\n' || c === '\r' || c === '\f' || c === '\v';
const asciiLower = (s: string): string => s.replace(/[A-Z]/g, (c) => c.toLowerCase());

function nameWords(name: string): string[] {
  const words: string[] = [];
  let word = '';
  for (let i = 0; i < name.length; i++) {
    const c = name[i];
    if (!isAlnum(c)) {
      if (word) words.push(word);
      word = '';
      continue;
    }
    if (isUpper(c) && word) {
      const prev = name[i - 1];
      const next = name[i + 1] ?? '';
      // "apiKey" and "oauth2Token" split before the capital, "APIKey" before its last one.
      if (isLower(prev) || isDigit(prev) || (isUpper(prev) && isLower(next))) {
        words.push(word);
        word = '';
      }
    }
    word += c.toLowerCase();
  }
  if (word) words.push(word);
  return words;
}

function singular(word: string): string {
  if (word.length > 1 && word.endsWith('s')) {
    const one = word.slice(0, -1);
    if (SECRET_WORDS.has(one) || COMPOUND_ONLY.has(one) || SECRET_ENDS.includes(one)) return one;
  }
  return word;
}

function oneWordSecret(word: string): boolean {
  if (ORDINARY_WORDS.has(word)) return false;
  for (const end of SECRET_ENDS) {
    if (word.length <= end.length || !word.endsWith(end)) continue;
    return !(end === 'token' && COUNT_WORDS.has(word.slice(0, -end.length)));
  }
  return false;
}

/** Whether a configuration key, header, option or parameter name names a secret (the back end's rule). */
export function namesSecret(name: string): boolean {
  const words = nameWords(name);
  const n = words.length;
  if (n === 0) return false;
  const last = singular(words[n - 1]);
  if (last === 'id') return n >= 3 && singular(words[n - 2]) === 'key';
  if (COMPOUND_ONLY.has(last)) return n >= 2;
  if (last === 'token') return !words.slice(0, -1).some((w) => COUNT_WORDS.has(w));
  if (SECRET_WORDS.has(last)) return true;
  return n === 1 && oneWordSecret(last);
}

const namesAddressSecret = (name: string): boolean => namesSecret(name) || ADDRESS_SECRET_NAMES.has(asciiLower(name));

const namesAuthorization = (name: string): boolean => nameWords(name).at(-1) === 'authorization';

interface Masking {
  text: string;
  inBreak: boolean[];
  covered: boolean[];
}

function cover(m: Masking, from: number, to: number): void {
  for (let i = from; i < to && i < m.text.length; i++) if (!m.inBreak[i]) m.covered[i] = true;
}

/** A line feed with a carriage return, blanks and the gutters of a box around it. */
function lineBreaks(text: string): boolean[] {
  const inBreak: boolean[] = new Array<boolean>(text.length).fill(false);
  for (let feed = text.indexOf('\n'); feed !== -1; feed = text.indexOf('\n', feed + 1)) {
    let from = feed;
    while (from > 0 && (isBlank(text[from - 1]) || text[from - 1] === '\r' || text[from - 1] === GUTTER)) from--;
    let to = feed + 1;
    while (to < text.length && (isBlank(text[to]) || text[to] === GUTTER)) to++;
    inBreak.fill(true, from, to);
  }
  return inBreak;
}

interface View {
  chars: string;
  from: number[];
  to: number[];
}

const HEX = /^[0-9A-Fa-f]{2}$/;

/** The %-encoded character at `i` ("%41", or the UTF-8 bytes of one character): its text and length. */
function percentAt(m: Masking, i: number): [string, number] | null {
  const t = m.text;
  const byteAt = (k: number): number | null => {
    if (t[k] !== '%' || m.inBreak[k] || m.inBreak[k + 1] || m.inBreak[k + 2]) return null;
    const hex = t.slice(k + 1, k + 3);
    return HEX.test(hex) ? parseInt(hex, 16) : null;
  };
  const lead = byteAt(i);
  if (lead === null) return null;
  const count = lead < 0x80 ? 1 : lead >> 5 === 0x6 ? 2 : lead >> 4 === 0xe ? 3 : lead >> 3 === 0x1e ? 4 : 0;
  if (count === 1) return [String.fromCharCode(lead), 3];
  for (let k = 1; k < count; k++) if (byteAt(i + 3 * k) === null) return null;
  if (count === 0) return null;
  try {
    return [decodeURIComponent(t.slice(i, i + 3 * count)), 3 * count];
  } catch {
    return null;
  }
}

function readView(m: Masking, decode: boolean): View {
  const v: View = { chars: '', from: [], to: [] };
  const add = (s: string, begin: number, end: number): void => {
    for (const unit of s) {
      for (let k = 0; k < unit.length; k++) {
        v.chars += unit[k];
        v.from.push(begin);
        v.to.push(end);
      }
    }
  };
  const t = m.text;
  for (let i = 0; i < t.length;) {
    if (m.inBreak[i]) {
      i++;
      continue;
    }
    const encoded = decode && t[i] === '%' ? percentAt(m, i) : null;
    if (encoded) {
      add(encoded[0], i, i + encoded[1]);
      i += encoded[1];
    } else if (decode && t[i] === '\\' && (t[i + 1] === '"' || t[i + 1] === '\\' || t[i + 1] === '/')) {
      add(t[i + 1], i, i + 2);
      i += 2;
    } else {
      add(t[i], i, i + 1);
      i++;
    }
  }
  return v;
}

function coverKnown(m: Masking, v: View, secret: string): void {
  for (let at = v.chars.indexOf(secret); at !== -1; at = v.chars.indexOf(secret, at + 1))
    cover(m, v.from[at], v.to[at + secret.length - 1]);
}

const endsAddress = (c: string): boolean => isSpace(c) || c < ' ' || '"\'<>`{}|\\^'.includes(c);
const isSchemeChar = (c: string): boolean => isAlnum(c) || c === '+' || c === '-' || c === '.';

function telegramBotPart(part: string): boolean {
  return /^bot[0-9]+:./.test(part);
}

function coverHookPath(m: Masking, host: string, pathBegin: number, pathEnd: number): void {
  const firstLabel = asciiLower(host.split('.')[0]);
  let secretAfter = firstLabel === 'hooks' || firstLabel.startsWith('webhook');
  let first = true;
  for (let at = pathBegin; at < pathEnd;) {
    const begin = at + 1;
    let end = m.text.indexOf('/', begin);
    if (end === -1 || end > pathEnd) end = pathEnd;
    const part = m.text.slice(begin, end);
    if (telegramBotPart(part)) cover(m, begin + 3, end);
    else if (secretAfter && !first && codePoints(part) >= MIN_SECRET_LENGTH) cover(m, begin, end);
    if (HOOK_PARTS.has(asciiLower(part))) secretAfter = true;
    first = false;
    at = end;
  }
}

function firstOf(t: string, chars: string, from: number): number {
  for (let i = from; i < t.length; i++) if (chars.includes(t[i])) return i;
  return -1;
}

function coverAddresses(m: Masking): void {
  const t = m.text;
  for (let sep = t.indexOf('://'); sep !== -1; sep = t.indexOf('://', sep + 3)) {
    let scheme = sep;
    while (scheme > 0 && isSchemeChar(t[scheme - 1])) scheme--;
    while (scheme < sep && !isLower(t[scheme].toLowerCase())) scheme++;
    if (scheme === sep) continue;
    const begin = sep + 3;
    let end = begin;
    while (end < t.length && !endsAddress(t[end])) end++;
    let authorityEnd = firstOf(t, '/?#', begin);
    if (authorityEnd === -1 || authorityEnd > end) authorityEnd = end;
    let host = begin;
    const at = t.slice(begin, authorityEnd).lastIndexOf('@');
    if (at !== -1) {
      const userEnd = begin + at;
      const colon = t.slice(begin, userEnd).indexOf(':');
      if (colon !== -1) cover(m, begin + colon + 1, userEnd);
      else if (codePoints(t.slice(begin, userEnd)) >= MIN_SECRET_LENGTH) cover(m, begin, userEnd);
      host = userEnd + 1;
    }
    let pathEnd = firstOf(t, '?#', authorityEnd);
    if (pathEnd === -1 || pathEnd > end) pathEnd = end;
    coverHookPath(m, t.slice(host, authorityEnd), authorityEnd, pathEnd);
  }
}

const onlyLowerLetters = (s: string): boolean => /^[a-z]*$/.test(s);

function credentialEnd(t: string, at: number): number {
  let end = at;
  while (end < t.length && !isSpace(t[end]) && !'"\',;<>'.includes(t[end])) end++;
  return end;
}

function coverWordChecked(m: Masking, at: number): void {
  const end = credentialEnd(m.text, at);
  if (end > at && !onlyLowerLetters(m.text.slice(at, end))) cover(m, at, end);
}

function coverBearer(m: Masking): void {
  const low = asciiLower(m.text);
  for (let at = low.indexOf('bearer'); at !== -1; at = low.indexOf('bearer', at + 1)) {
    if (at > 0 && isAlnum(low[at - 1])) continue;
    let value = at + 6;
    if (value >= low.length || !isBlank(low[value])) continue;
    while (value < low.length && isBlank(low[value])) value++;
    coverWordChecked(m, value);
  }
}

const isNameChar = (c: string): boolean => isAlnum(c) || c === '_' || c === '-' || c === '.';

function closingQuote(t: string, open: number): number {
  const quote = t[open];
  const limit = Math.min(t.length, open + 1 + MAX_VALUE_LENGTH);
  for (let i = open + 1; i < limit; i++) {
    if (t[i] === '\\') i++;
    else if (t[i] === quote) return i;
    else if (t[i] === '\n') return -1;
  }
  return -1;
}

function coverNamedValue(m: Masking, name: string, before: string, sign: number): void {
  const t = m.text;
  let value = sign + 1;
  while (value < t.length && isBlank(t[value])) value++;
  if (value >= t.length) return;
  const option = name.startsWith('--');
  if (t[value] === '"' || t[value] === "'") {
    if (!namesSecret(name)) return;
    const close = closingQuote(t, value);
    if (close !== -1) cover(m, value + 1, close);
    return;
  }
  const equals = t[sign] === '=' && value === sign + 1;
  if (equals && option) {
    if (namesSecret(name)) cover(m, value, credentialEnd(t, value));
  } else if (equals && (before === '?' || before === '&' || before === '#')) {
    if (!namesAddressSecret(name)) return;
    let end = value;
    while (end < t.length && !endsAddress(t[end]) && t[end] !== '&' && t[end] !== '#') end++;
    cover(m, value, end);
  } else if (equals && (before === '' || isSpace(before))) {
    if (namesSecret(name)) cover(m, value, credentialEnd(t, value));
  } else if (namesAuthorization(name)) {
    let schemeEnd = value;
    while (schemeEnd < t.length && (isLower(t[schemeEnd]) || isUpper(t[schemeEnd]))) schemeEnd++;
    if (schemeEnd > value && schemeEnd < t.length && isBlank(t[schemeEnd])) {
      value = schemeEnd;
      while (value < t.length && isBlank(t[value])) value++;
    }
    coverWordChecked(m, value);
  } else if (t[sign] === ':' && value > sign + 1 && namesSecret(name)) {
    const end = credentialEnd(t, value);
    const shown = t.slice(value, end);
    if (shown && !onlyLowerLetters(shown) && !/^[0-9]+$/.test(shown)) cover(m, value, end);
  }
}

function coverNamedValues(m: Masking): void {
  const t = m.text;
  for (let sign = firstOf(t, ':=', 0); sign !== -1; sign = firstOf(t, ':=', sign + 1)) {
    let end = sign;
    while (end > 0 && isBlank(t[end - 1])) end--;
    let quote = '';
    if (end > 0 && (t[end - 1] === '"' || t[end - 1] === "'")) quote = t[--end];
    let begin = end;
    while (begin > 0 && end - begin < MAX_NAME_LENGTH && isNameChar(t[begin - 1])) begin--;
    if (begin === end) continue;
    const name = t.slice(begin, end);
    if (quote) {
      if (begin === 0 || t[begin - 1] !== quote) continue;
      coverNamedValue(m, name, begin >= 2 ? t[begin - 2] : '', sign);
    } else {
      coverNamedValue(m, name, begin >= 1 ? t[begin - 1] : '', sign);
    }
  }
}

function coverOptions(m: Masking): void {
  const t = m.text;
  for (let at = t.indexOf('--'); at !== -1; at = t.indexOf('--', at + 2)) {
    if (at > 0 && !isSpace(t[at - 1])) continue;
    let end = at + 2;
    while (end < t.length && (isAlnum(t[end]) || t[end] === '_' || t[end] === '-')) end++;
    if (end >= t.length || !isBlank(t[end]) || !namesSecret(t.slice(at, end))) continue;
    let value = end;
    while (value < t.length && isBlank(t[value])) value++;
    if (value >= t.length || t[value] === '-') continue;
    if (t[value] === '"' || t[value] === "'") {
      const close = closingQuote(t, value);
      if (close !== -1) cover(m, value + 1, close);
    } else {
      let stop = value;
      while (stop < t.length && !isSpace(t[stop])) stop++;
      cover(m, value, stop);
    }
  }
}

/** The text with the given secrets and every credential that stands where one is written masked (the back end's rule). */
export function maskText(text: string, secrets: readonly string[]): string {
  const m: Masking = { text, inBreak: lineBreaks(text), covered: new Array<boolean>(text.length).fill(false) };
  const known = [...new Set(secrets)].filter(
    (s) => codePoints(s) >= MIN_SECRET_LENGTH && s.length <= MAX_SECRET_LENGTH,
  );
  if (known.length > 0) {
    const plain = readView(m, false);
    const decoded = readView(m, true);
    for (const s of known) {
      coverKnown(m, plain, s);
      if (decoded.chars !== plain.chars) coverKnown(m, decoded, s);
    }
  }
  coverAddresses(m);
  coverBearer(m);
  coverNamedValues(m);
  coverOptions(m);
  let out = '';
  let masking = false;
  for (let i = 0; i < text.length; i++) {
    if (m.covered[i]) {
      if (!masking) out += MASK;
      masking = true;
    } else {
      masking = false;
      out += text[i];
    }
  }
  return out;
}

/** The text with every remembered secret and every secret place masked. */
export function maskSecrets(text: string): string {
  return maskText(text, remembered);
}
