'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const tavrilo = require('../..');
const { startLoopback, startClient } = require('./support/loopback');

const { TavriloUser } = tavrilo;

let loopback;
test.before(async () => { loopback = await startLoopback(); });
test.after(() => loopback.close());

// Runs `body` on a fresh client and gives the events its shutdown delivered.
async function eventsOf(body) {
  await loopback.reset();
  const client = await startClient(tavrilo, loopback);
  await body(client);
  await client.shutdown();
  return loopback.events();
}

const exposuresOf = (events, name) => events.filter((e) => e.metadata && (e.metadata.gate === name ||
  e.metadata.config === name));

test('checkGate follows the rollout and the attribute condition', async () => {
  await eventsOf((client) => {
    const pro = (id) => new TavriloUser({ userID: id, custom: { plan: 'pro' } });
    let passed = 0;
    for (let i = 0; i < 400; i++) passed += client.checkGate(pro('user-' + i), 'pro_half') ? 1 : 0;
    assert.ok(passed > 140 && passed < 260, `${passed} of 400 passed a 50% rollout`);
    for (let i = 0; i < 50; i++) {
      assert.equal(client.checkGate(new TavriloUser({ userID: 'free-' + i, custom: { plan: 'free' } }), 'pro_half'),
        false);
    }
    assert.equal(client.checkGate(pro('x'), 'always_on'), true);
    assert.equal(client.checkGate(pro('x'), 'no_such_gate'), false);
  });
});

test('evaluation options of the wrong type throw with the record and key, and nothing is logged', async () => {
  const u = new TavriloUser({ userID: 'options-user' });
  const cases = [
    ['checkGate', { disableExposureLogging: 'yes' }, 'FeatureGateEvaluationOptionsNapi.disableExposureLogging'],
    ['__INTERNAL_getFeatureGate', { disableExposureLogging: 1 }, 'FeatureGateEvaluationOptionsNapi.disableExposureLogging'],
    ['__INTERNAL_getDynamicConfig', { disableExposureLogging: null }, 'DynamicConfigEvaluationOptionsNapi.disableExposureLogging'],
    ['__INTERNAL_getExperiment', { enforceOverrides: 0 }, 'ExperimentEvaluationOptionsNapi.enforceOverrides'],
    ['__INTERNAL_getExperiment', { enforceTargeting: 'no' }, 'ExperimentEvaluationOptionsNapi.enforceTargeting'],
    ['__INTERNAL_getExperiment', { userPersistedValues: { e: () => 1 } }, 'ExperimentEvaluationOptionsNapi.userPersistedValues'],
    ['__INTERNAL_getLayer', { disableExposureLogging: 'true' }, 'LayerEvaluationOptionsNapi.disableExposureLogging'],
    ['__INTERNAL_getLayer', { userPersistedValues: { l: Symbol('s') } }, 'LayerEvaluationOptionsNapi.userPersistedValues'],
  ];
  const events = await eventsOf((client) => {
    for (const [method, options, where] of cases) {
      assert.throws(() => client[method](u, 'always_on', options), (e) => {
        assert.ok(e instanceof Error);
        assert.ok(e.message.endsWith(' on ' + where), `${method}: ${e.message}`);
        return true;
      });
    }
  });
  assert.deepEqual(exposuresOf(events, 'always_on'), []);
});

test('bad receivers, users and names throw before anything is evaluated', async () => {
  const u = new TavriloUser({ userID: 'args-user' });
  const events = await eventsOf((client) => {
    for (const method of ['checkGate', '__INTERNAL_getFeatureGate', '__INTERNAL_getDynamicConfig',
      '__INTERNAL_getExperiment', '__INTERNAL_getLayer']) {
      assert.throws(() => client[method].call({}, u, 'always_on'), TypeError);
      assert.throws(() => client[method]({ userID: 'plain' }, 'always_on'), /Failed to recover .*TavriloUser/);
      assert.throws(() => client[method](u, 42), { code: 'StringExpected' });
    }
  });
  assert.deepEqual(exposuresOf(events, 'always_on'), []);
});

