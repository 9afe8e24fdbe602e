// The private systemd itself, before any road runs on it: both forms boot, the account's user
// manager runs and reads ~/.config/systemd/user as on a desktop, the system bus is there only in
// the desktop form, and the teardown leaves nothing on the machine (no process, no mount, no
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

const UNIT = 'vantrix-probe.service';
const PROBE_UNIT = `[Unit]\nDescription=probe\n[Service]\nExecStart=/bin/sleep 600\nRestart=always\nRestartSec=1\n[Install]\nWantedBy=default.target\n`;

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
