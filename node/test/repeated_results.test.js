'use strict';
// Results asked for again and again: every call gives the same, fresh, independent objects,
// whatever the returned value holds.
const test = require('node:test');
const assert = require('node:assert/strict');
const tavrilo = require('../..');
const { startLoopback, startClient } = require('./support/loopback');

const { TavriloUser } = tavrilo;
const CALLS = 5;

// Values written as JSON text, so numbers keep forms JSON.stringify would not write.
const values = {
  texts: '{"quote":"a\\"b\\\\c","lines":"l1\\nl2\\u0000\\t","separators":"\\u2028\\u2029","wide":"\\ud83d\\ude00\\u00e9",' +
    '"":"empty key","key\\"quoted":1,"10":"ten","2":"two"}',
  numbers: '{"neg":-5,"big":1152921504606846977,"over":9007199254740993,"frac":0.1,"tiny":5e-324,"huge":1e300,' +
    '"negzero":-0.0,"int":7,"exp":2.5E+3}',
  nested: '{"arr":[1,[2,{"x":"y"}],[]],"obj":{},"deep":{"a":{"b":{"c":[null,true,false]}}},"t":true,"n":null}',
  proto: '{"__proto__":{"polluted":true},"a":1}',
};

const rule = (id, value) => `{"name":"${id}","id":"${id}","salt":"s","passPercentage":100,"returnValue":${value},` +
  `"conditions":["c_public"],"idType":"userID"}`;
const config = (name, value, entity = 'dynamic_config', extra = '') => `"${name}":{"type":"dynamic_config",` +
  `"entity":"${entity}","salt":"s","defaultValue":{},"enabled":true,"idType":"userID",${extra}` +
  `"rules":[${rule(name + '_rule', value)}]}`;
const specs = '{"has_updates":true,"time":1767225600000,' +
  '"condition_map":{"c_public":{"type":"public","targetValue":null,"idType":"userID"}},' +
  '"feature_gates":{"g":{"type":"feature_gate","entity":"feature_gate","salt":"s","defaultValue":false,' +
  `"enabled":true,"idType":"userID","rules":[${rule('g_rule', 'true')}]}},` +
  `"dynamic_configs":{${Object.entries(values).map(([n, v]) => config(n, v)).join(',')},` +
  `${config('exp', values.nested, 'experiment', '"isActive":true,')}},` +
  `"layer_configs":{${config('lay', values.texts, 'layer')}},"experiment_to_layer":{}}`;

// Keys in order at every level, and values compared with Object.is.
function shapeOf(v) {
  if (v === null || typeof v !== 'object') return v;
  if (v instanceof tavrilo.LayerParamExposureData) return 'LayerParamExposureData';
  if (Array.isArray(v)) return v.map(shapeOf);
  return Object.entries(v).map(([k, e]) => [k, shapeOf(e), Object.getPrototypeOf(v) === Object.prototype]);
}

let loopback;
let client;
test.before(async () => {
  loopback = await startLoopback({ specs });
  client = await startClient(tavrilo, loopback);
});
test.after(async () => {
  await client.shutdown();
  await loopback.close();
});

test('every call gives what the first gave, as a new object its caller may change', () => {
  const user = new TavriloUser({ userID: 'ada' });
  const calls = [
    ...Object.keys(values).map((n) => [n, () => client.__INTERNAL_getDynamicConfig(user, n)]),
    ['gate', () => client.__INTERNAL_getFeatureGate(user, 'g')],
    ['experiment', () => client.__INTERNAL_getExperiment(user, 'exp')],
    ['layer', () => client.__INTERNAL_getLayer(user, 'lay')],
  ];
  for (const [label, call] of calls) {
    const first = call();
    const expected = shapeOf(first);
    for (let i = 1; i < CALLS; i++) {
      const result = call();
      assert.deepStrictEqual(shapeOf(result), expected, `${label}, call ${i + 1}`);
      assert.notEqual(result.details, first.details, label);
      if (result.value && typeof result.value === 'object') {
        result.value.added = 1;
        for (const v of Object.values(result.value)) if (v && typeof v === 'object') v.added = 1;
      }
      result.details.reason = 'changed';
    }
    if (label === 'layer') assert.notEqual(call().__exposure, first.__exposure);
    assert.deepStrictEqual(shapeOf(first), expected, `${label}: the first result changed with later ones`);
  }
  assert.equal(client.__INTERNAL_getDynamicConfig(user, 'numbers').value.negzero, -0);
  assert.equal(Object.getPrototypeOf(client.__INTERNAL_getDynamicConfig(user, 'proto').value).polluted, true);
});

test('a value that changes is given as changed, however often the old one was asked for', () => {
  const user = new TavriloUser({ userID: 'ada' });
  for (let i = 0; i < CALLS; i++) client.__INTERNAL_getDynamicConfig(user, 'nested');
  client.overrideDynamicConfig('nested', { replaced: [1] });
  for (let i = 0; i < CALLS; i++) {
    assert.deepStrictEqual(client.__INTERNAL_getDynamicConfig(user, 'nested').value, { replaced: [1] });
  }
});

test('calls alternating between two clients each reach their own client', async () => {
  const other = await startClient(tavrilo, loopback);
  try {
    const user = new TavriloUser({ userID: 'ada' });
    other.overrideGate('g', false);
    for (let i = 0; i < CALLS; i++) {
      assert.equal(client.checkGate(user, 'g'), true);
      assert.equal(other.checkGate(user, 'g'), false);
      assert.equal(other.__INTERNAL_getFeatureGate(user, 'g').value, false);
      assert.equal(client.__INTERNAL_getFeatureGate(user, 'g').value, true);
    }
  } finally {
    await other.shutdown();
  }
});
