// Processor time of the processes a benchmark run starts, sampled from /proc, and what the
// operating system says about how a child was started.
//
// A sampler reads every /proc/<pid>/stat once a period, puts each process into a class (the
// program itself, the page, the children below the program, ...) by a rule the caller gives,
// and keeps each process's utime + stime as last seen, so a process that ended between two
// samples still counts. `between(t0, t1)` answers the processor seconds each class used in
// that span (from the samples nearest to its ends).
import fs from 'node:fs';

const TICKS_PER_SECOND = 100;
const DEFAULT_PERIOD_MS = 250;

export function readText(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

/** Every process now: pid → {ppid, comm, ticks, start}. */
export function processTable() {
  const table = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readText(`/proc/${name}/stat`);
    const close = stat.lastIndexOf(')');
    if (close < 0) continue;
    const rest = stat.slice(close + 2).split(' ');
    table.set(Number(name), {
      ppid: Number(rest[1]),
      comm: stat.slice(stat.indexOf('(') + 1, close),
      ticks: Number(rest[11]) + Number(rest[12]),
      start: rest[19],
    });
  }
  return table;
}

/** Whether `pid` is `root` or below it in the table's parent links (bounded by the table's size). */
export function isBelow(table, pid, roots) {
  let p = pid;
  for (let hops = 0; hops <= table.size && p > 1; hops++) {
    if (roots.has(p)) return true;
    const row = table.get(p);
    if (!row) return false;
    p = row.ppid;
  }
  return false;
}

export class ProcessSampler {
  /**
   * `classify(pid, row, table)` names the class of a process, or null to leave it out; a
   * process keeps the class it first got. `onNew(pid, row, cls)` sees each process once;
   * `onSample()` runs after each sample.
   */
  constructor({ classify, onNew = () => {}, onSample = () => {}, periodMs = DEFAULT_PERIOD_MS }) {
    this.classify = classify;
    this.onNew = onNew;
    this.onSample = onSample;
    this.periodMs = periodMs;
    this.seen = new Map();
    // Processor seconds per class so far, kept up to date as processes are seen.
    this.totals = {};
    this.samples = [];
    this.timer = null;
  }

  start() {
    this.sample();
    this.timer = setInterval(() => this.sample(), this.periodMs);
    return this;
  }

  /** Takes a last sample; stopping again changes nothing. */
  stop() {
    if (!this.timer) return;
    clearInterval(this.timer);
    this.timer = null;
    this.sample();
  }

  sample() {
    const table = processTable();
    for (const [pid, row] of table) {
      const key = `${pid}:${row.start}`;
      let entry = this.seen.get(key);
      if (!entry) {
        const cls = this.classify(pid, row, table);
        entry = { pid, cls, ticks: 0, first: Date.now(), last: Date.now() };
        this.seen.set(key, entry);
        if (cls) this.onNew(pid, row, cls);
      }
      if (entry.cls) this.totals[entry.cls] = (this.totals[entry.cls] ?? 0) + (row.ticks - entry.ticks) / TICKS_PER_SECOND;
      entry.ticks = row.ticks;
      entry.last = Date.now();
    }
    const own = process.cpuUsage();
    const totals = { ...this.totals };
    totals.harness = (totals.harness ?? 0) + (own.user + own.system) / 1e6;
    this.samples.push({ t: Date.now(), totals });
    this.onSample();
  }

  /** Seconds from the first to the last sample that saw the process (to within a period). */
  lifetime(pid) {
    for (const e of this.seen.values()) if (e.pid === pid) return (e.last - e.first) / 1000;
    return NaN;
  }

  /** The sample taken nearest to the time (ms since 1970). */
  nearest(t) {
    let best = this.samples[0];
    for (const s of this.samples) if (Math.abs(s.t - t) < Math.abs(best.t - t)) best = s;
    return best;
  }

