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
  if ((present & MAPS) === 0) {
    return hold(this, newUser(present, userID, customIDs, email, ip, userAgent, country, locale, appVersion,
      tavriloEnvironment, custom, privateAttributes, customIDsKeys, environmentKeys, customKeys, privateKeys));
  }
  // Room for four pairs, so that reading them grows nothing.
  const call = [present, userID, customIDs, email, ip, userAgent, country, locale, appVersion,
    tavriloEnvironment, custom, privateAttributes, customIDsKeys, environmentKeys, customKeys, privateKeys,
    undefined, undefined, undefined, undefined, undefined, undefined, undefined, undefined];
  return hold(this, readValues(call) <= 24 ? newUserOf(call) : Reflect.apply(newUser, undefined, call));
}

// newUser with up to four pairs, called directly, which V8 makes cheaper than an apply; the
// native side reads only as many pairs as the counts give.
const newUserOf = (c) => newUser(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12],
  c[13], c[14], c[15], c[16], c[17], c[18], c[19], c[20], c[21], c[22], c[23]);

// The mask bits of customIDs, tavriloEnvironment, custom and privateAttributes.
const MAPS = 1 << 1 | 1 << 8 | 1 << 9 | 1 << 10;
// The most [key, value] pairs read here for one call; a map that would pass it is read natively.
const MOST_PAIRS = 32;
const text = (v) => v === undefined || typeof v === 'string';
const idValue = (v) => typeof v === 'string' || typeof v === 'number';
const textValue = (v) => typeof v === 'string';
const attributeValue = (v) => v === null || typeof v === 'string' || typeof v === 'number' || typeof v === 'boolean';

// Reads the maps' values into the tail of newUser's arguments, in the native reader's order (each
// map's values first, then their conversion, member by member), while nothing it reads can fail
// to convert: it stops before a map that follows a text member that is not text or a map with a
// value it cannot vouch for, whose conversion may fail or read on, and leaves the rest to the
// native reader. A map whose values were read here has, in its keys' place, the number of
// [key, value] pairs it put in the tail; undefined values are left out, as the native reader does.
// Gives the length of the arguments filled.
function readValues(call) {
  if (!text(call[1])) return 16;
  let at = readMap(call, 2, 12, idValue, 16);
  if (at < 0) return -at;
  for (let i = 3; i <= 8; i++) if (!text(call[i])) return at;
  if ((at = readMap(call, 9, 13, textValue, at)) < 0 || (at = readMap(call, 10, 14, attributeValue, at)) < 0) return -at;
  return Math.abs(readMap(call, 11, 15, attributeValue, at));
}

// Puts the pairs of the map of call[member] from call[at] on and gives where they end, negated
// when the reader is not sure of what follows.
function readMap(call, member, slot, vouched, at) {
  const map = call[member];
  if (map === undefined) return at;
  const keys = call[slot];
  // Not an ordinary object (a proxy, a primitive): the native reader lists its keys. A null
  // custom or privateAttributes is no map at all.
  if (keys === undefined) return map === null && member >= 10 ? at : -at;
  if (at + 2 * keys.length > 16 + 2 * MOST_PAIRS) return -at;
  const start = at;
  let sure = true;
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i];
    const value = map[key];
    if (value === undefined) continue;
    call[at++] = key;
    call[at++] = value;
    if (sure && !vouched(value)) sure = false;
  }
  call[slot] = (at - start) / 2;
  return sure ? at : -at;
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