test('absent, null, empty and undefined options log the exposure; disableExposureLogging counts a check', async () => {
  const events = await eventsOf((client) => {
    const logged = [undefined, null, {}, { disableExposureLogging: undefined }, { disableExposureLogging: false }];
    logged.forEach((options, i) => {
      assert.equal(client.checkGate(new TavriloUser({ userID: 'on-' + i }), 'always_on', options), true);
    });
    assert.equal(client.checkGate(new TavriloUser({ userID: 'off' }), 'always_on', { disableExposureLogging: true }),
      true);
    const gate = client.__INTERNAL_getFeatureGate(new TavriloUser({ userID: 'off' }), 'pricing_gate_off',
      { disableExposureLogging: true });
    assert.equal(gate.value, false);
    client.__INTERNAL_getDynamicConfig(new TavriloUser({ userID: 'off' }), 'pricing', { disableExposureLogging: true });
    client.__INTERNAL_getDynamicConfig(new TavriloUser({ userID: 'on' }), 'pricing');
  });
  const gateUsers = exposuresOf(events, 'always_on').map((e) => e.user.userID).sort();
  assert.deepEqual(gateUsers, ['on-0', 'on-1', 'on-2', 'on-3', 'on-4']);
  assert.deepEqual(exposuresOf(events, 'pricing').map((e) => e.user.userID), ['on']);
  const checks = events.filter((e) => e.eventName === 'tavrilo::non_exposed_checks');
  assert.equal(checks.length, 1);
  assert.deepEqual(JSON.parse(checks[0].metadata.checks), { always_on: 1, pricing: 1, pricing_gate_off: 1 });
});

test('an unknown gate is still exposed, with the reason that explains it', async () => {
  const events = await eventsOf((client) => {
    client.__INTERNAL_getFeatureGate(new TavriloUser({ userID: 'u' }), 'no_such_gate');
  });
  const [exposure] = exposuresOf(events, 'no_such_gate');
  assert.equal(exposure.eventName, 'tavrilo::gate_exposure');
  assert.equal(exposure.metadata.gateValue, 'false');
  assert.equal(exposure.metadata.reason, 'Network:Unrecognized');
});

test('a layer logs no exposure when evaluated, one per parameter read through its exposure data', async () => {
  const events = await eventsOf((client) => {
    const layer = client.__INTERNAL_getLayer(new TavriloUser({ userID: 'l', country: 'US' }), 'checkout_layer');
    client.__INTERNAL_logLayerParamExposure(layer.__exposure, 'steps');
    const quiet = client.__INTERNAL_getLayer(new TavriloUser({ userID: 'q', country: 'US' }), 'checkout_layer',
      { disableExposureLogging: true });
    client.__INTERNAL_logLayerParamExposure(quiet.__exposure, 'steps');
  });
  const layers = events.filter((e) => e.eventName === 'tavrilo::layer_exposure');
  assert.equal(layers.length, 1);
  assert.equal(layers[0].user.userID, 'l');
  assert.equal(layers[0].metadata.config, 'checkout_layer');
  assert.equal(layers[0].metadata.parameterName, 'steps');
  assert.equal(layers[0].metadata.ruleID, 'short_rule');
  const checks = events.find((e) => e.eventName === 'tavrilo::non_exposed_checks');
  // Once for the evaluation without exposure logging, once for its parameter read.
  assert.deepEqual(JSON.parse(checks.metadata.checks), { checkout_layer: 2 });
});

test('layer calls that give one outcome each log their own user and flag; an older call keeps its rule', async () => {
  const events = await eventsOf((client) => {
    const call = (id, options) => client.__INTERNAL_getLayer(new TavriloUser({ userID: id, country: 'US' }),
      'checkout_layer', options);
    const layers = [call('a'), call('b'), call('c', { disableExposureLogging: true }), call('a')];
    client.overrideLayer('checkout_layer', { title: 'Fast' });
    layers.push(call('d'));
    for (const layer of layers) client.__INTERNAL_logLayerParamExposure(layer.__exposure, 'steps');
    client.__INTERNAL_logLayerParamExposure(layers[0].__exposure, 'title');
  });
  const layers = events.filter((e) => e.eventName === 'tavrilo::layer_exposure');
  // The second read of 'a' is a duplicate of the first.
  assert.deepEqual(layers.map((e) => [e.user.userID, e.metadata.parameterName, e.metadata.ruleID]),
    [['a', 'steps', 'short_rule'], ['b', 'steps', 'short_rule'], ['d', 'steps', 'override'],
      ['a', 'title', 'short_rule']]);
  const checks = events.find((e) => e.eventName === 'tavrilo::non_exposed_checks');
  assert.deepEqual(JSON.parse(checks.metadata.checks), { checkout_layer: 2 });
});
