'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const tavrilo = require('../..');
const { startLoopback, startClient } = require('./support/loopback');

const { TavriloNapiInternal, TavriloUser } = tavrilo;

// One experiment with two groups. `aOpen` false moves every user from A to B; `active` ends it. A
// user whose plan is not "pro" passes the targeting rule (and so leaves the experiment); a
// "vip" user is caught by the override rule.
function stickySpecs({ aOpen = true, active = true } = {}) {
  const rule = (id, percent, conditions, value, group) => ({
    name: id, id, salt: 's_' + id, passPercentage: percent, conditions, returnValue: value, idType: 'userID',
    ...(group ? { groupName: group, isExperimentGroup: true } : {}),
  });
  return JSON.stringify({
    has_updates: true,
    time: 1767225600000,
    condition_map: {
      c_public: { type: 'public', targetValue: null, idType: 'userID' },
      c_not_pro: { type: 'user_field', targetValue: ['pro', 'vip'], operator: 'none', field: 'plan', idType: 'userID' },
      c_nobody: { type: 'user_field', targetValue: ['nobody'], operator: 'any', field: 'plan', idType: 'userID' },
      c_vip: { type: 'user_field', targetValue: ['vip'], operator: 'any', field: 'plan', idType: 'userID' },
    },
    feature_gates: {},
    dynamic_configs: {
      sticky_exp: {
        type: 'dynamic_config', entity: 'experiment', salt: 'exp_salt', defaultValue: { v: 'default' },
        enabled: true, idType: 'userID', isActive: active, explicitParameters: ['v'],
        rules: [
          // The re-evaluations answer with the boolean value of the rule that passed.
          rule('vip_override', 100, ['c_vip'], true),
          rule('targetingGate', 100, ['c_not_pro'], true),
          rule('rule_a', 100, [aOpen ? 'c_public' : 'c_nobody'], { v: 'a' }, 'A'),
          rule('rule_b', 100, ['c_public'], { v: 'b' }, 'B'),
        ],
      },
    },
    layer_configs: {
      sticky_layer: {
        type: 'dynamic_config', entity: 'layer', salt: 'layer_salt', defaultValue: { v: 'layer' }, enabled: true,
        idType: 'userID',
        rules: [{ ...rule('to_exp', 100, ['c_public'], {}), configDelegate: 'sticky_exp' }],
      },
    },
    experiment_to_layer: { sticky_exp: 'sticky_layer' },
  });
}

// The application's storage: one Map entry per "unitID:idType" key.
class MapStorage {
  constructor() { this.map = new Map(); this.calls = []; }
  load(key) { return this.map.get(key) ?? {}; }
  save(key, name, data) {
    this.calls.push(['save', key, name]);
    this.map.set(key, { ...this.map.get(key), [name]: data });
  }
  delete(key, name) {
    this.calls.push(['delete', key, name]);
    const values = this.map.get(key);
    if (values) delete values[name];
  }
}

// save and delete reach JavaScript after the evaluation returned.
async function until(condition, what) {
  const deadline = Date.now() + 5000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 5));
  }
}

// A client over its own loopback servers for `specs`; closed by `t`'s end.
let clients = 0;
async function clientFor(t, specs, options) {
  const loopback = await startLoopback({ specs });
  loopback.sdkKey = `secret-sticky-${++clients}`;
  const client = await startClient(tavrilo, loopback, options);
  t.after(async () => { await client.shutdown(); await loopback.close(); });
  return client;
}

const pro = (id) => new TavriloUser({ userID: id, custom: { plan: 'pro' } });

