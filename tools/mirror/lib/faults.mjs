// Test switches of the mirror, set per path: a status instead of the file, a slow line, a
// connection dropped part-way, wrong bytes, a stall, a delay before the answer or a body of
// one's own. A path ending in "*" covers every path it begins; "times" limits a switch to the
// first requests it meets, after which the path is served normally again.
//
// Written as a JSON object ({"status":404}) or compactly as "status:404,times:1", where a bare
// key means true ("corrupt").

const INT_KEYS = new Set(['status', 'delay', 'throttle', 'stallMs', 'times']);

function asInt(key, value) {
  const n = typeof value === 'number' ? value : Number(value);
  if (!Number.isInteger(n) || n < 0) throw new Error(`fault "${key}" must be a whole number ≥ 0, not ${JSON.stringify(value)}`);
  return n;
}

function byteCount(key, value, words) {
  if (typeof value === 'string' && words.includes(value)) return value;
  return asInt(key, value);
}

export function normaliseFault(raw) {
  const spec = typeof raw === 'string' ? parseCompact(raw) : raw;
  if (!spec || typeof spec !== 'object' || Array.isArray(spec)) throw new Error(`a fault must be an object, not ${JSON.stringify(raw)}`);
  const out = {};
  for (const [key, value] of Object.entries(spec)) {
    if (INT_KEYS.has(key)) out[key] = asInt(key, value);
    else if (key === 'drop') out.drop = value === true ? 'half' : byteCount(key, value, ['half']);
    else if (key === 'stall') out.stall = value === true ? 'head' : byteCount(key, value, ['head', 'body']);
    else if (key === 'corrupt') out.corrupt = value === true ? 'middle' : byteCount(key, value, ['middle']);
    else if (key === 'body') out.body = String(value);
    else throw new Error(`unknown fault "${key}" (known: status, delay, throttle, drop, corrupt, stall, stallMs, body, times)`);
  }
  if (out.status !== undefined && (out.status < 100 || out.status > 599)) throw new Error(`fault status ${out.status} is no HTTP status`);
  if (out.throttle === 0) throw new Error('fault "throttle" must be at least 1 byte per second');
  if (out.times === 0) throw new Error('fault "times" must be at least 1');
  if (out.stall === 'body') out.stall = 0;
  return out;
}

function parseCompact(text) {
  const t = text.trim();
  if (t.startsWith('{')) return JSON.parse(t);
  const spec = {};
  for (const part of t.split(',')) {
    const p = part.trim();
    if (p === '') continue;
    const i = p.indexOf(':');
    if (i < 0) spec[p] = true;
    else spec[p.slice(0, i).trim()] = p.slice(i + 1).trim();
  }
  return spec;
}

// "PATH=SPEC" (from the command line).
export function parseFaultAssignment(text) {
  const i = text.indexOf('=');
  if (i <= 0) throw new Error(`--fault wants PATH=SPEC, not ${JSON.stringify(text)}`);
  return [text.slice(0, i), normaliseFault(text.slice(i + 1))];
}

// VANTRIX_MIRROR_FAULTS: a JSON object {path: spec} or "PATH=SPEC;PATH=SPEC".
export function parseFaultsEnv(text) {
  const t = (text ?? '').trim();
  if (t === '') return [];
  if (t.startsWith('{')) return Object.entries(JSON.parse(t)).map(([p, s]) => [p, normaliseFault(s)]);
  return t
    .split(';')
    .filter((s) => s.trim() !== '')
    .map((s) => parseFaultAssignment(s.trim()));
}

export class FaultTable {
  constructor(entries = []) {
    this.map = new Map();
    for (const [p, f] of entries) this.set(p, f);
  }

  set(pattern, fault) {
    if (typeof pattern !== 'string' || !pattern.startsWith('/') && pattern !== '*')
      throw new Error(`a fault path must begin with "/" (or be "*"), not ${JSON.stringify(pattern)}`);
    if (fault === null) this.map.delete(pattern);
    else this.map.set(pattern, { ...normaliseFault(fault) });
  }

  clear() {
    this.map.clear();
  }

  toJSON() {
    return Object.fromEntries(this.map);
  }

  // The switch for one request, counting it against "times"; null when none applies.
  take(pathname) {
    let key = this.map.has(pathname) ? pathname : null;
    if (key === null) {
      let best = -1;
      for (const k of this.map.keys()) {
        if (!k.endsWith('*')) continue;
        const prefix = k.slice(0, -1);
        if (pathname.startsWith(prefix) && prefix.length > best) {
          best = prefix.length;
          key = k;
        }
      }
    }
    if (key === null) return null;
    const fault = this.map.get(key);
    if (fault.times !== undefined) {
      fault.times -= 1;
      if (fault.times <= 0) this.map.delete(key);
    }
    return { pattern: key, ...fault };
  }
}
