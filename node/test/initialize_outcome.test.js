'use strict';
// What initialize tells the application when no specs could be loaded.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const tavrilo = require('../..');

const specs = fs.readFileSync(path.resolve(__dirname, 'fixtures/eval_specs.json'), 'utf8');

// A config server whose every answer `respond(req, res)` writes.
async function serve(respond) {
  const server = http.createServer((req, res) => { req.resume(); respond(req, res); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return { url, close: () => { server.closeAllConnections(); return new Promise((r) => server.close(r)); } };
}

async function initialize(url, options = {}) {
  const client = new tavrilo.TavriloNapiInternal('secret-init-outcome',
    { specsUrl: `${url}/v2/download_config_specs`, disableAllLogging: true, outputLogLevel: 'none', ...options });
  try {
    return await client.initialize();
  } finally {
    await client.shutdown(1000);
  }
}

const cases = [
  ['a specs server answering 500', (req, res) => { res.writeHead(500); res.end('{"error":"down"}'); }],
  ['a truncated body', (req, res) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(specs.slice(0, 200)); }],
  ['an HTML body', (req, res) => { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end('<html>busy</html>'); }],
];

for (const [name, respond] of cases) {
  test(`initialize against ${name} resolves isSuccess false with the failure`, async () => {
    const server = await serve(respond);
    try {
      const r = await initialize(server.url);
      assert.equal(r.isSuccess, false);
      assert.equal(typeof r.error, 'string');
      assert.ok(r.error.length > 0);
    } finally {
      await server.close();
    }
  });
}

test('initialize with nothing listening on the specs URL resolves isSuccess false', async () => {
  const server = await serve(() => {});
  const { url } = server;
  await server.close();
  const r = await initialize(url);
  assert.equal(r.isSuccess, false);
  assert.ok(r.error.length > 0);
});

test('initialize whose time-out wins resolves isSuccess false with "Initialization timed out"', async () => {
  const server = await serve(() => {}); // never answers
  try {
    // The first request's own limit is the same time-out, so either may end first.
    const r = await initialize(server.url, { initTimeoutMs: 200 });
    assert.equal(r.isSuccess, false);
    if (r.error !== 'Initialization timed out') assert.match(r.error, /Timeout was reached/);
  } finally {
    await server.close();
  }
});

test('initialize that loaded specs resolves isSuccess true without an error', async () => {
  const server = await serve((req, res) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(specs); });
  try {
    assert.deepEqual(await initialize(server.url, { initTimeoutMs: 5000 }), { isSuccess: true });
  } finally {
    await server.close();
  }
});

test('a time-out too long to represent is clamped: initialize waits for the slow answer', async () => {
  const server = await serve((req, res) => {
    setTimeout(() => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(specs); }, 200);
  });
  try {
    for (const initTimeoutMs of [1e300, 2 ** 63, 2 ** 32 + 1]) {
      assert.deepEqual(await initialize(server.url, { initTimeoutMs }), { isSuccess: true }, String(initTimeoutMs));
    }
  } finally {
    await server.close();
  }
});
