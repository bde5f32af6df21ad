'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const v8 = require('node:v8');
const vm = require('node:vm');
const tavrilo = require('../..');
const { startLoopback, startClient } = require('./support/loopback');

const { TavriloUser, ParameterStore } = tavrilo;

const spec = (entity, value, extra = {}) => ({
  type: entity === 'feature_gate' ? 'feature_gate' : 'dynamic_config', entity, salt: 's', enabled: true,
  idType: 'userID', defaultValue: entity === 'feature_gate' ? false : {},
  rules: [{ name: 'r', id: `${entity}_rule`, salt: 'rs', passPercentage: 100, conditions: ['c_public'],
    returnValue: value, idType: 'userID', ...(entity === 'experiment' ? { groupName: 'G', isExperimentGroup: true } : {}) }],
  ...extra,
});

// One store with a parameter of every kind, each backed by its own entity.
const specs = JSON.stringify({
  has_updates: true,
  time: 1767225600000,
  condition_map: { c_public: { type: 'public', targetValue: null, idType: 'userID' } },
  feature_gates: { p_gate: spec('feature_gate', true) },
  dynamic_configs: {
    p_config: spec('dynamic_config', { color: 'red' }),
    p_exp: spec('experiment', { size: 3 }, { isActive: true }),
  },
  layer_configs: { p_layer: spec('layer', { title: 'T' }) },
  experiment_to_layer: {},
  param_stores: {
    kinds: {
      parameters: {
        s: { ref_type: 'static', param_type: 'string', value: 'hello' },
        g: { ref_type: 'gate', param_type: 'string', gate_name: 'p_gate', pass_value: 'on', fail_value: 'off' },
        c: { ref_type: 'dynamic_config', param_type: 'string', config_name: 'p_config', param_name: 'color' },
        e: { ref_type: 'experiment', param_type: 'number', experiment_name: 'p_exp', param_name: 'size' },
        l: { ref_type: 'layer', param_type: 'string', layer_name: 'p_layer', param_name: 'title' },
      },
    },
  },
});

let loopback;
test.before(async () => { loopback = await startLoopback({ specs }); });
test.after(() => loopback.close());

async function eventsOf(body) {
  await loopback.reset();
  const client = await startClient(tavrilo, loopback);
  await body(client);
  await client.shutdown();
  return loopback.events();
}

const user = (id) => new TavriloUser({ userID: id });

test('getValue reads every parameter kind for the store user, logging the exposure its entity logs', async () => {
  const events = await eventsOf((client) => {
    const store = client.getParameterStore(user('reader'), 'kinds');
    assert.deepEqual(['s', 'g', 'c', 'e', 'l'].map((p) => store.getValue(p)), ['hello', 'on', 'red', 3, 'T']);
    // The fallback's type decides what is usable.
    assert.equal(store.getValue('e', 'text'), 'text');
    assert.equal(store.getValue('e', 1.5), 3);
    assert.equal(store.getValue('nothing', { a: 1 }).a, 1);
    assert.equal(store.getValue('nothing'), null);
    const quiet = client.getParameterStore(user('quiet'), 'kinds', { disableExposureLogging: true });
    assert.deepEqual(['g', 'c', 'e', 'l'].map((p) => quiet.getValue(p)), ['on', 'red', 3, 'T']);
  });
  const exposures = events.filter((e) => e.eventName.endsWith('_exposure'))
    .map((e) => [e.eventName, e.user.userID, e.metadata.gate ?? e.metadata.config, e.metadata.parameterName]);
  // A static value logs nothing, nor does the quiet store; repeated reads are deduplicated.
  assert.deepEqual(exposures, [
    ['tavrilo::gate_exposure', 'reader', 'p_gate', undefined],
    ['tavrilo::config_exposure', 'reader', 'p_config', undefined],
    ['tavrilo::config_exposure', 'reader', 'p_exp', undefined],
    ['tavrilo::layer_exposure', 'reader', 'p_layer', 'title'],
  ]);
  const checks = JSON.parse(events.find((e) => e.eventName === 'tavrilo::non_exposed_checks').metadata.checks);
  // Every lookup counts once under the store name; the quiet reads once each under their entity,
  // the layer once more for its parameter.
  assert.deepEqual(checks, { kinds: 2, p_gate: 1, p_config: 1, p_exp: 1, p_layer: 2 });
});