test('a saved assignment, passed back, outlives an allocation change and is deleted once the experiment ends',
  async (t) => {
    const storage = new MapStorage();
    const user = pro('sticky-user');
    const key = 'sticky-user:userID';

    const first = await clientFor(t, stickySpecs({ aOpen: true }), { persistentStorage: storage });
    const fresh = first.__INTERNAL_getExperiment(user, 'sticky_exp', { userPersistedValues: {} });
    assert.equal(fresh.groupName, 'A');
    await until(() => storage.calls.length === 1, 'save');
    assert.deepEqual(storage.calls, [['save', key, 'sticky_exp']]);
    const saved = storage.map.get(key).sticky_exp;
    assert.deepEqual(Object.keys(saved), ['value', 'json_value', 'rule_id', 'group_name', 'secondary_exposures',
      'undelegated_secondary_exposures', 'config_delegate', 'explicit_parameters', 'time', 'config_version']);
    assert.deepEqual([saved.value, saved.json_value, saved.rule_id, saved.group_name, saved.time],
      [false, { v: 'a' }, 'rule_a', 'A', 1767225600000]);

    const moved = await clientFor(t, stickySpecs({ aOpen: false }), { persistentStorage: storage });
    storage.calls.length = 0;
    const kept = moved.__INTERNAL_getExperiment(user, 'sticky_exp', { userPersistedValues: storage.load(key) });
    assert.deepEqual([kept.groupName, kept.value, kept.ruleID, kept.details.reason], ['A', { v: 'a' }, 'rule_a',
      'Persisted']);
    assert.equal(kept.details.lcut, 1767225600000);
    // Without persisted values the fresh group answers and the stored one is deleted.
    assert.equal(moved.__INTERNAL_getExperiment(user, 'sticky_exp').groupName, 'B');
    await until(() => storage.calls.length === 1, 'delete');
    assert.deepEqual(storage.calls, [['delete', key, 'sticky_exp']]);

    storage.save(key, 'sticky_exp', saved);
    storage.calls.length = 0;
    const ended = await clientFor(t, stickySpecs({ aOpen: false, active: false }), { persistentStorage: storage });
    const after = ended.__INTERNAL_getExperiment(user, 'sticky_exp', { userPersistedValues: storage.load(key) });
    assert.notEqual(after.details.reason, 'Persisted');
    await until(() => storage.calls.length === 1, 'delete');
    assert.deepEqual(storage.calls, [['delete', key, 'sticky_exp']]);
    assert.deepEqual(storage.map.get(key), {});

    // No unit ID of the experiment's ID type: the storage is not called. Each member's calls
    // arrive in order, so once the two that follow have arrived nothing else was queued.
    ended.__INTERNAL_getExperiment(new TavriloUser({ customIDs: { companyID: 'c' } }), 'sticky_exp');
    first.__INTERNAL_getExperiment(new TavriloUser({ customIDs: { companyID: 'c' } }), 'sticky_exp',
      { userPersistedValues: {} });
    ended.__INTERNAL_getExperiment(user, 'sticky_exp');
    first.__INTERNAL_getExperiment(pro('other'), 'sticky_exp', { userPersistedValues: {} });
    await until(() => storage.calls.length === 3, 'delete and save');
    assert.deepEqual(storage.calls.slice(1).sort(),
      [['delete', key, 'sticky_exp'], ['save', 'other:userID', 'sticky_exp']]);
  });

test('the enforcement flags set a stored assignment aside when targeting or an override now decides', async (t) => {
  const storage = new MapStorage();
  const client = await clientFor(t, stickySpecs({ aOpen: false }), { persistentStorage: storage });
  const record = { value: true, json_value: { v: 'a' }, rule_id: 'rule_a', group_name: 'A', secondary_exposures: [],
    time: 1 };
  const cases = [
    // plan, enforceTargeting, enforceOverrides, group answered
    ['pro', false, false, 'A'],
    ['free', false, false, 'A'],
    ['pro', true, false, 'A'],
    ['free', true, false, null],
    ['vip', false, true, null],
    ['pro', false, true, 'A'],
    ['free', true, true, null],
  ];
  for (const [plan, enforceTargeting, enforceOverrides, group] of cases) {
    const user = new TavriloUser({ userID: 'u-' + plan, custom: { plan } });
    const r = client.__INTERNAL_getExperiment(user, 'sticky_exp',
      { userPersistedValues: { sticky_exp: record }, enforceTargeting, enforceOverrides });
    const label = JSON.stringify({ plan, enforceTargeting, enforceOverrides });
    if (group) {
      assert.deepEqual([r.details.reason, r.groupName], ['Persisted', group], label);
    } else {
      assert.notEqual(r.details.reason, 'Persisted', label);
    }
  }
  // Persisted values that do not read as sticky values count as none: the stored one is deleted.
  storage.calls.length = 0;
  const r = client.__INTERNAL_getExperiment(pro('bad'), 'sticky_exp',
    { userPersistedValues: { sticky_exp: { value: 'yes' } } });
  assert.equal(r.groupName, 'B');
  await until(() => storage.calls.length === 1, 'delete');
  assert.deepEqual(storage.calls[0], ['delete', 'bad:userID', 'sticky_exp']);
});

