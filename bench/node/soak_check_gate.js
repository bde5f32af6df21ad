'use strict';
// Soak: checkGate over many distinct users with exposures on and a sink that accepts every
// batch (and keeps none). Resident memory is sampled every second; the summary gives the
// curve's start, its value after the first million calls, peak and end, and the value after
// a flush. Goal: flat (within 10%) after the first million calls.
// Run after building: node --expose-gc bench/node/soak_check_gate.js [calls] [users]
const http = require('node:http');
const path = require('node:path');
const tavrilo = require(path.resolve(__dirname, '../..'));
const { startConfigServer } = require(path.resolve(__dirname, '../../node/loopback_servers'));
const fs = require('node:fs');
const { fork } = require('node:child_process');

const CALLS = Number(process.argv[2] || 10_000_000);
const USERS = Number(process.argv[3] || 1_000_000);
const GATE = 'pro_half';
const mib = (bytes) => Math.round(bytes / (1 << 20));

// The sink runs in a child process: on this thread it could only answer between two rounds
// of calls, and the queue overflowed for want of answers rather than of delivery.
function acceptingSink() {
  const child = fork(__filename, ['--sink'], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  const waiting = [];
  let url;
  child.on('message', (m) => {
    if (m.url) url = m.url;
    if (m.counts) waiting.shift()(m.counts);
  });
  return new Promise((resolve) => {
    child.once('message', () => resolve({
      url,
      counts: () => new Promise((r) => { waiting.push(r); child.send('counts'); }),
      close: () => child.kill(),
    }));
  });
}

function runSink() {
  let batches = 0;
  let events = 0;
  const server = http.createServer((req, res) => {
    events += Number(req.headers['tavrilo-event-count'] ?? 0);
    batches++;
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"success":true}');
    });
  });
  server.listen(0, '127.0.0.1', () => process.send({ url: `http://127.0.0.1:${server.address().port}` }));
  process.on('message', () => process.send({ counts: { batches, events } }));
}

async function main() {
  const specs = fs.readFileSync(path.resolve(__dirname, '../../node/test/fixtures/eval_specs.json'), 'utf8');
  const config = await startConfigServer(specs);
  const sink = await acceptingSink();
  const client = new tavrilo.TavriloNapiInternal('secret-soak-key', {
    specsUrl: `${config.url}/v2/download_config_specs`,
    logEventUrl: `${sink.url}/v1/log_event`,
    outputLogLevel: 'none',
  });
  const init = await client.initialize();
  if (!init.isSuccess) throw new Error('initialize failed: ' + init.error);

  const samples = [];
  let calls = 0;
  let atFirstMillion = null;
  const sample = () => samples.push({ calls, rss: process.memoryUsage().rss });
  sample();
  const timer = setInterval(sample, 1000);
  const started = Date.now();
  let passed = 0;
  while (calls < CALLS) {
    const end = Math.min(CALLS, calls + 20_000);
    for (; calls < end; calls++) {
      const id = calls % USERS;
      const user = new tavrilo.TavriloUser({ userID: 'user-' + id, custom: { plan: id % 4 === 0 ? 'free' : 'pro' } });
      if (client.checkGate(user, GATE)) passed++;
    }
    if (atFirstMillion === null && calls >= 1_000_000) {
      sample();
      atFirstMillion = samples[samples.length - 1].rss;
    }
    await new Promise((resolve) => setImmediate(resolve));
  }
  clearInterval(timer);
  sample();
  const seconds = (Date.now() - started) / 1000;
  await client.flushEvents();
  if (global.gc) global.gc();
  const afterFlush = process.memoryUsage().rss;
  const after = samples.filter((s) => s.calls >= 1_000_000).map((s) => s.rss);
  const stats = client.getDeliveryQueueStats();
  await client.shutdown();
  console.log(JSON.stringify({
    calls: CALLS,
    users: USERS,
    seconds,
    passedPercent: +(100 * passed / CALLS).toFixed(1),
    rssMiB: {
      start: mib(samples[0].rss),
      atFirstMillion: mib(atFirstMillion ?? samples[samples.length - 1].rss),
      peak: mib(Math.max(...samples.map((s) => s.rss))),
      peakAfterFirstMillion: mib(Math.max(...after)),
      minAfterFirstMillion: mib(Math.min(...after)),
      end: mib(samples[samples.length - 1].rss),
      afterFlush: mib(afterFlush),
    },
    curveMiB: samples.map((s) => [s.calls, mib(s.rss)]),
    sink: await sink.counts(),
    standardQueue: stats.standard,
  }));
  sink.close();
  await config.close();
}

if (process.argv[2] === '--sink') {
  runSink();
} else {
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
}
