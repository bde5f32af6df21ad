'use strict';
// Two server processes share their ID lists through a real Redis: A syncs the lists over HTTP
// and publishes a snapshot, B starts from the snapshot with the list server down, and a list
// change that A publishes reaches B by its polls of the snapshot.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startConfigServer, startEventSink } = require('../loopback_servers');
const { startIdListServer, vipGateSpecs } = require('./support/id_list_server');
const { startRedis, redisMissing, storeProcess, eventually } = require('./support/redis');

const SDK_KEY = 'secret-shared-id-lists';
const MANIFEST_KEY = 'tavrilo|/v1/get_id_lists|plain_text|' +
  crypto.createHash('sha256').update(SDK_KEY).digest('base64');
const USERS = ['ann', 'bob', 'cy', 'dee'];
const GATES = ['vip_gate'];

const specs = vipGateSpecs;

// The users who pass vip_gate, from one row of results per user.
const passing = (rows) => USERS.filter((_, i) => rows[i][0].value);

test('two server processes share ID lists through Redis', { timeout: 60000, skip: redisMissing() ?? false },
  async (t) => {
    const redis = await startRedis();
    const sink = await startEventSink();
    const config = await startConfigServer(specs);
    const lists = await startIdListServer();
    const { createClient } = require('redis');
    const peek = createClient({ url: redis.url });
    peek.on('error', () => {});
    await peek.connect();
    const a = storeProcess(SDK_KEY);
    const b = storeProcess(SDK_KEY);
    t.after(async () => {
      a.kill();
      b.kill();
      if (peek.isOpen) await peek.close();
      await Promise.all([config.close(), sink.close(), lists.close()]);
      await redis.stop();
      redis.remove();
    });
    const options = {
      specsUrl: `${config.url}/v2/download_config_specs`, logEventUrl: `${sink.url}/v1/log_event`,
      idListsUrl: `${lists.url}/v1/get_id_lists`, enableIdLists: true, idListsSyncIntervalMs: 100,
      outputLogLevel: 'none', disableCountryLookup: true,
    };
    lists.add('vips', ['ann', 'bob']);

    // A finds no snapshot, syncs over HTTP and publishes; it does not poll the snapshot.
    assert.deepEqual(await a.init(redis.url, options, { snapshots: true, writes: true, poll: false }),
      { isSuccess: true });
    const manifest = JSON.parse(await eventually('the published manifest', () => peek.get(MANIFEST_KEY)));
    assert.deepEqual(Object.keys(manifest), ['vips']);
    assert.equal(manifest.vips.size, 20);
    const fromNetwork = await a.eval(USERS, GATES);
    assert.deepEqual(passing(fromNetwork), ['ann', 'bob']);

    // B, with the list server down, starts from the snapshot and answers the same checks.
    lists.setMode('down');
    assert.deepEqual(await b.init(redis.url, options, { snapshots: true, writes: true, poll: true }),
      { isSuccess: true });
    const values = (rows) => rows.map((r) => r.map(({ gate, value }) => ({ gate, value })));
    assert.deepEqual(values(await b.eval(USERS, GATES)), values(fromNetwork));

    // The list server is back with cy added and bob removed: A publishes, B reads it.
    lists.setMode('up');
    lists.add('vips', ['cy']);
    lists.remove('vips', ['bob']);
    await eventually('the change in B', async () =>
      JSON.stringify(passing(await b.eval(USERS, GATES))) === JSON.stringify(['ann', 'cy']));
    assert.deepEqual(passing(await a.eval(USERS, GATES)), ['ann', 'cy']);

    assert.equal((await b.shutdown()).isSuccess, true);
    assert.equal((await a.shutdown()).isSuccess, true);
  });
