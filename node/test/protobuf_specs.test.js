'use strict';
// A client initializes from a config server that answers with protobuf specs streams, then
// takes a delta stream that changes one gate and deletes another.
// The streams in fixtures/ come from the JSON files beside them:
//   build/tavrilo_specs_proto_gen full node/test/fixtures/proto_specs.json node/test/fixtures/proto_specs.bin
//   build/tavrilo_specs_proto_gen delta node/test/fixtures/proto_specs.json \
//     node/test/fixtures/proto_specs_next.json node/test/fixtures/proto_specs_delta.bin
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const tavrilo = require('../..');
const { startProtoConfigServer } = require('./support/proto_config_server');
const { startEventSink } = require('../loopback_servers');

const { TavriloUser } = tavrilo;
const fixture = (name) => fs.readFileSync(path.resolve(__dirname, 'fixtures', name));

async function waitFor(condition, what, deadlineMs = 10000) {
  const end = Date.now() + deadlineMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test('a protobuf-answering server initializes the client, and a delta changes and deletes gates', async () => {
  const server = await startProtoConfigServer([fixture('proto_specs.bin'), fixture('proto_specs_delta.bin')]);
  const sink = await startEventSink();
  const client = new tavrilo.TavriloNapiInternal('secret-proto-key', {
    specsUrl: `${server.url}/v2/download_config_specs`,
    logEventUrl: `${sink.url}/v1/log_event`,
    outputLogLevel: 'none',
    specsSyncIntervalMs: 1000,
  });
  try {
    const init = await client.initialize();
    assert.equal(init.isSuccess, true, String(init.error));
    assert.match(server.requests[0].url, /supports_proto=true/);
    assert.match(server.requests[0].headers['accept-encoding'], /tavrilo-br/);

    const user = new TavriloUser({ userID: 'u1', email: 'u1@example.com' });
    assert.equal(client.checkGate(user, 'proto_public'), true);
    assert.equal(client.checkGate(user, 'proto_changes'), false);
    assert.equal(client.checkGate(user, 'proto_deleted'), true);
    assert.equal(client.checkGate(new TavriloUser({ userID: 'u2', email: 'u2@other.org' }), 'proto_deleted'), false);
    const config = client.__INTERNAL_getDynamicConfig(user, 'proto_config');
    assert.deepEqual(config.value, { color: 'green', size: 3 });
    assert.equal(config.details.reason, 'Network:Recognized');

    await waitFor(() => client.checkGate(user, 'proto_changes'), 'the delta to turn proto_changes on');
    assert.equal(client.checkGate(user, 'proto_deleted'), false);
    assert.equal(client.__INTERNAL_getFeatureGate(user, 'proto_deleted').details.reason, 'Network:Unrecognized');
    assert.equal(client.checkGate(user, 'proto_public'), true);  // carried over from the first stream
    assert.deepEqual(client.__INTERNAL_getDynamicConfig(user, 'proto_config').value, { color: 'green', size: 3 });
  } finally {
    await client.shutdown();
    await Promise.all([server.close(), sink.close()]);
  }
});
