// Processes of the road, found and stopped by their pids: the listener of a TCP port (the
// gateway, which the program starts detached), the processes that carry the run's private HOME
// in their environment (everything the program started below it), and plain children.
import fs from 'node:fs';
import net from 'node:net';

const LISTEN_STATE = '0A';
const STOP_GRACE_MS = 5000;
const POLL_MS = 100;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function readText(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

// Socket inodes listening on the port, from the kernel's IPv4 and IPv6 tables.
function listeningInodes(port) {
  const inodes = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    for (const line of readText(table).split('\n').slice(1)) {
      const cols = line.trim().split(/\s+/);
      if (cols.length < 10) continue;
      const localPort = parseInt(cols[1].split(':').pop(), 16);
      if (localPort === port && cols[3] === LISTEN_STATE && cols[9] !== '0') inodes.add(cols[9]);
    }
  }
  return inodes;
}

function processIds() {
  return fs
    .readdirSync('/proc')
    .filter((n) => /^\d+$/.test(n))
    .map(Number)
    .filter((pid) => pid !== process.pid);
}

/** The pids of the processes that own a listening socket on 127.0.0.1/::1/any at the port. */
export function listenerPids(port) {
  const inodes = listeningInodes(port);
  if (inodes.size === 0) return [];
  const pids = [];
  for (const pid of processIds()) {
    let fds;
    try {
      fds = fs.readdirSync(`/proc/${pid}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      let target;
      try {
        target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
      } catch {
        continue;
      }
      const m = /^socket:\[(\d+)\]$/.exec(target);
      if (m && inodes.has(m[1])) {
        pids.push(pid);
        break;
      }
    }
  }
  return pids;
}

/** The pids of the processes whose environment holds NAME=VALUE exactly. */
export function pidsWithEnv(name, value) {
  const wanted = `${name}=${value}`;
  return processIds().filter((pid) => readText(`/proc/${pid}/environ`).split('\0').includes(wanted));
}

export function isAlive(pid) {
  const stat = readText(`/proc/${pid}/stat`);
  if (!stat) return false;
  // A zombie has ended; its parent only has not reaped it yet.
  return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
}

/** SIGTERM, then SIGKILL after the grace period. Answers whether it had to be killed. */
export async function stopPid(pid, graceMs = STOP_GRACE_MS) {
  if (!isAlive(pid)) return false;
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    return false;
  }
  for (let waited = 0; waited < graceMs; waited += POLL_MS) {
    if (!isAlive(pid)) return false;
    await sleep(POLL_MS);
  }
  try {
    process.kill(pid, 'SIGKILL');
  } catch {
    // ended meanwhile
  }
  return true;
}

/** Whether 127.0.0.1:port accepts a TCP connection within the time. */
export function portOpen(port, timeoutMs = 2000) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    const done = (ok) => {
      socket.destroy();
      resolve(ok);
    };
    socket.setTimeout(timeoutMs, () => done(false));
    socket.once('connect', () => done(true));
    socket.once('error', () => done(false));
  });
}

export { freePort } from '../../support/ports.mjs';

/** Peak resident memory of a process so far (VmHWM), in bytes; null once it has ended. */
export function peakRssBytes(pid) {
  const m = /^VmHWM:\s+(\d+) kB$/m.exec(readText(`/proc/${pid}/status`));
  return m ? Number(m[1]) * 1024 : null;
}

/** Resident memory now (VmRSS), in bytes; 0 once it has ended. */
export function rssBytes(pid) {
  const m = /^VmRSS:\s+(\d+) kB$/m.exec(readText(`/proc/${pid}/status`));
  return m ? Number(m[1]) * 1024 : 0;
}

/** The pids of the process's descendants, from the parent links of /proc/<pid>/stat. */
export function descendants(root) {
  const parent = new Map();
  for (const pid of processIds()) {
    const stat = readText(`/proc/${pid}/stat`);
    const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (rest.length > 1) parent.set(pid, Number(rest[1]));
  }
  const out = [];
  const frontier = [root];
  while (frontier.length) {
    const p = frontier.pop();
    for (const [pid, pp] of parent) {
      if (pp === p && !out.includes(pid)) {
        out.push(pid);
        frontier.push(pid);
      }
    }
  }
  return out;
}
