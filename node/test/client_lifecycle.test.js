'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { Worker } = require('node:worker_threads');
const { TavriloNapiInternal, TavriloUser, tavriloCaptureLogLine } = require('../..');
const { startConfigServer, startEventSink } = require('../loopback_servers');

const root = path.resolve(__dirname, '../..');
const specs = fs.readFileSync(path.join(root, 'tools/demo_specs.json'), 'utf8');
const offline = { disableNetwork: true, outputLogLevel: 'none' };

test('promises settle to status results and the exposure flush report', async () => {
  const config = await startConfigServer(specs);
  const sink = await startEventSink();
  try {
    const client = new TavriloNapiInternal('secret-lifecycle', {
      specsUrl: `${config.url}/v2/download_config_specs`, logEventUrl: `${sink.url}/v1/log_event`,
      outputLogLevel: 'none',
    });
    const init = await client.initialize();
    assert.deepEqual(init, { isSuccess: true });
    assert.equal('error' in init, false);
    assert.deepEqual(config.requests.map((r) => r.url.split('?')[0]),
      ['/v2/download_config_specs/secret-lifecycle.json']);
    assert.deepEqual(await client.flushDiagnostics(), { isSuccess: true });
    assert.deepEqual(await client.flushEvents(), { isSuccess: true });
    // Without an exposure adapter nothing is ever held.
    assert.deepEqual(await client.flushExposures(),
      { watermark: 0, accepted: 0, pending: 0, terminalUnaccepted: 0, deadlineExpired: false });
    assert.deepEqual(await client.shutdown(), { isSuccess: true });
  } finally {
    await Promise.all([config.close(), sink.close()]);
  }
});

test('a failing operation resolves with its error instead of rejecting', async () => {
  const client = new TavriloNapiInternal('secret-offline', offline);
  assert.deepEqual(await client.initialize(), { isSuccess: true });
  assert.deepEqual(await client.shutdown(null), { isSuccess: true });
  const again = await client.initialize();
  assert.equal(again.isSuccess, false);
  assert.match(again.error, /shut down/);
  // A second shutdown runs the core's shutdown again and still resolves.
  assert.equal(typeof (await client.shutdown(0)).isSuccess, 'boolean');
});

test('bad time-outs throw synchronously and start nothing', async () => {
  const client = new TavriloNapiInternal('secret-offline', offline);
  const number = (kind) => ({ code: 'NumberExpected', message: `Expect value to be Number, but received ${kind}` });
  const cases = [
    ['shutdown', 'x', number('String')],
    ['shutdown', {}, number('Object')],
    ['flushExposures', true, number('Boolean')],
    ['flushDiagnostics', '5', number('String')],
  ];
  for (const [method, arg, error] of cases) assert.throws(() => client[method](arg), error, `${method}(${arg})`);
  // Nothing was shut down.
  assert.deepEqual(await client.initialize(), { isSuccess: true });
  assert.deepEqual(await client.shutdown(), { isSuccess: true });
});

// Runs a node child process to its end; a child still running after 20 s is killed.
async function runNode(args) {
  const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
  const [code, signal] = await new Promise((resolve) => child.on('exit', (c, s) => resolve([c, s])));
  clearTimeout(timer);
  return { code, signal, out, err };
}

test('the demo runs against its loopback servers and exits by itself', async () => {
  const { code, signal, out, err } = await runNode([path.join(root, 'tools/demo.js')]);
  assert.equal(signal, null, `the demo did not exit by itself; output: ${out}${err}`);
  assert.equal(code, 0, err);
  const lines = out.split('\n');
  assert.equal(lines[0], 'initialize: {"isSuccess":true} (config server answered 1 request(s))');
  assert.ok(lines.includes('shutdown: {"isSuccess":true}'), out);
  assert.ok(lines.some((l) => /^event sink received \d+ batch\(es\):$/.test(l)), out);
});

test('a process exits by itself after shutdown, even with a client collected mid-initialize', async () => {
  const script = `
    const fs = require('node:fs');
    const m = require(${JSON.stringify(root)});
    const { startConfigServer, startEventSink } = require(${JSON.stringify(path.join(root, 'node/loopback_servers'))});
    (async () => {
      const config = await startConfigServer(fs.readFileSync(${JSON.stringify(path.join(root, 'tools/demo_specs.json'))}, 'utf8'));
      const sink = await startEventSink();
      const options = { specsUrl: config.url + '/v2/download_config_specs', logEventUrl: sink.url + '/v1/log_event',
        outputLogLevel: 'info', exposureAdapter: { send: async () => true },
        outputLoggerProvider: { initialize() {}, info() {}, warn() {}, error() {}, shutdown() {} } };
      let dropped = new m.TavriloNapiInternal('secret-child', options);
      const pending = dropped.initialize();
      dropped = null;
      global.gc();
      console.log('dropped', JSON.stringify(await pending));
      const client = new m.TavriloNapiInternal('secret-child', options);
      console.log('initialize', JSON.stringify(await client.initialize()));
      console.log('shutdown', JSON.stringify(await client.shutdown()));
      await Promise.all([config.close(), sink.close()]);
    })();`;
  const { code, signal, out, err } = await runNode(['--expose-gc', '-e', script]);
  assert.equal(signal, null, `the process did not exit by itself; output: ${out}${err}`);
  assert.equal(code, 0, err);
  assert.deepEqual(out.trim().split('\n'), ['dropped {"isSuccess":true}', 'initialize {"isSuccess":true}',
    'shutdown {"isSuccess":true}']);
});

