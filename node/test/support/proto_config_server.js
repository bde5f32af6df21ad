'use strict';
// A loopback config server that answers as the service does when asked for protobuf: each GET
// gets the next body of the list (the last one repeats) with the protobuf stream's headers.
const http = require('node:http');

async function startProtoConfigServer(bodies) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    req.resume();
    const body = bodies[Math.min(requests.length - 1, bodies.length - 1)];
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Encoding': 'tavrilo-br' });
    res.end(body);
  });
  const url = await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`));
  });
  const close = () => {
    server.closeAllConnections();
    return new Promise((resolve) => server.close(() => resolve()));
  };
  return { url, requests, close };
}

module.exports = { startProtoConfigServer };