test('a storage whose members throw leaves the process alive and the event loop free', async (t) => {
  const lines = [];
  const logger = { error: (tag, message) => lines.push(`${tag}: ${message}`) };
  const thrower = () => { throw new Error('storage down'); };
  const client = await clientFor(t, stickySpecs(), {
    persistentStorage: { load: thrower, save: thrower, delete: thrower },
    outputLogLevel: 'error', outputLoggerProvider: logger,
  });
  const user = pro('throw-user');
  assert.equal(client.__INTERNAL_getExperiment(user, 'sticky_exp', { userPersistedValues: {} }).groupName, 'A');
  assert.equal(client.__INTERNAL_getExperiment(user, 'sticky_exp').groupName, 'A');
  await until(() => lines.length >= 2, 'the failures logged');
  assert.ok(lines.some((l) => l.startsWith("PersistentStorageNapi: 'save' function failed") &&
    l.includes('storage down')), lines.join('\n'));
  assert.ok(lines.some((l) => l.startsWith("PersistentStorageNapi: 'delete' function failed")), lines.join('\n'));
  // The self-test's load through the same kind of storage gives none.
  assert.equal(await tavrilo.__internal__testPersistentStorage({ load: thrower, save: null, delete: null }, 'load'),
    null);
  await until(() => lines.some((l) => l.includes('channel is empty and sending half is closed')), 'the load failure');
  assert.ok(lines.some((l) => l.includes("Failed to get result from 'load' function") && l.includes('storage down')));
});

test('the persistent-storage self-test drives load, save and delete', async (t) => {
  const lines = [];
  const logger = new TavriloNapiInternal('secret-storage-log', {
    disableNetwork: true, outputLogLevel: 'warn',
    outputLoggerProvider: { warn: (tag, m) => lines.push(`${tag}: ${m}`), error: (tag, m) => lines.push(`${tag}: ${m}`) },
  });
  await logger.initialize();
  t.after(() => logger.shutdown());
  const run = (storage, ...args) => tavrilo.__internal__testPersistentStorage(storage, ...args);
  const calls = [];
  const record = { value: true, secondary_exposures: [], time: 5 };
  const storage = (load) => ({
    load, save: (...a) => calls.push(['save', ...a]), delete: (...a) => calls.push(['delete', ...a]),
  });

  const keys = [];
  assert.deepEqual(await run(storage((key) => { keys.push(key); return { cfg: record }; }), 'load', 'ignored'), {
    cfg: '{"value":true,"json_value":null,"rule_id":null,"group_name":null,"secondary_exposures":[],' +
      '"undelegated_secondary_exposures":null,"config_delegate":null,"explicit_parameters":null,"time":5,' +
      '"config_version":null}',
  });
  assert.deepEqual(keys, ['test']);
  assert.deepEqual(await run(storage(() => ({})), 'load'), {});
  assert.deepEqual(await run(storage(async () => ({ cfg: record })), 'load'), {});
  assert.equal(await run(storage(null), 'load'), null);
  assert.equal(await run(storage(() => null), 'load'), null);
  assert.equal(await run(storage(() => ({ cfg: { value: true } })), 'load'), null);
  await until(() => lines.length >= 3, 'the load lines');
  assert.deepEqual(lines.slice(0, 3), [
    "PersistentStorageNapi: No 'load' function provided",
    'PersistentStorageNapi: Failed to parse sticky values invalid type: null, expected a map',
    'PersistentStorageNapi: Failed to parse sticky values missing field `secondary_exposures`',
  ]);

  assert.equal(await run(storage(null), 'save', 'k:userID', 'cfg', { ...record, time: -1, rule_id: 'r' }), null);
  assert.equal(await run(storage(null), 'delete', 'k:userID', 'cfg'), null);
  assert.equal(await run(storage(null), 'refresh', 'k:userID', 'cfg'), null);
  await until(() => calls.length === 2, 'save and delete');
  assert.deepEqual(calls[0].slice(0, 3), ['save', 'k:userID', 'cfg']);
  assert.equal(Object.keys(calls[0][3]).length, 10);
  assert.equal(calls[0][3].rule_id, 'r');
  assert.equal(calls[0][3].time, 18446744073709552000);
  assert.deepEqual(calls[1], ['delete', 'k:userID', 'cfg']);

  await assert.rejects(run(storage(null), 'save', 'k', 'cfg', { value: 1 }),
    { message: /^Failed to deserialize sticky values for key: k / });
  assert.throws(() => run({ load: null, save: null }, 'load'), { message: 'Missing field `delete`' });
  assert.throws(() => run(storage(null), 7), { code: 'StringExpected' });
});

