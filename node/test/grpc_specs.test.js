'use strict';
// A client takes its specs from a forward proxy's gRPC stream (the stand-in proxy process,
// built beside the addon as tavrilo_grpc_proxy_stub) and applies what the proxy pushes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const tavrilo = require('../..');
const { startEventSink } = require('../loopback_servers');
const { scaled } = require('./support/time_scale');

const { TavriloUser } = tavrilo;
const addon = process.env.TAVRILO_NAPI_PATH
  ? path.resolve(process.env.TAVRILO_NAPI_PATH)
  : path.resolve(__dirname, '..', '..', 'build', 'tavrilo_napi.node');
const stubPath = path.join(path.dirname(addon), 'tavrilo_grpc_proxy_stub');

function specs(time, passPercentage) {
  return JSON.stringify({
    has_updates: true,
    time,
    company_id: 'c_1',
    response_format: 'dcs-v2',
    checksum: `c${time}`,
    feature_gates: {
      grpc_gate: {
        type: 'feature_gate', entity: 'feature_gate', salt: 's', defaultValue: false, enabled: true, idType: 'userID',
        rules: [{ name: 'all', id: 'all', passPercentage, returnValue: true, conditions: ['cond_public'],
                  idType: 'userID' }],
      },
    },
    dynamic_configs: {},
    layer_configs: {},
    condition_map: { cond_public: { type: 'public', idType: 'userID' } },
    experiment_to_layer: {},
  });
}

async function startProxy() {
  assert.ok(fs.existsSync(stubPath), `${stubPath} is missing: build the tavrilo_grpc_proxy_stub target`);
  const child = spawn(stubPath, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let wake = null;
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    if (wake) wake();
  });
  const exited = once(child, 'exit');
  const nextLine = async () => {
    const end = Date.now() + 10000;
    while (lines.length === 0) {
      if (Date.now() > end || child.exitCode !== null) throw new Error('the stand-in proxy did not answer');
      await new Promise((resolve) => {
        wake = resolve;
        setTimeout(resolve, 50);
      });
    }
    return lines.shift();
  };
  const port = Number(/^port (\d+)$/.exec(await nextLine())[1]);
  return {
    address: `127.0.0.1:${port}`,
    async send(command) {
      child.stdin.write(command + '\n');
      assert.equal(await nextLine(), 'ok');
    },
    async close() {
      child.stdin.end();
      await exited;
    },
  };
}

test('a client initializes from the proxy stream and sees a pushed update within 100 ms', async () => {
  const proxy = await startProxy();
  const sink = await startEventSink();
  await proxy.send(`publish 1000 ${specs(1000, 0)}`);
  const client = new tavrilo.TavriloNapiInternal('secret-grpc-key', {
    specAdaptersConfig: [{ adapterType: 'network_grpc_websocket', specsUrl: proxy.address, initTimeoutMs: 3000 }],
    logEventUrl: `${sink.url}/v1/log_event`,
    outputLogLevel: 'none',
  });
  const user = new TavriloUser({ userID: 'u1' });
  try {
    const init = await client.initialize();
    assert.equal(init.isSuccess, true, String(init.error));
    assert.equal(client.checkGate(user, 'grpc_gate'), false);
    assert.match(client.__INTERNAL_getFeatureGate(user, 'grpc_gate').details.reason, /GRPC/);

    await proxy.send(`publish 2000 ${specs(2000, 100)}`);  // answered once the proxy has sent it
    const pushed = Date.now();
    const limit = scaled(100);  // the sanitized addon is many times slower
    while (!client.checkGate(user, 'grpc_gate')) {
      assert.ok(Date.now() - pushed <= limit, `the pushed update did not arrive within ${limit} ms`);
      await new Promise((resolve) => setTimeout(resolve, 1));
    }
  } finally {
    const down = await client.shutdown();
    assert.equal(down.isSuccess, true, String(down.error));
    await Promise.all([proxy.close(), sink.close()]);
  }
});
