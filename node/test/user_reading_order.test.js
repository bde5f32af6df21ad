'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { TavriloUser } = require('../..');

const thrown = new RangeError('from a value getter');
// The user built from the members below, as JSON, with its private attributes: maps in the order
// the user keeps them.
const built = (custom) => JSON.stringify([{
  userID: 'u', customIDs: { team: 'core', seat: 7, companyID: 'c1' }, email: 'a@b.c', country: 'NZ',
  tavriloEnvironment: { region: 'west', tier: 'prod' }, ...custom,
}, { pin: 1234, secret: 's' }]);

// Every value of every map is a getter that logs its read, so a case shows which reads ran, in
// which order, before the user was built or the first bad member was reported.
function described(log, change = {}) {
  const map = (name, entries) => {
    const o = {};
    for (const [key, value] of entries) {
      Object.defineProperty(o, key, {
        enumerable: true,
        get() {
          log.push(`${name}.${key}`);
          if (value === thrown) throw thrown;
          return value;
        },
      });
    }
    return o;
  };
  const nested = { get deep() { log.push('custom.object.deep'); return 1; } };
  const parts = {
    userID: 'u',
    customIDs: [['companyID', 'c1'], ['seat', 7], ['team', 'core']],
    email: 'a@b.c',
    country: 'NZ',
    tavriloEnvironment: [['tier', 'prod'], ['region', 'west']],
    custom: [['plan', 'pro'], ['seats', 3], ['vip', true], ['none', null], ['gone', undefined], ['label', 'x']],
    privateAttributes: [['secret', 's'], ['pin', 1234]],
    ...change,
  };
  for (const key of ['customIDs', 'tavriloEnvironment', 'custom', 'privateAttributes']) {
    if (Array.isArray(parts[key])) parts[key] = map(key, parts[key]);
  }
  if (parts.customIDs === 'proxy') {
    parts.customIDs = new Proxy({ companyID: 'c1', seat: 7, team: 'core' }, {
      get(target, key) { log.push(`customIDs proxy.${key}`); return target[key]; },
    });
  }
  if (parts.custom === 'nested') parts.custom = map('custom', [['object', nested], ['after', 'x']]);
  return parts;
}

const ids = ['customIDs.companyID', 'customIDs.seat', 'customIDs.team'];
const environment = ['tavriloEnvironment.tier', 'tavriloEnvironment.region'];
const custom = ['custom.plan', 'custom.seats', 'custom.vip', 'custom.none', 'custom.gone', 'custom.label'];
const privates = ['privateAttributes.secret', 'privateAttributes.pin'];

