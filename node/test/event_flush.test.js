'use strict';
// When queued events leave for the event sink without a manual flush.
const test = require('node:test');
const assert = require('node:assert/strict');
const tavrilo = require('../..');
const { startLoopback, startClient } = require('./support/loopback');
const { scaled } = require('./support/time_scale');

const { TavriloUser } = tavrilo;

let loopback;
test.before(async () => { loopback = await startLoopback(); });
test.after(() => loopback.close());

async function waitFor(condition, ms) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) return false;
    await new Promise((r) => setTimeout(r, 20));
  }
  return true;
}

const received = (name) => loopback.events().filter((e) => e.eventName === name).length;

test('full batches are sent as they fill, without waiting for the flush interval', async () => {
  await loopback.reset();
  const client = await startClient(tavrilo, loopback, { eventLoggingMaxQueueSize: 10 });
  try {
    const u = new TavriloUser({ userID: 'burst' });
    for (let i = 0; i < 300; i += 1) client.logEvent(u, 'burst_event', String(i));
    // Every full batch arrives; the last few events may share a partial batch that waits.
    assert.ok(await waitFor(() => received('burst_event') >= 290, scaled(10000)),
      `received ${received('burst_event')} of 300 before any flush`);
  } finally {
    await client.shutdown();
  }
});

test('eventLoggingFlushIntervalMs bounds how long a partial batch waits', async () => {
  await loopback.reset();
  const client = await startClient(tavrilo, loopback, { eventLoggingFlushIntervalMs: 1000 });
  try {
    client.logEvent(new TavriloUser({ userID: 'lone' }), 'lone_event');
    assert.ok(await waitFor(() => received('lone_event') === 1, 10000), 'the event waited past the interval');
  } finally {
    await client.shutdown();
  }
});
