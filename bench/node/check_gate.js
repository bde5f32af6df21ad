'use strict';
// checkGate from JavaScript on prepared users: a gate with a 50% rollout behind one
// attribute condition, 1,000 users in turn, exposure logging on and then off.
// Run after building: node bench/node/check_gate.js [calls]
const path = require('node:path');
const tavrilo = require(path.resolve(__dirname, '../..'));
const { startLoopback, startClient } = require(path.resolve(__dirname, '../../node/test/support/loopback'));

const CALLS = Number(process.argv[2] || 2000000);
const USERS = 1000;
const GATE = 'pro_half';

function measure(label, call) {
  for (let i = 0; i < 200000; i++) call(i);  // warm-up: JIT and exposure de-duplication
  let best = Infinity;
  let passed = 0;
  for (let round = 0; round < 5; round++) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < CALLS; i++) passed += call(i) ? 1 : 0;
    const ns = Number(process.hrtime.bigint() - start) / CALLS;
    best = Math.min(best, ns);
  }
  console.log(`${label.padEnd(34)} ${best.toFixed(1).padStart(7)} ns/call  (best of 5 x ${CALLS}; ` +
    `${(passed / (5 * CALLS) * 100).toFixed(1)}% passed)`);
}

async function main() {
  const loopback = await startLoopback();
  const client = await startClient(tavrilo, loopback);
  const users = [];
  for (let i = 0; i < USERS; i++) {
    users.push(new tavrilo.TavriloUser({ userID: 'user-' + i, custom: { plan: i % 4 === 0 ? 'free' : 'pro' } }));
  }
  const off = { disableExposureLogging: true };
  measure('checkGate, exposure logging on', (i) => client.checkGate(users[i % USERS], GATE));
  measure('checkGate, exposure logging off', (i) => client.checkGate(users[i % USERS], GATE, off));
  await client.shutdown();
  loopback.close();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
