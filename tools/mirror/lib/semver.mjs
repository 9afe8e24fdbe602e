// Just enough of npm's version ranges to check an `engines.node` field such as
// ">=24.16.0 <25 || >=26.1.0": comparators (>=, >, <=, <, =, bare), caret and tilde ranges,
// partial versions and x-ranges. Anything else is refused rather than guessed at.

const VERSION = /^v?(\d+)\.(\d+)\.(\d+)$/;

export function parseVersion(text) {
  const m = VERSION.exec(text.trim());
  if (!m) throw new Error(`not a plain version: ${text}`);
  return [Number(m[1]), Number(m[2]), Number(m[3])];
}

export function compareVersions(a, b) {
  for (let i = 0; i < 3; i++) {
    if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// A partial version: [major, minor, patch] where a missing or wildcard part is null.
function parsePartial(text) {
  const parts = text.replace(/^v/, '').split('.');
  if (parts.length > 3 || parts.some((p) => p === '')) throw new Error(`unsupported version in range: ${text}`);
  const out = [null, null, null];
  for (let i = 0; i < parts.length; i++) {
    if (/^[xX*]$/.test(parts[i])) break;
    if (!/^\d+$/.test(parts[i])) throw new Error(`unsupported version in range: ${text}`);
    out[i] = Number(parts[i]);
  }
  return out;
}

const filled = (p) => p.map((n) => n ?? 0);

// Lower bound (inclusive) and upper bound (exclusive) of a partial version, e.g. 24 → [24.0.0, 25.0.0).
function partialBounds(p) {
  const low = filled(p);
  if (p[0] === null) return [low, null];
  if (p[1] === null) return [low, [p[0] + 1, 0, 0]];
  if (p[2] === null) return [low, [p[0], p[1] + 1, 0]];
  return [low, [p[0], p[1], p[2] + 1]];
}

function comparatorTest(token) {
  const m = /^(>=|<=|>|<|=|\^|~)?(.+)$/.exec(token);
  const op = m[1] ?? '';
  const p = parsePartial(m[2]);
  const [low, high] = partialBounds(p);
  const ge = (v) => compareVersions(v, low) >= 0;
  const ltHigh = (v) => high === null || compareVersions(v, high) < 0;
  switch (op) {
    case '':
    case '=':
      return (v) => ge(v) && ltHigh(v);
    case '>=':
      return ge;
    case '>':
      return (v) => high !== null && compareVersions(v, high) >= 0;
    case '<':
      return (v) => compareVersions(v, low) < 0;
    case '<=':
      return ltHigh;
    case '^': {
      let top;
      if (low[0] > 0 || p[1] === null) top = [low[0] + 1, 0, 0];
      else if (low[1] > 0 || p[2] === null) top = [0, low[1] + 1, 0];
      else top = [0, 0, low[2] + 1];
      return (v) => ge(v) && compareVersions(v, top) < 0;
    }
    case '~': {
      const top = p[1] === null ? [low[0] + 1, 0, 0] : [low[0], low[1] + 1, 0];
      return (v) => ge(v) && compareVersions(v, top) < 0;
    }
    default:
      throw new Error(`unsupported comparator: ${token}`);
  }
}

export function satisfies(version, range) {
  const v = parseVersion(version);
  const alternatives = range.split('||').map((s) => s.trim());
  return alternatives.some((alt) => {
    if (alt === '' || alt === '*') return true;
    if (/\s-\s/.test(alt)) throw new Error(`unsupported hyphen range: ${alt}`);
    const tokens = alt.replace(/(>=|<=|>|<|=|\^|~)\s+/g, '$1').split(/\s+/);
    return tokens.every((t) => comparatorTest(t)(v));
  });
}

// The newest of `versions` within `major` that satisfies `range`, or null.
export function newestSatisfying(versions, range, major) {
  let best = null;
  for (const text of versions) {
    if (!VERSION.test(text)) continue;
    const v = parseVersion(text);
    if (major !== undefined && v[0] !== major) continue;
    if (!satisfies(text, range)) continue;
    if (best === null || compareVersions(v, parseVersion(best)) > 0) best = text;
  }
  return best;
}