  /** Processor seconds per class between two times (ms since 1970). */
  between(t0, t1) {
    const a = this.nearest(t0).totals;
    const b = this.nearest(t1).totals;
    const out = {};
    for (const cls of new Set([...Object.keys(a), ...Object.keys(b)])) out[cls] = (b[cls] ?? 0) - (a[cls] ?? 0);
    return out;
  }
}

function descriptor(pid, fd) {
  try {
    const target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
    if (target === '/dev/null') return 'null device';
    if (target.startsWith('pipe:')) return 'pipe';
    if (target.startsWith('socket:')) return 'socket';
    if (target.startsWith('/dev/pts/') || target.startsWith('/dev/tty')) return 'terminal';
    if (target.startsWith('/')) return 'file';
    return target.replace(/\[\d+\]$/, '');
  } catch {
    return 'closed';
  }
}

/**
 * How a process runs: working folder, priority, scheduling group, processors, standard streams,
 * open descriptors, resource limits and its environment (names and values; values stay here,
 * only their comparison is printed). Null once it has ended.
 */
export function describeProcess(pid) {
  const status = readText(`/proc/${pid}/status`);
  if (!status) return null;
  const stat = readText(`/proc/${pid}/stat`);
  const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  let cwd = null;
  try {
    cwd = fs.readlinkSync(`/proc/${pid}/cwd`);
  } catch {
    // ended meanwhile
  }
  let fds = [];
  try {
    fds = fs.readdirSync(`/proc/${pid}/fd`);
  } catch {
    // ended meanwhile
  }
  const env = {};
  for (const pair of readText(`/proc/${pid}/environ`).split('\0')) {
    const eq = pair.indexOf('=');
    if (eq > 0) env[pair.slice(0, eq)] = pair.slice(eq + 1);
  }
  const field = (name) => new RegExp(`^${name}:\\s*(.*)$`, 'm').exec(status)?.[1] ?? '';
  return {
    command: readText(`/proc/${pid}/cmdline`).split('\0').filter(Boolean),
    cwd,
    nice: Number(rest[16]),
    policy: Number(rest[38]),
    autogroup: readText(`/proc/${pid}/autogroup`).trim().replace(/-\d+/, '') || 'none',
    ownSession: Number(rest[3]) === pid,
    processors: field('Cpus_allowed_list'),
    streams: [0, 1, 2].map((fd) => descriptor(pid, fd)).join(', '),
    descriptors: fds.length,
    limits: readText(`/proc/${pid}/limits`),
    env,
  };
}

/**
 * The differences between two process descriptions, as lines; each side's private root folder
 * reads as "<root>" so that only real differences remain. Environment values are not shown.
 */
export function describeDifferences(a, b, rootA, rootB) {
  if (!a || !b) return [`not seen on ${a ? 'the second' : 'the first'} side`];
  const norm = (v, root) => (typeof v === 'string' && root ? v.split(root).join('<root>') : v);
  const lines = [];
  for (const key of ['cwd', 'nice', 'policy', 'autogroup', 'ownSession', 'processors', 'streams', 'descriptors']) {
    const x = norm(a[key], rootA);
    const y = norm(b[key], rootB);
    if (x !== y) lines.push(`${key}: ${x} | ${y}`);
  }
  if (a.limits !== b.limits) lines.push('resource limits differ');
  const names = new Set([...Object.keys(a.env), ...Object.keys(b.env)]);
  const onlyA = [];
  const onlyB = [];
  const changed = [];
  for (const name of [...names].sort()) {
    if (!(name in b.env)) onlyA.push(name);
    else if (!(name in a.env)) onlyB.push(name);
    else if (norm(a.env[name], rootA) !== norm(b.env[name], rootB)) changed.push(name);
  }
  if (onlyA.length) lines.push(`environment only in the first: ${onlyA.join(' ')}`);
  if (onlyB.length) lines.push(`environment only in the second: ${onlyB.join(' ')}`);
  if (changed.length) lines.push(`environment values that differ: ${changed.join(' ')}`);
  return lines.length ? lines : ['no difference'];
}
