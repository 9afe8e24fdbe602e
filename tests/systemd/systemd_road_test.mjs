// The road with the "Daemon 后台服务" switch on under a real systemd user manager: boots the
// private namespace twice (a desktop session with a system D-Bus, then a container without
// one), and in each runs systemd_road_inside.mjs as the test account (the program, the mirror,
// the fakes and chromium all run inside, on the namespace's own loopback). The mirror's cache
// is bound in read-only. Afterwards nothing may be left on the machine: no process, no mount,
// no cgroup folder. Screenshots and logs go to <artefacts>/<form>/.
//
//   node systemd_road_test.mjs <vantrix> <ui folder> <artefact folder>
//
// Exits 77 (skipped) when the machine cannot boot the namespace or the mirror's cache cannot
// be built, except under CI, where both are failures.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { cannotBoot, readOnlyAt, SystemdNamespace } from './lib/systemd_ns.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const MIRROR_CLI = path.join(HERE, '..', '..', 'tools', 'mirror', 'mirror.mjs');
const INSIDE = path.join(HERE, 'systemd_road_inside.mjs');
const MIRROR_BUILD_TIMEOUT_MS = 40 * 60 * 1000;
// The desktop road deploys twice and watches the service over several restart delays; the
// road's own steps bound each wait, this only ends a road that hangs as a whole.
const ROAD_TIMEOUT_MS = { desktop: 75 * 60 * 1000, container: 40 * 60 * 1000 };

if (process.argv.length !== 5) {
  console.error('usage: systemd_road_test.mjs <vantrix> <ui folder> <artefact folder>');
  process.exit(2);
}
const [vantrixBin, uiDir, artefacts] = process.argv.slice(2).map((a) => path.resolve(a));
fs.rmSync(artefacts, { recursive: true, force: true });
fs.mkdirSync(artefacts, { recursive: true });

const log = (line) => {
  const text = `[systemd road] ${line}`;
  console.log(text);
  fs.appendFileSync(path.join(artefacts, 'namespace.log'), `${text}\n`);
};
const skip = (why) => {
  console.log(`skipped: ${why}`);
  process.exit(process.env.CI ? 1 : 77);
};

const why = cannotBoot();
if (why) skip(why);

let cacheDir;
try {
  const out = execFileSync(process.execPath, [MIRROR_CLI, 'build'], {
    encoding: 'utf8',
    timeout: MIRROR_BUILD_TIMEOUT_MS,
    stdio: ['ignore', 'pipe', fs.openSync(path.join(artefacts, 'mirror-build.log'), 'a')],
  });
  cacheDir = JSON.parse(out.trim().split('\n').pop()).cacheDir;
} catch (e) {
  skip(`the local mirror cache could not be built (${e.message.split('\n')[0]})`);
}

/** Hands a folder to the account (the road inside writes its artefacts there), or back to root. */
function chownTree(dir, uid, gid) {
  execFileSync('chown', ['-R', `${uid}:${gid}`, dir], { timeout: 60_000 });
}

function runInside(ns, argv, { env, timeoutMs, logFile }) {
  return new Promise((resolve) => {
    const out = fs.openSync(logFile, 'a');
    const [file, ...args] = ns.userArgv(argv, { env, timeoutMs });
    const child = spawn(file, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const forward = (d) => {
      process.stdout.write(d);
      fs.writeSync(out, d);
    };
    child.stdout.on('data', forward);
    child.stderr.on('data', forward);
    child.once('close', (code, signal) => {
      fs.closeSync(out);
      resolve({ code, signal });
    });
  });
}

const problems = [];
let skipped = null;

for (const form of ['desktop', 'container']) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrix-sd-'));
  const formArtefacts = path.join(artefacts, form);
  const mirrorCache = path.join(root, 'mirror-cache');
  let ns = null;
  try {
    // The build (the program, the page) read-only at its own path, wherever it lies; the form's
    // artefact folder, which the account writes, over it.
    fs.mkdirSync(formArtefacts, { recursive: true });
    const binds = [
      [cacheDir, mirrorCache],
      ...readOnlyAt(path.dirname(path.dirname(vantrixBin))),
      ...readOnlyAt(uiDir),
      [fs.realpathSync(formArtefacts), fs.realpathSync(formArtefacts), 'rw'],
    ];
    ns = await SystemdNamespace.boot({ root, artefacts: formArtefacts, systemBus: form === 'desktop', binds, log });
    await ns.startUserManager();
    const roadArtefacts = path.join(formArtefacts, 'road');
    // The road clears and remakes its own artefact folder: the account owns its parent too.
    fs.mkdirSync(roadArtefacts, { recursive: true });
    chownTree(formArtefacts, ns.uid, ns.gid);
    log(`${form}: the road runs as ${ns.user} (${ns.uid})`);
    // TMPDIR stays unset: the namespace's /tmp is a private tmpfs, and chromium's socket paths
    // below it must stay short.
    const env = {
      VANTRIX_MIRROR_CACHE: mirrorCache,
      CHROMIUM: process.env.CHROMIUM || '/usr/bin/chromium',
      ...(process.env.CI ? { CI: process.env.CI } : {}),
    };
    const ended = await runInside(ns, [process.execPath, INSIDE, form, vantrixBin, uiDir, roadArtefacts, String(ns.userManagerPid)], {
      env,
      timeoutMs: ROAD_TIMEOUT_MS[form],
      logFile: path.join(formArtefacts, 'road-output.log'),
    });
    log(`${form}: the road ended (${ended.code ?? ended.signal})`);
    if (ended.code === 77) skipped = `${form}: the road could not run (see ${formArtefacts}/road-output.log)`;
    else if (ended.code !== 0) problems.push(`${form}: the road failed (exit ${ended.code ?? ended.signal}); see ${formArtefacts}`);
  } catch (e) {
    problems.push(`${form}: ${e.stack ?? e}`);
  } finally {
    if (ns) for (const p of await ns.teardown()) problems.push(`${form}: ${p}`);
    if (fs.existsSync(formArtefacts)) chownTree(formArtefacts, 0, 0);
    fs.rmSync(root, { recursive: true, force: true });
  }
}

if (problems.length) console.error(problems.join('\n'));
if (!problems.length && skipped) skip(skipped);
console.log(`systemd road: ${problems.length ? 'FAILED' : 'passed'}; screenshots and logs in ${artefacts}`);
process.exit(problems.length ? 1 : 0);