test('map values are read once each, in member order, up to the first bad member, which is the one reported', () => {
  const cases = [
    // [the case, what changes, the reads, the error's text or the user built]
    ['every member good', {}, [...ids, ...environment, ...custom, ...privates],
      built({ custom: { label: 'x', none: null, vip: true, seats: 3, plan: 'pro' } })],
    ['userID a number', { userID: 5 }, [],
      'Expect value to be String, but received Number on TavriloUserArgs.userID'],
    ['a customIDs value a boolean', { customIDs: [['companyID', true], ['team', 'core']] },
      ['customIDs.companyID', 'customIDs.team'],
      'Expect value to be a String or a Number, but received Boolean on TavriloUserArgs.customIDs'],
    ['email an object', { email: {} }, ids, 'Expect value to be String, but received Object on TavriloUserArgs.email'],
    ['customIDs a proxy', { customIDs: 'proxy' },
      [...ids.map((read) => read.replace('.', ' proxy.')), ...environment, ...custom, ...privates],
      built({ custom: { label: 'x', none: null, vip: true, seats: 3, plan: 'pro' } })],
    ['country after a proxy of customIDs', { customIDs: new Proxy({ p: 'q' }, {}), country: 1 }, [],
      'Expect value to be String, but received Number on TavriloUserArgs.country'],
    ['a tavriloEnvironment value a number', { tavriloEnvironment: [['tier', 1], ['region', 'west']] },
      [...ids, ...environment],
      'Expect value to be String, but received Number on TavriloUserArgs.tavriloEnvironment'],
    ['tavriloEnvironment null', { tavriloEnvironment: null }, ids,
      'Failed to get property names of given object on TavriloUserArgs.tavriloEnvironment'],
    ['a custom value a symbol', { custom: [['plan', 'pro'], ['odd', Symbol('s')], ['label', 'x']] },
      [...ids, ...environment, 'custom.plan', 'custom.odd', 'custom.label'],
      'Expect value to be one of String, Number, Boolean, Array or Object, but received Symbol on TavriloUserArgs.custom'],
    ['a custom value an object with a getter', { custom: 'nested' },
      [...ids, ...environment, 'custom.object', 'custom.after', 'custom.object.deep', ...privates],
      built({ custom: { after: 'x', object: { deep: 1 } } })],
    ['custom null', { custom: null }, [...ids, ...environment, ...privates], built({})],
    ['a custom value\'s getter throws', { custom: [['plan', 'pro'], ['odd', thrown], ['label', 'x']] },
      [...ids, ...environment, 'custom.plan', 'custom.odd'], 'the getter\'s own exception'],
    ['custom a function', { custom: () => 1 }, [...ids, ...environment],
      'Expect value to be Object, but received Function on TavriloUserArgs.custom'],
    ['a privateAttributes value a bigint', { privateAttributes: [['secret', 's'], ['big', 1n]] },
      [...ids, ...environment, ...custom, 'privateAttributes.secret', 'privateAttributes.big'],
      'Expect value to be one of String, Number, Boolean, Array or Object, but received BigInt on TavriloUserArgs.privateAttributes'],
  ];
  for (const [name, change, reads, outcome] of cases) {
    const log = [];
    const args = described(log, change);
    let got;
    try {
      const u = new TavriloUser(args);
      got = JSON.stringify([u, u.privateAttributes]);
    } catch (e) {
      got = e === thrown ? 'the getter\'s own exception' : e.message;
    }
    assert.deepEqual(log, reads, name);
    assert.equal(got, outcome, name);
  }
});

test('keys that read alike keep the last value, in the order the user keeps, however the map is given', () => {
  const keys = { z: 0, 'a\uD800': 1, m: 'x', 'a\uDBFF': 2, q: true };
  const want = JSON.stringify([{
    userID: 'u', customIDs: { b: 'r', 'a\uFFFD': 'q' }, tavriloEnvironment: { 'a\uFFFD': 'q' },
    custom: { q: true, m: 'x', 'a\uFFFD': 2, z: 0 },
  }, { q: true, m: 'x', 'a\uFFFD': 2, z: 0 }]);
  for (const form of [keys, new Proxy(keys, {}), { ...keys, nested: undefined }]) {
    const u = new TavriloUser({ userID: 'u', customIDs: { 'a\uD800': 'p', 'a\uDBFF': 'q', b: 'r' },
      tavriloEnvironment: { 'a\uD800': 'p', 'a\uDBFF': 'q' }, custom: form, privateAttributes: form });
    assert.equal(JSON.stringify([u, u.privateAttributes]), want);
  }
});

test('maps of any size read alike from plain objects and from proxies', () => {
  const map = (n, value) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`k${i}`, value(i)]));
  for (const [ids, custom, privates] of [[3, 1, 0], [20, 40, 2], [1, 31, 1], [0, 33, 0], [16, 16, 1], [40, 0, 40]]) {
    const members = { customIDs: map(ids, (i) => `c${i}`), custom: map(custom, (i) => (i % 2 ? i : `v${i}`)),
      privateAttributes: map(privates, (i) => i % 3 === 0) };
    const plain = new TavriloUser({ userID: 'u', ...members });
    const proxied = new TavriloUser({ userID: 'u', customIDs: new Proxy(members.customIDs, {}),
      custom: new Proxy(members.custom, {}), privateAttributes: new Proxy(members.privateAttributes, {}) });
    const got = JSON.stringify([plain, plain.privateAttributes]);
    assert.equal(got, JSON.stringify([proxied, proxied.privateAttributes]), `${ids}, ${custom}, ${privates}`);
    assert.equal(Object.keys(plain.custom).length, custom);
  }
});
