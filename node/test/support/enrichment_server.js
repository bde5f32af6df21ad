'use strict';
// A loopback forward proxy for user enrichment: records every POST (headers and the
// gunzipped body) and answers with what `reply` gives, or never answers when it gives
// 'hang'.
const http = require('node:http');
const zlib = require('node:zlib');
const crypto = require('node:crypto');

// How ID lists name an ID: the first eight characters of its base64 SHA-256 digest.
const hashId = (id) => crypto.createHash('sha256').update(String(id), 'utf8').digest('base64').slice(0, 8);

async function startEnrichmentServer() {
  const requests = [];
  const state = {
    url: '',
    requests,
    // (lookups) => { status, body } | 'hang'; the default answers no memberships.
    reply: () => ({ status: 200, body: JSON.stringify({ id_lists: {} }) }),
  };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const raw = Buffer.concat(chunks);
      let body = null;
      try {
        body = JSON.parse(zlib.gunzipSync(raw).toString('utf8'));
      } catch {
        // left null: the test sees a body that did not decode
      }
      requests.push({ method: req.method, url: req.url, headers: req.headers, raw, body });
      const answer = state.reply(body ? body.id_list_lookups : null);
      if (answer === 'hang') return;
      res.writeHead(answer.status, { 'Content-Type': 'application/json' });
      res.end(answer.body);
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  state.url = `http://127.0.0.1:${server.address().port}`;
  state.close = () => {
    server.closeAllConnections();
    return new Promise((resolve) => server.close(() => resolve()));
  };
  return state;
}

module.exports = { startEnrichmentServer, hashId };
