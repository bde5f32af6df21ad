'use strict';
// The per-request path from JavaScript, one row per pattern: building a user, checking a gate
// on it, and the whole-result getters on a prepared user. Gate: country == "US" AND a 50%
// rollout; config, experiment and layer: one public rule. 1,000 users in turn.
// Run after building: node bench/node/per_request.js [calls] [text]   (TAVRILO_NAPI_PATH picks a
// build; with a text, only the rows whose label holds it are run)
const fs = require('node:fs');
const path = require('node:path');
const tavrilo = require(path.resolve(__dirname, '../..'));
const { startLoopback, startClient } = require(path.resolve(__dirname, '../../node/test/support/loopback'));

const CALLS = Number(process.argv[2] || 500000);
const ONLY = process.argv[3] || '';
const ROUNDS = 3;
const USERS = 1000;

const publicRule = (id, value, extra = {}) => ({
  name: id, id, salt: id + '_salt', passPercentage: 100, returnValue: value, conditions: ['c_public'],
  idType: 'userID', ...extra,
});
const specs = JSON.stringify({
  has_updates: true, time: 1767225600000,
  condition_map: {
    c_public: { type: 'public', targetValue: null, idType: 'userID' },
    c_us: { type: 'user_field', targetValue: ['US'], operator: 'any', field: 'country', idType: 'userID' },
  },
  feature_gates: {
    f: { type: 'feature_gate', entity: 'feature_gate', salt: 'f_salt', defaultValue: false, enabled: true,
      idType: 'userID', rules: [{ name: 'r1', id: 'r1', salt: 'r1_salt', passPercentage: 50, returnValue: true,
        conditions: ['c_us'], idType: 'userID' }] },
    g1: { type: 'feature_gate', entity: 'feature_gate', salt: 'g1_salt', defaultValue: false, enabled: true,
      idType: 'userID', rules: [publicRule('g1_rule', true)] },
  },
  dynamic_configs: {
    cfg: { type: 'dynamic_config', entity: 'dynamic_config', salt: 'cfg_salt', defaultValue: { n: 0 }, enabled: true,
      idType: 'userID', rules: [publicRule('cfg_rule', { n: 1, label: 'one' })] },
    exp: { type: 'dynamic_config', entity: 'experiment', salt: 'exp_salt', defaultValue: { color: 'grey' },
      enabled: true, idType: 'userID', isActive: true, explicitParameters: ['color'],
      rules: [publicRule('exp_rule', { color: 'blue' }, { groupName: 'Test', isExperimentGroup: true })] },
  },
  layer_configs: {
    lay: { type: 'dynamic_config', entity: 'layer', salt: 'lay_salt', defaultValue: { title: 'a', steps: 3 },
      enabled: true, idType: 'userID', rules: [publicRule('lay_rule', { title: 'b', steps: 1 })] },
  },
  experiment_to_layer: {},
});

// CPU time of the JavaScript thread (Linux): on a loaded machine the wall clock also counts
// the time other processes held the core.
function threadCpuNs() {
  try {
    return Number(fs.readFileSync('/proc/thread-self/schedstat', 'utf8').split(' ')[0]);
  } catch {
    return NaN;
  }
}

function measure(label, call) {
  for (let i = 0; i < 100000; i++) call(i);  // warm-up: JIT and exposure de-duplication
  let best = Infinity;
  let bestCpu = Infinity;
  for (let round = 0; round < ROUNDS; round++) {
    const cpu = threadCpuNs();
    const start = process.hrtime.bigint();
    for (let i = 0; i < CALLS; i++) call(i);
    best = Math.min(best, Number(process.hrtime.bigint() - start) / CALLS);
    bestCpu = Math.min(bestCpu, (threadCpuNs() - cpu) / CALLS);
  }
  return [label, best, bestCpu];
}

async function main() {
  const loopback = await startLoopback({ specs });
  const client = await startClient(tavrilo, loopback);
  const { TavriloUser } = tavrilo;
  const two = Array.from({ length: USERS }, (_, i) => ({ userID: 'user-' + i, country: i % 4 === 0 ? 'CA' : 'US' }));
  const five = Array.from({ length: USERS }, (_, i) => ({
    userID: 'user-' + i, email: `u${i}@example.com`, country: i % 4 === 0 ? 'CA' : 'US', locale: 'en_US',
    appVersion: '1.2.' + (i % 10), custom: { plan: i % 3 === 0 ? 'pro' : 'free', seats: i % 7 },
  }));
  const users = two.map((u) => new TavriloUser(u));
  const off = { disableExposureLogging: true };
  const u = (i) => users[i % USERS];
  let sink = 0;
  const cases = [
    ['new TavriloUser({userID, country})', (i) => new TavriloUser(two[i % USERS])],
    ['new TavriloUser, 5 fields + 2-key custom', (i) => new TavriloUser(five[i % USERS])],
    ['new TavriloUser + checkGate, exposures on', (i) => client.checkGate(new TavriloUser(two[i % USERS]), 'f')],
    ['checkGate, prepared user, exposures on', (i) => client.checkGate(u(i), 'f')],
    ['checkGate, prepared user, exposures off', (i) => client.checkGate(u(i), 'f', off)],
    ['__INTERNAL_getFeatureGate, prepared user', (i) => client.__INTERNAL_getFeatureGate(u(i), 'g1')],
    ['__INTERNAL_getDynamicConfig, prepared user', (i) => client.__INTERNAL_getDynamicConfig(u(i), 'cfg')],
    ['__INTERNAL_getExperiment, prepared user', (i) => client.__INTERNAL_getExperiment(u(i), 'exp')],
    ['__INTERNAL_getLayer + one parameter read', (i) => {
      const layer = client.__INTERNAL_getLayer(u(i), 'lay');
      sink += layer.value.steps;
      client.__INTERNAL_logLayerParamExposure(layer.__exposure, 'steps');
    }],
  ];
  const rows = cases.filter(([label]) => label.includes(ONLY)).map(([label, call]) => measure(label, call));
  await client.shutdown();
  await loopback.close();
  if (sink === 0 && rows.some(([label]) => label.includes('getLayer'))) throw new Error('the layer parameter was never read');
  const width = Math.max(...rows.map(([l]) => l.length));
  console.log(`best of ${ROUNDS} x ${CALLS} calls, ${USERS} users in turn; cpu = the JavaScript thread's CPU time`);
  console.log(`${'call'.padEnd(width)}  ns per call  cpu ns per call`);
  console.log(`${'-'.repeat(width)}  -----------  ---------------`);
  for (const [label, ns, cpu] of rows) {
    console.log(`${label.padEnd(width)}  ${ns.toFixed(0).padStart(11)}  ${Number.isNaN(cpu) ? '-' : cpu.toFixed(0).padStart(15)}`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
