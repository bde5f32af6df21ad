'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const tavrilo = require('../..');

test('enums are plain objects of numbers without reverse mapping', () => {
  assert.deepEqual({ ...tavrilo.GCIRResponseFormat },
    { Initialize: 0, InitializeWithSecondaryExposureMapping: 1, InitializeV2: 2 });
  assert.equal(tavrilo.GCIRResponseFormat.InitializeV2, 2);
  assert.equal(tavrilo.GCIRResponseFormat[2], undefined);
  assert.deepEqual({ ...tavrilo.OverrideAdapterType }, { LocalOverride: 0 });
});

test('classes are exported as constructors', () => {
  for (const name of ['TavriloNapiInternal', 'TavriloUser']) {
    assert.equal(typeof tavrilo[name], 'function', name);
    assert.equal(tavrilo[name].name, name);
  }
  assert.throws(() => tavrilo.TavriloUser({ userID: 'a' }), { code: 'InvalidArg' });
});

test('TavriloUser members carry their property attributes', () => {
  const { TavriloUser } = tavrilo;
  const accessors = ['customIDs', 'custom', 'privateAttributes', 'tavriloEnvironment', 'userID', 'email', 'ip',
    'userAgent', 'country', 'locale', 'appVersion'];
  const proto = Object.getOwnPropertyDescriptors(TavriloUser.prototype);
  assert.deepEqual(Object.keys(proto).filter((k) => k !== 'constructor'), [...accessors, 'toJSON']);
  for (const name of accessors) {
    const d = proto[name];
    assert.equal(typeof d.get, 'function', name);
    assert.equal(typeof d.set, 'function', name);
    assert.equal(d.enumerable, true, name);
    assert.equal(d.configurable, true, name);
  }
  assert.deepEqual({ ...proto.toJSON, value: undefined },
    { value: undefined, writable: true, enumerable: true, configurable: true });
  for (const name of ['withCustomIDs', 'withUserID']) {
    const d = Object.getOwnPropertyDescriptor(TavriloUser, name);
    assert.equal(typeof d.value, 'function', name);
    assert.equal(d.writable || d.enumerable || d.configurable, false, name);
  }
});

test('the client prototype holds its methods in registration order, each writable, enumerable, configurable', () => {
  const methods = ['__INTERNAL_getDynamicConfig', '__INTERNAL_getExperiment',
    '__INTERNAL_getExperimentByGroupIdAdvanced', '__INTERNAL_getExperimentByGroupName', '__INTERNAL_getFeatureGate',
    '__INTERNAL_getLayer', '__INTERNAL_logLayerParamExposure', 'checkGate', 'flushDiagnostics', 'flushEvents',
    'flushExposures', 'forwardLogLineEvent', 'getAutotuneList', 'getClientInitializeResponse',
    'getDeliveryQueueStats', 'getDynamicConfigList', 'getExperimentGroups', 'getExperimentList',
    'getExposureDeliveryStats', 'getFeatureGateList', 'getFieldsNeededForDynamicConfig',
    'getFieldsNeededForExperiment', 'getFieldsNeededForGate', 'getFieldsNeededForLayer', 'getLayerList',
    'getParameterStore', 'getParameterStoreList', 'getParsedUserAgentValueForUser', 'identify', 'initialize',
    'logEvent', 'manuallyLogDynamicConfigExposure', 'manuallyLogExperimentExposure',
    'manuallyLogFeatureGateExposure', 'manuallyLogLayerParamExposure', 'overrideDynamicConfig',
    'overrideExperiment', 'overrideExperimentByGroupName', 'overrideGate', 'overrideLayer',
    'overrideParameterStore', 'removeAllOverrides', 'removeDynamicConfigOverride', 'removeExperimentOverride',
    'removeGateOverride', 'removeLayerOverride', 'removeParameterStoreOverride', 'shutdown',
    '__INTERNAL_subscribe', 'unsubscribe', 'unsubscribeAll', 'unsubscribeById'];
  const proto = Object.getOwnPropertyDescriptors(tavrilo.TavriloNapiInternal.prototype);
  assert.deepEqual(Object.keys(proto).filter((k) => k !== 'constructor'), methods);
  for (const name of methods) {
    const { value, writable, enumerable, configurable } = proto[name];
    assert.equal(typeof value, 'function', name);
    assert.deepEqual({ writable, enumerable, configurable }, { writable: true, enumerable: true, configurable: true },
      name);
  }
});

test('client members refuse a receiver that is not a client', () => {
  const { TavriloNapiInternal, TavriloUser } = tavrilo;
  for (const receiver of [{}, new TavriloUser({ userID: 'a' }), 1, undefined]) {
    for (const name of ['initialize', 'shutdown', 'flushExposures']) {
      assert.throws(() => TavriloNapiInternal.prototype[name].call(receiver), Error, name);
    }
  }
  assert.throws(() => TavriloNapiInternal('secret-key'), { code: 'InvalidArg' });
});
