// The cache of built mirror parts. Each part is one folder named after what went into it
// (pinned versions, or the digest of a local tarball) plus a hash of those inputs; its
// info.json is written last, so a folder without one is an interrupted build and is rebuilt.
// A lock folder keeps two processes from building the same part at once.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

export const INFO_FILE = 'info.json';

// How long a second builder waits for the first one before giving up.
const LOCK_WAIT_MS = 45 * 60 * 1000;
const LOCK_POLL_MS = 1000;

export function sha256Hex(data) {
  return crypto.createHash('sha256').update(data).digest('hex');
}

export function fileSha256(file) {
  return new Promise((resolve, reject) => {
    const hash = crypto.createHash('sha256');
    fs.createReadStream(file)
      .on('data', (chunk) => hash.update(chunk))
      .on('end', () => resolve(hash.digest('hex')))
      .on('error', reject);
  });
}

export async function describeFile(file) {
  return { name: path.basename(file), size: fs.statSync(file).size, sha256: await fileSha256(file) };
}

// Stable JSON (sorted keys) so equal inputs always give the same key.
function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value && typeof value === 'object')
    return `{${Object.keys(value)
      .sort()
      .map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`)
      .join(',')}}`;
  return JSON.stringify(value);
}

export function entryName(label, inputs) {
  return `${label}-${sha256Hex(canonical(inputs)).slice(0, 12)}`;
}

// The info of a complete entry whose files are all there with their recorded sizes, else null.
export function readEntry(dir) {
  let info;
  try {
    info = JSON.parse(fs.readFileSync(path.join(dir, INFO_FILE), 'utf8'));
  } catch {
    return null;
  }
  for (const f of Object.values(info.files ?? {})) {
    let st;
    try {
      st = fs.statSync(path.join(dir, f.name));
    } catch {
      return null;
    }
    if (st.size !== f.size) return null;
  }
  return info;
}

function pidAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

async function acquireLock(lockDir) {
  const deadline = Date.now() + LOCK_WAIT_MS;
  let told = false;
  for (;;) {
    try {
      fs.mkdirSync(lockDir);
      fs.writeFileSync(path.join(lockDir, 'pid'), String(process.pid));
      return;
    } catch (e) {
      if (e.code !== 'EEXIST') throw e;
    }
    let owner = NaN;
    try {
      owner = Number(fs.readFileSync(path.join(lockDir, 'pid'), 'utf8'));
    } catch {
      // The owner has made the folder but not yet written its pid.
    }
    if (Number.isInteger(owner) && owner > 0 && !pidAlive(owner)) {
      fs.rmSync(lockDir, { recursive: true, force: true });
      continue;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for the build lock ${lockDir}`);
    if (!told) {
      process.stderr.write(`[mirror] waiting for another build (${lockDir})\n`);
      told = true;
    }
    await new Promise((r) => setTimeout(r, LOCK_POLL_MS));
  }
}

// Returns the entry's info, building it with build(workDir) when the cache lacks it.
// build() fills workDir with the files and returns the info to record (without `name`).
export async function ensureEntry(cacheDir, name, build) {
  const dir = path.join(cacheDir, name);
  const hit = readEntry(dir);
  if (hit) return { dir, info: hit, cached: true };

  fs.mkdirSync(cacheDir, { recursive: true });
  const lockDir = `${dir}.lock`;
  await acquireLock(lockDir);
  try {
    const again = readEntry(dir);
    if (again) return { dir, info: again, cached: true };
    const work = `${dir}.work-${process.pid}`;
    fs.rmSync(work, { recursive: true, force: true });
    fs.mkdirSync(work, { recursive: true });
    try {
      const started = Date.now();
      const info = await build(work);
      const out = path.join(work, 'out');
      info.name = name;
      info.buildSeconds = Math.round((Date.now() - started) / 100) / 10;
      fs.writeFileSync(path.join(out, INFO_FILE), `${JSON.stringify(info, null, 2)}\n`);
      fs.rmSync(dir, { recursive: true, force: true });
      fs.renameSync(out, dir);
      return { dir, info, cached: false };
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  } finally {
    fs.rmSync(lockDir, { recursive: true, force: true });
  }
}
