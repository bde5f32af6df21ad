'use strict';
// checkGate on a client it was already called on takes a shorter path for the arguments it
// recognises; whatever the arguments, that path must answer, read and fail as the first call does.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const tavrilo = require('../..');
const { startLoopback, startClient } = require('./support/loopback');

const { TavriloUser } = tavrilo;
const rule = (id, value, extra = {}) => ({ name: id, id, salt: id + '_salt', passPercentage: 100, returnValue: value,
  conditions: ['c_us'], idType: 'userID', ...extra });
const specs = JSON.stringify({
  has_updates: true, time: 1767225600000,
  condition_map: {
    c_us: { type: 'user_field', targetValue: ['US'], operator: 'any', field: 'country', idType: 'userID' },
  },
  dynamic_configs: {
    cfg: { type: 'dynamic_config', entity: 'dynamic_config', salt: 'cfg_salt', defaultValue: { n: 0 }, enabled: true,
      idType: 'userID', rules: [rule('cfg_rule', { n: 1 })] },
    exp: { type: 'dynamic_config', entity: 'experiment', salt: 'exp_salt', defaultValue: { c: 'grey' }, enabled: true,
      idType: 'userID', isActive: true, rules: [rule('exp_rule', { c: 'blue' }, { groupName: 'T', isExperimentGroup: true })] },
  },
  layer_configs: {
    lay: { type: 'dynamic_config', entity: 'layer', salt: 'lay_salt', defaultValue: { t: 'a' }, enabled: true,
      idType: 'userID', rules: [rule('lay_rule', { t: 'b' })] },
  },
  feature_gates: {
    us: { type: 'feature_gate', entity: 'feature_gate', salt: 'us_salt', defaultValue: false, enabled: true,
      idType: 'userID', rules: [{ name: 'r', id: 'r', salt: 'r_salt', passPercentage: 100, returnValue: true,
        conditions: ['c_us'], idType: 'userID' }] },
  },
  experiment_to_layer: {},
});

let loopback;
test.before(async () => { loopback = await startLoopback({ specs }); });
test.after(() => loopback.close());

const outcome = (call) => {
  try {
    return { value: call() };
  } catch (e) {
    return { error: e.message, code: e.code, type: e.constructor.name };
  }
};

test('checkGate answers, reads its options and fails alike on a first call and on later ones', async () => {
  const us = () => new TavriloUser({ userID: 'a', country: 'US' });
  const thrown = new RangeError('from the options getter');
  // Each case: [label, () => arguments]; the options' flag records every read into `reads`.
  let reads = 0;
  const flag = (v) => ({ get disableExposureLogging() { reads++; return v; } });
  const cases = [
    ['no options', () => [us(), 'us']],
    ['undefined options', () => [us(), 'us', undefined]],
    ['null options', () => [us(), 'us', null]],
    ['empty options', () => [us(), 'us', {}]],
    ['flag true', () => [us(), 'us', flag(true)]],
    ['flag false', () => [us(), 'us', flag(false)]],
    ['flag undefined', () => [us(), 'us', flag(undefined)]],
    ['flag a text', () => [us(), 'us', flag('yes')]],
    ['flag a number', () => [us(), 'us', flag(1)]],
    ['throwing getter', () => [us(), 'us', { get disableExposureLogging() { reads++; throw thrown; } }]],
    ['options a proxy', () => [us(), 'us', new Proxy({}, { get() { reads++; return true; } })]],
    ['options a number', () => [us(), 'us', 5]],
    ['options a text', () => [us(), 'us', 'yes']],
    ['options a function', () => [us(), 'us', () => true]],
    ['user not in the condition', () => [new TavriloUser({ userID: 'b', country: 'CA' }), 'us']],
    ['user built natively', () => [TavriloUser.withUserID('c'), 'us']],
    ['user of a subclass', () => [new (class extends TavriloUser {})({ userID: 'd', country: 'US' }), 'us']],
    ['user a plain object', () => [{ userID: 'e', country: 'US' }, 'us']],
    ['user a proxy of a user', () => [new Proxy(us(), {}), 'us']],
    ['user missing', () => [undefined, 'us']],
    ['name a number', () => [us(), 42]],
    ['name missing', () => [us()]],
    ['unknown gate', () => [us(), 'nope', flag(true)]],
    ['name with a lone surrogate', () => [us(), 'us\uD800']],
    ['name of 300 letters', () => [us(), 'u'.repeat(300)]],
    ['name a digit', () => [us(), '0']],
    ['name a text object', () => [us(), new String('us')]],
  ];
  for (const [label, args] of cases) {
    const client = await startClient(tavrilo, loopback);
    const runs = [];
    for (const round of ['first', 'known', 'again']) {
      reads = 0;
      const got = outcome(() => client.checkGate(...args()));
      runs.push({ ...got, reads });
      if (round === 'first') assert.equal(client.checkGate(us(), 'us'), true);  // the receiver is now known
    }
    assert.deepEqual(runs[1], runs[0], label);
    assert.deepEqual(runs[2], runs[0], label);
    if (label === 'throwing getter') assert.equal(outcome(() => client.checkGate(...args())).error, thrown.message);
    await client.shutdown();
  }
});

