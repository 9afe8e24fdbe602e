// The mirror's HTTP server on 127.0.0.1: GET and HEAD of the catalogue's files with single byte
// ranges (206 with Content-Range, 416 for a range past the end), the manifest built on each
// request, the test switches, and a control endpoint below /__mirror/ on the same server.
import fs from 'node:fs';
import http from 'node:http';

import { BoundedLog, HttpError, createServer, listenLoopback, readJsonBody, sendJson, sendText, closeServer } from '../../lib/service.mjs';
import { CDN_PATH, MANIFEST_PATH, mergeManifest } from './catalogue.mjs';
import { FaultTable } from './faults.mjs';

export const CONTROL_PATH = '/__mirror/';
const CHUNK_BYTES = 64 * 1024;
// Throttled answers are written in about ten pieces a second.
const THROTTLE_SLICES_PER_SECOND = 10;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Parses a Range header against a body of `size` bytes: null (serve it whole), {start, end}
// (inclusive) or 'unsatisfiable'. Several ranges, or a unit other than bytes, are answered
// with the whole body, which HTTP allows.
export function parseRange(header, size) {
  if (!header) return null;
  const m = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!m || (m[1] === '' && m[2] === '')) return null;
  let start;
  let end;
  if (m[1] === '') {
    const suffix = Number(m[2]);
    if (suffix === 0) return 'unsatisfiable';
    start = Math.max(0, size - suffix);
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
    if (m[2] !== '' && Number(m[2]) < start) return null;
  }
  if (start >= size) return 'unsatisfiable';
  return { start, end };
}

// Resolves when the answer's connection has closed (the client went away or the server stops).
function closed(res) {
  return new Promise((r) => (res.destroyed || res.writableFinished ? r() : res.once('close', r)));
}

async function pause(res, ms) {
  if (ms > 0) await Promise.race([sleep(ms), closed(res)]);
  else await closed(res);
}

// Writes one chunk; resolves false when the connection has gone. With `flush` it waits until
// the chunk has left for the socket, so a connection dropped right after still delivers it.
function write(res, chunk, flush = false) {
  if (res.destroyed) return Promise.resolve(false);
  if (flush) return new Promise((r) => res.write(chunk, (err) => r(!err)));
  if (res.write(chunk)) return Promise.resolve(true);
  return new Promise((r) => {
    const done = (ok) => {
      res.off('drain', onDrain);
      res.off('close', onClose);
      r(ok);
    };
    const onDrain = () => done(true);
    const onClose = () => done(false);
    res.once('drain', onDrain);
    res.once('close', onClose);
  });
}

async function readSlice(source, handle, position, length) {
  if (source.bytes) return source.bytes.subarray(position, position + length);
  const buf = Buffer.alloc(length);
  const { bytesRead } = await handle.read(buf, 0, length, position);
  if (bytesRead !== length) throw new Error(`${source.file} is shorter than recorded`);
  return buf;
}

