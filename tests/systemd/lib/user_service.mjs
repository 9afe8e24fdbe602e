// OpenClaw's background service as the test account's user manager sees it: the unit file
// where OpenClaw writes it, the manager's own account of the unit, and which process serves the
// gateway's port. Runs inside the namespace as the account (the road's own process).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { descendants, listenerPids, portOpen } from '../../road/lib/procs.mjs';

export const UNIT = 'openclaw-gateway.service';
const SYSTEMCTL_TIMEOUT_MS = 30_000;
const SAMPLE_MS = 250;
// How long after a restart OpenClaw 2026.9.6 takes to listen again (20–30 s seen), with room
// for a busy machine. Added to the unit's own restart delay, it is the time within which a
// gateway that the service manager brings back is seen listening.
const RELISTEN_MS = 35_000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function unitDir(home) {
  // OpenClaw writes under $HOME/.config whatever XDG_CONFIG_HOME says.
  return path.join(home, '.config', 'systemd', 'user');
}

export function unitText(home) {
  try {
    return fs.readFileSync(path.join(unitDir(home), UNIT), 'utf8');
  } catch {
    return null;
  }
}

/** The unit's files that OpenClaw or the manager leave: the unit, its backup, the enable link. */
export function unitLeftovers(home) {
  const dir = unitDir(home);
  return [UNIT, `${UNIT}.bak`, path.join('default.target.wants', UNIT)].filter((f) => fs.existsSync(path.join(dir, f)));
}

/**
 * `systemctl --user show` of the unit: LoadState, ActiveState, SubState, MainPID, NRestarts,
 * RestartUSec, and ExecStart and Environment as the manager has them (drop-ins included).
 */
export function showService() {
  let out = '';
  try {
    out = execFileSync(
      'systemctl',
      ['--user', 'show', '-p', 'LoadState,ActiveState,SubState,MainPID,NRestarts,RestartUSec,ExecStart,Environment', UNIT],
      { encoding: 'utf8', timeout: SYSTEMCTL_TIMEOUT_MS, stdio: ['ignore', 'pipe', 'pipe'] },
    );
  } catch (e) {
    return { error: String(e.stderr || e.message).trim() };
  }
  const fields = {};
  for (const line of out.split('\n')) {
    const eq = line.indexOf('=');
    if (eq > 0) fields[line.slice(0, eq)] = line.slice(eq + 1);
  }
  fields.MainPID = Number(fields.MainPID ?? 0);
  fields.NRestarts = Number(fields.NRestarts ?? 0);
  // "{ path=… ; argv[]=<the command line> ; ignore_errors=no ; … }"
  fields.argv = /argv\[\]=([^;]*)/.exec(fields.ExecStart ?? '')?.[1]?.trim() ?? '';
  return fields;
}

/** The unit's restart delay in ms ("5s", "100ms", "1min 30s"). */
export function restartDelayMs(show) {
  const text = show.RestartUSec ?? '';
  let ms = 0;
  for (const [, n, unit] of text.matchAll(/(\d+(?:\.\d+)?)\s*(us|ms|s|min|h)\b/g))
    ms += Number(n) * { us: 0.001, ms: 1, s: 1000, min: 60_000, h: 3_600_000 }[unit];
  return ms;
}

export function stopService() {
  try {
    execFileSync('systemctl', ['--user', 'stop', UNIT], { timeout: SYSTEMCTL_TIMEOUT_MS, stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/** Whether every listener on the port is the unit's main process or one of its descendants. */
export function servedByService(port, show = showService()) {
  const listeners = listenerPids(port);
  if (!show.MainPID || listeners.length === 0) return { served: false, listeners, mainPid: show.MainPID };
  const tree = new Set([show.MainPID, ...descendants(show.MainPID)]);
  return { served: listeners.every((pid) => tree.has(pid)), listeners, mainPid: show.MainPID };
}

/**
 * Watches the unit and the ports for the unit's own restart delay plus the time a restarted
 * gateway takes to listen, and answers the states seen in their order (a state is kept once
 * while it lasts): "inactive/dead closed" and nothing after it is a stop that held.
 */
export async function watchStates({ ports, show = showService() }) {
  const windowMs = restartDelayMs(show) + RELISTEN_MS;
  const seen = [];
  const until = Date.now() + windowMs;
  while (Date.now() < until) {
    const s = showService();
    const open = [];
    for (const p of ports) if (await portOpen(p, 1000)) open.push(p);
    const state = `${s.ActiveState ?? s.error}/${s.SubState ?? ''} ${open.length ? `open ${open.join(',')}` : 'closed'}`;
    if (seen.at(-1) !== state) seen.push(state);
    await sleep(SAMPLE_MS);
  }
  return { seen, windowMs };
}
