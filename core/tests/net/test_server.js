// Loopback HTTP/1.1 + HTTP/2 (TLS) and plain HTTP server for the network tests.
// Usage: node test_server.js <cert.pem> <key.pem>
// Prints {"https_port":N,"http_port":M} on its first stdout line.
'use strict';
const fs = require('fs');
const http = require('http');
const http2 = require('http2');
const zlib = require('zlib');

const [certFile, keyFile] = process.argv.slice(2);
const log = [];            // every request except control calls
const scripts = new Map(); // path -> queue of canned responses (the last one repeats)

function destroy(req, res) {
  if (res.stream) res.stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR);
  else res.socket.destroy();
}

function send(res, status, headers, body) {
  res.writeHead(status, headers);
  res.end(body);
}

function handle(req, res, body) {
  const url = new URL(req.url, 'http://x');
  const path = url.pathname;
  if (path === '/__requests') return send(res, 200, { 'Content-Type': 'application/json' }, JSON.stringify(log));
  if (path === '/__reset') { log.length = 0; scripts.clear(); return send(res, 200, {}, 'ok'); }
  if (path === '/__script') {
    const s = JSON.parse(body.toString());
    scripts.set(s.path, s.responses);
    return send(res, 200, {}, 'ok');
  }
  const headers = {};
  for (const [k, v] of Object.entries(req.headers)) if (!k.startsWith(':')) headers[k] = v;
  const rawNames = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) if (!req.rawHeaders[i].startsWith(':')) rawNames.push(req.rawHeaders[i]);
  log.push({ method: req.method, url: req.url, path, query: url.search, httpVersion: req.httpVersion,
             headers, rawNames, bodyLength: body.length, body: body.toString('latin1'), at: Date.now() });

  const queue = scripts.get(path);
  if (queue && queue.length) {
    const r = queue.length > 1 ? queue.shift() : queue[0];
    const out = () => {
      let b = Buffer.from(r.body || '', r.bodyEncoding || 'utf8');
      if (r.gzip) b = zlib.gzipSync(b);
      send(res, r.status || 200, r.headers || {}, b);
    };
    return r.delayMs ? setTimeout(out, r.delayMs) : out();
  }

  const m = path.match(/^\/status\/(\d+)$/);
  if (m) return send(res, Number(m[1]), { 'Content-Type': 'text/plain' }, 'body of ' + m[1]);
  const slow = path.match(/^\/slow\/(\d+)$/);
  if (slow) return setTimeout(() => send(res, 200, {}, 'late'), Number(slow[1]));
  const big = path.match(/^\/big\/(\d+)$/);
  if (big) {
    const n = Number(big[1]);
    const chunk = Buffer.alloc(64 * 1024);
    for (let i = 0; i < chunk.length; i++) chunk[i] = 97 + (i % 26);
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(n) });
    let left = n;
    const pump = () => {
      while (left > 0) {
        const part = chunk.subarray(0, Math.min(left, chunk.length));
        left -= part.length;
        if (!res.write(part)) return res.once('drain', pump);
      }
      res.end();
    };
    return pump();
  }
  if (path.startsWith('/gzip-bomb/')) {  // one gzip member inflating to N MiB of zeros
    const mib = Number(path.slice('/gzip-bomb/'.length));
    return gzipBomb(mib).then((gz) => send(res, 200, { 'Content-Encoding': 'gzip' }, gz));
  }
  switch (path) {
    case '/gzip-members':  // a valid body of two gzip members
      return send(res, 200, { 'Content-Type': 'application/json', 'Content-Encoding': 'gzip' },
                  Buffer.concat([zlib.gzipSync('{"members":'), zlib.gzipSync('2}')]));
    case '/echo':
      return send(res, 200, { 'Content-Type': 'application/json', 'X-Tavrilo-Region': 'test-1',
                              'X-Odd': Buffer.from('caf\u00e9').toString('latin1') },
                  JSON.stringify(log[log.length - 1]));
    case '/gzip':
      return send(res, 200, { 'Content-Type': 'application/json', 'Content-Encoding': 'gzip' },
                  zlib.gzipSync('{"coding":"gzip"}'));
    case '/br':
      return send(res, 200, { 'Content-Type': 'application/json', 'Content-Encoding': 'br' },
                  zlib.brotliCompressSync('{"coding":"br"}'));
    case '/gzip-cut': {  // a whole HTTP body holding half a gzip stream
      const gz = zlib.gzipSync('{"coding":"gzip","padding":"' + 'p'.repeat(500) + '"}');
      return send(res, 200, { 'Content-Encoding': 'gzip' }, gz.subarray(0, gz.length >> 1));
    }
    case '/tavrilo-br':
      return send(res, 200, { 'Content-Type': 'application/octet-stream', 'Content-Encoding': 'tavrilo-br' },
                  zlib.brotliCompressSync('raw bytes stay raw'));
    case '/truncated':
      res.writeHead(200, { 'Content-Length': '1000' });
      res.write('x'.repeat(100));
      return setTimeout(() => destroy(req, res), 50);
    case '/close-mid-body':
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.write('partial ');
      return setTimeout(() => destroy(req, res), 50);
    case '/redirect':
      return send(res, Number(url.searchParams.get('code') || 302), { Location: url.searchParams.get('to') }, '');
    default:
      return send(res, 404, { 'Content-Type': 'text/plain' }, 'not found');
  }
}

const bombs = new Map();
function gzipBomb(mib) {
  if (!bombs.has(mib)) {
    bombs.set(mib, new Promise((resolve) => {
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
    }));
  }
  return bombs.get(mib);
}

function onRequest(req, res) {
  const parts = [];
  req.on('data', (c) => parts.push(c));
  req.on('end', () => handle(req, res, Buffer.concat(parts)));
  req.on('error', () => {});
}

const tls = http2.createSecureServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile), allowHTTP1: true }, onRequest);
tls.on('sessionError', () => {});
const plain = http.createServer(onRequest);
let ready = 0;
const up = () => {
  if (++ready === 2) process.stdout.write(JSON.stringify({ https_port: tls.address().port, http_port: plain.address().port }) + '\n');
};
tls.listen(0, '127.0.0.1', up);
plain.listen(0, '127.0.0.1', up);
process.stdin.on('end', () => process.exit(0));  // the test closed our stdin: it is gone
process.stdin.resume();
