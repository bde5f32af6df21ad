'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const tavrilo = require('../..');
const { sharedClient } = require('./support/loopback');

const { TavriloUser } = tavrilo;
const user = new TavriloUser({ userID: 'sub-user', country: 'US' });
const UUID = '[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}';
// Deliveries are queued to the JavaScript thread: wait for them, five seconds at most.
async function until(condition, what) {
  const deadline = Date.now() + 5000;
  while (!condition()) {
    if (Date.now() > deadline) assert.fail(`no ${what} within five seconds`);
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
}
// For checks that something is not delivered: a probe subscribed afterwards gets a config
// evaluation, so what was queued before it has had its turn too.
async function settled(client) {
  let seen = false;
  const id = client.__INTERNAL_subscribe('dynamic_config_evaluated', () => { seen = true; });
  client.__INTERNAL_getDynamicConfig(user, 'pricing');
  await until(() => seen, 'probe delivery');
  await new Promise((resolve) => setImmediate(resolve));
  client.unsubscribeById(id);
}

const shared = sharedClient(tavrilo, test);
test.afterEach(() => shared.client.unsubscribeAll());

test('a gate subscriber receives the JSON of each evaluation, and nothing after unsubscribeAll', async () => {
  const received = [];
  const id = shared.client.__INTERNAL_subscribe('gate_evaluated', (text) => received.push(text));
  assert.match(id, new RegExp(`^${UUID}@gate_evaluated$`));
  assert.equal(id.length, 36 + 1 + 14);

  assert.equal(shared.client.__INTERNAL_getFeatureGate(user, 'always_on').value, true);
  assert.deepEqual(received, [], 'delivery happens later, on the JavaScript thread');
  await until(() => received.length >= 1, 'gate event');
  assert.equal(received.length, 1);
  assert.equal(typeof received[0], 'string');
  assert.deepEqual(Object.keys(JSON.parse(received[0])), ['event_name', 'data']);
  assert.deepEqual(JSON.parse(received[0]), {
    event_name: 'gate_evaluated',
    data: { gate_name: 'always_on', rule_id: 'everyone', value: true, reason: 'Network:Recognized' },
  });

  shared.client.__INTERNAL_getFeatureGate(user, 'no_such_gate');
  assert.equal(shared.client.checkGate(user, 'pro_half'), false);
  await until(() => received.length >= 3, 'two more gate events');
  assert.equal(JSON.parse(received[1]).data.reason, 'Network:Unrecognized');
  assert.deepEqual(JSON.parse(received[2]).data,
    { gate_name: 'pro_half', rule_id: 'default', value: false, reason: 'Network:Recognized' });

  shared.client.unsubscribeAll();
  shared.client.__INTERNAL_getFeatureGate(user, 'always_on');
  shared.client.__INTERNAL_getDynamicConfig(user, 'pricing');
  await settled(shared.client);
  assert.equal(received.length, 3);
});

test('"*" and named subscribers all receive an event, each subscription once', async () => {
  const calls = [];
  const f = (tag) => (text) => calls.push([tag, JSON.parse(text).event_name]);
  const a = shared.client.__INTERNAL_subscribe('gate_evaluated', f('gate'));
  const b = shared.client.__INTERNAL_subscribe('gate_evaluated', f('gate'));
  assert.notEqual(a, b);
  shared.client.__INTERNAL_subscribe('*', f('all'));
  shared.client.__INTERNAL_getFeatureGate(user, 'always_on');
  shared.client.__INTERNAL_getExperiment(user, 'button_color');
  await until(() => calls.length >= 4, 'four deliveries');
  await settled(shared.client);
  // Each subscription has its own queue: the order between subscriptions is the host's.
  assert.deepEqual(calls.filter(([, name]) => name !== 'dynamic_config_evaluated').map(String).sort(), ['all,experiment_evaluated', 'all,gate_evaluated',
    'gate,gate_evaluated', 'gate,gate_evaluated']);
});

test('config, experiment and layer events carry their data keys in order', async () => {
  const received = [];
  shared.client.__INTERNAL_subscribe('*', (text) => received.push(JSON.parse(text)));
  shared.client.__INTERNAL_getDynamicConfig(user, 'pricing');
  shared.client.__INTERNAL_getExperiment(user, 'button_color');
  shared.client.__INTERNAL_getLayer(user, 'checkout_layer');
  await until(() => received.length >= 3, 'three events');
  assert.deepEqual(received.map((e) => [e.event_name, Object.keys(e.data)]), [
    ['dynamic_config_evaluated', ['config_name', 'reason', 'rule_id', 'value']],
    ['experiment_evaluated', ['experiment_name', 'reason', 'rule_id', 'value', 'group_name']],
    ['layer_evaluated', ['layer_name', 'reason', 'rule_id']],
  ]);
  assert.deepEqual(received[0].data.value, { currency: 'USD', discount: 5 });
  assert.equal(received[1].data.group_name, 'Control');
});

test('unsubscribe by name and by ID remove only what they name; bad IDs change nothing', async () => {
  let gate = 0;
  let all = 0;
  const keep = shared.client.__INTERNAL_subscribe('gate_evaluated', () => gate++);
  const drop = shared.client.__INTERNAL_subscribe('gate_evaluated', () => { gate += 100; });
  shared.client.__INTERNAL_subscribe('*', () => all++);
  for (const bad of ['no-at-sign', 'a@b@c', drop.replace(/^[0-9a-f]/, 'z'), 'ERROR@ERROR']) {
    shared.client.unsubscribeById(bad);
  }
  shared.client.unsubscribeById(drop);
  shared.client.unsubscribe('*');
  shared.client.__INTERNAL_getFeatureGate(user, 'always_on');
  await until(() => gate >= 1, 'gate event');
  await settled(shared.client);
  assert.deepEqual([gate, all], [1, 0]);
  shared.client.unsubscribe('gate_evaluated');
  shared.client.__INTERNAL_getFeatureGate(user, 'always_on');
  await settled(shared.client);
  assert.equal(gate, 1);
  assert.ok(keep.endsWith('@gate_evaluated'));
});

test('an unknown event name gives ERROR@ERROR and is never called; a non-function throws', async () => {
  let called = 0;
  for (const name of ['gate_evaluated_x', 'GATE_EVALUATED', '']) {
    assert.equal(shared.client.__INTERNAL_subscribe(name, () => called++), 'ERROR@ERROR');
  }
  shared.client.__INTERNAL_getFeatureGate(user, 'always_on');
  await settled(shared.client);
  assert.equal(called, 0);
  assert.throws(() => shared.client.__INTERNAL_subscribe('gate_evaluated', 'not a function'));
  assert.throws(() => shared.client.__INTERNAL_subscribe(5, () => {}), { code: 'StringExpected' });
});

test('a specs update reaches a subscriber made before initialize, with source and values', async () => {
  const fresh = new tavrilo.TavriloNapiInternal(shared.loopback.sdkKey, shared.loopback.options);
  const received = [];
  fresh.__INTERNAL_subscribe('specs_updated', (text) => received.push(JSON.parse(text)));
  await fresh.initialize();
  await until(() => received.length >= 1, 'specs update');
  await fresh.shutdown();
  assert.equal(received.length, 1);
  assert.equal(received[0].event_name, 'specs_updated');
  assert.deepEqual(Object.keys(received[0].data), ['source', 'source_api', 'values']);
  assert.equal(received[0].data.source, 'Network');
  assert.ok('always_on' in received[0].data.values.feature_gates);
});

test('a subscription does not keep the process alive', () => {
  const root = path.resolve(__dirname, '../..');
  const script = `
    const m = require(${JSON.stringify(root)});
    const c = new m.TavriloNapiInternal('secret-key', { disableNetwork: true, outputLogLevel: 'none' });
    c.__INTERNAL_subscribe('*', () => {});
    c.checkGate(new m.TavriloUser({ userID: 'x' }), 'g');`;
  const r = spawnSync(process.execPath, ['-e', script], { timeout: 20000, encoding: 'utf8' });
  assert.equal(r.error, undefined, 'the process did not exit by itself');
  assert.equal(r.status, 0, r.stderr);
});
