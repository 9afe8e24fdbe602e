// What the mirror serves and where: the official-site paths of the Node.js archive, the download
// service's paths below /dozavi/bhvopenclaw/ and its manifest.json, and the test update package.
import path from 'node:path';

import { sha256Hex } from './cache.mjs';

export const CDN_PATH = '/dozavi/bhvopenclaw/';
export const MANIFEST_PATH = `${CDN_PATH}manifest.json`;
// Package keys of a Linux x64 machine in the manifest.
export const NODE_KEY = 'linux-x64';
export const DEPS_KEY = 'linux-x64';
export const OPENCLAW_KEY = 'unix';
export const APP_KEY = 'linux-x64';

export const appPackageName = (version) => `vantrix-${version}-linux-x64.run`;

// The test update: a small executable that records the arguments it was started with in the
// file named by VANTRIX_TEST_UPDATE_MARKER (when set) and exits 0. It changes nothing else.
export function appPackageBytes(version) {
  return Buffer.from(
    [
      '#!/bin/sh',
      `# Test update ${version} served by the local download mirror.`,
      'if [ -n "${VANTRIX_TEST_UPDATE_MARKER:-}" ]; then',
      `  printf '%s\\n' "${version} $*" > "$VANTRIX_TEST_UPDATE_MARKER"`,
      'fi',
      'exit 0',
      '',
    ].join('\n'),
    'utf8',
  );
}

const GZIP = 'application/gzip';

// Builds the served files from the cache entries: path → {file | bytes, size, sha256, type}.
export function buildCatalogue(mirror, app) {
  const files = new Map();
  const nodeInfo = mirror.node.info;
  const ocInfo = mirror.openclaw.info;
  const v = nodeInfo.nodeVersion;
  const o = ocInfo.openclawVersion;
  const fromEntry = (entry, f, type) => ({ file: path.join(entry.dir, f.name), size: f.size, sha256: f.sha256, type });

  const nodeArchive = fromEntry(mirror.node, nodeInfo.files.archive, GZIP);
  const shasums = fromEntry(mirror.node, nodeInfo.files.shasums, 'text/plain; charset=utf-8');
  files.set(`/dist/v${v}/${nodeInfo.files.archive.name}`, nodeArchive);
  files.set(`/dist/v${v}/SHASUMS256.txt`, shasums);

  const rel = {
    node: `node/${nodeInfo.files.archive.name}`,
    openclaw: `openclaw/${ocInfo.files.package.name}`,
    deps: `openclaw/${ocInfo.files.deps.name}`,
  };
  files.set(CDN_PATH + rel.node, nodeArchive);
  files.set(CDN_PATH + rel.openclaw, fromEntry(mirror.openclaw, ocInfo.files.package, GZIP));
  files.set(CDN_PATH + rel.deps, fromEntry(mirror.openclaw, ocInfo.files.deps, GZIP));

  const manifest = {
    node: { version: v, packages: { [NODE_KEY]: packageRecord(rel.node, nodeArchive) } },
    openclaw: { version: o, packages: { [OPENCLAW_KEY]: packageRecord(rel.openclaw, files.get(CDN_PATH + rel.openclaw)) } },
    openclaw_deps: { version: o, packages: { [DEPS_KEY]: packageRecord(rel.deps, files.get(CDN_PATH + rel.deps)) } },
  };

  if (app) {
    const bytes = appPackageBytes(app.version);
    const appRel = `app/${appPackageName(app.version)}`;
    const entry = { bytes, size: bytes.length, sha256: sha256Hex(bytes), type: 'application/octet-stream' };
    files.set(CDN_PATH + appRel, entry);
    manifest.app = {
      version: app.version,
      min_version: app.min_version,
      upgrade_mode: app.upgrade_mode,
      release_notes: app.release_notes,
      release_date: app.release_date,
      packages: { [APP_KEY]: packageRecord(appRel, entry) },
    };
  }
  return { files, manifest, versions: { node: v, npm: nodeInfo.npmVersion, openclaw: o, app: app?.version ?? null } };
}

function packageRecord(url, entry) {
  return { url, size: entry.size, sha256: entry.sha256 };
}

// Applies a run-time change to the manifest: objects merge key by key, null removes a key,
// anything else replaces.
export function mergeManifest(base, patch) {
  if (patch === null || typeof patch !== 'object' || Array.isArray(patch)) return patch;
  const out = base && typeof base === 'object' && !Array.isArray(base) ? { ...base } : {};
  for (const [k, v] of Object.entries(patch)) {
    if (v === null) delete out[k];
    else out[k] = mergeManifest(out[k], v);
  }
  return out;
}
