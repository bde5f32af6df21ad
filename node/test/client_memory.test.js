'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { TavriloNapiInternal } = require('../..');

// The collector did not know what a client holds natively: 1,000 clients built and dropped
// by code that yields between them reached 2.3 GB of RSS before any was collected.
test('clients dropped without shutdown are collected as they are built', async () => {
  const before = process.memoryUsage().rss;
  for (let i = 0; i < 1000; i++) {
    new TavriloNapiInternal('secret-dropped', { disableNetwork: true, outputLogLevel: 'none' });
    if (i % 10 === 9) await new Promise((resolve) => setImmediate(resolve));
  }
  const grown = process.memoryUsage().rss - before;
  assert.ok(grown < 1 << 30, `RSS grew by ${Math.round(grown / 1048576)} MiB`);
});
