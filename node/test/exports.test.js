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
