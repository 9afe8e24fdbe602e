// The real mirror: builds it from the npm registry (or finds it in the cache), serves it, then
// downloads every archive of its manifest over HTTP and checks that the Node.js archive runs
// node, npm and npx, and that OpenClaw starts with the prebuilt dependencies and no install.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { defaultCacheDir, loadConfig } from '../../tools/mirror/lib/config.mjs';
import { MIRROR_CLI, hermeticEnv, makeTempRoot, request, requestJson, runCli, sha256, startService, stopService } from './helpers.mjs';

// The cache lives outside the test's private HOME so that later runs download nothing; it is
// taken from the environment the tests were started in.
const cache = defaultCacheDir(process.env);
const config = loadConfig();
const root = makeTempRoot('mirror-real');
const env = hermeticEnv(root);
const BUILD_TIMEOUT_MS = 40 * 60 * 1000;

let svc;
let manifest;
before(async () => {
  // The build runs in the ordinary environment (npm's own configuration, the real cache).
  const built = await runCli(MIRROR_CLI, ['build', '--cache', cache], { env: process.env, timeoutMs: BUILD_TIMEOUT_MS });
  assert.equal(built.code, 0, built.stderr);
  process.stderr.write(`mirror build: ${built.stdout}`);
  svc = await startService(MIRROR_CLI, ['serve', '--cache', cache], { env });
  manifest = (await requestJson(`${svc.ready.manifestUrl}?_t=${Date.now()}`)).json;
});
after(async () => {
  await stopService(svc?.child);
  fs.rmSync(root, { recursive: true, force: true });
});

async function download(pkg, name) {
  const r = await request(svc.ready.cdnBaseUrl + pkg.url, { timeoutMs: 120_000 });
  assert.equal(r.status, 200, pkg.url);
  assert.equal(r.body.length, pkg.size, pkg.url);
  assert.equal(sha256(r.body), pkg.sha256, pkg.url);
  const file = path.join(root, name);
  fs.writeFileSync(file, r.body);
  return file;
}

test('the pinned versions are served', () => {
  assert.equal(manifest.node.version, config.node.version);
  assert.equal(manifest.openclaw.version, config.openclaw.version);
  assert.equal(manifest.openclaw_deps.version, config.openclaw.version);
});

test('Node.js from the mirror runs node, npm and npx; OpenClaw starts on the prebuilt dependencies', async () => {
  const v = manifest.node.version;
  const nodeArchive = await download(manifest.node.packages['linux-x64'], `node-v${v}.tar.gz`);
  const official = await request(`${svc.ready.nodeOfficialBaseUrl}/dist/v${v}/SHASUMS256.txt`);
  assert.equal(official.body.toString(), `${manifest.node.packages['linux-x64'].sha256}  node-v${v}-linux-x64.tar.gz\n`);

  const install = path.join(root, 'install');
  fs.mkdirSync(install);
  execFileSync('tar', ['-xzf', nodeArchive, '-C', install]);
  const bin = path.join(install, `node-v${v}-linux-x64`, 'bin');
  const runEnv = { ...env, PATH: `${bin}:${env.PATH}` };
  const run = (file, args, cwd) =>
    execFileSync(file, args, { env: runEnv, cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: 180_000 }).trim();
  assert.equal(run(path.join(bin, 'node'), ['--version']), `v${v}`);
  assert.equal(run(path.join(bin, 'npm'), ['--version']), config.npm.version);
  assert.equal(run(path.join(bin, 'npx'), ['--version']), config.npm.version);

  const o = manifest.openclaw.version;
  const ocArchive = await download(manifest.openclaw.packages.unix, `openclaw-${o}.tar.gz`);
  const depsArchive = await download(manifest.openclaw_deps.packages['linux-x64'], `openclaw-deps-${o}.tar.gz`);
  const ocDir = path.join(install, 'openclaw');
  fs.mkdirSync(ocDir);
  execFileSync('tar', ['-xzf', ocArchive, '-C', ocDir]);
  const pkg = path.join(ocDir, 'package');
  const openclawVersion = () => run(path.join(bin, 'node'), [path.join(pkg, 'openclaw.mjs'), '--version'], pkg);
  // The package alone cannot start: its dependencies are what the prebuilt archive brings.
  assert.throws(openclawVersion);
  execFileSync('tar', ['-xzf', depsArchive, '-C', pkg]);
  const version = openclawVersion();
  assert.match(version, new RegExp(`^OpenClaw ${o.replace(/\./g, '\\.')} \\(`));
});
