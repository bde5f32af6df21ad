'use strict';
// Loopback HTTP servers for the demo and the tests: a config server that answers every GET
// with one specs document, and an event sink that records what the client posts.
const http = require('node:http');
const { spawnSync } = require('node:child_process');

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`));
  });
}

function close(server) {
  server.closeAllConnections();
  return new Promise((resolve) => server.close(() => resolve()));
}

// Event batches arrive zstd-compressed; the zstd tool turns them back into JSON. Without it a
// batch is known only by its event-count header.
function decodeBody(body, encoding) {
  if (encoding !== 'zstd') return body.toString('utf8');
  const r = spawnSync('zstd', ['-dcq'], { input: body });
  return r.status === 0 ? r.stdout.toString('utf8') : null;
}

async function startConfigServer(specsText) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url });
    req.resume();
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(specsText);
  });
  const url = await listen(server);
  return { url, requests, close: () => close(server) };
}

async function startEventSink() {
  const batches = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      batches.push({
        url: req.url,
        eventCount: Number(req.headers['tavrilo-event-count'] ?? 0),
        encoding: req.headers['content-encoding'],
        body: Buffer.concat(chunks),
      });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"success":true}');
    });
  });
  const url = await listen(server);
  // The events of every batch, decoded; null for a batch that could not be decoded.
  const events = () => batches.map((b) => {
    const text = decodeBody(b.body, b.encoding);
    return text === null ? null : JSON.parse(text).events;
  });
  return { url, batches, events, close: () => close(server) };
}

module.exports = { startConfigServer, startEventSink };
