#!/usr/bin/env node
// A fake OpenAI-compatible model provider on 127.0.0.1 for tests: POST …/chat/completions
// answers a chat completion as JSON, or as server-sent events when the request asks for
// "stream": true. The API key chooses the answer:
//   a key ending in -401, -402, -403, -404, -429 or -500 (or _401, …) → that error status;
//   a key ending in -stall → 200 and its head, then nothing until the client gives up;
//   no key, or an empty one → 401; any other key → 200.
// Keys can also be mapped to a status at start (--key KEY=STATUS) or at run time.
// Every request is recorded; GET /__fake/requests reads the record.
//
//   provider.mjs [--port N] [--key KEY=STATUS]... [--reply TEXT] [--max-lifetime SECONDS]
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
  serviceMain,
} from '../lib/service.mjs';

export const DEFAULT_REPLY = 'Hello from the fake model provider.';
export const DEFAULT_MODEL = 'fake-model';
const CONTROL_PATH = '/__fake/';
const STATUS_SUFFIX = /[-_](401|402|403|404|429|500)$/;
const STALL_SUFFIX = /[-_]stall$/;
// The streamed reply is cut into pieces of about this many characters.
const STREAM_PIECE_CHARS = 8;

function errorBody(status, model) {
  const e = (message, type, code) => ({ error: { message, type, param: null, code } });
  switch (status) {
    case 401:
      return e('Incorrect API key provided.', 'invalid_request_error', 'invalid_api_key');
    case 402:
      return e('Insufficient Balance', 'payment_required', 'insufficient_balance');
    case 403:
      return e('This key may not use the model.', 'permission_error', 'permission_denied');
    case 404:
      return e(`The model \`${model}\` does not exist or you do not have access to it.`, 'invalid_request_error', 'model_not_found');
    case 429:
      return e('Too many requests: slow down and try again shortly.', 'requests', 'rate_limit_exceeded');
    default:
      return e('The server had an error while processing your request.', 'server_error', null);
  }
}

function keyOf(req) {
  const auth = req.headers.authorization;
  if (auth === undefined) return null;
  const m = /^Bearer (.*)$/s.exec(auth);
  return m ? m[1] : null;
}

// 'stall', or the status a key chooses.
export function decideStatus(key, keyTable) {
  if (key !== null && keyTable.has(key)) return keyTable.get(key);
  if (key === null || key === '') return 401;
  if (STALL_SUFFIX.test(key)) return 'stall';
  const m = STATUS_SUFFIX.exec(key);
  return m ? Number(m[1]) : 200;
}

let completionCounter = 0;

function completion(model, reply) {
  completionCounter += 1;
  return {
    id: `chatcmpl-fake-${completionCounter}`,
    object: 'chat.completion',
    created: Math.floor(Date.now() / 1000),
    model,
    choices: [{ index: 0, message: { role: 'assistant', content: reply }, finish_reason: 'stop' }],
    usage: { prompt_tokens: 5, completion_tokens: reply.length, total_tokens: 5 + reply.length },
  };
}

function streamCompletion(res, model, reply, includeUsage) {
  completionCounter += 1;
  const base = { id: `chatcmpl-fake-${completionCounter}`, object: 'chat.completion.chunk', created: Math.floor(Date.now() / 1000), model };
  const chunk = (delta, finish) => ({ ...base, choices: [{ index: 0, delta, finish_reason: finish }] });
  const events = [chunk({ role: 'assistant', content: '' }, null)];
  for (let i = 0; i < reply.length; i += STREAM_PIECE_CHARS) events.push(chunk({ content: reply.slice(i, i + STREAM_PIECE_CHARS) }, null));
  events.push(chunk({}, 'stop'));
  if (includeUsage) events.push({ ...base, choices: [], usage: { prompt_tokens: 5, completion_tokens: reply.length, total_tokens: 5 + reply.length } });
  res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache', Connection: 'keep-alive' });
  for (const ev of events) res.write(`data: ${JSON.stringify(ev)}\n\n`);
  res.end('data: [DONE]\n\n');
}

