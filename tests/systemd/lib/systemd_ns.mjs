// A real systemd (Debian's, as PID 1 of private pid, mount, network, UTS, IPC and cgroup
// namespaces) with a user manager for a test account, as on a desktop session: the units
// folder is the test's own, so no unit of the machine runs; the account lives only in private
// copies of passwd, group and shadow; the namespace's cgroup is a child of the machine's cgroup2
// tree made for this run. Run as root.
//
//   const ns = await SystemdNamespace.boot({ root, artefacts, systemBus: true, binds });
//   await ns.startUserManager();
//   await ns.asUser(['systemctl', '--user', 'is-system-running']);
//   await ns.teardown();   // → the problems found on the machine's side afterwards
//
// Everything it starts is ended by its pid (systemd included: `systemctl exit`, then SIGKILL to
// PID 1 should it not end); the mounts go with the mount namespace; teardown then checks that no
// process of the run is left and removes the cgroup folder.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { descendants, isAlive } from '../../road/lib/procs.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const NS_INIT = path.join(HERE, '..', 'ns_init.sh');
// The checkout: the account runs its scripts (and the page's packages below ui/) inside.
export const CHECKOUT = fs.realpathSync(path.resolve(HERE, '..', '..', '..'));
const SYSTEMD = '/lib/systemd/systemd';

// Sized for a busy two-core machine: a boot took about 5 s on an idle one.
const BOOT_TIMEOUT_MS = 120_000;
const USER_MANAGER_TIMEOUT_MS = 120_000;
const COMMAND_TIMEOUT_MS = 60_000;
// `systemctl exit` stops every unit first; a gateway ends within seconds of its SIGTERM.
const EXIT_TIMEOUT_MS = 90_000;
const KILL_WAIT_MS = 10_000;
const POLL_MS = 250;
// Test accounts take a free id from here, above the ranges distributions hand out.
const FIRST_TEST_ID = 61000;
const LAST_TEST_ID = 64999;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Why this machine cannot boot the namespace, or null when it can. */
export function cannotBoot() {
  if (process.getuid() !== 0) return 'the namespace needs root';
  for (const tool of [SYSTEMD, '/usr/bin/unshare', '/usr/bin/nsenter', '/usr/bin/setpriv', '/usr/bin/dbus-daemon'])
    if (!fs.existsSync(tool)) return `${tool} is missing (scripts/setup.sh installs it)`;
  if (!cgroupParent()) return 'no writable cgroup2 tree under /sys/fs/cgroup';
  // The test account and the system bus's own account must pass through / to reach anything.
  if ((fs.statSync('/').mode & 0o001) === 0)
    return `the root folder / is mode ${(fs.statSync('/').mode & 0o777).toString(8)}: no account but root can enter it`;
  return null;
}

/** The cgroup2 folder the namespace's cgroup is made in: the hybrid layout's, else the root. */
function cgroupParent() {
  for (const dir of ['/sys/fs/cgroup/unified', '/sys/fs/cgroup']) {
    if (!fs.existsSync(path.join(dir, 'cgroup.controllers'))) continue;
    try {
      fs.accessSync(dir, fs.constants.W_OK);
      return dir;
    } catch {
      // read-only here
    }
  }
  return null;
}

function readLines(file) {
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean);
}

/** A uid free in passwd that is also free as a gid in group. */
function freeId() {
  const used = new Set();
  for (const file of ['/etc/passwd', '/etc/group']) for (const line of readLines(file)) used.add(Number(line.split(':')[2]));
  // Nor one whose processes run: another run's test account (its namespace's passwd is its own).
  for (let id = FIRST_TEST_ID; id <= LAST_TEST_ID; id++) if (!used.has(id) && processesOfUid(id).length === 0) return id;
  throw new Error('no free id for the test account');
}

/** The private passwd, group and shadow copies with one extra account. */
function writeAccount(root, name, id, home) {
  const etc = path.join(root, 'etc');
  fs.mkdirSync(etc, { recursive: true });
  const append = (file, line, mode) => {
    const text = fs.readFileSync(`/etc/${file}`, 'utf8');
    fs.writeFileSync(path.join(etc, file), `${text.endsWith('\n') || text === '' ? text : `${text}\n`}${line}\n`, { mode });
  };
  append('passwd', `${name}:x:${id}:${id}:Vantrix road test:${home}:/bin/sh`, 0o644);
  append('group', `${name}:x:${id}:`, 0o644);
  append('shadow', `${name}:!:20000:0:99999:7:::`, 0o640);
}

