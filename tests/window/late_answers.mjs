// Page calls that are answered late, in the real window under Xvfb: downloads from a loopback
// server that holds its answer for longer than WebKit keeps an idle script context, so each
// answer comes after the context the call arrived in would have been replaced. Several rounds:
// a call held in silence (nothing else reaches the page, as during OpenClaw's doctor), calls
// that overlap, calls whose body trickles in so that progress events flow into the page
// meanwhile, a long call among short ones. The window's process must live through all of them
// and every call must get its one right answer.
//
//   node late_answers.mjs <vantrix> <artefact folder>
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { closeWindowSession, openWindowSession } from '../support/webkit_driver.mjs';

const [vantrixBin, artefacts] = process.argv.slice(2).map((a) => path.resolve(a));
// WebKit replaces an idle script context after ten seconds; every held call outlasts that.
// `silent`: the server waits, then sends the body at once (no progress events meanwhile);
// otherwise it trickles the body over the time, and progress events flow.
const ROUNDS = [
  { holds: [12_000], silent: true },
  { holds: [11_000, 13_000, 15_000], silent: true },
  { holds: [12_000], silent: false },
  { holds: [11_000, 14_000], silent: false },
  { holds: [12_000], silent: true },
  { holds: [12_500], silent: false, shortCalls: true },
  // Silence long enough for WebKit to drop the context, then other calls in a new one, then
  // the late answer.
  { holds: [24_000], silent: true, shortCalls: true, shortCallsAfterMs: 11_000 },
];
const BODY_BYTES = 64 * 1024;
const CHUNKS = 32;
const SHORT_CALL_EVERY_MS = 3000;
const PAGE_READY_TIMEOUT_MS = 60_000;

fs.rmSync(artefacts, { recursive: true, force: true });
fs.mkdirSync(artefacts, { recursive: true });
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrix-late-'));
const env = { ...process.env };
for (const k of Object.keys(env)) if (/_proxy$/i.test(k) || k.startsWith('VANTRIX_')) delete env[k];
for (const [k, sub] of Object.entries({
  HOME: 'home',
  TMPDIR: 'tmp',
  XDG_CACHE_HOME: 'cache',
  XDG_CONFIG_HOME: 'config',
  XDG_DATA_HOME: 'data',
  VANTRIX_REGISTRY_ROOT: 'registry',
  // The session bus is dbus-run-session's own; the runtime folder an empty one of the test's.
  XDG_RUNTIME_DIR: 'runtime',
})) {
  env[k] = path.join(root, sub);
  fs.mkdirSync(env[k], { recursive: true, mode: 0o700 });
}
// Xvfb has no GPU: WebKit draws into shared memory instead of DMA buffers.
env.WEBKIT_DISABLE_DMABUF_RENDERER = '1';

// GET /body?ms=N: BODY_BYTES bytes, sent in CHUNKS pieces over N milliseconds; with
// &silent=1 nothing for N milliseconds, then the whole body.
const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const ms = Math.min(Number(url.searchParams.get('ms')) || 0, 60_000);
  if (url.searchParams.get('silent') === '1') {
    const timer = setTimeout(() => {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(BODY_BYTES) });
      res.end(Buffer.alloc(BODY_BYTES, 0x62));
    }, ms);
    res.on('close', () => clearTimeout(timer));
    return;
  }
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(BODY_BYTES) });
  let sent = 0;
  const piece = Buffer.alloc(BODY_BYTES / CHUNKS, 0x61);
  const timer = setInterval(() => {
    if (res.destroyed) return clearInterval(timer);
    res.write(piece);
    if (++sent === CHUNKS) {
      clearInterval(timer);
      res.end();
    }
  }, ms / CHUNKS);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;

