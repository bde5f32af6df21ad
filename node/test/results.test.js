'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const tavrilo = require('../..');
const { sharedClient } = require('./support/loopback');

const { TavriloUser } = tavrilo;
const LCUT = 1767225600000;
const us = new TavriloUser({ userID: 'ada', country: 'US', custom: { plan: 'pro' } });
const fr = new TavriloUser({ userID: 'bruno', country: 'FR' });

const shared = sharedClient(tavrilo, test);

function assertDetails(details, reason) {
  assert.deepEqual(Object.keys(details), ['reason', 'lcut', 'received_at', 'version']);
  assert.equal(details.reason, reason);
  assert.equal(details.lcut, LCUT);
  assert.equal(typeof details.received_at, 'number');
  assert.equal(details.version, null);
}

test('an unknown gate gives exactly name, value false, empty rule, null ID type and details', () => {
  const gate = shared.client.__INTERNAL_getFeatureGate(us, 'no_such_gate');
  assert.deepEqual(Object.keys(gate), ['name', 'value', 'ruleID', 'idType', 'details']);
  assert.deepEqual({ ...gate, details: undefined },
    { name: 'no_such_gate', value: false, ruleID: '', idType: null, details: undefined });
  assertDetails(gate.details, 'Network:Unrecognized');
});

test('an unknown config or experiment has no value key; the experiment has empty experiment fields', () => {
  const config = shared.client.__INTERNAL_getDynamicConfig(us, 'no_such_config');
  assert.deepEqual(Object.keys(config), ['name', 'ruleID', 'idType', 'details']);
  assert.equal(config.idType, null);
  assertDetails(config.details, 'Network:Unrecognized');

  const experiment = shared.client.__INTERNAL_getExperiment(us, 'no_such_experiment');
  assert.deepEqual(Object.keys(experiment),
    ['name', 'ruleID', 'idType', 'details', 'groupName', 'isExperimentActive', 'secondaryExposures']);
  assert.equal(experiment.groupName, null);
  assert.equal(experiment.isExperimentActive, false);
  assert.deepEqual(experiment.secondaryExposures, []);
});

test('known entities carry their values, rule IDs, groups and recognized details', () => {
  const gate = shared.client.__INTERNAL_getFeatureGate(us, 'always_on');
  assert.deepEqual({ ...gate, details: undefined },
    { name: 'always_on', value: true, ruleID: 'everyone', idType: 'userID', details: undefined });
  assertDetails(gate.details, 'Network:Recognized');

  const config = shared.client.__INTERNAL_getDynamicConfig(us, 'pricing');
  assert.deepEqual(Object.keys(config), ['name', 'value', 'ruleID', 'idType', 'details']);
  assert.deepEqual(config.value, { currency: 'USD', discount: 5 });
  assert.deepEqual(Object.keys(config.value), ['currency', 'discount']);
  assert.equal(config.ruleID, 'na_prices');
  assert.deepEqual(shared.client.__INTERNAL_getDynamicConfig(fr, 'pricing').value, { currency: 'EUR', discount: 0 });

  const control = shared.client.__INTERNAL_getExperiment(us, 'button_color');
  assert.deepEqual([control.groupName, control.ruleID, control.isExperimentActive, control.value],
    ['Control', 'control_rule', true, { color: 'blue' }]);
  assert.equal(shared.client.__INTERNAL_getExperiment(fr, 'button_color').groupName, 'Test');
});

test('a layer result ends with the exposure data of its parameters', () => {
  const layer = shared.client.__INTERNAL_getLayer(us, 'checkout_layer');
  assert.deepEqual(Object.keys(layer), ['name', 'value', 'ruleID', 'idType', 'details', 'groupName',
    'isExperimentActive', 'allocatedExperimentName', 'secondaryExposures', '__exposure']);
  assert.deepEqual(layer.value, { title: 'Checkout', steps: 1 });
  assert.equal(layer.ruleID, 'short_rule');
  assert.equal(layer.allocatedExperimentName, null);
  assert.ok(layer.__exposure instanceof tavrilo.LayerParamExposureData);
  assert.deepEqual(Object.keys(layer.__exposure), []);
});