test('a store has a name, details, a JSON form, and cannot be made with new', async () => {
  await eventsOf((client) => {
    const store = client.getParameterStore(user('u'), 'kinds');
    assert.ok(store instanceof ParameterStore);
    assert.throws(() => new ParameterStore(), { message: 'Class contains no `constructor`, can not new it!' });
    const details = store.getEvaluationDetails();
    assert.deepEqual(Object.keys(details), ['reason', 'lcut', 'receivedAt']);
    assert.deepEqual([details.reason, details.lcut], ['Network:Recognized', 1767225600000]);

    const json = store.toJSON();
    assert.deepEqual(Object.keys(json), ['name', 'details', 'parameters', 'options']);
    assert.deepEqual(json.details, { reason: 'Network:Recognized', lcut: 1767225600000,
      received_at: details.receivedAt, version: null });
    assert.deepEqual(Object.keys(json.parameters).sort(), ['c', 'e', 'g', 'l', 's']);
    assert.equal(json.parameters.g.gate_name, 'p_gate');
    assert.deepEqual(json.options, { disable_exposure_logging: false });

    store.name = 'renamed';
    assert.equal(store.name, 'renamed');
    assert.equal(JSON.parse(JSON.stringify(store)).name, 'renamed');
    assert.equal(store.getValue('s'), 'hello');
    assert.throws(() => { store.name = 5; }, { code: 'StringExpected' });
    assert.throws(() => ParameterStore.prototype.getValue.call({}, 's'), TypeError);

    const missing = client.getParameterStore(user('u'), 'no_store', { disableExposureLogging: true });
    assert.equal(missing.getEvaluationDetails().reason, 'Network:Unrecognized');
    assert.deepEqual(missing.toJSON().parameters, {});
    assert.deepEqual([missing.getValue('s'), missing.getValue('s', 'fb')], [null, 'fb']);
    assert.deepEqual(missing.toJSON().options, { disable_exposure_logging: true });

    // An overridden store answers with the override's values.
    client.overrideParameterStore('kinds', { s: 'overridden' });
    const over = client.getParameterStore(user('u'), 'kinds');
    assert.deepEqual([over.getValue('s'), over.getValue('g'), over.getEvaluationDetails().reason],
      ['overridden', null, 'LocalOverride:Recognized']);
    client.removeParameterStoreOverride('kinds');
    assert.equal(client.getParameterStore(user('u'), 'kinds').getValue('s'), 'hello');

    assert.throws(() => client.getParameterStore(user('u'), 'kinds', { disableExposureLogging: 'yes' }),
      { message: /on ParameterStoreEvaluationOptionsNapi\.disableExposureLogging$/ });
    assert.throws(() => client.getParameterStore({ userID: 'u' }, 'kinds'), { code: 'InvalidArg' });
  });
});

test('a retained store does not keep a shut-down client alive', async () => {
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  const local = await startLoopback({ specs });
  let client = await startClient(tavrilo, local);
  const store = client.getParameterStore(user('kept'), 'kinds');
  assert.equal(store.getValue('g'), 'on');
  await client.shutdown();
  client = null;
  // Once the client is collected the store still answers, with the fallbacks.
  const deadline = Date.now() + 10000;
  while (store.getValue('g', 'gone') !== 'gone') {
    assert.ok(Date.now() < deadline, 'the client was never collected');
    gc();
    await new Promise((r) => setTimeout(r, 10));
  }
  assert.equal(store.getValue('s', 'gone'), 'gone');
  await local.close();
});
