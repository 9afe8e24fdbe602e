// The road's child processes: the loopback services of tools/ (each prints one JSON start line)
// and `vantrix --serve` (prints its address). Their standard error goes to a log file in the
// artefacts; each is stopped by its pid.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { stopPid } from './procs.mjs';

const START_LINE_TIMEOUT_MS = 60_000;

/** Runs a child and resolves with {child, line} once it printed its first line on stdout. */
function startWithFirstLine(file, args, { env, logFile, timeoutMs = START_LINE_TIMEOUT_MS, what }) {
  return new Promise((resolve, reject) => {
    fs.mkdirSync(path.dirname(logFile), { recursive: true });
    const log = fs.openSync(logFile, 'a');
    const child = spawn(file, args, { env, stdio: ['ignore', 'pipe', log] });
    fs.closeSync(log);
    child.exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${what} printed nothing within ${timeoutMs} ms (see ${logFile})`));
    }, timeoutMs);
    const onExit = (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (${code ?? signal}) before it was ready (see ${logFile})`));
    };
    child.once('exit', onExit);
    child.once('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl < 0) return;
      clearTimeout(timer);
      child.removeListener('exit', onExit);
      child.stdout.removeAllListeners('data');
      child.stdout.resume();
      resolve({ child, line: out.slice(0, nl).trim() });
    });
  });
}

/** One of the tools' services; resolves with {child, ready} (the parsed start line). */
export async function startToolService(script, args, { env, logFile, maxLifetimeSeconds }) {
  const { child, line } = await startWithFirstLine(
    process.execPath,
    [script, ...args, '--max-lifetime', String(maxLifetimeSeconds)],
    { env, logFile, what: path.basename(script) },
  );
  try {
    return { child, ready: JSON.parse(line) };
  } catch (e) {
    await stopChild(child);
    throw new Error(`${path.basename(script)}: start line is not JSON: ${line} (${e.message})`);
  }
}

/** `vantrix --serve`; resolves with {child, address, origin, port, token}. */
export async function startVantrix(bin, { env, logFile }) {
  const { child, line } = await startWithFirstLine(bin, ['--serve'], { env, logFile, what: 'vantrix --serve' });
  const url = new URL(line);
  return { child, address: line, origin: url.origin, port: Number(url.port), token: url.searchParams.get('token') };
}

export async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  await stopPid(child.pid);
  await Promise.race([child.exited, new Promise((r) => setTimeout(r, 2000))]);
}

/** One command over the loopback transport, as the page sends it: {ok} or {error}. */
export async function callCommand(vantrix, command, args = {}) {
  const response = await fetch(`${vantrix.origin}/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { 'X-Vantrix-Token': vantrix.token, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  return response.json();
}
