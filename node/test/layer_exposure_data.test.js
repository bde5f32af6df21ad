'use strict';
// Once a client is known, a layer result's `__exposure` is made in JavaScript around the number of
// its native record; its parameter reads must log, count and fail as the native instance's do.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const tavrilo = require('../..');
const { startLoopback, startClient } = require('./support/loopback');

const { TavriloUser, LayerParamExposureData } = tavrilo;
const FAILURE = 'Failed to recover `LayerParamExposureData` type from napi value';

let loopback;
test.before(async () => { loopback = await startLoopback(); });
test.after(() => loopback.close());

const outcome = (call) => {
  try {
    return { value: call() };
  } catch (e) {
    return { error: e.message, type: e.constructor.name };
  }
};
const layerExposures = (events) => events.filter((e) => e.eventName === 'tavrilo::layer_exposure')
  .map((e) => [e.user.userID, e.user.email, e.metadata.parameterName, e.metadata.ruleID]).sort();

test('reads log the user as it was at the call, through any client, from a first call and later ones', async () => {
  await loopback.reset();
  const client = await startClient(tavrilo, loopback);
  const other = await startClient(tavrilo, loopback);  // never called before its read
  const users = ['first', 'second', 'quiet'].map((id) => new TavriloUser({ userID: id, email: id + '@a', country: 'US' }));
  const layers = users.map((u) => client.__INTERNAL_getLayer(u, 'checkout_layer',
    { disableExposureLogging: u.userID === 'quiet' }));
  for (const u of users) {
    u.userID = 'changed';
    u.email = 'changed@a';
  }
  for (const layer of layers) {
    assert.ok(layer.__exposure instanceof LayerParamExposureData);
    assert.equal(Object.getPrototypeOf(layer.__exposure), LayerParamExposureData.prototype);
    assert.deepEqual(Reflect.ownKeys(layer.__exposure), []);
  }
  // The same misuse fails alike whichever call made the exposure data.
  const [native, made] = [layers[0].__exposure, layers[1].__exposure];
  for (const misuse of [
    (e) => client.__INTERNAL_logLayerParamExposure(e, 5),
    (e) => client.__INTERNAL_logLayerParamExposure(e),
    (e) => client.__INTERNAL_logLayerParamExposure.call({}, e, 'steps'),
    (e) => client.__INTERNAL_logLayerParamExposure.call(users[0], e, 'steps'),
  ]) {
    const first = outcome(() => misuse(native));
    assert.ok(first.error, String(misuse));
    assert.deepEqual(outcome(() => misuse(made)), first, String(misuse));
  }
  for (const layer of layers) client.__INTERNAL_logLayerParamExposure(layer.__exposure, 'steps');
  other.__INTERNAL_logLayerParamExposure(made, 'title');
  await client.shutdown();
  await other.shutdown();
  const events = loopback.events();
  assert.deepEqual(layerExposures(events), [
    ['first', 'first@a', 'steps', 'short_rule'],
    ['second', 'second@a', 'steps', 'short_rule'],
    ['second', 'second@a', 'title', 'short_rule'],
  ]);
  const checks = events.filter((e) => e.eventName === 'tavrilo::non_exposed_checks');
  assert.deepEqual(checks.map((e) => JSON.parse(e.metadata.checks)), [{ checkout_layer: 2 }]);
});

test('a user\'s layer calls share one record only while the outcome, the user, the flag and the client\'s fields match',
  async () => {
    await loopback.reset();
    const a = await startClient(tavrilo, loopback);
    const b = await startClient(tavrilo, loopback, { globalCustomFields: { team: 'b' } });
    const warm = new TavriloUser({ userID: 'warm', country: 'US' });
    for (const c of [a, b]) c.__INTERNAL_getLayer(warm, 'checkout_layer');  // later calls take the shorter path
    const u = new TavriloUser({ userID: 'u', country: 'US' });
    const read = (c, parameter, options) => c.__INTERNAL_logLayerParamExposure(
      c.__INTERNAL_getLayer(u, 'checkout_layer', options).__exposure, parameter);
    read(a, 'steps');
    read(a, 'title', { disableExposureLogging: true });  // counted, not logged
    read(a, 'title');
    u.userID = 'v';
    read(a, 'steps');
    read(b, 'steps');
    u.userID = 'w';
    read(a, 'steps');
    a.overrideLayer('checkout_layer', { title: 'Fast' });
    read(a, 'title');
    await a.shutdown();
    await b.shutdown();
    const events = loopback.events();
    assert.deepEqual(events.filter((e) => e.eventName === 'tavrilo::layer_exposure')
      .map((e) => [e.user.userID, e.metadata.parameterName, e.metadata.ruleID, e.user.custom && e.user.custom.team])
      .sort(), [
      ['u', 'steps', 'short_rule', undefined],
      ['u', 'title', 'short_rule', undefined],
      ['v', 'steps', 'short_rule', undefined],
      ['v', 'steps', 'short_rule', 'b'],
      ['w', 'steps', 'short_rule', undefined],
      ['w', 'title', 'override', undefined],
    ]);
    const checks = events.filter((e) => e.eventName === 'tavrilo::non_exposed_checks');
    assert.deepEqual(checks.map((e) => JSON.parse(e.metadata.checks)), [{ checkout_layer: 2 }]);
  });

