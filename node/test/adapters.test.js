'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const tavrilo = require('../..');
const { startConfigServer } = require('../loopback_servers');

const { TavriloNapiInternal, TavriloUser } = tavrilo;
const specs = fs.readFileSync(path.join(__dirname, '../../tools/demo_specs.json'), 'utf8');

// Records every call of the named members, each as [member, ...arguments].
function recorder(members) {
  const calls = [];
  const object = {};
  for (const m of members) object[m] = (...args) => { calls.push([m, ...args]); };
  return { object, calls };
}

// Calls arrive after the promise that queued them; wait a little for them.
async function settle(calls, count) {
  for (let i = 0; i < 200 && calls.length < count; i++) await new Promise((r) => setTimeout(r, 5));
}

test('observability self-test drives the adapter with name and tags unchanged', async () => {
  const { object, calls } = recorder(['initialize', 'increment', 'gauge', 'dist', 'error']);
  const run = (...args) => tavrilo.__internal__testObservabilityClient(object, ...args);
  assert.equal(await run('increment', 'm', 2, { a: 'b' }), undefined);
  await run('gauge', 'g', 0.5, null);
  await run('dist', 'd', 7);
  await run('init', 'ignored', 1);
  await settle(calls, 4);
  assert.deepEqual(calls, [['increment', 'm', 2, { a: 'b' }], ['gauge', 'g', 0.5, null], ['dist', 'd', 7, null],
    ['initialize', null]]);
  await assert.rejects(run('flush', 'm', 1), { message: 'Invalid action: flush' });
  // A member the object lacks is skipped.
  await tavrilo.__internal__testObservabilityClient({}, 'increment', 'm', 1);
  assert.throws(() => tavrilo.__internal__testObservabilityClient({ increment: 1 }, 'increment', 'm', 1),
    { message: 'Expect value to be Function, but received Number on ObservabilityClient.increment' });
  assert.throws(() => run('increment', 'm', 'one'), { code: 'NumberExpected' });
});

test('output logger self-test calls the level members with tag and message, initialize with null', async () => {
  const { object, calls } = recorder(['initialize', 'debug', 'info', 'warn', 'error', 'shutdown']);
  const run = (...args) => tavrilo.__internal__testOutputLogger(object, ...args);
  assert.equal(await run('info'), undefined);
  await run('error', 'Tag', 'broken');
  await run('initialize');
  await run('shutdown');
  await settle(calls, 4);
  assert.deepEqual(calls, [['info', 'test', ''], ['error', 'Tag', 'broken'], ['initialize', null], ['shutdown', null]]);
  assert.equal(await run('louder'), undefined);
});

test('the client hands its log lines to the output logger provider and lets go of it at shutdown', async () => {
  const { object, calls } = recorder(['initialize', 'debug', 'info', 'warn', 'error', 'shutdown']);
  const client = new TavriloNapiInternal('secret-logger', {
    disableNetwork: true, outputLogLevel: 'debug', outputLoggerProvider: object,
  });
  await client.initialize();
  await client.shutdown();
  await settle(calls, 3);
  assert.deepEqual(calls[0], ['initialize', null]);
  assert.deepEqual(calls.at(-1), ['shutdown', null]);
  const debug = calls.filter(([m]) => m === 'debug');
  assert.ok(debug.length > 0, JSON.stringify(calls));
  for (const [, tag, message] of debug) {
    assert.equal(typeof tag, 'string');
    assert.equal(typeof message, 'string');
  }
  assert.ok(debug.some(([, , message]) => message.includes('Shutting down')), JSON.stringify(debug));
});

test('adapter members that are not functions fail the options read with both suffixes', () => {
  assert.throws(() => new TavriloNapiInternal('secret-key', { outputLoggerProvider: { debug: null } }), {
    message: 'Expect value to be Function, but received Null on OutputLoggerProvider.debug' +
      ' on TavriloOptions.outputLoggerProvider',
  });
});

test('an exposure batch counts as accepted only when send fulfils with exactly {accepted: true}', async () => {
  const config = await startConfigServer(specs);
  const cases = [
    ['fulfils {accepted: true}', async () => ({ accepted: true }), true],
    ['fulfils with one more key', async () => ({ accepted: true, more: 1 }), false],
    ['fulfils {accepted: "true"}', async () => ({ accepted: 'true' }), false],
    ['returns the object without a promise', () => ({ accepted: true }), false],
    ['rejects', async () => { throw new Error('refused'); }, false],
    ['throws', () => { throw new Error('broken'); }, false],
  ];
  try {
    for (const [name, answer, accepted] of cases) {
      const batches = [];
      const client = new TavriloNapiInternal('secret-exposures', {
        specsUrl: `${config.url}/v2/download_config_specs`, outputLogLevel: 'none',
        exposureAdapter: { send: (records) => { batches.push(records); return answer(); } },
      });
      await client.initialize();
      client.checkGate(TavriloUser.withUserID('ada'), 'new_checkout');
      const report = await client.flushExposures(10000);
      assert.deepEqual({ accepted: report.accepted, terminalUnaccepted: report.terminalUnaccepted },
        { accepted: accepted ? 1 : 0, terminalUnaccepted: accepted ? 0 : 1 }, name);
      assert.ok(Array.isArray(batches[0]) && batches[0].length === 1, name);
      assert.equal(batches[0][0].name, 'new_checkout', name);
      await client.shutdown();
    }
  } finally {
    await config.close();
  }
});

test('flushExposures first queues the pending non-exposed checks, which the delivery sends as an event', async () => {
  const config = await startConfigServer(specs);
  const batches = [];
  const client = new TavriloNapiInternal('secret-exposures', {
    specsUrl: `${config.url}/v2/download_config_specs`, outputLogLevel: 'none',
    exposureAdapter: { send: async (records) => { batches.push(records); return { accepted: true }; } },
  });
  try {
    await client.initialize();
    client.checkGate(TavriloUser.withUserID('ada'), 'new_checkout', { disableExposureLogging: true });
    const report = await client.flushExposures(10000);
    assert.deepEqual({ accepted: report.accepted, pending: report.pending }, { accepted: 1, pending: 0 });
    const [record] = batches.flat();
    assert.deepEqual({ kind: record.kind, name: record.name }, { kind: 'event', name: 'tavrilo::non_exposed_checks' });
  } finally {
    await client.shutdown();
    await config.close();
  }
});
