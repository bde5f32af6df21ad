'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const tavrilo = require('../..');
const { sharedClient } = require('./support/loopback');

const { TavriloUser } = tavrilo;
const u1 = new TavriloUser({ userID: 'u1', country: 'US', custom: { plan: 'free' } });
const u2 = new TavriloUser({ userID: 'u2', country: 'FR', custom: { plan: 'free' } });

const shared = sharedClient(tavrilo, test);
test.afterEach(() => shared.client.removeAllOverrides());

test('a gate override for everyone applies to every user; one for an ID only to that user', () => {
  shared.client.overrideGate('always_on', false);
  assert.deepEqual([shared.client.checkGate(u1, 'always_on'), shared.client.checkGate(u2, 'always_on')], [false, false]);
  assert.equal(shared.client.__INTERNAL_getFeatureGate(u1, 'always_on').details.reason, 'LocalOverride:Recognized');

  shared.client.overrideGate('pro_half', true, 'u1');
  assert.deepEqual([shared.client.checkGate(u1, 'pro_half'), shared.client.checkGate(u2, 'pro_half')], [true, false]);
});

test('removing a per-user override keeps the one for everyone; removing without an ID drops both', () => {
  shared.client.overrideGate('pro_half', true);
  shared.client.overrideGate('pro_half', false, 'u1');
  assert.equal(shared.client.checkGate(u1, 'pro_half'), false);
  shared.client.removeGateOverride('pro_half', 'u1');
  assert.deepEqual([shared.client.checkGate(u1, 'pro_half'), shared.client.checkGate(u2, 'pro_half')], [true, true]);
  shared.client.overrideGate('pro_half', false, 'u1');
  shared.client.removeGateOverride('pro_half');
  assert.deepEqual([shared.client.checkGate(u1, 'pro_half'), shared.client.checkGate(u2, 'pro_half')], [false, false]);
});

test('config, experiment and layer overrides replace values; undefined members are left out', () => {
  shared.client.overrideDynamicConfig('pricing', { a: 1, b: undefined });
  assert.deepEqual(shared.client.__INTERNAL_getDynamicConfig(u1, 'pricing').value, { a: 1 });
  shared.client.overrideExperiment('button_color', { color: 'red' }, 'u2');
  assert.deepEqual(shared.client.__INTERNAL_getExperiment(u2, 'button_color').value, { color: 'red' });
  assert.deepEqual(shared.client.__INTERNAL_getExperiment(u1, 'button_color').value, { color: 'blue' });
  shared.client.overrideExperimentByGroupName('button_color', 'Test', 'u1');
  assert.deepEqual(shared.client.__INTERNAL_getExperiment(u1, 'button_color').value, { color: 'green' });
  shared.client.overrideLayer('checkout_layer', { title: 'Fast' });
  assert.deepEqual(shared.client.__INTERNAL_getLayer(u1, 'checkout_layer').value, { title: 'Fast' });

  shared.client.removeAllOverrides();
  assert.equal(shared.client.checkGate(u1, 'always_on'), true);
  assert.deepEqual(shared.client.__INTERNAL_getDynamicConfig(u1, 'pricing').value, { currency: 'USD', discount: 5 });
  assert.deepEqual(shared.client.__INTERNAL_getExperiment(u2, 'button_color').value, { color: 'green' });
  assert.deepEqual(shared.client.__INTERNAL_getLayer(u1, 'checkout_layer').value, { title: 'Checkout', steps: 1 });
});

test('override arguments of the wrong kind throw', () => {
  const cases = [
    () => shared.client.overrideGate('g', 'yes'),
    () => shared.client.overrideGate(1, true),
    () => shared.client.overrideGate('g', true, 7),
    () => shared.client.overrideDynamicConfig('c', 5),
    () => shared.client.overrideLayer('l', { f: () => 1 }),
    () => shared.client.overrideExperimentByGroupName('e', null),
    () => shared.client.removeLayerOverride('l', {}),
  ];
  for (const call of cases) assert.throws(call, Error, call.toString());
  assert.equal(shared.client.checkGate(u1, 'always_on'), true);
});

test('entity lists are empty before the specs and list each kind after them', async () => {
  const fresh = new tavrilo.TavriloNapiInternal(shared.loopback.sdkKey, shared.loopback.options);
  const lists = (c) => ({
    gates: c.getFeatureGateList().sort(),
    configs: c.getDynamicConfigList().sort(),
    experiments: c.getExperimentList(),
    autotune: c.getAutotuneList(),
    layers: c.getLayerList(),
    stores: c.getParameterStoreList(),
  });
  assert.deepEqual(lists(fresh), { gates: [], configs: [], experiments: [], autotune: [], layers: [], stores: [] });
  await fresh.initialize();
  assert.deepEqual(lists(fresh), {
    gates: ['always_on', 'pro_half', 'via_segment'], // the segment stays out
    configs: ['pricing'],
    experiments: ['button_color'],
    autotune: ['tuned'],
    layers: ['checkout_layer'],
    stores: ['store_one'],
  });
  await fresh.shutdown();
});

test('fields needed come from the spec; an unknown name gives none', () => {
  assert.deepEqual(shared.client.getFieldsNeededForGate('pro_half'), ['plan']);
  assert.deepEqual(shared.client.getFieldsNeededForDynamicConfig('pricing'), ['country']);
  assert.deepEqual(shared.client.getFieldsNeededForExperiment('button_color'), ['country']);
  assert.deepEqual(shared.client.getFieldsNeededForExperiment('no_such_experiment'), []);
  assert.deepEqual(shared.client.getFieldsNeededForLayer('checkout_layer'), []);
  assert.throws(() => shared.client.getFieldsNeededForGate(3), { code: 'StringExpected' });
});

// Each of these once took time quadratic in the object's key count, freezing the event loop
// for minutes at this size.
test('overrides with 200k-key objects are taken and read back whole', { timeout: 60000 }, () => {
  const n = 200000;
  const big = {};
  for (let i = 0; i < n; i++) big[`k${i}`] = i;
  const reads = [
    ['overrideDynamicConfig', () => shared.client.__INTERNAL_getDynamicConfig(u1, 'huge').value],
    ['overrideExperiment', () => shared.client.__INTERNAL_getExperiment(u1, 'huge').value],
    ['overrideLayer', () => shared.client.__INTERNAL_getLayer(u1, 'huge').value],
    ['overrideParameterStore', () => shared.client.getParameterStore(u1, 'huge').toJSON().parameters],
  ];
  for (const [override, read] of reads) {
    shared.client[override]('huge', big);
    const value = read();
    assert.equal(Object.keys(value).length, n, override);
    assert.equal(override === 'overrideParameterStore' ? value.k7.value : value.k7, 7, override);
  }
  assert.equal(shared.client.getParameterStore(u1, 'huge').getValue(`k${n - 1}`), n - 1);
});
