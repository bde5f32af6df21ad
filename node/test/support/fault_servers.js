'use strict';
// Loopback servers that misbehave on purpose, for the fault matrix: each answers every
// request the same faulty way and records what it was sent.
const http = require('node:http');
const zlib = require('node:zlib');

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`));
  });
}

// `answer(req, res)` serves every request; timers it starts are cleared on close.
async function startFaultServer(answer) {
  const requests = [];
  const timers = new Set();
  const every = (ms, fn) => { const t = setInterval(fn, ms); timers.add(t); return t; };
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    req.resume();
    answer(req, res, { every });
  });
  const url = await listen(server);
  return {
    url,
    requests,
    close: () => {
      for (const t of timers) clearInterval(t);
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

// One gzip member inflating to `mib` MiB of zeros, built in a stream.
function gzipOfZeros(mib) {
  return new Promise((resolve) => {
    const gz = zlib.createGzip({ level: 9 });
    const out = [];
    gz.on('data', (c) => out.push(c));
    gz.on('end', () => resolve(Buffer.concat(out)));
    const zeros = Buffer.alloc(1 << 20);
    let left = mib;
    const pump = () => {
      while (left > 0) {
        left--;
        if (!gz.write(zeros)) return gz.once('drain', pump);
      }
      gz.end();
    };
    pump();
  });
}

module.exports = { startFaultServer, gzipOfZeros };
