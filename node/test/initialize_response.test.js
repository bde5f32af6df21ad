'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const tavrilo = require('../..');
const { sharedClient } = require('./support/loopback');

const { TavriloUser, GCIRResponseFormat } = tavrilo;
const shared = sharedClient(tavrilo, test);
const user = new TavriloUser({ userID: 'gcir-user', custom: { plan: 'pro' } });

const gcir = (options) => JSON.parse(shared.client.getClientInitializeResponse(user, options));
const sorted = (object) => Object.keys(object).sort();
// djb2 texts of the fixture's names.
const H = { always_on: '1146581519', pricing: '3979911110', testers: '2872517524', checkout_layer: '1516108056' };
const djb2 = (s) => {
  let h = 0;
  for (const ch of s) h = (Math.imul(h, 31) + ch.codePointAt(0)) >>> 0;
  return String(h);
};

test('without options, with null and with {} the response is the djb2 v1 form', () => {
  const texts = [undefined, null, {}].map((o) => shared.client.getClientInitializeResponse(user, o));
  const doc = JSON.parse(texts[0]);
  assert.equal(doc.hash_used, 'djb2');
  assert.equal(doc.has_updates, true);
  assert.deepEqual(doc.evaluated_keys, { userID: 'gcir-user' });
  for (const [name, hashed] of Object.entries(H)) assert.equal(djb2(name), hashed);
  assert.ok(doc.feature_gates[H.always_on].value);
  assert.equal(doc.feature_gates[H.testers], undefined, 'segments are left out');
  assert.deepEqual(doc.dynamic_configs[H.pricing].name, H.pricing);
  assert.ok(doc.layer_configs[H.checkout_layer]);
  for (const t of texts.slice(1)) assert.deepEqual({ ...JSON.parse(t), sdkInfo: 0 }, { ...doc, sdkInfo: 0 });
});

test('hashAlgorithm spellings pick the algorithm; an unknown one is djb2', () => {
  const cases = [
    ['sha256', 'sha256'], ['SHA256', 'sha256'], ['Sha256', 'sha256'], ['None', 'none'], ['NONE', 'none'],
    ['none', 'none'], ['DJB2', 'djb2'], ['Sha-256', 'djb2'], [undefined, 'djb2'],
  ];
  for (const [hashAlgorithm, used] of cases) {
    const doc = gcir({ hashAlgorithm });
    assert.equal(doc.hash_used, used, String(hashAlgorithm));
    const expected = { none: 'always_on', djb2: H.always_on, sha256: 'C/QEBp+gBZZHAG/QJ2kOojB87ZE5vh7ywDmI26vFKdM=' };
    assert.ok(doc.feature_gates[expected[used]], String(hashAlgorithm));
  }
});

test('responseFormat picks the form; a bad value throws with the option named', () => {
  assert.equal(gcir({ responseFormat: GCIRResponseFormat.Initialize }).exposures, undefined);
  const mapped = gcir({ responseFormat: GCIRResponseFormat.InitializeWithSecondaryExposureMapping });
  assert.ok(mapped.exposures && mapped.response_format === undefined);
  const v2 = gcir({ responseFormat: GCIRResponseFormat.InitializeV2 });
  assert.equal(v2.response_format, 'init-v2');
  assert.ok(v2.values && v2.feature_gates[H.always_on].v === true);
  assert.throws(() => gcir({ responseFormat: 3 }), {
    message: 'value `3` does not match any variant of enum `GCIRResponseFormat` on ClientInitResponseOptions.responseFormat',
  });
  assert.throws(() => gcir({ responseFormat: '1' }), (e) => {
    assert.ok(e.message.startsWith('Failed to convert napi value into enum `GCIRResponseFormat`. '), e.message);
    assert.ok(e.message.endsWith(' on ClientInitResponseOptions.responseFormat'), e.message);
    return true;
  });
  assert.throws(() => gcir({ hashAlgorithm: 5 }), /on ClientInitResponseOptions\.hashAlgorithm$/);
  assert.throws(() => gcir({ removeIdType: 'yes' }), /on ClientInitResponseOptions\.removeIdType$/);
});

test('filters read from a Set or an Array alike; a string is refused', () => {
  const fromSet = gcir({ hashAlgorithm: 'none', featureGateFilter: new Set(['always_on']),
    experimentFilter: new Set(), layerFilter: [] });
  const fromArray = gcir({ hashAlgorithm: 'none', featureGateFilter: ['always_on', 'always_on'],
    experimentFilter: [], layerFilter: new Set() });
  for (const doc of [fromSet, fromArray]) {
    assert.deepEqual(sorted(doc.feature_gates), ['always_on']);
    assert.deepEqual(sorted(doc.dynamic_configs), ['pricing', 'tuned'], 'the experiment is filtered, not the rest');
    assert.deepEqual(doc.layer_configs, {});
  }
  assert.throws(() => gcir({ featureGateFilter: 'always_on' }), /on ClientInitResponseOptions\.featureGateFilter$/);
});

test('includeLocalOverrides decides whether a gate override shows', () => {
  shared.client.overrideGate('pro_half', false);
  shared.client.overrideGate('always_on', false);
  try {
    assert.equal(gcir({ hashAlgorithm: 'none' }).feature_gates.always_on.value, true);
    assert.equal(gcir({ hashAlgorithm: 'none', includeLocalOverrides: true }).feature_gates.always_on.value, false);
  } finally {
    shared.client.removeAllOverrides();
  }
});

test('the checksum given back as previousResponseHash gives the unchanged response', () => {
  assert.equal(gcir({}).full_checksum, undefined);
  const first = gcir({ previousResponseHash: 'none yet' });
  assert.match(first.full_checksum, /^\d+$/);
  const unchanged = gcir({ previousResponseHash: first.full_checksum });
  assert.deepEqual(unchanged, {
    feature_gates: {}, dynamic_configs: {}, layer_configs: {}, time: 0, has_updates: false, hash_used: '',
    user: {}, sdkInfo: {}, sdkParams: {}, evaluated_keys: {}, param_stores: {},
  });
  const v2 = gcir({ previousResponseHash: first.full_checksum, responseFormat: 2 });
  assert.equal(v2.has_updates, true, 'the other forms always carry updates');
});