test('a load that does not answer within five seconds gives none and its late answer is dropped', async (t) => {
  const lines = [];
  const logger = new TavriloNapiInternal('secret-storage-slow', {
    disableNetwork: true, outputLogLevel: 'error', outputLoggerProvider: { error: (tag, m) => lines.push(m) },
  });
  await logger.initialize();
  t.after(() => logger.shutdown());
  const started = Date.now();
  // A synchronous load that takes longer than the deadline.
  const slow = () => { Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 7000); return {}; };
  assert.equal(await tavrilo.__internal__testPersistentStorage({ load: slow, save: null, delete: null }, 'load'),
    null);
  assert.ok(Date.now() - started >= 5000);
  await until(() => lines.includes('Failed to send result to mpsc sending on a closed channel'), 'the late answer');
  assert.ok(lines.includes('Failed to receive result from mpsc timed out waiting on channel'), lines.join('\n'));
});

test('a layer keeps the assignment of its allocated experiment until that experiment ends', async (t) => {
  const storage = new MapStorage();
  const user = pro('layer-user');
  const key = 'layer-user:userID';
  const first = await clientFor(t, stickySpecs(), { persistentStorage: storage });
  const fresh = first.__INTERNAL_getLayer(user, 'sticky_layer', { userPersistedValues: {} });
  assert.deepEqual([fresh.allocatedExperimentName, fresh.groupName, fresh.value], ['sticky_exp', 'A', { v: 'a' }]);
  await until(() => storage.calls.length === 1, 'save');
  assert.deepEqual(storage.calls[0], ['save', key, 'sticky_layer']);
  assert.equal(storage.map.get(key).sticky_layer.config_delegate, 'sticky_exp');

  const moved = await clientFor(t, stickySpecs({ aOpen: false }), { persistentStorage: storage });
  const kept = moved.__INTERNAL_getLayer(user, 'sticky_layer', { userPersistedValues: storage.load(key) });
  assert.deepEqual([kept.details.reason, kept.groupName, kept.value], ['Persisted', 'A', { v: 'a' }]);

  const ended = await clientFor(t, stickySpecs({ aOpen: false, active: false }), { persistentStorage: storage });
  storage.calls.length = 0;
  const after = ended.__INTERNAL_getLayer(user, 'sticky_layer', { userPersistedValues: storage.load(key) });
  assert.notEqual(after.details.reason, 'Persisted');
  await until(() => storage.calls.length === 1, 'delete');
  assert.deepEqual(storage.calls, [['delete', key, 'sticky_layer']]);
});
