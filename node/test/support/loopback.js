'use strict';
// The evaluation tests' and the benchmark's setting: the loopback config server and event
// sink of node/loopback_servers.js, serving the specs of node/test/fixtures.
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { startConfigServer, startEventSink } = require('../../loopback_servers');

const defaultSpecs = path.resolve(__dirname, '../fixtures/eval_specs.json');

async function startLoopback({ specs = fs.readFileSync(defaultSpecs, 'utf8') } = {}) {
  const config = await startConfigServer(specs);
  let sink = await startEventSink();
  return {
    sdkKey: 'secret-eval-key',
    get options() {
      return {
        specsUrl: `${config.url}/v2/download_config_specs`,
        logEventUrl: `${sink.url}/v1/log_event`,
        outputLogLevel: 'none',
      };
    },
    // A new, empty event sink for the clients made from here on.
    async reset() {
      await sink.close();
      sink = await startEventSink();
    },
    // The decoded text of every event batch received, in arrival order.
    eventBodies() {
      return sink.batches.map((b) => (b.encoding === 'zstd'
        ? spawnSync('zstd', ['-dcq'], { input: b.body }).stdout.toString('utf8')
        : b.body.toString('utf8')));
    },
    // Every event received, in arrival order.
    events() {
      return sink.events().flatMap((events) => {
        if (events === null) throw new Error('an event batch could not be decoded');
        return events;
      });
    },
    close: () => Promise.all([config.close(), sink.close()]),
  };
}

// A client of `tavrilo` initialized against the loopback servers.
async function startClient(tavrilo, loopback, options = {}) {
  const client = new tavrilo.TavriloNapiInternal(loopback.sdkKey, { ...loopback.options, ...options });
  const init = await client.initialize();
  if (!init.isSuccess) throw new Error('initialize failed: ' + init.error);
  return client;
}

// One loopback setting and one initialized client shared by the tests of a file; the
// fields are set once the file's `before` hook ran.
function sharedClient(tavrilo, test, options) {
  const shared = {};
  test.before(async () => {
    shared.loopback = await startLoopback();
    shared.client = await startClient(tavrilo, shared.loopback, options);
  });
  test.after(async () => {
    await shared.client.shutdown();
    await shared.loopback.close();
  });
  return shared;
}

module.exports = { startLoopback, startClient, sharedClient };
