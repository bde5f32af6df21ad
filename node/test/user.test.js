'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { TavriloUser } = require('../..');

const root = path.resolve(__dirname, '../..');
// Runs `code` in a child process with the module as `m`; gives its standard error.
function stderrOf(code) {
  const r = spawnSync(process.execPath, ['-e', `const m = require(${JSON.stringify(root)}); ${code}`],
    { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stderr;
}

test('accessors read what the constructor was given', () => {
  const u = new TavriloUser({
    userID: 'u1', customIDs: { companyID: 'c1', n: 7 }, email: 'a@b.c', ip: '1.2.3.4', userAgent: 'UA',
    country: 'NZ', locale: 'en_NZ', appVersion: '1.2.3', tavriloEnvironment: { tier: 'staging' },
    custom: { level: 3, tags: ['x', 2], nested: { f: null }, vip: true, gone: undefined, none: null },
    privateAttributes: { secret: 's' },
  });
  assert.equal(u.userID, 'u1');
  assert.deepEqual(u.customIDs, { companyID: 'c1', n: '7' });
  assert.deepEqual([u.email, u.ip, u.userAgent, u.country, u.locale, u.appVersion],
    ['a@b.c', '1.2.3.4', 'UA', 'NZ', 'en_NZ', '1.2.3']);
  assert.deepEqual(u.tavriloEnvironment, { tier: 'staging' });
  assert.deepEqual(u.custom, { level: 3, tags: ['x', 2], nested: { f: null }, vip: true, none: null });
  assert.deepEqual(u.privateAttributes, { secret: 's' });
});

test('toJSON writes the set fields in a fixed order and never privateAttributes', () => {
  const u = new TavriloUser({
    custom: { k: 'v' }, tavriloEnvironment: { tier: 'prod' }, appVersion: '9', locale: 'fr', country: 'FR',
    userAgent: 'UA', ip: '::1', email: 'e', customIDs: { a: 'b' }, userID: 'id', privateAttributes: { p: 1 },
  });
  assert.deepEqual(Object.keys(u.toJSON()), ['userID', 'customIDs', 'email', 'ip', 'userAgent', 'country',
    'locale', 'appVersion', 'tavriloEnvironment', 'custom']);
  assert.equal(JSON.stringify(new TavriloUser({ customIDs: {}, privateAttributes: { p: 1 } })),
    '{"customIDs":{}}');
});

test('setters store JSON values, null unsets, undefined throws and keeps the value', () => {
  const u = new TavriloUser({ userID: 'a' });
  u.userID = 42;
  assert.equal(u.userID, '42');
  assert.equal(u.toJSON().userID, 42);
  u.email = { a: 1 };
  assert.equal(u.email, null, 'an object has no text view');
  assert.deepEqual(u.toJSON().email, { a: 1 });
  assert.throws(() => { u.userID = undefined; }, { code: 'InvalidArg' });
  assert.throws(() => { u.userID = NaN; }, { code: 'InvalidArg' });
  assert.equal(u.userID, '42');
  u.userID = null;
  assert.equal(u.userID, null);
  assert.equal('userID' in u.toJSON(), false);

  u.custom = {};
  assert.deepEqual(u.custom, {});
  assert.deepEqual(u.toJSON().custom, {});
  u.custom = null;
  assert.equal(u.custom, null);
  assert.equal('custom' in u.toJSON(), false);
  u.tavriloEnvironment = { tier: 'prod', n: 1, o: {} };
  assert.deepEqual(u.tavriloEnvironment, { tier: 'prod', n: '1' });
  assert.deepEqual(u.toJSON().tavriloEnvironment, { tier: 'prod', n: 1, o: {} });
});

test('factories build users with one field set', () => {
  const a = TavriloUser.withUserID('a');
  assert.equal(a.userID, 'a');
  for (const f of ['customIDs', 'custom', 'privateAttributes', 'tavriloEnvironment', 'email', 'ip', 'userAgent',
    'country', 'locale', 'appVersion']) {
    assert.equal(a[f], null, f);
  }
  const b = TavriloUser.withCustomIDs({ companyID: 'c', num: 5 });
  assert.equal(b.userID, null);
  assert.deepEqual(b.customIDs, { companyID: 'c', num: '5' });
  assert.ok(a instanceof TavriloUser && b instanceof TavriloUser);
});

test('a user without identifiers warns and reads userID as the empty string', () => {
  assert.equal(new TavriloUser({}).userID, '');
  assert.equal(new TavriloUser({ customIDs: {} }).userID, null);
  const warned = stderrOf('new m.TavriloUser({});');
  assert.match(warned, /Must pass a valid user with a userID or customID/);
  assert.equal(stderrOf('new m.TavriloUser({ customIDs: {} }); m.TavriloUser.withCustomIDs({ a: "b", n: 1 });'),
    '');
});

test('customIDs setter warns about non-strings, keeps numbers and drops the rest', () => {
  const out = stderrOf(`
    const u = new m.TavriloUser({ userID: 'a' });
    u.customIDs = { s: 'x', n: 2, b: true };
    if (JSON.stringify(u.customIDs) !== '{"s":"x","n":"2"}') throw new Error(JSON.stringify(u.customIDs));`);
  assert.match(out, /Custom ID 'n' is not a string: 2/);
  assert.match(out, /Custom ID 'b' is not a string: true/);
});

test('attribute maps take own enumerable properties only, whatever the prototype holds', () => {
  Object.prototype.polluted = 'yes';
  try {
    const own = Object.create({ inherited: 'x' }, { mine: { value: 'v', enumerable: true },
      hidden: { value: 'h', enumerable: false } });
    const u = new TavriloUser({ userID: 'u', customIDs: own, tavriloEnvironment: own, custom: own,
      privateAttributes: own });
    for (const f of ['customIDs', 'tavriloEnvironment', 'custom', 'privateAttributes']) {
      assert.deepEqual(u[f], { mine: 'v' }, f);
    }
    u.custom = own;
    u.customIDs = own;
    assert.deepEqual(JSON.parse(JSON.stringify(u)),
      { userID: 'u', customIDs: { mine: 'v' }, tavriloEnvironment: { mine: 'v' }, custom: { mine: 'v' } });
    assert.deepEqual(TavriloUser.withCustomIDs(own).customIDs, { mine: 'v' });
  } finally {
    delete Object.prototype.polluted;
  }
});

test('maps read alike from a proxy, an array and getters, and a proxy sees the reader\'s traps in order', () => {
  const log = [];
  const proxy = new Proxy({ a: 'x', b: 'y' }, {
    ownKeys(t) { log.push('ownKeys'); return Reflect.ownKeys(t); },
    getOwnPropertyDescriptor(t, k) { log.push(`describe ${k}`); return Reflect.getOwnPropertyDescriptor(t, k); },
    get(t, k) { log.push(`get ${String(k)}`); return t[k]; },
  });
  const getters = { get a() { return 'x'; }, get b() { return 'y'; } };
  const xy = { a: 'x', b: 'y' };
  for (const [value, want] of [[proxy, xy], [getters, xy], [['x', 'y'], { 0: 'x', 1: 'y' }]]) {
    const u = new TavriloUser({ userID: 'u', customIDs: value, tavriloEnvironment: value, custom: value,
      privateAttributes: value });
    for (const f of ['customIDs', 'tavriloEnvironment', 'custom', 'privateAttributes']) assert.deepEqual(u[f], want, f);
  }
  const once = ['ownKeys', 'describe a', 'describe b', 'get a', 'get b'];
  assert.deepEqual(log, [...once, ...once, ...once, ...once]);
});

test('keys are kept whole: a lone surrogate reads as U+FFFD, a NUL stays in the key', () => {
  const keys = { 'a\uD800': 1, '\uDC00b': 2, 'c\u0000d': 3 };
  const want = { 'a\uFFFD': 1, '\uFFFDb': 2, 'c\u0000d': 3 };
  const u = new TavriloUser({ userID: 'u', custom: keys, customIDs: keys });
  assert.deepEqual(u.toJSON().custom, want);
  assert.deepEqual(u.custom, want);
  assert.deepEqual(u.toJSON().customIDs, want);
  u.privateAttributes = { nested: keys };
  assert.deepEqual(u.privateAttributes, { nested: want });
});

test('a map given as a primitive is refused as a value whose keys cannot be listed', () => {
  const cases = [
    [() => new TavriloUser({ customIDs: 'abc' }), 'String', 'TavriloUserArgs.customIDs'],
    [() => new TavriloUser({ userID: 'u', tavriloEnvironment: 7 }), 'Number', 'TavriloUserArgs.tavriloEnvironment'],
    [() => new TavriloUser({ userID: 'u', custom: 'abc' }), 'String', 'TavriloUserArgs.custom'],
    [() => new TavriloUser({ userID: 'u', privateAttributes: true }), 'Boolean', 'TavriloUserArgs.privateAttributes'],
    [() => TavriloUser.withCustomIDs('abc'), 'String', ''],
    [() => { TavriloUser.withUserID('u').customIDs = 'abc'; }, 'String', ''],
    [() => { TavriloUser.withUserID('u').custom = 5; }, 'Number', ''],
  ];
  for (const [build, kind, where] of cases) {
    assert.throws(build, (e) => e.code === 'ObjectExpected' &&
      e.message === `Expect value to be Object, but received ${kind}${where && ` on ${where}`}`, `${kind} ${where}`);
  }
});

// Quadratic work took minutes here; the time-out only bounds a regression.
test('toJSON of a user with 200,000 custom keys keeps them all', { timeout: 60000 }, () => {
  const custom = {};
  for (let i = 0; i < 200000; i++) custom[`k${i}`] = i;
  const u = new TavriloUser({ userID: 'u', custom: { nested: custom } });
  for (const keys of [Object.keys(u.toJSON().custom.nested), (u.custom = custom, Object.keys(u.toJSON().custom))]) {
    assert.equal(keys.length, 200000);
    assert.equal(keys[123456], 'k123456', 'property order is kept');
  }
});

test('fields are read from any object form, inherited and computed ones included', () => {
  const proto = { country: 'US', get locale() { return 'en_US'; } };
  const forms = [
    Object.assign(Object.create(proto), { userID: 'u' }),
    { userID: 'u', country: 'US', locale: 'en_US', email: undefined },
    new (class { constructor() { this.userID = 'u'; } get country() { return 'US'; } get locale() { return 'en_US'; } })(),
  ];
  for (const form of forms) {
    const u = new TavriloUser(form);
    assert.deepEqual([u.userID, u.country, u.locale, u.email], ['u', 'US', 'en_US', null]);
  }
});

test('a bad field is reported before a later getter runs, as when fields are read one by one', () => {
  let reads = 0;
  const args = { userID: 5, get email() { reads++; throw new RangeError('from getter'); } };
  assert.throws(() => new TavriloUser(args), (e) => !(e instanceof RangeError) && /userID/.test(e.message));
  assert.ok(reads >= 1);
});

test('texts of every length and script arrive whole, across the binding\'s buffer sizes', () => {
  for (const unit of ['a', '\u00e9', '\u20ac', '\u{1F600}', '\uD800']) {
    for (const n of [1, 60, 61, 62, 63, 64, 83, 84, 85, 125, 126, 127, 128, 250, 251, 252, 253, 254, 255, 256, 1000]) {
      const text = 'x'.repeat(n % 4) + unit.repeat(n);
      const u = new TavriloUser({ userID: text, country: text });
      const want = text.replace(/\uD800/g, '\uFFFD');
      assert.equal(u.userID, want, `${JSON.stringify(unit)} x ${n}`);
      assert.equal(u.country, want);
    }
  }
});

test('subclasses, native-built users and the class share one prototype', () => {
  class Sub extends TavriloUser {
    constructor(args) { super(args); this.extra = 1; }
  }
  const s = new Sub({ userID: 's', country: 'US' });
  assert.ok(s instanceof Sub && s instanceof TavriloUser);
  assert.deepEqual([s.userID, s.country, s.extra], ['s', 'US', 1]);
  assert.deepEqual(s.toJSON(), { userID: 's', country: 'US' });
  const bad = new Sub(Object.create(null));
  assert.ok(bad instanceof Sub);
  assert.throws(() => new Sub({ userID: 1 }), /TavriloUserArgs\.userID/);
  for (const u of [new TavriloUser({ userID: 'a' }), TavriloUser.withUserID('a'), TavriloUser.withCustomIDs({})]) {
    assert.equal(Object.getPrototypeOf(u), TavriloUser.prototype);
    assert.equal(u.constructor, TavriloUser);
  }
  assert.equal(TavriloUser.length, 0);
  assert.deepEqual(Object.getOwnPropertyNames(TavriloUser).filter((k) => k.startsWith('with')),
    ['withCustomIDs', 'withUserID']);
});

test('the argument is read once per member, in order, and what a getter throws reaches the caller', () => {
  const reads = [];
  const args = new Proxy({ userID: 'p', country: 'US' }, { get(t, k) { reads.push(k); return t[k]; } });
  assert.equal(new TavriloUser(args).country, 'US');
  assert.deepEqual(reads, ['userID', 'customIDs', 'email', 'ip', 'userAgent', 'country', 'locale', 'appVersion',
    'tavriloEnvironment', 'custom', 'privateAttributes']);
  const thrown = new RangeError('from getter');
  assert.throws(() => new TavriloUser({ userID: 'u', get locale() { throw thrown; } }), (e) => e === thrown);
  for (const primitive of [undefined, null]) {
    assert.throws(() => new TavriloUser(primitive), { code: 'ObjectExpected' });
  }
  assert.equal(new TavriloUser('text').userID, '');
});

test('an object the binding wrapped as something else is refused wherever a user is expected', () => {
  const { TavriloNapiInternal } = require('../..');
  const foreign = new TavriloNapiInternal('secret-foreign-user');
  const getter = Object.getOwnPropertyDescriptor(TavriloUser.prototype, 'userID').get;
  assert.throws(() => getter.call(foreign),
    { code: 'InvalidArg', message: 'Failed to unwrap exclusive reference of `TavriloUser` type from napi value' });
  assert.throws(() => foreign.checkGate(foreign, 'g'),
    { code: 'InvalidArg', message: 'Failed to recover `TavriloUser` type from napi value' });
  const users = Array.from({ length: 100 }, (_, i) => new TavriloUser({ userID: `u${i}` }));
  assert.deepEqual(users.map((u) => getter.call(u)), users.map((_, i) => `u${i}`));
});

test('users outlive collections of others and the environment that made them can end', () => {
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', `
    const { Worker } = require('node:worker_threads');
    const m = require(${JSON.stringify(root)});
    const kept = new m.TavriloUser({ userID: 'kept' });
    (async () => {
      for (let round = 0; round < 5; round++) {
        for (let i = 0; i < 20000; i++) new m.TavriloUser({ userID: 'u' + i });
        globalThis.gc();
        await new Promise((resolve) => setImmediate(resolve));
      }
      if (kept.userID !== 'kept') throw new Error('kept user changed: ' + kept.userID);
      const code = await new Promise((resolve) => new Worker(
        'const m = require(' + JSON.stringify(${JSON.stringify(root)}) + ');' +
        'globalThis.users = Array.from({ length: 5000 }, (_, i) => new m.TavriloUser({ userID: "w" + i }));',
        { eval: true }).on('exit', resolve));
      if (code !== 0) throw new Error('worker exit ' + code);
      console.log('done');
    })();`], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout.trim(), 'done');
});

// The sanitizer keeps freed memory in quarantine, so RSS cannot show a free there.
test('the native records of collected users are freed, and rounds of users do not grow memory',
  { skip: require('./support/time_scale').sanitized && 'freed memory is quarantined' }, () => {
  // Each round's users hold about 70 MB natively; kept, six rounds would grow by far more than the bound.
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', `
    const m = require(${JSON.stringify(root)});
    (async () => {
      const rss = [];
      for (let round = 0; round < 6; round++) {
        for (let i = 0; i < 100000; i++) new m.TavriloUser({ userID: 'u' + i, country: 'US', custom: { n: i } });
        for (let k = 0; k < 3; k++) {
          globalThis.gc();
          await new Promise((resolve) => setImmediate(resolve));
        }
        rss.push(process.memoryUsage().rss);
      }
      console.log(JSON.stringify(rss));
    })();`], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const rss = JSON.parse(r.stdout);
  assert.ok(rss[5] - rss[1] < 120e6, `grew ${((rss[5] - rss[1]) / 1e6).toFixed(0)} MB over four rounds`);
});

test('toJSON and the accessors refuse what is not a user as they always did, and read users however built', () => {
  const { TavriloNapiInternal } = require('../..');
  const user = new TavriloUser({ userID: 'a' });
  const toJSON = TavriloUser.prototype.toJSON;
  const { get: getter, set: setter } = Object.getOwnPropertyDescriptor(TavriloUser.prototype, 'userID');
  const foreign = [Object.create(TavriloUser.prototype), new Proxy(user, {}), {}, new TavriloNapiInternal('secret-f')];
  for (const receiver of foreign) {
    assert.throws(() => toJSON.call(receiver), { name: 'TypeError', message: 'Illegal invocation' });
    for (const call of [() => getter.call(receiver), () => setter.call(receiver, 'b')]) {
      assert.throws(call,
        { code: 'InvalidArg', message: 'Failed to unwrap exclusive reference of `TavriloUser` type from napi value' });
    }
  }
  const built = [user, TavriloUser.withUserID('a'), new (class extends TavriloUser {})({ userID: 'a' }),
    Reflect.construct(TavriloUser, [{ userID: 'a' }], class {})];
  for (const u of built) {
    assert.deepEqual([toJSON.call(u), getter.call(u)], [{ userID: 'a' }, 'a']);
  }
  assert.equal(JSON.stringify(built.slice(0, 3)), '[{"userID":"a"},{"userID":"a"},{"userID":"a"}]');
  for (const u of built) {
    setter.call(u, 'b');
    u.custom = { k: 1 };
    assert.deepEqual([getter.call(u), u.custom, toJSON.call(u).userID], ['b', { k: 1 }, 'b']);
  }
});