const problems = [];
const check = (ok, what) => {
  if (!ok) problems.push(what);
};
let started = null;
try {
  started = await openWindowSession({ vantrixBin, env, logDir: artefacts });
  const { session, program } = started;
  const alive = () => program.exitCode === null && program.signalCode === null;

  await session.executeAsync(
    async (timeoutMs) => {
      const until = Date.now() + timeoutMs;
      while (!window.__VANTRIX_BRIDGE__ || document.readyState !== 'complete') {
        if (Date.now() > until) throw new Error('the page bridge never appeared');
        await new Promise((r) => setTimeout(r, 100));
      }
      window.__late = { progress: [] };
      await window.__VANTRIX_BRIDGE__.listen('deploy:progress', (e) => window.__late.progress.push(e.payload.step));
    },
    PAGE_READY_TIMEOUT_MS,
  );

  for (const [round, { holds, silent, shortCalls, shortCallsAfterMs }] of ROUNDS.entries()) {
    const calls = holds.map((ms, i) => ({ url: `${origin}/body?ms=${ms}${silent ? '&silent=1' : ''}`, destPath: path.join(env.TMPDIR, `r${round}-${i}.bin`), step: 100 + round * 10 + i }));
    // One script waits for the whole round, so nothing else reaches the window meanwhile but
    // the round's own calls (and, in the last round, short calls every few seconds).
    const result = await session.executeAsync(
      async (calls, shortEveryMs, withShortCalls, shortCallsAfterMs) => {
        const bridge = window.__VANTRIX_BRIDGE__;
        const before = window.__late.progress.length;
        let shortAnswers = 0;
        let stop = false;
        const shorts = (async () => {
          if (withShortCalls && shortCallsAfterMs) await new Promise((r) => setTimeout(r, shortCallsAfterMs));
          while (withShortCalls && !stop) {
            await new Promise((r) => setTimeout(r, shortEveryMs));
            if ((await bridge.invoke('get_app_version')) === '1.2.20') shortAnswers++;
          }
        })();
        const answers = await Promise.all(
          calls.map((c) =>
            bridge.invoke('download_to_file', { url: c.url, destPath: c.destPath, sha256: null, step: c.step }).then(
              (ok) => ({ ok }),
              (error) => ({ error: String(error) }),
            ),
          ),
        );
        stop = true;
        await shorts;
        const steps = window.__late.progress.slice(before);
        return { answers, steps, shortAnswers };
      },
      calls,
      SHORT_CALL_EVERY_MS,
      !!shortCalls,
      shortCallsAfterMs ?? 0,
    );
    check(alive(), `round ${round + 1}: the window's process ended (${program.exitCode ?? program.signalCode})`);
    for (const [i, c] of calls.entries()) {
      const a = result.answers[i];
      check(a?.ok?.success === true && a.ok.path === c.destPath, `round ${round + 1}, call ${i + 1}: answer ${JSON.stringify(a)}`);
      check(fs.existsSync(c.destPath) && fs.statSync(c.destPath).size === BODY_BYTES, `round ${round + 1}, call ${i + 1}: the file is not whole`);
      if (!silent) check(result.steps.includes(c.step), `round ${round + 1}, call ${i + 1}: no progress event reached the page`);
    }
    if (shortCalls) check(result.shortAnswers >= 2, `the short calls got ${result.shortAnswers} answers`);
    await session.screenshot(path.join(artefacts, `late-round-${round + 1}.png`));
    console.log(`round ${round + 1}: ${calls.length} late answer(s)${silent ? ' in silence' : ''}, ${result.steps.length} progress events`);
  }
  // After the late answers the window still answers at once.
  check((await session.executeAsync(() => window.__VANTRIX_BRIDGE__.invoke('get_app_version'))) === '1.2.20', 'no answer after the rounds');
  check(alive(), "the window's process ended after the rounds");
} catch (e) {
  problems.push(String(e?.stack ?? e));
} finally {
  if (started) {
    const ended = started.program.exitCode ?? started.program.signalCode;
    if (ended !== null) problems.push(`the window's process ended with ${ended}`);
    await closeWindowSession(started);
  }
  server.close();
  fs.rmSync(root, { recursive: true, force: true });
}
if (problems.length) {
  console.error(problems.join('\n'));
  console.error(`see ${artefacts}`);
  process.exit(1);
}
console.log('late answers: every answer arrived, the window lived');