const STUB_TARGETS = [
  'basic',
  'sysinit',
  'sockets',
  'timers',
  'paths',
  'slices',
  'swap',
  'local-fs',
  'local-fs-pre',
  'remote-fs',
  'network',
  'network-online',
  'nss-user-lookup',
  'getty',
  'multi-user',
  'final',
  'umount',
  'shutdown',
];

/**
 * The whole units folder: stubs for the targets the machine's units hang on, journald, the
 * system bus (started only for the desktop form), the ends (`systemctl exit`, poweroff) and a
 * user manager without logind or PAM.
 */
function units(gid) {
  const u = {};
  for (const t of STUB_TARGETS) u[`${t}.target`] = '[Unit]\nDefaultDependencies=no\n';
  u['default.target'] = '[Unit]\nDefaultDependencies=no\nWants=systemd-journald.service\n';
  u['systemd-journald.socket'] = [
    '[Unit]',
    'DefaultDependencies=no',
    '[Socket]',
    'ListenDatagram=/run/systemd/journal/socket',
    'ListenStream=/run/systemd/journal/stdout',
    'PassCredentials=yes',
    'PassSecurity=yes',
    'ReceiveBuffer=8M',
    'Service=systemd-journald.service',
    'SocketMode=0666',
    'Timestamping=us',
    '',
  ].join('\n');
  u['systemd-journald.service'] = [
    '[Unit]',
    'DefaultDependencies=no',
    'Requires=systemd-journald.socket',
    'After=systemd-journald.socket',
    'IgnoreOnIsolate=yes',
    '[Service]',
    'Type=notify',
    'ExecStart=/lib/systemd/systemd-journald',
    'Sockets=systemd-journald.socket',
    'RuntimeDirectory=systemd/journal',
    'RuntimeDirectoryPreserve=yes',
    'StandardOutput=null',
    'Restart=always',
    'RestartSec=0',
    '',
  ].join('\n');
  u['dbus.socket'] = '[Unit]\nDescription=D-Bus System Message Bus Socket\n[Socket]\nListenStream=/run/dbus/system_bus_socket\n';
  u['dbus.service'] = [
    '[Unit]',
    'Requires=dbus.socket',
    '[Service]',
    'Type=notify',
    'NotifyAccess=main',
    'ExecStart=/usr/bin/dbus-daemon --system --address=systemd: --nofork --nopidfile --systemd-activation --syslog-only',
    '',
  ].join('\n');
  u['exit.target'] = '[Unit]\nDefaultDependencies=no\nRequires=systemd-exit.service\nAfter=systemd-exit.service\nAllowIsolate=yes\n';
  u['systemd-exit.service'] = '[Unit]\nDefaultDependencies=no\nSuccessAction=exit-force\n[Service]\nType=oneshot\nExecStart=/bin/true\n';
  u['poweroff.target'] = '[Unit]\nDefaultDependencies=no\nRequires=systemd-poweroff.service\nAfter=systemd-poweroff.service\nAllowIsolate=yes\n';
  u['systemd-poweroff.service'] = '[Unit]\nDefaultDependencies=no\nSuccessAction=poweroff-force\n[Service]\nType=oneshot\nExecStart=/bin/true\n';
  u['user.slice'] = '[Unit]\nDefaultDependencies=no\n';
  u['user-.slice.d/10-defaults.conf'] = '[Unit]\nStopWhenUnneeded=yes\n';
  // The stock one asks logind over the system bus; this one only makes the folder.
  u['user-runtime-dir@.service'] = [
    '[Unit]',
    'DefaultDependencies=no',
    'StopWhenUnneeded=yes',
    '[Service]',
    'Type=oneshot',
    'RemainAfterExit=yes',
    `ExecStart=/bin/sh -c 'mkdir -p /run/user/%i && mount -t tmpfs -o mode=700,uid=%i,gid=${gid},nosuid,nodev tmpfs /run/user/%i'`,
    'ExecStop=/bin/umount /run/user/%i',
    '',
  ].join('\n');
  u['user@.service'] = [
    '[Unit]',
    'DefaultDependencies=no',
    'Requires=user-runtime-dir@%i.service',
    'After=user-runtime-dir@%i.service',
    '[Service]',
    'User=%i',
    'Type=notify',
    'ExecStart=/lib/systemd/systemd --user',
    'Environment=XDG_RUNTIME_DIR=/run/user/%i DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/%i/bus',
    'Slice=user-%i.slice',
    'Delegate=yes',
    'KillMode=mixed',
    'TasksMax=infinity',
    'TimeoutStopSec=60s',
    '',
  ].join('\n');
  return u;
}

