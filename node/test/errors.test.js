'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { TavriloUser } = require('../..');

const userGetter = Object.getOwnPropertyDescriptor(TavriloUser.prototype, 'userID').get;

// [what, call, message, code]
const cases = [
  ['userID as a number', () => new TavriloUser({ userID: 5 }),
    'Expect value to be String, but received Number on TavriloUserArgs.userID', 'StringExpected'],
  ['email as null', () => new TavriloUser({ userID: 'a', email: null }),
    'Expect value to be String, but received Null on TavriloUserArgs.email', 'StringExpected'],
  ['no argument object', () => new TavriloUser(),
    'Failed to get property with field `userID` on TavriloUserArgs.userID', 'ObjectExpected'],
  ['a boolean custom ID', () => new TavriloUser({ customIDs: { a: true } }),
    'Expect value to be a String or a Number, but received Boolean on TavriloUserArgs.customIDs', 'InvalidArg'],
  ['customIDs as null', () => new TavriloUser({ customIDs: null }),
    'Failed to get property names of given object on TavriloUserArgs.customIDs', 'ObjectExpected'],
  ['a numeric environment member', () => new TavriloUser({ userID: 'a', tavriloEnvironment: { tier: 1 } }),
    'Expect value to be String, but received Number on TavriloUserArgs.tavriloEnvironment', 'StringExpected'],
  ['a function attribute', () => new TavriloUser({ userID: 'a', custom: { f() {} } }),
    'Expect value to be one of String, Number, Boolean, Array or Object, but received Function' +
      ' on TavriloUserArgs.custom', 'InvalidArg'],
  ['an undefined array element in custom', () => new TavriloUser({ userID: 'a', custom: { l: [undefined] } }),
    'A value of kind Undefined cannot be represented as a JSON value on TavriloUserArgs.custom', 'InvalidArg'],
  ['a cyclic attribute', () => { const c = {}; c.self = c; return new TavriloUser({ userID: 'a', custom: { c } }); },
    'A value nested deeper than 128 levels cannot be represented as a JSON value on TavriloUserArgs.custom',
    'InvalidArg'],
  ['withUserID of a number', () => TavriloUser.withUserID(1),
    'Expect value to be String, but received Number', 'StringExpected'],
  ['withCustomIDs of an array member', () => TavriloUser.withCustomIDs({ a: [] }),
    'Expect value to be a String or a Number, but received Object', 'InvalidArg'],
  ['a getter on a plain object', () => userGetter.call({}),
    'Failed to unwrap exclusive reference of `TavriloUser` type from napi value', 'InvalidArg'],
  ['a setter given a symbol', () => { new TavriloUser({ userID: 'a' }).country = Symbol('x'); },
    'A value of kind Symbol cannot be represented as a JSON value', 'InvalidArg'],
];

for (const [what, call, message, code] of cases) {
  test(`bad argument: ${what}`, () => {
    assert.throws(call, (e) => {
      assert.ok(e instanceof Error);
      assert.equal(e.message, message);
      assert.equal(e.code, code);
      return true;
    });
  });
}

test('a JavaScript getter that throws is what the caller sees', () => {
  const args = { get userID() { throw new RangeError('from getter'); } };
  assert.throws(() => new TavriloUser(args), RangeError);
});
