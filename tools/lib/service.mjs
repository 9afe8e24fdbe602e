// Small helpers shared by the loopback test services (the download mirror and the fakes):
// listening on 127.0.0.1 only, reading bounded request bodies, JSON/text answers, the one
// machine-readable start line and an orderly, time-bounded shut-down.
import http from 'node:http';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

export const LOOPBACK_HOST = '127.0.0.1';

// Request bodies of the control endpoints and the fakes are small JSON documents.
export const MAX_REQUEST_BODY_BYTES = 1024 * 1024;

export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export function readBody(req, limit = MAX_REQUEST_BODY_BYTES) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(new HttpError(413, `request body larger than ${limit} bytes`));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

export async function readJsonBody(req) {
  const raw = await readBody(req);
  if (raw.length === 0) return {};
  try {
    return JSON.parse(raw.toString('utf8'));
  } catch (e) {
    throw new HttpError(400, `request body is not JSON: ${e.message}`);
  }
}

export function sendText(res, status, text, headers = {}) {
  const body = Buffer.from(text, 'utf8');
  res.writeHead(status, {
    'Content-Type': 'text/plain; charset=utf-8',
    'Content-Length': body.length,
    ...headers,
  });
  res.end(body);
}

export function sendJson(res, status, value, headers = {}) {
  const body = Buffer.from(JSON.stringify(value), 'utf8');
  res.writeHead(status, {
    'Content-Type': 'application/json',
    'Content-Length': body.length,
    ...headers,
  });
  res.end(body);
}

// Wraps an async request handler: thrown HttpErrors become their status, anything else a 500.
export function handleWith(handler) {
  return (req, res) => {
    Promise.resolve()
      .then(() => handler(req, res))
      .catch((e) => {
        if (res.headersSent) {
          res.destroy();
          return;
        }
        const status = e instanceof HttpError ? e.status : 500;
        sendJson(res, status, { error: e.message });
      });
  };
}

// Listens on 127.0.0.1 only; port 0 picks a free port. Resolves with the bound port.
export function listenLoopback(server, port = 0) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen({ host: LOOPBACK_HOST, port }, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

export function createServer(handler) {
  const server = http.createServer(handleWith(handler));
  // Stalled answers are a feature of the test services; the server must not time them out itself.
  server.requestTimeout = 0;
  server.headersTimeout = 60_000;
  server.keepAliveTimeout = 5_000;
  return server;
}

export function closeServer(server) {
  return new Promise((resolve) => {
    server.close(() => resolve());
    server.closeAllConnections();
  });
}

// The one line a script or a test reads to learn where a service listens.
export function printReadyLine(record) {
  process.stdout.write(`${JSON.stringify(record)}\n`);
}

// Ends the process cleanly on SIGTERM/SIGINT, and after maxLifetimeSeconds when one is given,
// so a service whose test died does not outlive it for long.
export function stopOnSignals(server, { maxLifetimeSeconds = 0, onStop } = {}) {
  let stopping = false;
  const stop = async (code) => {
    if (stopping) return;
    stopping = true;
    if (onStop) await onStop();
    await closeServer(server);
    process.exit(code);
  };
  process.on('SIGTERM', () => stop(0));
  process.on('SIGINT', () => stop(0));
  if (maxLifetimeSeconds > 0) {
    const timer = setTimeout(() => {
      process.stderr.write(`stopping after the maximum lifetime of ${maxLifetimeSeconds} s\n`);
      stop(0);
    }, maxLifetimeSeconds * 1000);
    timer.unref();
  }
}

// The record of what a service received, keeping the newest entries only.
export class BoundedLog {
  constructor(max = 10_000) {
    this.max = max;
    this.entries = [];
  }

  push(entry) {
    this.entries.push(entry);
    if (this.entries.length > this.max) this.entries.shift();
    return entry;
  }

  clear() {
    this.entries = [];
  }

  toJSON() {
    return this.entries;
  }
}

// GET reads a record, DELETE clears it.
export function answerLogRequest(req, res, log) {
  if (req.method === 'GET') return sendJson(res, 200, log);
  if (req.method === 'DELETE') {
    log.clear();
    return sendJson(res, 200, []);
  }
  throw new HttpError(405, `${req.method} not allowed here`);
}

// The parsed JSON value of a text, or null when it is not JSON (the raw text is kept elsewhere).
export function parseJsonOrNull(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// An HTTP status given by a test (a control request or the command line).
export function parseStatusCode(v) {
  const n = Number(v);
  if (!Number.isInteger(n) || n < 200 || n > 599) throw new HttpError(400, `not a status: ${JSON.stringify(v)}`);
  return n;
}

export function parsePort(text, name) {
  const port = Number(text);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`${name}: not a port number: ${text}`);
  return port;
}

export function parseSeconds(text, name) {
  const n = Number(text);
  if (!Number.isFinite(n) || n < 0) throw new Error(`${name}: not a number of seconds: ${text}`);
  return n;
}

// Runs a command-line entry point: a thrown error prints one line and exits 2.
export function runMain(main) {
  main().catch((e) => {
    process.stderr.write(`${e.message}\n`);
    process.exit(2);
  });
}

export const isMainModule = (meta) => process.argv[1] !== undefined && meta.url === pathToFileURL(process.argv[1]).href;

// The command line of a fake service: --port and --max-lifetime plus its own options.
// start(values, port) resolves with {server, ready}; the ready record becomes the start line.
export function serviceMain(options, start) {
  runMain(async () => {
    const { values } = parseArgs({ options: { port: { type: 'string' }, 'max-lifetime': { type: 'string' }, ...options } });
    const { server, ready } = await start(values, parsePort(values.port ?? '0', '--port'));
    stopOnSignals(server, { maxLifetimeSeconds: parseSeconds(values['max-lifetime'] ?? '0', '--max-lifetime') });
    printReadyLine({ service: ready.service, pid: process.pid, ...ready });
  });
}