function writeUnits(dir, gid) {
  for (const [name, text] of Object.entries(units(gid))) {
    const file = path.join(dir, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, text);
  }
}

/** Runs a command to its end within the time: {code, signal, stdout, stderr}. */
function runToEnd(argv, { timeoutMs = COMMAND_TIMEOUT_MS, env = process.env } = {}) {
  return new Promise((resolve) => {
    const child = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs + 5000);
    child.once('error', (e) => {
      clearTimeout(timer);
      resolve({ code: null, signal: null, stdout, stderr: `${stderr}${e.message}` });
    });
    child.once('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

async function until(timeoutMs, condition) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await condition()) return true;
    await sleep(POLL_MS);
  }
  return false;
}

/** Every folder of a cgroup tree, the deepest first. */
function cgroupFolders(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) if (e.isDirectory()) walk(path.join(d, e.name));
    out.push(d);
  };
  if (fs.existsSync(dir)) walk(dir);
  return out;
}

function cgroupPids(dir) {
  const pids = [];
  for (const d of cgroupFolders(dir)) {
    try {
      pids.push(...readLines(path.join(d, 'cgroup.procs')).map(Number));
    } catch {
      // removed meanwhile
    }
  }
  return pids;
}

/** The pid namespace of a process ("pid:[inode]"), or null once it has ended. */
function pidNamespaceOf(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/ns/pid`);
  } catch {
    return null;
  }
}

function processesOfUid(uid) {
  const out = [];
  for (const n of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(n)) continue;
    try {
      const m = /^Uid:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${n}/status`, 'utf8'));
      if (m && Number(m[1]) === uid) out.push(Number(n));
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

/**
 * What every account inside must read: the checkout and the Node.js that runs the tests (the
 * project's own may lie in root's cache), each read-only at its own path. A Node.js of the
 * system's folders is there anyway.
 */
function alwaysBound() {
  const out = [[CHECKOUT, CHECKOUT]];
  const nodeHome = path.dirname(path.dirname(fs.realpathSync(process.execPath)));
  const inside = (dir, parent) => dir === parent || dir.startsWith(`${parent}/`);
  if (!['/', '/usr', '/bin'].includes(nodeHome) && !inside(nodeHome, CHECKOUT)) out.push([nodeHome, nodeHome]);
  return out;
}

/** Bind entries for a folder the account reads, unless the checkout already holds it. */
export function readOnlyAt(dir) {
  const real = fs.realpathSync(dir);
  return real === CHECKOUT || real.startsWith(`${CHECKOUT}/`) ? [] : [[real, real]];
}

