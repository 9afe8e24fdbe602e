// The fake model provider and the fake usage-report service, through their command lines.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { PROVIDER_CLI, USAGE_CLI, hermeticEnv, makeTempRoot, request, requestJson, startService, stopService } from './helpers.mjs';

const root = makeTempRoot('fakes-test');
const env = hermeticEnv(root);
after(() => fs.rmSync(root, { recursive: true, force: true }));

// The request body the program's API-key check sends.
const PROBE_BODY = '{"max_tokens":5,"messages":[{"content":"Hi","role":"user"}],"model":"m1","stream":false}';

function parseSse(text) {
  assert.ok(text.endsWith('\n\n'), 'events end with a blank line');
  return text
    .split('\n\n')
    .filter(Boolean)
    .map((block) => {
      assert.ok(block.startsWith('data: '), block);
      const data = block.slice('data: '.length);
      return data === '[DONE]' ? data : JSON.parse(data);
    });
}

describe('model provider', () => {
  let svc;
  let base;
  before(async () => {
    svc = await startService(PROVIDER_CLI, ['--key', 'sk-special=402', '--reply', 'Hi there, from the test provider!'], { env });
    base = svc.ready.baseUrl;
  });
  after(() => stopService(svc?.child));

  const chat = (key, body = PROBE_BODY, path = '/chat/completions') =>
    request(`${base}${path}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...(key === undefined ? {} : { Authorization: `Bearer ${key}` }) },
      body,
    });

  test('the start line gives the addresses on 127.0.0.1', () => {
    assert.equal(svc.ready.service, 'provider');
    assert.match(svc.ready.origin, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.equal(base, `${svc.ready.origin}/v1`);
  });

  test('the key chooses the status; error bodies carry the words the page looks for', async () => {
    const table = [
      { key: 'sk-good', status: 200 },
      { key: 'anything at all', status: 200 },
      { key: 'sk-test-401', status: 401, words: /Incorrect API key/ },
      { key: 'sk-test-402', status: 402, words: /Insufficient Balance/ },
      { key: 'sk_test_403', status: 403 },
      { key: 'sk-test-404', status: 404, words: /The model `m1` does not exist/ },
      { key: 'sk-test-429', status: 429 },
      { key: 'sk-test-500', status: 500 },
      { key: 'sk-special', status: 402 },
      { key: '', status: 401 },
      { key: undefined, status: 401 },
    ];
    for (const c of table) {
      const r = await chat(c.key);
      assert.equal(r.status, c.status, String(c.key));
      const json = JSON.parse(r.body.toString());
      if (c.status === 200) {
        assert.equal(json.object, 'chat.completion');
        assert.equal(json.model, 'm1');
        assert.equal(json.choices[0].message.content, 'Hi there, from the test provider!');
        assert.equal(json.choices[0].finish_reason, 'stop');
      } else {
        assert.equal(typeof json.error.message, 'string');
        if (c.words) assert.match(json.error.message, c.words);
        // No other status number hides in the body to confuse a check that reads the text.
        for (const other of ['401', '402', '404', '429']) if (other !== String(c.status)) assert.ok(!r.body.toString().includes(other), `${c.key}: ${other}`);
      }
    }
    assert.equal((await chat('sk-test-429')).headers['retry-after'], '1');
  });

  test('a streaming request gets server-sent events that spell the reply, then [DONE]', async () => {
    for (const path of ['/chat/completions', '/v1/chat/completions', '/api/paas/v4/chat/completions']) {
      const body = JSON.stringify({ model: 'm2', stream: true, stream_options: { include_usage: true }, messages: [{ role: 'user', content: 'x' }] });
      const r = await request(`${svc.ready.origin}${path}`, { method: 'POST', headers: { Authorization: 'Bearer sk-good' }, body });
      assert.equal(r.status, 200, path);
      assert.match(r.headers['content-type'], /^text\/event-stream/);
      const events = parseSse(r.body.toString());
      assert.equal(events.at(-1), '[DONE]');
      const chunks = events.slice(0, -1);
      assert.ok(chunks.every((c) => c.object === 'chat.completion.chunk' && c.model === 'm2'));
      assert.equal(chunks[0].choices[0].delta.role, 'assistant');
      const text = chunks.flatMap((c) => c.choices.map((ch) => ch.delta.content ?? '')).join('');
      assert.equal(text, 'Hi there, from the test provider!');
      assert.equal(chunks.at(-2).choices[0].finish_reason, 'stop');
      assert.ok(chunks.at(-1).usage.total_tokens > 0);
    }
    // Errors come before any event, as plain JSON.
    const denied = await chat('sk-x-401', '{"model":"m","stream":true,"messages":[]}');
    assert.equal(denied.status, 401);
    assert.match(denied.headers['content-type'], /^application\/json/);
  });

  test('a stalling key sends the head and then nothing', async () => {
    const r = await request(`${base}/chat/completions`, {
      method: 'POST',
      headers: { Authorization: 'Bearer sk-slow-stall' },
      body: PROBE_BODY,
      timeoutMs: 400,
    });
    assert.equal(r.status, 200);
    assert.equal(r.error, 'timeout');
    assert.equal(r.body.length, 0);
  });

  test('every request is recorded as it came; keys and reply can be set at run time', async () => {
    await requestJson(`${svc.ready.controlUrl}requests`, { method: 'DELETE' });
    await chat('sk-rec');
    const [rec] = (await requestJson(`${svc.ready.controlUrl}requests`)).json;
    assert.equal(rec.raw, PROBE_BODY);
    assert.equal(rec.authorization, 'Bearer sk-rec');
    assert.equal(rec.contentType, 'application/json');
    assert.equal(rec.path, '/v1/chat/completions');
    assert.equal(rec.stream, false);
    assert.equal(rec.status, 200);

    await requestJson(`${svc.ready.controlUrl}keys`, { method: 'POST', body: { 'sk-rec': 429 } });
    assert.equal((await chat('sk-rec')).status, 429);
    await requestJson(`${svc.ready.controlUrl}keys`, { method: 'POST', body: { 'sk-rec': null } });
    assert.equal((await chat('sk-rec')).status, 200);
    assert.equal((await requestJson(`${svc.ready.controlUrl}keys`, { method: 'POST', body: { k: 99 } })).status, 400);

    await requestJson(`${svc.ready.controlUrl}reply`, { method: 'POST', body: { text: 'changed' } });
    assert.equal(JSON.parse((await chat('sk-good')).body).choices[0].message.content, 'changed');
  });

  test('a body that is not JSON gets 400; other routes 404; the model list answers', async () => {
    assert.equal((await chat('sk-good', 'not json')).status, 400);
    assert.equal((await request(`${base}/completions`, { method: 'POST', body: '{}' })).status, 404);
    assert.equal((await request(`${base}/chat/completions`)).status, 405);
    const models = await requestJson(`${base}/models`);
    assert.equal(models.json.data[0].id, 'fake-model');
  });
});

describe('usage-report service', () => {
  let svc;
  let base;
  before(async () => {
    svc = await startService(USAGE_CLI, [], { env });
    base = svc.ready.baseUrl;
  });
  after(() => stopService(svc?.child));

  const post = (endpoint, body) => request(`${base}/api/${endpoint}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
  const events = async () => (await requestJson(svc.ready.eventsUrl)).json;
  const good = (m) => `{"a":7,"k":"0123456789abcdef","m":${m},"p":"device-1","u":-3,"v":"1.2.20.0"}`;

  test('the start line gives the address and the setting to point the program at it', () => {
    assert.equal(svc.ready.service, 'usage');
    assert.match(base, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.deepEqual(svc.ready.env, { VANTRIX_USAGE_REPORT_BASE_URL: base });
  });

  test('the three endpoints answer 1 and record each report in order', async () => {
    await requestJson(svc.ready.eventsUrl, { method: 'DELETE' });
    const sent = [
      ['clientinstall', 1],
      ['clientact', 2],
      ['clientevent', 34],
      ['clientevent', -5],
    ];
    for (const [endpoint, m] of sent) {
      const r = await post(endpoint, good(m));
      assert.equal(r.status, 200);
      assert.equal(r.body.toString(), '1');
      assert.match(r.headers['content-type'], /^text\/plain/);
    }
    const got = await events();
    assert.deepEqual(
      got.map((e) => [e.endpoint, e.body.m]),
      sent,
    );
    assert.ok(got.every((e) => e.problems.length === 0 && e.contentType === 'application/json'), JSON.stringify(got));
    assert.equal(got[0].raw, good(1));
  });

  test('departures from the report format are noted', async () => {
    await requestJson(svc.ready.eventsUrl, { method: 'DELETE' });
    const table = [
      ['{"k":"0123456789abcdef","a":7,"m":1,"p":"d","u":1,"v":"1"}', /keys are k,a,m,p,u,v/],
      ['{"a": 7,"k":"0123456789abcdef","m":1,"p":"d","u":1,"v":"1"}', /not written compactly/],
      ['{"a":7,"k":"0123456789ABCDEF","m":1,"p":"d","u":1,"v":"1"}', /k is not 16 lower-case/],
      ['{"a":7,"k":"0123456789abcdef","m":1.5,"p":"d","u":1,"v":"1"}', /m is not a 32-bit integer/],
      ['{"a":7,"k":"0123456789abcdef","m":1,"p":5,"u":4294967296,"v":"1"}', /u is not a 32-bit integer/],
      ['{"a":7,"k":"0123456789abcdef","m":1,"p":5,"u":1,"v":"1"}', /p is not a text/],
      ['hello', /body is not JSON/],
    ];
    for (const [body] of table) await post('clientevent', body);
    const got = await events();
    table.forEach(([, problem], i) => assert.match(got[i].problems.join('; '), problem, got[i].raw));
  });

  test('the answer can be changed at run time; unknown endpoints answer 404', async () => {
    await requestJson(`${svc.ready.controlUrl}answer`, { method: 'POST', body: { text: ' -1\n', status: 500 } });
    const r = await post('clientact', good(2));
    assert.equal(r.status, 500);
    assert.equal(r.body.toString(), ' -1\n');
    await requestJson(`${svc.ready.controlUrl}answer`, { method: 'POST', body: { text: '1', status: 200 } });
    assert.equal((await post('clientsomething', good(2))).status, 404);
    assert.equal((await request(`${base}/api/clientact`)).status, 405);
  });

  test('a given answer and status at start', async () => {
    const other = await startService(USAGE_CLI, ['--answer', '0', '--status', '503'], { env });
    try {
      const r = await request(`${other.ready.baseUrl}/api/clientinstall`, { method: 'POST', body: good(1) });
      assert.equal(r.status, 503);
      assert.equal(r.body.toString(), '0');
    } finally {
      await stopService(other.child);
    }
  });
});