test('the getters answer, read their options and fail alike on a first call and on later ones', async () => {
  const us = () => new TavriloUser({ userID: 'a', country: 'US' });
  let reads = [];
  const logged = (fields) => new Proxy(fields, { get(t, k) { reads.push(k); return t[k]; } });
  const argsOf = [
    () => [us()],
    () => [new TavriloUser({ userID: 'b', country: 'CA' }), undefined, null],
    () => [TavriloUser.withUserID('c'), undefined, logged({})],
    () => [us(), undefined, logged({ disableExposureLogging: true, enforceOverrides: true })],
    () => [us(), undefined, logged({ userPersistedValues: { x: 1 }, enforceTargeting: 'no' })],
    () => [{ userID: 'plain' }],
    () => [us(), 42],
    () => [us(), 'x\uD800'],
    () => [us(), 'y'.repeat(300), logged({})],
    () => [us(), new String('cfg')],
  ];
  const getters = { __INTERNAL_getFeatureGate: 'us', __INTERNAL_getDynamicConfig: 'cfg',
    __INTERNAL_getExperiment: 'exp', __INTERNAL_getLayer: 'lay' };
  for (const [getter, name] of Object.entries(getters)) {
    for (const [i, argsFor] of argsOf.entries()) {
      const client = await startClient(tavrilo, loopback);
      const call = () => {
        const [user, n = name, options] = argsFor();
        reads = [];
        return { ...outcome(() => client[getter](user, n, options)), reads };
      };
      const first = call();
      client.checkGate(us(), 'us');
      assert.deepEqual(call(), first, `${getter} #${i}`);
      await client.shutdown();
    }
  }
});

test('a known client still refuses foreign receivers and objects it wrapped as something else', async () => {
  const client = await startClient(tavrilo, loopback);
  const u = new TavriloUser({ userID: 'a', country: 'US' });
  assert.equal(client.checkGate(u, 'us'), true);
  const other = new tavrilo.TavriloNapiInternal(loopback.sdkKey, loopback.options);
  let reads = 0;
  const options = { get disableExposureLogging() { reads++; return true; } };
  assert.throws(() => client.checkGate.call({}, u, 'us', options), TypeError);
  assert.throws(() => client.checkGate.call(u, u, 'us', options), TypeError);
  assert.equal(reads, 0);  // the receiver is refused before the options are read
  assert.throws(() => client.checkGate(other, 'us'),
    { code: 'InvalidArg', message: 'Failed to recover `TavriloUser` type from napi value' });
  assert.equal(other.checkGate(u, 'us'), false);  // not initialized: the same user, another client
  for (let i = 0; i < 3; i++) {
    assert.deepEqual([client.checkGate(u, 'us'), other.checkGate(u, 'us')], [true, false]);
    assert.deepEqual([client.__INTERNAL_getFeatureGate(u, 'us').value, other.__INTERNAL_getFeatureGate(u, 'us').value],
      [true, false]);
  }
  await client.shutdown();
  await other.shutdown();
});

test('checkGate keeps the native member\'s shape and the loader keeps its helpers to itself', () => {
  const { TavriloNapiInternal } = tavrilo;
  const d = Object.getOwnPropertyDescriptor(TavriloNapiInternal.prototype, 'checkGate');
  assert.equal(d.value.name, 'checkGate');
  assert.equal(d.value.length, TavriloNapiInternal.prototype.__INTERNAL_getFeatureGate.length);
  assert.equal('__fastCalls' in tavrilo, false);
  assert.deepEqual(Reflect.ownKeys(new TavriloUser({ userID: 'a' })), []);
});

test('users whose boxes are reused after collection answer for themselves', () => {
  const root = path.resolve(__dirname, '../..');
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', `
    const m = require(${JSON.stringify(root)});
    const { startLoopback, startClient } = require(${JSON.stringify(path.join(__dirname, 'support/loopback'))});
    (async () => {
      const loopback = await startLoopback({ specs: ${JSON.stringify(specs)} });
      const client = await startClient(m, loopback);
      const wrong = [];
      for (let round = 0; round < 4; round++) {
        const country = round % 2 ? 'US' : 'CA';
        const users = Array.from({ length: 3000 }, (_, i) => new m.TavriloUser({ userID: 'u' + i, country }));
        users.forEach((u) => { if (client.checkGate(u, 'us') !== (country === 'US')) wrong.push(round); });
        users.length = 0;
        globalThis.gc();
        await new Promise((resolve) => setImmediate(resolve));
      }
      await client.shutdown();
      await loopback.close();
      console.log(JSON.stringify(wrong.slice(0, 5)));
    })();`], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout.trim(), '[]');
});

test('gates named after the native name table is full answer as before, and so do those named earlier', () => {
  const root = path.resolve(__dirname, '../..');
  const withLate = JSON.parse(specs);
  withLate.feature_gates.late = { ...withLate.feature_gates.us, salt: 'late_salt' };
  const r = spawnSync(process.execPath, ['-e', `
    const m = require(${JSON.stringify(root)});
    const { startLoopback, startClient } = require(${JSON.stringify(path.join(__dirname, 'support/loopback'))});
    (async () => {
      const loopback = await startLoopback({ specs: ${JSON.stringify(JSON.stringify(withLate))} });
      const client = await startClient(m, loopback);
      const u = new m.TavriloUser({ userID: 'a', country: 'US' });
      const got = [client.checkGate(u, 'us'), client.checkGate(u, 'us')];
      for (let i = 0; i < 5000; i++) if (client.checkGate(u, 'g' + i)) got.push('g' + i);
      got.push(client.checkGate(u, 'u' + 's'), client.checkGate(u, 'late'), client.checkGate(u, 'late'),
        client.checkGate(u, 'g4999'), client.checkGate(u, 'g0'));
      await client.shutdown();
      await loopback.close();
      console.log(JSON.stringify(got));
    })();`], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout), [true, true, true, true, true, false, false]);
});
