'use strict';
// Users enriched by a forward proxy that answers their ID-list memberships.
const test = require('node:test');
const assert = require('node:assert/strict');
const tavrilo = require('../..');
const { startLoopback, startClient } = require('./support/loopback');
const { startEnrichmentServer, hashId } = require('./support/enrichment_server');

const { TavriloUser } = tavrilo;
const { ForwardProxyUserEnrichmentProvider: Provider, TavriloFPUserBuilder: Builder } = tavrilo.experimental;

const segmentGate = (list) => ({
  type: 'feature_gate', entity: 'feature_gate', salt: 's', defaultValue: false, enabled: true, idType: 'userID',
  rules: [{ name: list, id: list, salt: 'r', passPercentage: 100, returnValue: true, conditions: [`c_${list}`],
    idType: 'userID' }],
});
const specs = JSON.stringify({
  has_updates: true,
  time: 1767225600000,
  condition_map: {
    c_vips: { type: 'unit_id', operator: 'in_segment_list', targetValue: 'vips', idType: 'userID' },
    c_others: { type: 'unit_id', operator: 'in_segment_list', targetValue: 'others', idType: 'userID' },
  },
  feature_gates: { vip_gate: segmentGate('vips'), other_gate: segmentGate('others') },
  dynamic_configs: {},
  layer_configs: {},
  experiment_to_layer: {},
});

const shared = {};
test.before(async () => {
  shared.proxy = await startEnrichmentServer();
  shared.loopback = await startLoopback({ specs });
  shared.client = await startClient(tavrilo, shared.loopback, { disableCountryLookup: true });
});
test.after(async () => {
  await shared.client.shutdown();
  await Promise.all([shared.loopback.close(), shared.proxy.close()]);
});

const provider = (options = {}) => Provider.create('secret-fp', { url: shared.proxy.url, retries: 0, ...options });

test('an enriched user passes the segment gate of its lists; a plain user is decided from memory', async () => {
  shared.proxy.reply = (lookups) => ({
    status: 200,
    body: JSON.stringify({ id_lists: { [lookups[0]]: ['vips', 'vips', 'extra'] }, ignored: true }),
  });
  const args = { userID: 'u1', email: 'u1@x.io' };
  const builder = new Builder(provider(), args);
  const [a, b] = await Promise.all([builder.build(), builder.build()]);
  assert.ok(a instanceof TavriloUser);
  assert.equal(shared.client.checkGate(a, 'vip_gate'), true);
  assert.equal(shared.client.checkGate(a, 'other_gate'), false);
  assert.equal(shared.client.checkGate(new TavriloUser(args), 'vip_gate'), false);
  assert.deepEqual(a.toJSON(), new TavriloUser(args).toJSON());

  // Each build is a user of its own.
  a.email = 'changed@x.io';
  assert.equal(b.email, 'u1@x.io');
  assert.equal(shared.client.checkGate(b, 'vip_gate'), true);
});

test('a lookup the proxy does not name fails its segment conditions', async () => {
  shared.proxy.reply = () => ({ status: 200, body: JSON.stringify({ id_lists: { [hashId('someone')]: ['vips'] } }) });
  const user = await new Builder(provider(), { userID: 'u2' }).build();
  assert.equal(shared.client.checkGate(user, 'vip_gate'), false);
});

test('the POST carries the gzip JSON of the sorted unique hashed IDs and the SDK headers', async () => {
  shared.proxy.reply = () => ({ status: 200, body: '{"id_lists":{}}' });
  const cases = [
    [{ userID: 'u1', customIDs: { companyID: 'c1', teamID: 'u1' } }, ['u1', 'c1']],
    [{ customIDs: { n: 42 } }, ['42']],
    [undefined, ['']],
    [{ customIDs: {} }, []],
  ];
  const p = Provider.create('secret-fp', { url: ` ${shared.proxy.url}/// `, retries: 0 });
  for (const [args, ids] of cases) {
    shared.proxy.requests.length = 0;
    await new Builder(p, args).build();
    assert.equal(shared.proxy.requests.length, 1);
    const [r] = shared.proxy.requests;
    assert.equal(r.method, 'POST');
    assert.equal(r.url, '/v1/user_enrichment');
    assert.equal(r.headers['content-encoding'], 'gzip');
    assert.equal(r.headers['content-type'], 'application/json');
    assert.equal(r.headers['tavrilo-api-key'], 'secret-fp');
    assert.deepEqual(r.raw.subarray(0, 10), Buffer.from([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff]));
    assert.deepEqual(r.body, { id_list_lookups: ids.map(hashId).sort() }, JSON.stringify(args));
  }
});