// Writes bytes [start, end] of the source, applying the switches; returns the bytes written.
async function sendBody(res, source, start, end, fault, record) {
  const total = end - start + 1;
  const corruptAt = fault?.corrupt === undefined ? -1 : fault.corrupt === 'middle' ? Math.floor(source.size / 2) : fault.corrupt;
  const dropAfter = fault?.drop === undefined ? -1 : fault.drop === 'half' ? Math.floor(total / 2) : fault.drop;
  const stallAfter = typeof fault?.stall === 'number' ? fault.stall : -1;
  const rate = fault?.throttle ?? 0;
  const sliceBytes = rate > 0 ? Math.max(1, Math.min(CHUNK_BYTES, Math.floor(rate / THROTTLE_SLICES_PER_SECOND))) : CHUNK_BYTES;

  const handle = source.bytes ? null : await fs.promises.open(source.file, 'r');
  // One watch of the connection for every wait of the throttle, not a listener per slice.
  const gone = rate > 0 ? closed(res) : null;
  const began = Date.now();
  let sent = 0;
  let stalled = false;
  try {
    while (sent < total && !res.destroyed) {
      if (sent === stallAfter && !stalled) {
        stalled = true;
        record.stalled = true;
        await pause(res, fault.stallMs ?? 0);
        continue;
      }
      if (sent === dropAfter) {
        record.dropped = true;
        res.destroy();
        break;
      }
      let n = Math.min(sliceBytes, total - sent);
      for (const limit of [stallAfter, dropAfter]) if (limit > sent && limit < sent + n) n = limit - sent;
      let chunk = await readSlice(source, handle, start + sent, n);
      const at = corruptAt - (start + sent);
      if (at >= 0 && at < n) {
        chunk = Buffer.from(chunk);
        chunk[at] ^= 0xff;
      }
      if (!(await write(res, chunk, sent + n === dropAfter))) break;
      sent += n;
      record.bytes = sent;
      // Nothing waits after the last byte: a client holding the whole body may hang up at once,
      // and the answer must be ended (complete) before that.
      if (rate > 0 && sent < total) {
        const due = began + (sent / rate) * 1000;
        if (due > Date.now()) await Promise.race([sleep(due - Date.now()), gone]);
      }
    }
    if (sent === total && dropAfter === total) {
      record.dropped = true;
      res.destroy();
    } else if (!res.destroyed) res.end();
  } finally {
    await handle?.close();
  }
}

export class MirrorState {
  constructor(catalogue, { faults = [], aliases = {}, manifestPatch = null } = {}) {
    this.catalogue = catalogue;
    this.faults = new FaultTable(faults);
    this.aliases = new Map(Object.entries(aliases));
    this.baseManifest = catalogue.manifest;
    this.manifest = manifestPatch ? mergeManifest(this.baseManifest, manifestPatch) : this.baseManifest;
    this.requests = new BoundedLog();
  }

  manifestSource() {
    const bytes = Buffer.from(`${JSON.stringify(this.manifest, null, 2)}\n`, 'utf8');
    return { bytes, size: bytes.length, type: 'application/json' };
  }

  source(pathname) {
    const target = this.aliases.get(pathname) ?? pathname;
    if (target === MANIFEST_PATH) return this.manifestSource();
    return this.catalogue.files.get(target) ?? null;
  }

}

async function serveFile(state, req, res, pathname, query) {
  const record = { time: new Date().toISOString(), method: req.method, path: pathname, query, range: req.headers.range ?? null, status: 0, bytes: 0 };
  state.requests.push(record);
  res.once('close', () => {
    record.complete = res.writableFinished;
  });
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    record.status = 405;
    return sendText(res, 405, 'only GET and HEAD\n', { Allow: 'GET, HEAD' });
  }
  const fault = state.faults.take(pathname);
  if (fault) record.fault = fault;
  if (fault?.delay) await pause(res, fault.delay);
  if (fault?.stall === 'head') {
    record.stalled = true;
    await pause(res, fault.stallMs ?? 0);
  }
  if (res.destroyed) return;
  if (fault?.status !== undefined && (fault.status < 200 || fault.status > 299)) {
    record.status = fault.status;
    return sendText(res, fault.status, fault.body ?? `${fault.status} ${http.STATUS_CODES[fault.status] ?? 'status'}\n`);
  }

  let source = state.source(pathname);
  if (fault?.body !== undefined) {
    const bytes = Buffer.from(fault.body, 'utf8');
    source = { bytes, size: bytes.length, type: source?.type ?? 'text/plain; charset=utf-8' };
  }
  if (!source) {
    record.status = 404;
    return sendText(res, 404, `404 Not Found: ${pathname}\n`);
  }

  const headers = { 'Content-Type': source.type, 'Accept-Ranges': 'bytes', 'Cache-Control': 'no-store' };
  if (source.sha256) headers.ETag = `"${source.sha256}"`;
  const range = parseRange(req.headers.range, source.size);
  if (range === 'unsatisfiable') {
    record.status = 416;
    return sendText(res, 416, 'range not satisfiable\n', { 'Content-Range': `bytes */${source.size}` });
  }
  let status = fault?.status ?? 200;
  let start = 0;
  let end = source.size - 1;
  if (range) {
    status = 206;
    ({ start, end } = range);
    headers['Content-Range'] = `bytes ${start}-${end}/${source.size}`;
  }
  headers['Content-Length'] = end - start + 1;
  record.status = status;
  res.writeHead(status, headers);
  if (req.method === 'HEAD' || source.size === 0) return res.end();
  await sendBody(res, source, start, end, fault, record);
}

