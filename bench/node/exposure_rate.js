'use strict';
// The exposure rate a loopback event sink receives without a drop: checkGate on distinct users
// (so that de-duplication keeps every exposure) at a paced offered rate, step by step. The sink
// runs in a child process and counts the events each batch declares.
// Run after building: node bench/node/exposure_rate.js [seconds per step] [rate,rate,...]
const path = require('node:path');
const { fork } = require('node:child_process');
const tavrilo = require(path.resolve(__dirname, '../..'));
const { startLoopback } = require(path.resolve(__dirname, '../../node/test/support/loopback'));

const SECONDS = Number(process.argv[2] || 10);
const RATES = (process.argv[3] || '50000,100000,200000').split(',').map(Number);
const GATE = 'pro_half';

function startCountingSink() {
  const child = fork(__filename, ['--sink'], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  let url;
  const waiting = [];
  child.on('message', (m) => {
    if (m.url) url = m.url;
    if (m.count !== undefined) waiting.shift()(m.count);
  });
  return new Promise((resolve) => {
    child.once('message', () => resolve({
      url,
      count: () => new Promise((r) => { waiting.push(r); child.send('count'); }),
      close: () => child.kill(),
    }));
  });
}

function runSink() {
  const http = require('node:http');
  let events = 0;
  const server = http.createServer((req, res) => {
    events += Number(req.headers['tavrilo-event-count'] || 0);
    req.resume();
    req.on('end', () => { res.writeHead(200); res.end('{"success":true}'); });
  });
  server.listen(0, '127.0.0.1', () => process.send({ url: `http://127.0.0.1:${server.address().port}` }));
  process.on('message', () => process.send({ count: events }));
}

const dropped = (s) => s.standard.overflowDrops + s.standard.terminalUnaccepted;

async function step(loopback, sink, rate) {
  const client = new tavrilo.TavriloNapiInternal(loopback.sdkKey,
    { ...loopback.options, logEventUrl: `${sink.url}/v1/log_event` });
  await client.initialize();
  const before = await sink.count();
  const tickMs = 10;
  const perTick = Math.round(rate * tickMs / 1000);
  const start = Date.now();
  let offered = 0;
  while (Date.now() - start < SECONDS * 1000) {
    const due = Math.floor((Date.now() - start) / tickMs + 1) * perTick;
    // A thread that cannot keep up offers less; the step still ends on time.
    const end = Math.min(due, offered + perTick * 10);
    for (; offered < end; offered += 1) {
      client.checkGate(new tavrilo.TavriloUser({ userID: `r${rate}-${offered}` }), GATE);
    }
    await new Promise((r) => setTimeout(r, 1));
  }
  const elapsed = (Date.now() - start) / 1000;
  const during = (await sink.count()) - before;
  const statsAtEnd = client.getDeliveryQueueStats();
  await client.shutdown(30000);
  const after = client.getDeliveryQueueStats();
  const total = (await sink.count()) - before;
  console.log(`offered ${(offered / elapsed).toFixed(0).padStart(7)}/s for ${elapsed.toFixed(1)} s: ` +
    `sink received ${(during / elapsed).toFixed(0).padStart(7)}/s while offered, ${total} in all ` +
    `(${offered} exposures offered), dropped ${dropped(statsAtEnd)} while offered, ${dropped(after)} in all`);
}

async function main() {
  const loopback = await startLoopback();
  const sink = await startCountingSink();
  for (const rate of RATES) await step(loopback, sink, rate);
  sink.close();
  await loopback.close();
}

if (process.argv[2] === '--sink') {
  runSink();
} else {
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
}
