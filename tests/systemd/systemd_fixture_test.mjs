// The private systemd itself, before any road runs on it: both forms boot, the account's user
// manager runs and reads ~/.config/systemd/user as on a desktop, the system bus is there only in
// the desktop form, the road's watch of a service sees a restart and a stop for what they are,
// and the teardown leaves nothing on the machine (no process, no mount, no
// cgroup folder), also with a user service still running at the end.
//
//   node systemd_fixture_test.mjs <artefact folder>
//
// Exits 77 (skipped) when the machine cannot boot it (not root) outside CI; under CI that fails.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { cannotBoot, SystemdNamespace } from './lib/systemd_ns.mjs';

const artefacts = path.resolve(process.argv[2] ?? 'systemd-fixture');
fs.rmSync(artefacts, { recursive: true, force: true });
fs.mkdirSync(artefacts, { recursive: true });
const problems = [];
const check = (ok, what) => {
  if (!ok) problems.push(what);
};
const log = (line) => {
  console.log(line);
  fs.appendFileSync(path.join(artefacts, 'fixture.log'), `${line}\n`);
};

const why = cannotBoot();
if (why) {
  console.log(`skipped: ${why}`);
  process.exit(process.env.CI ? 1 : 77);
}

const UNIT = 'openclaw-gateway.service';
// A stand-in for OpenClaw's service: a listener that the manager restarts after its delay.
const PROBE_PORT = 41789;
const PROBE_UNIT = [
  '[Unit]',
  'Description=probe',
  '[Service]',
  `ExecStart=${process.execPath} -e "require('net').createServer().listen(${PROBE_PORT}, '127.0.0.1')"`,
  'Restart=always',
  'RestartSec=2',
  '[Install]',
  'WantedBy=default.target',
  '',
].join('\n');
const USER_SERVICE = new URL('./lib/user_service.mjs', import.meta.url).pathname;

/** The road's own watch of the service, run as the account: {seen, served}. */
async function watchAsUser(ns) {
  const script = `import('${USER_SERVICE}').then(async (m) => {
    const served = m.servedByService(${PROBE_PORT}).served;
    const { argv } = m.showService();
    const { seen } = await m.watchStates({ ports: [${PROBE_PORT}] });
    console.log(JSON.stringify({ served, argv, seen }));
  })`;
  const r = await ns.asUser([process.execPath, '--input-type=module', '-e', script], { timeoutMs: 120_000 });
  try {
    return JSON.parse(r.stdout.trim().split('\n').pop());
  } catch {
    return { error: `${r.code}: ${r.stderr}` };
  }
}

async function form(systemBus) {
  const label = systemBus ? 'desktop' : 'container';
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrix-systemd-'));
  let ns = null;
  try {
    ns = await SystemdNamespace.boot({ root, artefacts: path.join(artefacts, label), systemBus, log });
    await ns.startUserManager();

    const id = await ns.asUser(['id', '-u']);
    check(id.stdout.trim() === String(ns.uid), `${label}: the command ran as uid ${id.stdout.trim()}, not ${ns.uid}`);
    const bus = await ns.run(['test', '-S', '/run/dbus/system_bus_socket']);
    check((bus.code === 0) === systemBus, `${label}: the system bus socket is ${bus.code === 0 ? 'there' : 'missing'}`);
    const lo = await ns.run(['cat', '/sys/class/net/lo/operstate']);
    check(lo.stdout.trim() !== 'down', `${label}: lo is ${lo.stdout.trim()}`);

    // A unit in ~/.config/systemd/user, enabled and started as OpenClaw does with its own.
    const unitDir = path.join(ns.home, '.config', 'systemd', 'user');
    for (const dir of ['.config', '.config/systemd', '.config/systemd/user']) {
      fs.mkdirSync(path.join(ns.home, dir), { recursive: true });
      fs.chownSync(path.join(ns.home, dir), ns.uid, ns.gid);
    }
    fs.writeFileSync(path.join(unitDir, UNIT), PROBE_UNIT);
    const reload = await ns.asUser(['systemctl', '--user', 'daemon-reload']);
    check(reload.code === 0, `${label}: daemon-reload failed: ${reload.stderr}`);
    const start = await ns.asUser(['systemctl', '--user', 'enable', '--now', UNIT]);
    check(start.code === 0, `${label}: enabling the user unit failed: ${start.stderr}`);
    const active = await ns.asUser(['systemctl', '--user', 'is-active', UNIT]);
    check(active.stdout.trim() === 'active', `${label}: the user unit is ${active.stdout.trim()}`);
    const wants = path.join(unitDir, 'default.target.wants', UNIT);
    check(fs.existsSync(wants), `${label}: enabling wrote no ${wants}`);

    // The watch the road relies on: a service process ended by a signal comes back after the
    // unit's delay and the watch sees it; after `systemctl --user stop` nothing comes back.
    if (systemBus) {
      await ns.asUser(['sh', '-c', `until ss -ltn | grep -q :${PROBE_PORT}; do sleep 0.2; done`], { timeoutMs: 30_000 });
      const pid = (await ns.asUser(['systemctl', '--user', 'show', '-p', 'MainPID', '--value', UNIT])).stdout.trim();
      await ns.asUser(['kill', pid]);
      const killed = await watchAsUser(ns);
      log(`${label}: after a SIGTERM: ${JSON.stringify(killed)}`);
      check(killed.served === false, `${label}: the port read as served right after its process was ended`);
      check(killed.seen?.some((st) => / open /.test(`${st} `)), `${label}: the watch did not see the service come back: ${JSON.stringify(killed)}`);
      const served = await watchAsUser(ns);
      check(served.served === true, `${label}: the restarted service does not read as serving its port: ${JSON.stringify(served)}`);
      check(served.argv?.startsWith(`${process.execPath} -e `), `${label}: the service's command line reads ${served.argv}`);
      await ns.asUser(['systemctl', '--user', 'stop', UNIT]);
      const stopped = await watchAsUser(ns);
      log(`${label}: after a stop: ${JSON.stringify(stopped)}`);
      check(
        stopped.seen?.length === 1 && /^inactive\/dead closed$/.test(stopped.seen[0]),
        `${label}: the watch after a stop saw ${JSON.stringify(stopped)}`,
      );
      await ns.asUser(['systemctl', '--user', 'start', UNIT]);
    }
  } catch (e) {
    problems.push(`${label}: ${e.stack ?? e}`);
  } finally {
    // The probe unit still runs: the teardown must end it with the rest.
    if (ns) for (const p of await ns.teardown()) problems.push(`${label}: ${p}`);
    fs.rmSync(root, { recursive: true, force: true });
  }
}

await form(true);
await form(false);
if (problems.length) console.error(problems.join('\n'));
console.log(`systemd fixture: ${problems.length ? 'FAILED' : 'passed'}; logs in ${artefacts}`);
process.exit(problems.length ? 1 : 0);
