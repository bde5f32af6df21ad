'use strict';
// Two server processes share their specs through a real Redis: A downloads and writes back,
// B starts with the config server down from Redis alone, and A's later downloads reach B by
// polling.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { startEventSink } = require('../loopback_servers');
const { startRedis, redisMissing, storeProcess, eventually } = require('./support/redis');

const SDK_KEY = 'secret-shared-store-key';
const SPECS_KEY = 'tavrilo|/v2/download_config_specs|plain_text|' +
  crypto.createHash('sha256').update(SDK_KEY).digest('base64');
const specsV1 = fs.readFileSync(path.join(__dirname, 'fixtures/eval_specs.json'), 'utf8');
const USERS = ['ada', 'bruno', 'chen', 'dara'];
const GATES = ['always_on', 'pro_half', 'testers', 'no_such_gate'];

// The next specs: newer, with `always_on` passing no one.
function specsV2() {
  const s = JSON.parse(specsV1);
  s.time += 1000;
  s.feature_gates.always_on.rules[0].passPercentage = 0;
  return JSON.stringify(s);
}

// Serves `specs`; while `down`, every connection is dropped.
async function configServer(initial) {
  const server = http.createServer((req, res) => {
    req.resume();
    if (server.down) {
      req.socket.destroy();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(server.specs);
  });
  server.specs = initial;
  server.down = false;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    server,
    url: `http://127.0.0.1:${server.address().port}/v2/download_config_specs`,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

function serverProcess() {
  const p = storeProcess(SDK_KEY);
  return { ...p, eval: () => p.eval(USERS, GATES) };
}

test('two server processes share specs through Redis', { timeout: 60000, skip: redisMissing() ?? false }, async (t) => {
  const redis = await startRedis();
  const sink = await startEventSink();
  const config = await configServer(specsV1);
  const { createClient } = require('redis');
  const peek = createClient({ url: redis.url });
  peek.on('error', () => {});
  await peek.connect();
  const a = serverProcess();
  const b = serverProcess();
  t.after(async () => {
    a.kill();
    b.kill();
    if (peek.isOpen) await peek.close();
    await Promise.all([config.close(), sink.close()]);
    await redis.stop();
    redis.remove();
  });
  const common = { logEventUrl: `${sink.url}/v1/log_event`, outputLogLevel: 'none', specsSyncIntervalMs: 100,
    disableCountryLookup: true };

  // A downloads (the network alone is its source) and writes what it downloads to Redis.
  const downloader = { ...common, specAdaptersConfig: [{ adapterType: 'network_http', specsUrl: config.url,
    initTimeoutMs: 3000 }] };
  assert.deepEqual(await a.init(redis.url, downloader), { isSuccess: true });
  assert.equal(await eventually('the write-back', () => peek.get(SPECS_KEY)), specsV1);
  const fromNetwork = await a.eval();
  assert.equal(fromNetwork[0][0].reason, 'Network:Recognized');

  // B, with the config server down, starts from Redis alone.
  config.server.down = true;
  assert.deepEqual(await b.init(redis.url, { ...common, specsUrl: config.url }), { isSuccess: true });
  const fromStore = await b.eval();
  const strip = (rows) => rows.map((r) => r.map(({ gate, value, lcut }) => ({ gate, value, lcut })));
  assert.deepEqual(strip(fromStore), strip(fromNetwork));
  assert.equal(fromStore[0][0].reason, 'Adapter(DataStore):Recognized');
  assert.equal(fromStore[0][0].value, true);

  // The config server is back with newer specs: A downloads them, B polls them from Redis.
  config.server.specs = specsV2();
  config.server.down = false;
  await eventually('the update in Redis', async () => (await peek.get(SPECS_KEY)) === specsV2());
  const updated = await eventually('the update in B', async () => {
    const rows = await b.eval();
    return rows[0][0].lcut === JSON.parse(specsV1).time + 1000 ? rows : null;
  });
  assert.equal(updated[0][0].value, false, 'always_on is off in the new specs');
  assert.equal(updated[0][0].reason, 'Adapter(DataStore):Recognized');

  // Redis goes away: B keeps serving its last good specs.
  await peek.close();
  await redis.stop();
  config.server.down = true;
  await eventually('a failed poll of B', async () => (await b.failedReads()) > 0);
  assert.deepEqual(await b.eval(), updated);
  const closed = await b.shutdown();
  assert.equal(typeof closed.isSuccess, 'boolean');
  await a.shutdown();
});
