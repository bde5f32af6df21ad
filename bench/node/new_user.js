'use strict';
// `new TavriloUser(...)` by the shape of its argument, on fresh memory and on freed memory.
// "fresh": the loop never yields, so no finalizer frees a user while it runs (as in
// per_request.js) and every native record takes new pages. "freed": earlier users were collected
// and finalized first, and glibc keeps their pages, so the loop faults none in.
// Run after building: node --expose-gc bench/node/new_user.js [calls]   (TAVRILO_NAPI_PATH picks a build)
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { TavriloUser } = require(path.resolve(__dirname, '../..'));

const CALLS = Number(process.argv[2] || 300000);
// Each row runs in a process of its own, so that no row starts on pages another freed.
const [, , , MODE, SHAPE] = process.argv;
const FREED = MODE === 'freed';
const ROUNDS = 3;
const USERS = 1000;

const custom = (i) => ({ plan: i % 3 === 0 ? 'pro' : 'free', seats: i % 7 });
const shapes = {
  'userID, country': (i) => ({ userID: 'user-' + i, country: i % 4 === 0 ? 'CA' : 'US' }),
  '5 fields': (i) => ({ userID: 'user-' + i, email: `u${i}@example.com`, country: i % 4 === 0 ? 'CA' : 'US',
    locale: 'en_US', appVersion: '1.2.' + (i % 10) }),
  'userID, country + 2-key custom': (i) => ({ userID: 'user-' + i, country: i % 4 === 0 ? 'CA' : 'US',
    custom: custom(i) }),
  '5 fields + 2-key custom': (i) => ({ userID: 'user-' + i, email: `u${i}@example.com`,
    country: i % 4 === 0 ? 'CA' : 'US', locale: 'en_US', appVersion: '1.2.' + (i % 10), custom: custom(i) }),
};

function threadCpuNs() {
  return Number(fs.readFileSync('/proc/thread-self/schedstat', 'utf8').split(' ')[0]);
}

// Lets the collected users' finalizers run, which frees their native records.
async function collect() {
  for (let k = 0; k < 5; k++) {
    global.gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
}

function round(args) {
  const cpu = threadCpuNs();
  for (let i = 0; i < CALLS; i++) new TavriloUser(args[i % USERS]);
  return (threadCpuNs() - cpu) / CALLS;
}

// Best of the rounds, in CPU ns per construction.
async function measure(args) {
  for (let i = 0; i < 100000; i++) new TavriloUser(args[i % USERS]);  // warm-up: JIT
  let best = Infinity;
  if (FREED) {
    for (let i = 0; i < CALLS * 1.2; i++) new TavriloUser(args[i % USERS]);
    await collect();
    for (let r = 0; r < ROUNDS; r++) {
      best = Math.min(best, round(args));
      await collect();
    }
  } else {
    for (let r = 0; r < ROUNDS; r++) best = Math.min(best, round(args));
  }
  return best;
}

function child(mode, shape) {
  const env = { ...process.env };
  if (mode === 'freed') env.GLIBC_TUNABLES = 'glibc.malloc.trim_threshold=4000000000';  // keep freed pages
  const r = spawnSync(process.execPath, ['--expose-gc', __filename, String(CALLS), mode, String(shape)],
    { env, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`the ${mode} run of row ${shape} failed: ${r.stderr}`);
  return Number(r.stdout);
}

async function main() {
  if (typeof global.gc !== 'function') throw new Error('run with node --expose-gc');
  const labels = Object.keys(shapes);
  if (MODE !== undefined) {
    const make = shapes[labels[Number(SHAPE)]];
    process.stdout.write(String(await measure(Array.from({ length: USERS }, (_, i) => make(i)))));
    return;
  }
  const width = Math.max(...labels.map((l) => l.length));
  console.log(`best of ${ROUNDS} x ${CALLS} constructions, ${USERS} arguments in turn; JavaScript thread's CPU ns`);
  console.log(`${'new TavriloUser(...)'.padEnd(width)}  fresh memory  freed memory`);
  labels.forEach((label, i) => {
    const fresh = child('fresh', i).toFixed(0).padStart(12);
    console.log(`${label.padEnd(width)}  ${fresh}  ${child('freed', i).toFixed(0).padStart(12)}`);
  });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