test('an experiment decided through a segment lists the segment as a secondary exposure', () => {
  const experiment = shared.client.__INTERNAL_getExperiment(us, 'button_color');
  assert.deepEqual(experiment.secondaryExposures, [{ gate: 'testers', gateValue: 'true', ruleID: 'na' }]);
  assert.deepEqual(Object.keys(experiment.secondaryExposures[0]), ['gate', 'gateValue', 'ruleID']);
});

test('LayerParamExposureData cannot be made from JavaScript nor stand in for another object', () => {
  assert.throws(() => new tavrilo.LayerParamExposureData(), /Class contains no `constructor`, can not new it!/);
  assert.throws(() => shared.client.__INTERNAL_logLayerParamExposure({}, 'title'),
    { message: 'Failed to recover `LayerParamExposureData` type from napi value' });
  assert.throws(() => shared.client.__INTERNAL_logLayerParamExposure(us, 'title'),
    { message: 'Failed to recover `LayerParamExposureData` type from napi value' });
});

test('experiment groups list the group rules in order; other entities give no groups and no flag', () => {
  const groups = shared.client.getExperimentGroups('button_color');
  assert.deepEqual(Object.keys(groups), ['isExperimentActive', 'groups']);
  assert.equal(groups.isExperimentActive, true);
  assert.deepEqual(groups.groups, [
    { groupName: 'Control', ruleId: 'control_rule', idType: 'userID', returnValue: { color: 'blue' } },
    { groupName: 'Test', ruleId: 'test_rule', idType: 'userID', returnValue: { color: 'green' } },
  ]);
  for (const name of ['pricing', 'always_on', 'no_such_experiment']) {
    assert.deepEqual(shared.client.getExperimentGroups(name), { groups: [] }, name);
  }
});

test('the parsed user agent is null without an agent and has all four keys otherwise', () => {
  assert.equal(shared.client.getParsedUserAgentValueForUser(us), null);
  const unparsable = shared.client.getParsedUserAgentValueForUser(new TavriloUser({ userID: 'x', userAgent: '???' }));
  assert.deepEqual(Object.keys(unparsable).sort(), ['browser_name', 'browser_version', 'os_name', 'os_version']);
  const chrome = shared.client.getParsedUserAgentValueForUser(new TavriloUser({
    userID: 'x',
    userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) ' +
      'Chrome/120.0.0.0 Safari/537.36',
  }));
  assert.deepEqual(Object.keys(chrome).sort(), ['browser_name', 'browser_version', 'os_name', 'os_version']);
  assert.equal(chrome.browser_name, 'Chrome');
});

test('group lookups give the raw experiment of the matching rule: by group name, or by rule ID', () => {
  const raw = shared.client.__INTERNAL_getExperimentByGroupName('button_color', 'Test');
  assert.deepEqual(Object.keys(raw), ['name', 'value', 'ruleID', 'idType', 'groupName', 'isExperimentActive',
    'details', 'secondaryExposures']);
  assert.deepEqual({ ...raw, details: undefined }, {
    name: 'button_color', value: { color: 'green' }, ruleID: 'test_rule', idType: 'userID', groupName: 'Test',
    isExperimentActive: true, details: undefined, secondaryExposures: [],
  });
  assertDetails(raw.details, 'Network:Recognized');
  assert.equal(shared.client.__INTERNAL_getExperimentByGroupIdAdvanced('button_color', 'control_rule').groupName,
    'Control');
  for (const miss of [shared.client.__INTERNAL_getExperimentByGroupName('button_color', 'Nobody'),
    shared.client.__INTERNAL_getExperimentByGroupIdAdvanced('button_color', 'Test')]) {
    assert.deepEqual([miss.ruleID, miss.groupName, miss.value], ['', null, {}]);
    assert.equal(miss.details.reason, 'Network:Unrecognized');
  }
});
