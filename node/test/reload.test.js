'use strict';
// Test runners that reset the module registry load the package again in the same process: with
// only its JavaScript reloaded over the cached native module, or with the native module too.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const script = `
const path = require('node:path');
const entry = ${JSON.stringify(path.resolve(__dirname, '../..'))};
const support = ${JSON.stringify(path.resolve(__dirname, 'support/loopback'))};
const { startLoopback, startClient } = require(support);
const clearAll = () => { for (const k of Object.keys(require.cache)) if (!k.includes('support')) delete require.cache[k]; };
(async () => {
  const loopback = await startLoopback();
  const first = require(entry);
  delete require.cache[require.resolve(entry)];
  const again = require(entry);
  clearAll();
  const fresh = require(entry);
  const out = { sameExports: first === again, freshExports: first !== fresh, loads: [] };
  for (const t of [first, again, fresh]) {
    const client = await startClient(t, loopback);
    const u = new t.TavriloUser({ userID: 'u', country: 'US' });
    out.loads.push([u.userID, JSON.stringify(u), client.checkGate(u, 'always_on'), client.checkGate(u, 'always_on')]);
    await client.shutdown();
  }
  const client = await startClient(fresh, loopback);
  try { client.checkGate(new first.TavriloUser({ userID: 'u' }), 'always_on'); out.foreign = 'answered'; }
  catch (e) { out.foreign = e.message; }
  await client.shutdown();
  loopback.close();
  console.log(JSON.stringify(out));
})().catch((e) => { console.error(e); process.exit(1); });
`;

test('the package loaded again in one process answers from every load', () => {
  const r = spawnSync(process.execPath, ['-e', script], { timeout: 60000, encoding: 'utf8', env: process.env });
  assert.equal(r.status, 0, r.stderr);
  const out = JSON.parse(r.stdout.trim().split('\n').pop());
  assert.equal(out.sameExports, true);
  assert.equal(out.freshExports, true);
  for (const load of out.loads) assert.deepEqual(load.slice(0, 2), ['u', '{"userID":"u","country":"US"}']);
  for (const load of out.loads) assert.deepEqual(load.slice(2), [true, true]);
  assert.equal(out.foreign, 'Failed to recover `TavriloUser` type from napi value');
});