export class SystemdNamespace {
  /**
   * Boots systemd in new namespaces. `root` is an empty folder of the test's (the account's
   * home and the private account files go there); `binds` are [source, target, mode] bound
   * inside in their order, read-only unless mode is 'rw'; `systemBus` starts the system D-Bus
   * (the desktop form). The checkout and the running Node.js are always bound read-only at their
   * own paths, wherever they lie (below /tmp or /root too).
   */
  static async boot({ root, artefacts, systemBus, binds = [], userName = 'vxroad', log = () => {} }) {
    const ns = new SystemdNamespace();
    ns.root = root;
    ns.artefacts = artefacts;
    ns.log = log;
    ns.id = freeId();
    ns.uid = ns.id;
    ns.gid = ns.id;
    ns.user = userName;
    ns.home = path.join(root, 'home', userName);
    // The account must reach its home: the test root is made 0700 by mkdtemp.
    fs.chmodSync(root, 0o755);
    fs.mkdirSync(ns.home, { recursive: true, mode: 0o700 });
    fs.chmodSync(path.join(root, 'home'), 0o755);
    fs.chownSync(ns.home, ns.uid, ns.gid);
    writeAccount(root, userName, ns.id, ns.home);
    ns.units = path.join(root, 'units');
    writeUnits(ns.units, ns.gid);

    ns.cgroup = path.join(cgroupParent(), `vantrix-road-${process.pid}-${crypto.randomBytes(4).toString('hex')}`);
    fs.mkdirSync(ns.cgroup);
    fs.mkdirSync(artefacts, { recursive: true });
    const console = fs.openSync(path.join(artefacts, 'systemd-console.log'), 'a');
    // The read-only folders first, then the test root and the caller's binds (into it, or
    // writable places over a read-only one).
    const bindArgs = [...alwaysBound(), [root, root, 'rw'], ...binds].flatMap(([source, target, mode = 'ro']) => [mode, source, target]);
    // The shell moves itself into the new cgroup, then becomes `unshare`, whose child is PID 1.
    ns.unshare = spawn(
      '/bin/sh',
      [
        '-c',
        'echo $$ > "$1/cgroup.procs" && shift && exec unshare --pid --fork --mount --net --uts --ipc --cgroup --mount-proc --propagation private "$@"',
        'ns',
        ns.cgroup,
        NS_INIT,
        root,
        ns.units,
        ...bindArgs,
      ],
      { stdio: ['ignore', console, console], env: { PATH: '/usr/sbin:/usr/bin:/sbin:/bin' } },
    );
    fs.closeSync(console);
    ns.unshareExited = new Promise((r) => ns.unshare.once('exit', (code, signal) => r({ code, signal })));
    ns.ended = null;
    ns.unshareExited.then((e) => (ns.ended = e));
    log(`unshare pid ${ns.unshare.pid}, cgroup ${ns.cgroup}, account ${userName} (${ns.uid}), system bus ${systemBus ? 'on' : 'off'}`);

    try {
      await ns.waitForBoot();
      if (systemBus) await ns.mustRun(['systemctl', 'start', 'dbus.service'], 'starting the system bus');
    } catch (e) {
      const problems = await ns.teardown();
      throw new Error(`${e.message}${problems.length ? ` (then: ${problems.join('; ')})` : ''}`);
    }
    return ns;
  }

  async waitForBoot() {
    const booted = await until(BOOT_TIMEOUT_MS, async () => {
      if (this.ended) throw new Error(`the namespace ended while booting (${JSON.stringify(this.ended)}); see systemd-console.log`);
      this.pid1 ??= descendants(this.unshare.pid)[0] ?? null;
      if (!this.pid1) return false;
      const state = (await this.run(['systemctl', 'is-system-running'], { timeoutMs: 10_000 })).stdout.trim();
      return state === 'running' || state === 'degraded';
    });
    if (!booted) throw new Error(`systemd did not finish booting within ${BOOT_TIMEOUT_MS / 1000} s; see systemd-console.log`);
    this.log(`systemd runs as PID 1 of the namespace (pid ${this.pid1} on the machine)`);
    this.pidNamespace = pidNamespaceOf(this.pid1);
  }

  /** A command as root inside the namespaces, ended by `timeout` there when it runs too long. */
  run(argv, { timeoutMs = COMMAND_TIMEOUT_MS } = {}) {
    const seconds = String(Math.ceil(timeoutMs / 1000));
    return runToEnd(['nsenter', '-t', String(this.pid1), '-a', 'timeout', '-k', '5', seconds, ...argv], { timeoutMs });
  }

  async mustRun(argv, what, options) {
    const r = await this.run(argv, options);
    if (r.code !== 0) throw new Error(`${what}: ${argv.join(' ')} exited ${r.code ?? r.signal}: ${(r.stderr || r.stdout).trim()}`);
    return r.stdout;
  }

  /** The account's login environment, as a desktop session gives it. */
  userEnv(extra = {}) {
    return {
      HOME: this.home,
      USER: this.user,
      LOGNAME: this.user,
      SHELL: '/bin/sh',
      LANG: 'C.UTF-8',
      PATH: '/usr/local/bin:/usr/bin:/bin',
      XDG_RUNTIME_DIR: `/run/user/${this.uid}`,
      DBUS_SESSION_BUS_ADDRESS: `unix:path=/run/user/${this.uid}/bus`,
      ...extra,
    };
  }

  /** The argv that runs a command as the account with exactly the given environment. */
  userArgv(argv, { env = {}, timeoutMs = COMMAND_TIMEOUT_MS } = {}) {
    const vars = Object.entries(this.userEnv(env)).map(([k, v]) => `${k}=${v}`);
    return [
      'nsenter',
      '-t',
      String(this.pid1),
      '-a',
      '--wd=/',
      'timeout',
      '-k',
      '10',
      String(Math.ceil(timeoutMs / 1000)),
      'setpriv',
      `--reuid=${this.uid}`,
      `--regid=${this.gid}`,
      '--init-groups',
      'env',
      '-i',
      ...vars,
      ...argv,
    ];
  }

