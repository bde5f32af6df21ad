'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');

const root = path.resolve(__dirname, '../..');

test('the module loads and works in worker threads alongside the main thread', async () => {
  const main = require(root);
  const code = `
    const { parentPort } = require('node:worker_threads');
    const m = require(${JSON.stringify(root)});
    const u = m.TavriloUser.withUserID('w');
    parentPort.postMessage({ id: u.userID, v2: m.GCIRResponseFormat.InitializeV2, json: JSON.stringify(u) });`;
  const run = () => new Promise((resolve, reject) => {
    const w = new Worker(code, { eval: true });
    w.once('message', resolve);
    w.once('error', reject);
  });
  const results = await Promise.all([run(), run()]);
  for (const r of results) assert.deepEqual(r, { id: 'w', v2: 2, json: '{"userID":"w"}' });
  // A later worker, after the first ones are gone, registers afresh.
  assert.deepEqual(await run(), results[0]);
  assert.equal(new main.TavriloUser({ userID: 'm' }).userID, 'm');
});

test('a process that used the module exits by itself', () => {
  const script = `
    const m = require(${JSON.stringify(root)});
    const fn = () => {};
    for (const options of [{ exposureAdapter: { send: fn } }, { dataStore: { get: fn, set: fn } },
        { persistentStorage: { load: fn, save: fn, delete: fn } }, { exposureAdapter: {} }]) {
      try { new m.TavriloNapiInternal('secret-key', options); } catch (e) {}
    }
    new m.TavriloUser({ userID: 'x' });`;
  const r = spawnSync(process.execPath, ['-e', script], { timeout: 20000, encoding: 'utf8' });
  assert.equal(r.error, undefined, 'the process did not exit by itself');
  assert.equal(r.status, 0, r.stderr);
});
