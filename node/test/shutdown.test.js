'use strict';
// What shutdown tells its callers, and what it leaves uncounted.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const tavrilo = require('../..');
const { startLoopback, startClient } = require('./support/loopback');

const { TavriloUser } = tavrilo;

let loopback;
test.before(async () => { loopback = await startLoopback(); });
test.after(() => loopback.close());

// An event sink that takes every request and never answers.
async function startSilentSink() {
  const server = http.createServer((req) => { req.resume(); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => { server.closeAllConnections(); return new Promise((r) => server.close(r)); },
  };
}

test('a shutdown whose time-out wins counts the events it leaves behind as it returns', async () => {
  const sink = await startSilentSink();
  try {
    const client = await startClient(tavrilo, loopback, { logEventUrl: `${sink.url}/v1/log_event` });
    const u = new TavriloUser({ userID: 'left' });
    for (let i = 0; i < 1000; i += 1) client.logEvent(u, 'left_behind', String(i));
    const r = await client.shutdown(500);
    assert.equal(r.isSuccess, false);
    const { standard } = client.getDeliveryQueueStats();
    assert.equal(standard.retainedCount, 0);
    assert.ok(standard.terminalUnaccepted >= 1000, JSON.stringify(standard));
  } finally {
    await sink.close();
  }
});

test('concurrent shutdown calls all receive the one shutdown\'s outcome', async () => {
  // The race is narrow: a few rounds, each with events for the final flush to send.
  for (let round = 0; round < 8; round += 1) {
    const client = await startClient(tavrilo, loopback);
    for (let i = 0; i < 100; i += 1) client.logEvent(new TavriloUser({ userID: `c${i}` }), 'before_shutdown');
    const results = await Promise.all([client.shutdown(), client.shutdown(), client.shutdown()]);
    assert.deepEqual(results, [{ isSuccess: true }, { isSuccess: true }, { isSuccess: true }], `round ${round}`);
  }
});

test('initialize racing shutdown never hands the caller an internal text', async () => {
  const client = new tavrilo.TavriloNapiInternal(loopback.sdkKey, loopback.options);
  const [init, down] = await Promise.all([client.initialize(), client.shutdown()]);
  assert.deepEqual(down, { isSuccess: true });
  if (!init.isSuccess) assert.doesNotMatch(init.error, /Thread failure|task ended/);
});

test('a time-out argument that would wrap is refused and the client still shuts down', async () => {
  const client = new tavrilo.TavriloNapiInternal('secret-wrap', { disableNetwork: true, outputLogLevel: 'none' });
  await client.initialize();
  for (const ms of [-1, NaN, Infinity]) {
    assert.throws(() => client.flushExposures(ms),
      { code: 'NumberExpected', message: `Expect value to be a finite Number of at least 0, but received ${ms}` });
  }
  await assert.rejects(async () => client.shutdown(-1), { code: 'NumberExpected' });
  assert.deepEqual(await client.shutdown(1000), { isSuccess: true });
});
