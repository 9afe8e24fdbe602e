#!/usr/bin/env node
// A fake usage-report service on 127.0.0.1 for tests: POST /api/clientinstall, /api/clientact
// and /api/clientevent record what they receive and answer an integer as text ("1" unless set
// otherwise). Each record notes how the body departs from the report format (keys a, k, m, p,
// u, v in that order, written compactly; a, m, u integers; k 16 lower-case hexadecimal
// characters; p and v texts). GET /__fake/events reads the record.
//
//   usage.mjs [--port N] [--answer TEXT] [--status N] [--max-lifetime SECONDS]
import {
  BoundedLog,
  HttpError,
  answerLogRequest,
  closeServer,
  createServer,
  isMainModule,
  listenLoopback,
  parseJsonOrNull,
  parseStatusCode,
  readBody,
  readJsonBody,
  sendJson,
  sendText,
  serviceMain,
} from '../lib/service.mjs';

export const ENDPOINTS = ['clientinstall', 'clientact', 'clientevent'];
const CONTROL_PATH = '/__fake/';
const KEY_ORDER = ['a', 'k', 'm', 'p', 'u', 'v'];
const INT32_MIN = -2147483648;
const INT32_MAX = 2147483647;

// How a posted body departs from the report format; empty when it is a well-formed report.
export function reportProblems(raw) {
  const body = parseJsonOrNull(raw);
  if (body === null && raw.trim() !== 'null') return ['body is not JSON'];
  if (!body || typeof body !== 'object' || Array.isArray(body)) return ['body is not a JSON object'];
  const problems = [];
  const keys = Object.keys(body);
  if (keys.join(',') !== KEY_ORDER.join(',')) problems.push(`keys are ${keys.join(',')}, expected ${KEY_ORDER.join(',')}`);
  for (const k of ['a', 'm', 'u']) {
    if (k in body && !(Number.isInteger(body[k]) && body[k] >= INT32_MIN && body[k] <= INT32_MAX))
      problems.push(`${k} is not a 32-bit integer`);
  }
  for (const k of ['p', 'v']) if (k in body && typeof body[k] !== 'string') problems.push(`${k} is not a text`);
  if ('k' in body && !(typeof body.k === 'string' && /^[0-9a-f]{16}$/.test(body.k)))
    problems.push('k is not 16 lower-case hexadecimal characters');
  if (raw !== JSON.stringify(body)) problems.push('body is not written compactly');
  return problems;
}

export async function startUsageService({ port = 0, answer = '1', status = 200 } = {}) {
  const state = { answer, status, events: new BoundedLog() };
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname.startsWith(CONTROL_PATH)) return handleControl(state, req, res, url.pathname.slice(CONTROL_PATH.length));
    const m = /^\/api\/([^/]+)$/.exec(url.pathname);
    if (!m || !ENDPOINTS.includes(m[1])) throw new HttpError(404, `no route ${req.method} ${url.pathname}`);
    if (req.method !== 'POST') throw new HttpError(405, 'POST only');
    const raw = (await readBody(req)).toString('utf8');
    state.events.push({
      time: new Date().toISOString(),
      endpoint: m[1],
      contentType: req.headers['content-type'] ?? null,
      userAgent: req.headers['user-agent'] ?? null,
      raw,
      body: parseJsonOrNull(raw),
      problems: reportProblems(raw),
    });
    return sendText(res, state.status, state.answer);
  });
  const bound = await listenLoopback(server, port);
  const baseUrl = `http://127.0.0.1:${bound}`;
  return {
    server,
    port: bound,
    state,
    urls: { baseUrl, eventsUrl: `${baseUrl}${CONTROL_PATH}events`, controlUrl: `${baseUrl}${CONTROL_PATH}` },
    close: () => closeServer(server),
  };
}

async function handleControl(state, req, res, name) {
  if (name === 'events') return answerLogRequest(req, res, state.events);
  if (name === 'answer' && req.method === 'POST') {
    const body = await readJsonBody(req);
    if (body.text !== undefined) state.answer = String(body.text);
    if (body.status !== undefined) state.status = parseStatusCode(body.status);
    return sendJson(res, 200, { text: state.answer, status: state.status });
  }
  throw new HttpError(404, `no control endpoint ${req.method} ${CONTROL_PATH}${name}`);
}

if (isMainModule(import.meta)) {
  serviceMain({ answer: { type: 'string' }, status: { type: 'string' } }, async (values, port) => {
    const started = await startUsageService({ port, answer: values.answer ?? '1', status: parseStatusCode(values.status ?? '200') });
    return {
      server: started.server,
      ready: { service: 'usage', ...started.urls, env: { VANTRIX_USAGE_REPORT_BASE_URL: started.urls.baseUrl } },
    };
  });
}