test('failures reject build with their text and leave the event loop running', async () => {
  const cases = [
    [() => ({ status: 500, body: 'oops' }), {}, 'enrichment request returned HTTP 500'],
    [() => ({ status: 200, body: '<html>' }), {}, 'enrichment response decode failed: '],
    [() => ({ status: 200, body: '{"id_lists":{"a":"vips"}}' }), {}, 'enrichment response decode failed: '],
    [() => ({ status: 200, body: '{}' }), {}, 'enrichment response decode failed: '],
    [() => 'hang', { timeoutMs: 100 }, 'enrichment request timed out after 100ms'],
    [() => 'hang', { timeoutMs: 1500 }, 'enrichment request timed out after 1.5s'],
  ];
  for (const [reply, options, prefix] of cases) {
    shared.proxy.reply = reply;
    let ticks = 0;
    const timer = setInterval(() => { ticks += 1; }, 1);
    try {
      await assert.rejects(new Builder(provider(options), { userID: 'u1' }).build(), (e) => {
        assert.equal(e.code, 'GenericFailure');
        assert.ok(e.message.startsWith(prefix), e.message);
        if (prefix.includes('decode')) assert.match(e.message, /ResponseData/);
        return true;
      });
    } finally {
      clearInterval(timer);
    }
    // A hanging request is pending for its whole time-out: the loop must keep turning meanwhile.
    if (reply() === 'hang') assert.ok(ticks > 0, 'timers ran while the request was pending');
  }
  shared.proxy.reply = () => ({ status: 200, body: '{"id_lists":{}}' });
  assert.ok(await new Builder(provider(), { userID: 'u1' }).build() instanceof TavriloUser);
});

test('a proxy that cannot be reached is a transport failure', async () => {
  const closed = await startEnrichmentServer();
  await closed.close();
  await assert.rejects(new Builder(Provider.create('secret-fp', { url: closed.url, retries: 0 }), {}).build(),
    { code: 'GenericFailure', message: /^enrichment transport failed: RetriesExhausted: / });
});

test('create and the constructors refuse what they cannot use', () => {
  const throwsCases = [
    [() => new Provider(), /^Class contains no `constructor`, can not new it!$/],
    [() => Provider.create(5, { url: 'http://p' }), /./],
    [() => Provider.create('k', {}), /^Missing field `url`$/],
    [() => Provider.create('k', { url: 5 }), / on ForwardProxyEnrichmentOptionsNapi\.url$/],
    [() => Provider.create('k', { url: 'http://p', timeoutMs: '1' }),
      / on ForwardProxyEnrichmentOptionsNapi\.timeoutMs$/],
    [() => Provider.create('k', { url: 'http://p', retries: 'x' }), / on ForwardProxyEnrichmentOptionsNapi\.retries$/],
    [() => Provider.create('k', { url: 'http://p', proxyConfig: { proxyPort: 'x' } }),
      / on ProxyConfig\.proxyPort on ForwardProxyEnrichmentOptionsNapi\.proxyConfig$/],
    [() => Provider.create('k', { url: '///' }), /ForwardProxyEnrichmentOptions\.url is required/],
    [() => Provider.create('k', { url: '   ' }), /ForwardProxyEnrichmentOptions\.url is required/],
    [() => Provider.create('k', { url: 'http://p', proxyConfig: { caCertPath: '/nonexistent/ca.pem' } }),
      /^.*Failed to read forward-proxy enrichment CA certificate: No such file or directory/],
    [() => new Builder(new TavriloUser({ userID: 'a' })),
      /^Failed to recover `ForwardProxyUserEnrichmentProviderNapi` type from napi value$/],
    [() => new Builder({}), /^Failed to recover `ForwardProxyUserEnrichmentProviderNapi` type from napi value$/],
    [() => new Builder(undefined), /^Failed to recover `ForwardProxyUserEnrichmentProviderNapi` type from napi value$/],
    [() => new Builder(provider(), { userID: 5 }), /on TavriloUserArgs\.userID$/],
  ];
  for (const [fn, message] of throwsCases) assert.throws(fn, { message }, fn.toString());
  assert.throws(() => Builder.prototype.build.call({}), TypeError);
  assert.ok(Provider.create('k', { url: 'http://p', proxyConfig: { caCertPath: '' } }) instanceof Provider);
  assert.deepEqual(Object.keys(Object.getOwnPropertyDescriptors(Builder.prototype)), ['build', 'constructor']);
  assert.equal(typeof Object.getOwnPropertyDescriptor(Provider, 'create').value, 'function');
  assert.deepEqual(Object.keys(tavrilo.experimental), ['TavriloFPUserBuilder', 'ForwardProxyUserEnrichmentProvider']);
});
