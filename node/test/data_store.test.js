'use strict';
// The JavaScript data store: the self-tests' shapes, and a client over stores that misbehave.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { monitorEventLoopDelay } = require('node:perf_hooks');
const { Worker: ThreadWorker } = require('node:worker_threads');
const tavrilo = require('../..');
const { startLoopback } = require('./support/loopback');

const root = path.resolve(__dirname, '../..');
const { TavriloUser } = tavrilo;


test('testDataStore runs the read-write cycle of one key', async () => {
  const calls = [];
  const store = (get) => ({
    initialize: async () => { calls.push('initialize'); },
    shutdown: async () => { calls.push('shutdown'); },
    get,
    set: async (...args) => { calls.push(['set', ...args]); },
    supportPollingUpdatesFor: async (p) => p === 'id_list',
  });
  const cases = [
    [async () => ({ result: 'v' }), [{ result: 'v' }, true]],
    [async () => ({ result: 'v', time: 7 }), [{ result: 'v', time: 7 }, true]],
    [async () => ({}), [{}, true]],
    // An unreadable answer counts as a failed get.
    [async () => ({ result: 5 }), [null, true]],
    [undefined, [null, true]],
  ];
  for (const [get, want] of cases) {
    calls.length = 0;
    assert.deepEqual(await tavrilo.__internal__testDataStore(store(get), 'id_list', 'x'), want);
    assert.deepEqual(calls, ['initialize', ['set', 'id_list', 'x', null], 'shutdown']);
  }
  assert.deepEqual(await tavrilo.__internal__testDataStore({}, '/v2/download_config_specs', 'x'), [null, false]);
  await assert.rejects(tavrilo.__internal__testDataStore({}, 'id_list/', 'x'), { message: 'Invalid request path: id_list/' });
});

test('testDataStoreFeature asks the four capability questions', async () => {
  assert.deepEqual(await tavrilo.__internal__testDataStoreFeature({}), [true, false, null, false]);
  const asked = [];
  const store = {
    supportsFeature: async (kind) => { asked.push(kind); return kind !== 'config_specs'; },
    supportPollingUpdatesFor: async (kind) => { asked.push(kind); return true; },
  };
  assert.deepEqual(await tavrilo.__internal__testDataStoreFeature(store), [false, true, true, true]);
  assert.deepEqual(asked, ['config_specs', 'id_list_snapshot', 'id_list_snapshot', 'id_list_snapshot_write']);
  // A query that throws, rejects or answers no boolean gives its default.
  for (const bad of [() => { throw new Error('x'); }, async () => { throw new Error('x'); }, async () => 'yes', () => true]) {
    assert.deepEqual(await tavrilo.__internal__testDataStoreFeature({ supportsFeature: bad, supportPollingUpdatesFor: bad }),
      [false, false, null, false]);
  }
});

// A client whose store misbehaves as `get` says falls back to the network and evaluates.
test('a store that throws, rejects or answers garbage never stops the client', async (t) => {
  const loopback = await startLoopback();
  t.after(() => loopback.close());
  const cases = {
    'throws synchronously': { get: () => { throw new Error('boom'); } },
    rejects: { get: async () => { throw new Error('boom'); } },
    'answers a number': { get: async () => 42 },
    'answers garbage text': { get: async () => ({ result: 'not specs {' }) },
    'result of the wrong type': { get: async () => ({ result: 7 }) },
    'bytes outside 0-255': { getBytes: async () => ({ result: [1, 256] }), get: async () => ({}) },
    'not a promise': { get: () => ({ result: '{}' }) },
  };
  for (const [what, members] of Object.entries(cases)) {
    const store = { initialize: async () => {}, shutdown: async () => {}, ...members };
    const client = new tavrilo.TavriloNapiInternal(loopback.sdkKey, { ...loopback.options, dataStore: store });
    const init = await client.initialize();
    assert.equal(init.isSuccess, true, `${what}: ${init.error}`);
    const gate = client.__INTERNAL_getFeatureGate(new TavriloUser({ userID: 'u' }), 'always_on');
    assert.equal(gate.details.reason, 'Network:Recognized', what);
    assert.deepEqual(await client.shutdown(2000), { isSuccess: true }, what);
  }
});

test('a store that never answers: initialize and shutdown still return', async (t) => {
  const loopback = await startLoopback();
  t.after(() => loopback.close());
  const never = () => new Promise(() => {});
  const store = { initialize: async () => {}, shutdown: never, get: never };
  const client = new tavrilo.TavriloNapiInternal(loopback.sdkKey,
    { ...loopback.options, dataStore: store, initTimeoutMs: 300 });
  const init = await client.initialize();
  assert.equal(typeof init.isSuccess, 'boolean');
  const closed = await client.shutdown(500);
  assert.equal(closed.isSuccess, false);
  assert.match(closed.error, /Shutdown timed out/);
});

test('reading a slow store keeps the event loop free', async (t) => {
  const loopback = await startLoopback();
  t.after(() => loopback.close());
  const specs = require('node:fs').readFileSync(path.join(__dirname, 'fixtures/eval_specs.json'), 'utf8');
  const slow = (value) => () => new Promise((resolve) => setTimeout(() => resolve(value), 200));
  const store = {
    initialize: slow(undefined),
    shutdown: slow(undefined),
    get: slow({ result: specs }),
    set: slow(undefined),
    supportPollingUpdatesFor: slow(true),
  };
  const delay = monitorEventLoopDelay({ resolution: 10 });
  delay.enable();
  const client = new tavrilo.TavriloNapiInternal(loopback.sdkKey,
    { ...loopback.options, specsUrl: 'http://127.0.0.1:9/v2/download_config_specs', dataStore: store });
  assert.deepEqual(await client.initialize(), { isSuccess: true });
  const gate = client.__INTERNAL_getFeatureGate(new TavriloUser({ userID: 'u' }), 'always_on');
  assert.equal(gate.details.reason, 'Adapter(DataStore):Recognized');
  await client.shutdown(2000);
  delay.disable();
  // Blocking on the store would stall the loop for 200 ms or more per call.
  assert.ok(delay.max / 1e6 < 150, `event loop delay ${delay.max / 1e6} ms`);
});

test('a worker torn down while a store call is in flight leaves the process running', async () => {
  const code = `
    const m = require(${JSON.stringify(root)});
    const { parentPort } = require('node:worker_threads');
    const store = { initialize: async () => {}, get: () => { parentPort.postMessage('in flight'); return new Promise(() => {}); } };
    const c = new m.TavriloNapiInternal('secret-worker-store',
      { dataStore: store, specsUrl: 'http://127.0.0.1:9/v2/download_config_specs', outputLogLevel: 'none' });
    c.initialize();`;
  const w = new ThreadWorker(code, { eval: true });
  await new Promise((resolve, reject) => {
    w.once('message', resolve);
    w.once('error', reject);
  });
  await w.terminate();
  // The process is still healthy: the module answers on the main thread.
  const r = await tavrilo.__internal__testDataStoreFeature({});
  assert.deepEqual(r, [true, false, null, false]);
});
