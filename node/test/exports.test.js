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

test('module functions and enums are exported in registration order', () => {
  const first = ['tavriloCaptureLogLine', '__internal__testDataStore', '__internal__testDataStoreFeature',
    'GCIRResponseFormat', '__internal__testOutputLogger', 'OverrideAdapterType', '__internal__testPersistentStorage',
    '__internal__testObservabilityClient'];
  assert.deepEqual(Object.keys(tavrilo).slice(0, first.length), first);
  for (const name of first.filter((n) => !/^[A-Z]/.test(n))) assert.equal(typeof tavrilo[name], 'function', name);
});

test('tavriloCaptureLogLine converts its arguments strictly and ignores keys without a client', () => {
  const capture = tavrilo.tavriloCaptureLogLine;
  assert.equal(capture('warn', ['a', 'b'], 'secret-nobody'), undefined);
  assert.equal(capture('WARN', [], 'secret-nobody', null), undefined);
  assert.equal(capture('warn', ['a'], 'secret-nobody', 'at x'), undefined);
  const cases = [
    [[1, ['a'], 'k'], { code: 'StringExpected', message: 'Expect value to be String, but received Number' }],
    [['warn', 'a', 'k'], { code: 'ArrayExpected', message: 'Expect value to be Array, but received String' }],
    [['warn', ['a', 2], 'k'], { code: 'StringExpected' }],
    [['warn', ['a'], undefined], { code: 'StringExpected' }],
    [['warn', ['a'], 'k', 5], { code: 'StringExpected' }],
  ];
  for (const [args, error] of cases) assert.throws(() => capture(...args), error, JSON.stringify(args));
});

test('adapter self-tests read an adapter object as the client options do', () => {
  const fn = () => {};
  assert.ok(tavrilo.__internal__testPersistentStorage({ load: fn, save: fn, delete: fn }, 'none') instanceof Promise);
  assert.throws(() => tavrilo.__internal__testPersistentStorage({ load: fn, save: fn }),
    { code: 'InvalidArg', message: 'Missing field `delete`' });
  assert.throws(() => tavrilo.__internal__testOutputLogger({ warn: 1 }),
    { message: 'Expect value to be Function, but received Number on OutputLoggerProvider.warn' });
  assert.throws(() => tavrilo.__internal__testDataStore({ get: 1 }, 'id_list', 'v'),
    { message: 'Expect value to be Function, but received Number on DataStore.get' });
});