export async function startProvider({ port = 0, keys = {}, reply = DEFAULT_REPLY } = {}) {
  const state = { keys: new Map(Object.entries(keys)), reply, requests: new BoundedLog() };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname.startsWith(CONTROL_PATH)) return handleControl(state, req, res, url.pathname.slice(CONTROL_PATH.length));

    if (req.method === 'GET' && /(^|\/)models$/.test(url.pathname)) {
      return sendJson(res, 200, { object: 'list', data: [{ id: DEFAULT_MODEL, object: 'model', owned_by: 'fake' }] });
    }
    if (!url.pathname.endsWith('/chat/completions')) throw new HttpError(404, `no route ${req.method} ${url.pathname}`);
    if (req.method !== 'POST') throw new HttpError(405, 'POST only');

    const raw = (await readBody(req)).toString('utf8');
    const body = parseJsonOrNull(raw);
    const key = keyOf(req);
    const decided = decideStatus(key, state.keys);
    const entry = {
      time: new Date().toISOString(),
      path: url.pathname,
      authorization: req.headers.authorization ?? null,
      contentType: req.headers['content-type'] ?? null,
      userAgent: req.headers['user-agent'] ?? null,
      raw,
      body,
      stream: body?.stream === true,
      status: decided === 'stall' ? 200 : decided,
    };
    state.requests.push(entry);
    if (body === null || typeof body !== 'object') {
      entry.status = 400;
      return sendJson(res, 400, { error: { message: 'request body is not a JSON object', type: 'invalid_request_error', param: null, code: null } });
    }
    const model = typeof body.model === 'string' ? body.model : DEFAULT_MODEL;
    if (decided === 'stall') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.flushHeaders();
      return; // Nothing more: the client's own time-out ends the exchange.
    }
    if (decided !== 200) {
      const headers = decided === 429 ? { 'Retry-After': '1' } : {};
      return sendJson(res, decided, errorBody(decided, model), headers);
    }
    if (body.stream === true) return streamCompletion(res, model, state.reply, body.stream_options?.include_usage === true);
    return sendJson(res, 200, completion(model, state.reply));
  });
  const bound = await listenLoopback(server, port);
  const origin = `http://127.0.0.1:${bound}`;
  return {
    server,
    port: bound,
    state,
    urls: { origin, baseUrl: `${origin}/v1`, controlUrl: `${origin}${CONTROL_PATH}` },
    close: () => closeServer(server),
  };
}

async function handleControl(state, req, res, name) {
  if (name === 'requests') return answerLogRequest(req, res, state.requests);
  if (name === 'keys' && req.method === 'GET') return sendJson(res, 200, Object.fromEntries(state.keys));
  if (name === 'keys' && req.method === 'POST') {
    for (const [k, v] of Object.entries(await readJsonBody(req))) {
      if (v === null) state.keys.delete(k);
      else state.keys.set(k, parseStatus(v));
    }
    return sendJson(res, 200, Object.fromEntries(state.keys));
  }
  if (name === 'reply' && req.method === 'POST') {
    const { text } = await readJsonBody(req);
    if (typeof text !== 'string') throw new HttpError(400, 'reply wants {"text": "..."}');
    state.reply = text;
    return sendJson(res, 200, { text });
  }
  throw new HttpError(404, `no control endpoint ${req.method} ${CONTROL_PATH}${name}`);
}

function parseStatus(v) {
  return v === 'stall' ? 'stall' : parseStatusCode(v);
}

function parseKeyAssignment(text) {
  const i = text.lastIndexOf('=');
  if (i <= 0) throw new Error(`--key wants KEY=STATUS, not ${JSON.stringify(text)}`);
  return [text.slice(0, i), parseStatus(text.slice(i + 1))];
}

if (isMainModule(import.meta)) {
  serviceMain({ key: { type: 'string', multiple: true }, reply: { type: 'string' } }, async (values, port) => {
    const started = await startProvider({
      port,
      keys: Object.fromEntries((values.key ?? []).map(parseKeyAssignment)),
      reply: values.reply ?? DEFAULT_REPLY,
    });
    return { server: started.server, ready: { service: 'provider', ...started.urls } };
  });
}