test('nothing but a layer call\'s own exposure data is taken for one, on a known client or a new one', async () => {
  await loopback.reset();
  const client = await startClient(tavrilo, loopback);
  const user = new TavriloUser({ userID: 'u', country: 'US' });
  client.__INTERNAL_getLayer(user, 'checkout_layer');
  const made = client.__INTERNAL_getLayer(user, 'checkout_layer').__exposure;
  const forged = [{}, Object.create(LayerParamExposureData.prototype), Object.create(made), new Proxy(made, {}),
    { ...made }, user, 7, 'x', null, undefined];
  const fresh = await startClient(tavrilo, loopback);
  for (const c of [client, fresh]) {
    for (const value of forged) {
      assert.deepEqual(outcome(() => c.__INTERNAL_logLayerParamExposure(value, 'steps')),
        { error: FAILURE, type: 'Error' }, String(value));
    }
  }
  await client.shutdown();
  await fresh.shutdown();
  assert.deepEqual(layerExposures(loopback.events()), []);
});

test('records of collected exposure data are freed, and a live one keeps its own through reuse', () => {
  const root = path.resolve(__dirname, '../..');
  const build = process.env.TAVRILO_NAPI_PATH ? path.resolve(process.env.TAVRILO_NAPI_PATH)
    : path.join(root, 'build', 'tavrilo_napi.node');
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', `
    const fast = require(${JSON.stringify(build)}).__fastCalls;
    const m = require(${JSON.stringify(root)});
    const { startLoopback, startClient } = require(${JSON.stringify(path.join(__dirname, 'support/loopback'))});
    (async () => {
      const loopback = await startLoopback();
      const client = await startClient(m, loopback);
      const layer = (id) => client.__INTERNAL_getLayer(new m.TavriloUser({ userID: id, country: 'US' }), 'checkout_layer');
      layer('warm-up');
      const kept = layer('kept');
      let last;
      for (let round = 0; round < 3; round++) {
        let layers = Array.from({ length: 2000 }, (_, i) => layer('r' + round + '-' + i));
        last = layers[1999];
        layers = null;
        const deadline = Date.now() + 10000;
        while (fast.liveLayerExposures() > 2 && Date.now() < deadline) {
          globalThis.gc();
          await new Promise((resolve) => setTimeout(resolve, 5));
        }
        if (fast.liveLayerExposures() > 2) throw new Error('live records: ' + fast.liveLayerExposures());
      }
      client.__INTERNAL_logLayerParamExposure(kept.__exposure, 'steps');
      client.__INTERNAL_logLayerParamExposure(last.__exposure, 'steps');
      await client.shutdown();
      await loopback.close();
      const users = loopback.events().filter((e) => e.eventName === 'tavrilo::layer_exposure').map((e) => e.user.userID);
      console.log(JSON.stringify(users));
    })().catch((e) => { console.error(e); process.exit(1); });`], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout.trim(), '["kept","r2-1999"]');
});

test('a layer call made from a getter of another call\'s options leaves the outer call its own record', () => {
  const root = path.resolve(__dirname, '../..');
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', `
    const m = require(${JSON.stringify(root)});
    const { startLoopback, startClient } = require(${JSON.stringify(path.join(__dirname, 'support/loopback'))});
    (async () => {
      const loopback = await startLoopback();
      const client = await startClient(m, loopback);
      const u = new m.TavriloUser({ userID: 'before', country: 'US' });
      client.__INTERNAL_getLayer(u, 'checkout_layer');
      let inner = null;
      const options = { get userPersistedValues() {
        u.userID = 'after';
        inner = client.__INTERNAL_getLayer(u, 'checkout_layer');
        return undefined;
      } };
      const outer = client.__INTERNAL_getLayer(u, 'checkout_layer', options);
      inner = null;
      for (let i = 0; i < 20; i++) {
        globalThis.gc();
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
      client.__INTERNAL_logLayerParamExposure(outer.__exposure, 'steps');
      await client.shutdown();
      await loopback.close();
      const users = loopback.events().filter((e) => e.eventName === 'tavrilo::layer_exposure').map((e) => e.user.userID);
      console.log(JSON.stringify(users));
    })().catch((e) => { console.error(e.message); process.exit(1); });`], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout.trim(), '["after"]');
});
