'use strict';
// What the client does when its servers misbehave: each row a loopback server with one
// fault, and the client's answer to it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const tavrilo = require('../..');
const { startEventSink, startConfigServer } = require('../loopback_servers');
const { startFaultServer, gzipOfZeros } = require('./support/fault_servers');

const { TavriloNapiInternal, TavriloUser } = tavrilo;
const specs = fs.readFileSync(path.resolve(__dirname, 'fixtures/eval_specs.json'), 'utf8');
const user = new TavriloUser({ userID: 'fault-user' });
const sdkKey = 'secret-fault-key';
const initTimeoutMs = 1500;

async function clientOf(specsServer, sink, extra = {}) {
  return new TavriloNapiInternal(sdkKey, {
    specsUrl: `${specsServer.url}/v2/download_config_specs`,
    logEventUrl: `${sink.url}/v1/log_event`,
    outputLogLevel: 'none',
    initTimeoutMs,
    ...extra,
  });
}

// Resolves what `promise` resolves, failing when it takes longer than `ms`.
async function within(ms, promise) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`still waiting after ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

let sink;
test.before(async () => { sink = await startEventSink(); });
test.after(() => sink.close());

const failing = [
  ['a specs server answering 500 forever', (req, res) => { res.writeHead(500); res.end('down'); }],
  ['a truncated body', (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': String(specs.length) });
    res.write(specs.slice(0, specs.length >> 1));
    setTimeout(() => res.destroy(), 20);
  }],
  ['a reset connection', (req) => req.socket.destroy()],
  ['a slow-loris body', (req, res, { every }) => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': String(specs.length) });
    let i = 0;
    const t = every(100, () => { if (i < specs.length && !res.destroyed) res.write(specs[i++]); else clearInterval(t); });
  }],
  ['a gzip bomb', async (req, res) => {
    const gz = await bomb;
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Encoding': 'gzip' });
    res.end(gz);
  }],
];
// 300 MiB of zeros: past the 256 MiB bound on a decoded body.
let bomb;

for (const [name, answer] of failing) {
  test(`${name}: initialize reports the failure within its time-out and evaluations use defaults`, async () => {
    if (name === 'a gzip bomb') bomb ??= gzipOfZeros(300);
    await bomb;
    const server = await startFaultServer(answer);
    const client = await clientOf(server, sink);
    try {
      const init = await within(initTimeoutMs + 3000, client.initialize());
      assert.equal(init.isSuccess, false);
      assert.equal(typeof init.error, 'string');
      assert.ok(server.requests.length >= 1);
      assert.equal(client.checkGate(user, 'always_on'), false);
    } finally {
      await within(5000, client.shutdown());
      await server.close();
    }
  });
}

test('a 100 MB body under the decoded bound is read whole and its specs used', async () => {
  const big = specs.replace(/^\{/, `{"padding":"${'x'.repeat(100 * 1000 * 1000)}",`);
  const server = await startConfigServer(big);
  const client = await clientOf(server, sink, { initTimeoutMs: 30000 });
  try {
    const init = await client.initialize();
    assert.equal(init.isSuccess, true, init.error);
    assert.equal(client.checkGate(user, 'always_on'), true);
  } finally {
    await client.shutdown();
    await server.close();
  }
});

test('a redirect to another origin is followed without the key header', async () => {
  const other = await startFaultServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(specs);
  });
  const first = await startFaultServer((req, res) => {
    res.writeHead(302, { Location: `${other.url}${req.url}` });
    res.end();
  });
  const client = await clientOf(first, sink);
  try {
    const init = await client.initialize();
    assert.equal(init.isSuccess, true, init.error);
    assert.equal(client.checkGate(user, 'always_on'), true);
    assert.equal(first.requests[0].headers['tavrilo-api-key'], sdkKey);
    assert.ok(other.requests.length >= 1);
    for (const r of other.requests) assert.equal(r.headers['tavrilo-api-key'], undefined);
  } finally {
    await client.shutdown();
    await Promise.all([first.close(), other.close()]);
  }
});

// 100 events, then shutdown(2000) against a sink that reads each batch and never answers.
async function shutdownAgainstAHangingSink() {
  const config = await startConfigServer(specs);
  const hanging = await startFaultServer(() => {});
  const client = await clientOf(config, hanging);
  try {
    assert.equal((await client.initialize()).isSuccess, true);
    for (let i = 0; i < 100; i++) client.logEvent(user, `held-${i}`);
    const result = await within(2000 + 2000, client.shutdown(2000));
    return { result, stats: client.getDeliveryQueueStats().standard };
  } finally {
    await Promise.all([config.close(), hanging.close()]);
  }
}

test('a hanging event sink at shutdown: shutdown returns within its time-out, nothing accepted', async () => {
  const { result, stats } = await shutdownAgainstAHangingSink();
  assert.equal(result.isSuccess, false);
  assert.equal(stats.accepted, 0);
  assert.equal(stats.admitted, 100);
});

test('a hanging event sink at shutdown: what shutdown leaves is counted as dropped when it returns', async () => {
  const { stats } = await shutdownAgainstAHangingSink();
  assert.equal(stats.terminalUnaccepted, 100, JSON.stringify(stats));
  assert.equal(stats.retainedCount, 0, JSON.stringify(stats));
});
