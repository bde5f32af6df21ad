'use strict';
// Segment gates over ID lists synced from a loopback list service.
const test = require('node:test');
const assert = require('node:assert/strict');
const tavrilo = require('../..');
const { startConfigServer, startEventSink } = require('../loopback_servers');
const { startIdListServer, vipGateSpecs } = require('./support/id_list_server');

const { TavriloUser } = tavrilo;

const specs = vipGateSpecs;

const servers = {};
test.before(async () => {
  servers.config = await startConfigServer(specs);
  servers.sink = await startEventSink();
});
test.after(() => Promise.all([servers.config.close(), servers.sink.close()]));

async function withClient(lists, options, body) {
  const client = new tavrilo.TavriloNapiInternal('secret-id-lists', {
    specsUrl: `${servers.config.url}/v2/download_config_specs`,
    logEventUrl: `${servers.sink.url}/v1/log_event`,
    idListsUrl: `${lists.url}/v1/get_id_lists`,
    enableIdLists: true,
    idListsSyncIntervalMs: 1000,
    disableCountryLookup: true,
    outputLogLevel: 'none',
    ...options,
  });
  try {
    const init = await client.initialize();
    await body(client, init);
  } finally {
    const r = await client.shutdown(3000);
    assert.equal(r.isSuccess, true);
  }
}

const passes = (client, id) => client.checkGate(new TavriloUser({ userID: id }), 'vip_gate');

async function eventually(what, check, ms = 10000) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting until ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

const listRequests = (lists) => lists.requests.filter((r) => r.url.startsWith('/list/'));
const manifestRequests = (lists) => lists.requests.filter((r) => r.url === '/v1/get_id_lists');

test('members pass a segment gate; a later "-id" and a list leaving the manifest end it', async () => {
  const lists = await startIdListServer();
  try {
    lists.add('vips', ['ann', 'bob']);
    await withClient(lists, {}, async (client, init) => {
      assert.equal(init.isSuccess, true, init.error);
      assert.equal(passes(client, 'ann'), true);
      assert.equal(passes(client, 'bob'), true);
      assert.equal(passes(client, 'cy'), false);

      lists.remove('vips', ['bob']);
      await eventually('"-bob" is synced', () => !passes(client, 'bob'));
      assert.equal(passes(client, 'ann'), true);
      // Only the bytes the file grew by were asked for.
      assert.match(listRequests(lists).at(-1).range, /^bytes=[1-9]\d*-$/);

      lists.drop('vips');
      await eventually('the dropped list stops matching', () => !passes(client, 'ann'));
    });
  } finally {
    await lists.close();
  }
});

test('a replaced file is read from 0, and unchanged manifests download nothing', async () => {
  const lists = await startIdListServer();
  try {
    lists.add('vips', ['ann']);
    await withClient(lists, {}, async (client) => {
      assert.equal(passes(client, 'ann'), true);
      lists.replace('vips', ['dan']);
      await eventually('the new file is synced', () => passes(client, 'dan'));
      assert.equal(passes(client, 'ann'), false);
      assert.equal(listRequests(lists).at(-1).range, 'bytes=0-');

      const files = listRequests(lists).length;
      const manifests = manifestRequests(lists).length;
      await eventually('two more syncs ran', () => manifestRequests(lists).length >= manifests + 2);
      assert.equal(listRequests(lists).length, files);
    });
  } finally {
    await lists.close();
  }
});

test('initialize succeeds while the list service is down, and the lists arrive once it is back', async () => {
  const lists = await startIdListServer();
  try {
    lists.add('vips', ['ann']);
    lists.setMode('down');
    await withClient(lists, {}, async (client, init) => {
      assert.equal(init.isSuccess, true);
      assert.equal(init.error, undefined);
      assert.equal(passes(client, 'ann'), false); // no lists are ready yet
      lists.setMode('up');
      await eventually('the lists are synced', () => passes(client, 'ann'));
    });
  } finally {
    await lists.close();
  }
});

test('a list service that hangs is cut by the request time-out; shutdown still returns', async () => {
  const lists = await startIdListServer();
  try {
    lists.add('vips', ['ann']);
    lists.setMode('hang');
    const started = Date.now();
    await withClient(lists, { idListsRequestTimeoutMs: 300 }, async (client, init) => {
      assert.equal(init.isSuccess, true);
      assert.ok(Date.now() - started < 5000, 'initialize waited past the request time-out');
      assert.equal(passes(client, 'ann'), false);
    });
    // A background sync stuck on a request that would wait 60 s does not hold shutdown.
    lists.setMode('up');
    await withClient(lists, { idListsRequestTimeoutMs: 60000 }, async (client) => {
      assert.equal(passes(client, 'ann'), true);
      lists.setMode('hang');
      const seen = lists.requests.length;
      await eventually('a background sync is waiting', () => lists.requests.length > seen);
      const before = Date.now();
      assert.equal((await client.shutdown(3000)).isSuccess, true);
      assert.ok(Date.now() - before < 5000, 'shutdown waited for the hanging sync');
    });
  } finally {
    await lists.close();
  }
});
