'use strict';
// Loads the native module built by the project's CMake build.
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const candidates = [
  process.env.TAVRILO_NAPI_PATH && path.resolve(process.env.TAVRILO_NAPI_PATH),
  path.join(root, 'build', 'tavrilo_napi.node'),
].filter(Boolean);

const found = candidates.find((p) => fs.existsSync(p));
if (!found) {
  throw new Error(
    'tavrilo: native module not built (looked for ' + candidates.join(', ') + '); ' +
      'run scripts/bootstrap.sh or `cmake -S . -B build -G Ninja && cmake --build build`');
}

const native = require(found);
// Loaded again over the same native exports (only this file's cache entry was cleared): they are
// already prepared, and preparing them twice would lose the fast calls.
if (!Object.prototype.hasOwnProperty.call(native, '__fastCalls')) {
  module.exports = native;
  return;
}
// Per-request members answered with fewer native argument checks (hot_paths.js).
const fastCalls = native.__fastCalls;
delete native.__fastCalls;
const { stamp, newUser, hold } = require('./hot_paths').install(native, fastCalls);

// `TavriloUser` reads the members of its argument here, where property reads are cheap, and
// hands them to the native side in one call: a mask of the members that are not undefined, then
// the members, then the keys of the four maps.
// It shares the native class's prototype and statics, so users built natively are of it too.
const NativeUser = native.TavriloUser;
const { isProxy } = require('node:util').types;
// An ordinary object's own enumerable keys, as the native reader would list them; a proxy's are
// left to that reader, so its traps run in the reader's order.
const keysOf = (v) => (typeof v === 'object' && v !== null && !isProxy(v) ? Object.keys(v) : undefined);
function TavriloUser(args) {
  if (new.target === undefined) return NativeUser(args);  // throws the binding's error
  const target = new.target;
  if (typeof args !== 'object' || args === null) return stamp(Reflect.construct(NativeUser, [args], target));
  let userID, customIDs, email, ip, userAgent, country, locale, appVersion, tavriloEnvironment, custom,
    privateAttributes;
  try {
    ({ userID, customIDs, email, ip, userAgent, country, locale, appVersion, tavriloEnvironment, custom,
      privateAttributes } = args);
  } catch {
    // A throwing getter: the native constructor reads member by member, so a bad member before
    // it is still reported first, and otherwise the getter's own exception reaches the caller.
    return stamp(Reflect.construct(NativeUser, [args], target));
  }
  const present = (userID !== undefined) | (customIDs !== undefined) << 1 | (email !== undefined) << 2 |
    (ip !== undefined) << 3 | (userAgent !== undefined) << 4 | (country !== undefined) << 5 |
    (locale !== undefined) << 6 | (appVersion !== undefined) << 7 | (tavriloEnvironment !== undefined) << 8 |
    (custom !== undefined) << 9 | (privateAttributes !== undefined) << 10;
  const customIDsKeys = keysOf(customIDs), environmentKeys = keysOf(tavriloEnvironment), customKeys = keysOf(custom),
    privateKeys = keysOf(privateAttributes);
  // `this` is already of `new.target`'s prototype; the native user is held by number for it.
  return hold(this, newUser(present, userID, customIDs, email, ip, userAgent, country, locale, appVersion,
    tavriloEnvironment, custom, privateAttributes, customIDsKeys, environmentKeys, customKeys, privateKeys));
}
Object.defineProperties(TavriloUser, {
  length: { value: NativeUser.length },
  prototype: { value: NativeUser.prototype },
  withCustomIDs: Object.getOwnPropertyDescriptor(NativeUser, 'withCustomIDs'),
  withUserID: Object.getOwnPropertyDescriptor(NativeUser, 'withUserID'),
});
Object.defineProperty(NativeUser.prototype, 'constructor', { value: TavriloUser });
native.TavriloUser = TavriloUser;

module.exports = native;