  /** A command as the account, to its end: {code, signal, stdout, stderr}. */
  asUser(argv, options = {}) {
    return runToEnd(this.userArgv(argv, options), { timeoutMs: options.timeoutMs ?? COMMAND_TIMEOUT_MS });
  }

  /** Starts the account's user manager and waits until it runs. */
  async startUserManager() {
    await this.mustRun(['systemctl', 'start', `user@${this.uid}.service`], 'starting the user manager', {
      timeoutMs: USER_MANAGER_TIMEOUT_MS,
    });
    let last = '';
    const running = await until(USER_MANAGER_TIMEOUT_MS, async () => {
      const r = await this.asUser(['systemctl', '--user', 'is-system-running'], { timeoutMs: 10_000 });
      last = `${r.stdout}${r.stderr}`.trim();
      return last === 'running' || last === 'degraded';
    });
    if (!running) throw new Error(`the user manager does not run (systemctl --user is-system-running: ${last})`);
    this.userManagerPid = Number(
      (await this.mustRun(['systemctl', 'show', '-p', 'MainPID', '--value', `user@${this.uid}.service`], 'reading the user manager')).trim(),
    );
    this.log(`the user manager of ${this.user} runs (pid ${this.userManagerPid} in the namespace)`);
  }

  /**
   * Ends the namespace and checks the machine's side: no process of the run left, no mount of
   * the test root left, the cgroup folder gone. Answers the problems found.
   */
  async teardown() {
    const problems = [];
    if (this.pid1 && !this.ended) {
      const journal = await this.run(['journalctl', '--no-pager', '-o', 'short-monotonic'], { timeoutMs: 30_000 });
      fs.writeFileSync(path.join(this.artefacts, 'systemd-journal.log'), journal.stdout + journal.stderr);
      await this.run(['systemctl', 'exit'], { timeoutMs: 20_000 });
    }
    let ended = await Promise.race([this.unshareExited.then(() => true), sleep(EXIT_TIMEOUT_MS).then(() => false)]);
    if (!ended) {
      problems.push(`systemd did not end within ${EXIT_TIMEOUT_MS / 1000} s of "systemctl exit"`);
      // PID 1's end takes every process of the namespace with it.
      for (const pid of [this.pid1, this.unshare.pid]) {
        if (!pid || !isAlive(pid)) continue;
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // ended meanwhile
        }
        ended = await Promise.race([this.unshareExited.then(() => true), sleep(KILL_WAIT_MS).then(() => false)]);
        if (ended) break;
      }
      if (!ended) problems.push(`the unshare process ${this.unshare.pid} did not end`);
    }
    this.log(`the namespace ended (${JSON.stringify(this.ended)})`);

    const left = await (async () => {
      let pids = [];
      await until(KILL_WAIT_MS, () => (pids = cgroupPids(this.cgroup)).length === 0);
      return pids;
    })();
    if (left.length) problems.push(`processes left in ${this.cgroup}: ${left.join(', ')}`);
    for (const dir of cgroupFolders(this.cgroup)) {
      try {
        fs.rmdirSync(dir);
      } catch (e) {
        problems.push(`cgroup folder ${dir} not removed: ${e.code}`);
      }
    }
    if (fs.existsSync(this.cgroup)) problems.push(`the cgroup folder ${this.cgroup} is still there`);
    // The account's id is free when the run begins, but a run in pid namespaces of its own (another
    // checkout's, a fresh root's) may take the same id meanwhile without seeing this one: what this
    // run left is in its own namespace, or escaped to the machine's.
    const mine = new Set([this.pidNamespace, pidNamespaceOf('self')].filter(Boolean));
    const ofUser = processesOfUid(this.uid).filter((pid) => mine.has(pidNamespaceOf(pid)));
    if (ofUser.length) problems.push(`processes of the test account left on the machine: ${ofUser.join(', ')}`);
    const mounts = readLines('/proc/self/mountinfo').filter((l) => l.split(' ')[4]?.startsWith(this.root));
    if (mounts.length) problems.push(`mounts below the test root left on the machine: ${mounts.join(' | ')}`);
    return problems;
  }
}