function control(state, urls) {
  const routes = {
    state: {
      GET: () => ({
        urls,
        versions: state.catalogue.versions,
        files: Object.fromEntries([...state.catalogue.files].map(([p, f]) => [p, { size: f.size, sha256: f.sha256 }])),
        faults: state.faults.toJSON(),
        aliases: Object.fromEntries(state.aliases),
      }),
    },
    faults: {
      GET: () => state.faults.toJSON(),
      POST: (body) => {
        for (const [p, f] of Object.entries(body)) state.faults.set(p, f);
        return state.faults.toJSON();
      },
      DELETE: () => {
        state.faults.clear();
        return {};
      },
    },
    aliases: {
      GET: () => Object.fromEntries(state.aliases),
      POST: (body) => {
        for (const [from, to] of Object.entries(body)) {
          if (to === null) state.aliases.delete(from);
          else if (typeof to !== 'string' || !to.startsWith('/')) throw new HttpError(400, `alias target must be a path: ${JSON.stringify(to)}`);
          else state.aliases.set(from, to);
        }
        return Object.fromEntries(state.aliases);
      },
      DELETE: () => {
        state.aliases.clear();
        return {};
      },
    },
    manifest: {
      GET: () => state.manifest,
      POST: (body) => {
        state.manifest = mergeManifest(state.manifest, body);
        return state.manifest;
      },
      DELETE: () => {
        state.manifest = state.baseManifest;
        return state.manifest;
      },
    },
    requests: {
      GET: () => state.requests,
      DELETE: () => {
        state.requests.clear();
        return [];
      },
    },
  };
  return async (req, res, name) => {
    const route = routes[name];
    if (!route) throw new HttpError(404, `no control endpoint ${CONTROL_PATH}${name}`);
    const fn = route[req.method];
    if (!fn) throw new HttpError(405, `${req.method} not allowed on ${CONTROL_PATH}${name}`);
    const body = req.method === 'POST' ? await readJsonBody(req) : null;
    try {
      sendJson(res, 200, fn(body));
    } catch (e) {
      throw e instanceof HttpError ? e : new HttpError(400, e.message);
    }
  };
}

export function mirrorUrls(port) {
  const base = `http://127.0.0.1:${port}`;
  return {
    baseUrl: base,
    cdnBaseUrl: `${base}${CDN_PATH}`,
    nodeOfficialBaseUrl: base,
    manifestUrl: `${base}${MANIFEST_PATH}`,
    controlUrl: `${base}${CONTROL_PATH}`,
  };
}

// Starts the server; resolves with {server, port, urls, state, close}.
export async function startMirrorServer(catalogue, { port = 0, ...options } = {}) {
  const state = new MirrorState(catalogue, options);
  let urls = null;
  let handleControl = null;
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname.startsWith(CONTROL_PATH)) return handleControl(req, res, url.pathname.slice(CONTROL_PATH.length));
    return serveFile(state, req, res, url.pathname, url.search);
  });
  const bound = await listenLoopback(server, port);
  urls = mirrorUrls(bound);
  handleControl = control(state, urls);
  return { server, port: bound, urls, state, close: () => closeServer(server) };
}