test('a client lives, initializes and shuts down inside worker threads', async () => {
  const code = `
    const { parentPort } = require('node:worker_threads');
    const m = require(${JSON.stringify(root)});
    (async () => {
      const c = new m.TavriloNapiInternal('secret-worker', ${JSON.stringify(offline)});
      const init = await c.initialize();
      const report = await c.flushExposures(10);
      parentPort.postMessage({ init, down: await c.shutdown(), pending: report.pending });
    })();`;
  const run = () => new Promise((resolve, reject) => {
    const w = new Worker(code, { eval: true });
    let message;
    w.once('message', (m) => { message = m; });
    w.once('error', reject);
    w.once('exit', () => resolve(message));
  });
  const results = await Promise.all([run(), run()]);
  for (const r of results) assert.deepEqual(r, { init: { isSuccess: true }, down: { isSuccess: true }, pending: 0 });
});

test('a worker terminated while its promise work runs leaves the process sound', async () => {
  const http = require('node:http');
  const held = [];
  const server = http.createServer((req, res) => { held.push(res); });  // never answers
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const specsUrl = `http://127.0.0.1:${server.address().port}/v2/download_config_specs`;
  const code = `
    const { parentPort } = require('node:worker_threads');
    const m = require(${JSON.stringify(root)});
    const c = new m.TavriloNapiInternal('secret-worker', { specsUrl: ${JSON.stringify(specsUrl)},
      initTimeoutMs: 200, outputLogLevel: 'none' });
    c.initialize();
    parentPort.postMessage('started');`;
  const w = new Worker(code, { eval: true });
  await new Promise((resolve, reject) => { w.once('message', resolve); w.once('error', reject); });
  await w.terminate();
  // The work ends after the worker has gone and must not touch its environment.
  await new Promise((r) => setTimeout(r, 600));
  for (const res of held) res.destroy();
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
  const client = new TavriloNapiInternal('secret-offline', offline);
  assert.deepEqual(await client.initialize(), { isSuccess: true });
  assert.deepEqual(await client.shutdown(), { isSuccess: true });
});

test('flushEvents succeeds whatever the upload does; flushDiagnostics reports a deadline that passed', async () => {
  const http = require('node:http');
  const config = await startConfigServer(specs);
  const slow = http.createServer((req, res) => {
    req.resume();
    setTimeout(() => res.end('{"success":true}'), 300);
  });
  await new Promise((resolve) => slow.listen(0, '127.0.0.1', resolve));
  const closed = http.createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
  const deadPort = closed.address().port;
  await new Promise((resolve) => closed.close(resolve));
  const user = TavriloUser.withUserID('ada');
  const clientFor = (logEventUrl) => new TavriloNapiInternal('secret-flush', {
    specsUrl: `${config.url}/v2/download_config_specs`, logEventUrl, outputLogLevel: 'none',
  });
  try {
    const busy = clientFor(`http://127.0.0.1:${slow.address().port}/v1/log_event`);
    await busy.initialize();
    for (let i = 0; i < 5; i++) busy.logEvent(user, `event_${i}`);
    const late = await busy.flushDiagnostics(1);
    assert.equal(late.isSuccess, false);
    assert.match(late.error, /HTTP queue flush deadline expired/);
    assert.deepEqual(await busy.shutdown(), { isSuccess: true });

    const dead = clientFor(`http://127.0.0.1:${deadPort}/v1/log_event`);
    await dead.initialize();
    dead.logEvent(user, 'lost');
    assert.deepEqual(await dead.flushEvents(), { isSuccess: true });
    const down = await dead.shutdown(500);
    assert.equal(down.isSuccess, false);
    assert.equal(typeof down.error, 'string');
  } finally {
    slow.closeAllConnections();
    await Promise.all([config.close(), new Promise((resolve) => slow.close(resolve))]);
  }
});

test('captured console lines of allowed levels reach the event sink as log-line events', async () => {
  const config = await startConfigServer(specs);
  const sink = await startEventSink();
  const key = 'secret-capture';
  const logLines = () => sink.events().flat().filter((e) => e && e.eventName === 'tavrilo::log_line');
  try {
    const client = new TavriloNapiInternal(key, {
      specsUrl: `${config.url}/v2/download_config_specs`, logEventUrl: `${sink.url}/v1/log_event`,
      outputLogLevel: 'none', consoleCaptureOptions: { enabled: true, logLevels: ['warn', 'error'] },
    });
    await client.initialize();
    tavriloCaptureLogLine('WARN', ['disk', 'full'], key, 'at main');
    tavriloCaptureLogLine('info', ['not an allowed level'], key);
    tavriloCaptureLogLine('error', ['from [Tavrilo] itself'], key);
    // The line travels through the client's observers before it is queued.
    for (let i = 0; i < 100 && logLines().length === 0; i++) {
      await client.flushEvents();
      await new Promise((r) => setTimeout(r, 20));
    }
    await client.shutdown();
    const lines = logLines();
    assert.equal(lines.length, 1, JSON.stringify(lines));
    assert.equal(lines[0].value, 'disk full');
    assert.equal(lines[0].metadata.trace, 'at main');
  } finally {
    await Promise.all([config.close(), sink.close()]);
  }
});
