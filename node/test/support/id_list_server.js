'use strict';
// A loopback ID-list service: a manifest at /v1/get_id_lists and one growing file per list,
// served from the byte the client asks for with "Range: bytes=N-".
const http = require('node:http');
const crypto = require('node:crypto');

// The form list files name IDs in.
const hashId = (id) => crypto.createHash('sha256').update(id, 'utf8').digest('base64').slice(0, 8);

async function startIdListServer() {
  const lists = new Map(); // name -> { fileID, creationTime, content }
  const requests = [];
  let mode = 'up'; // 'up', 'down' (503) or 'hang' (never answers)
  const server = http.createServer((req, res) => {
    req.resume();
    requests.push({ method: req.method, url: req.url, range: req.headers.range });
    if (mode === 'hang') return;
    if (mode === 'down') {
      res.writeHead(503);
      res.end('down');
      return;
    }
    if (req.url === '/v1/get_id_lists') {
      const manifest = {};
      for (const [name, l] of lists) {
        manifest[name] = {
          name, url: `${base}/list/${name}`, fileID: l.fileID,
          size: Buffer.byteLength(l.content), creationTime: l.creationTime,
        };
      }
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(manifest));
      return;
    }
    const l = lists.get(decodeURIComponent(req.url.replace(/^\/list\//, '')));
    if (!l) {
      res.writeHead(404);
      res.end();
      return;
    }
    const bytes = Buffer.from(l.content);
    const from = Number((/^bytes=(\d+)-$/.exec(req.headers.range ?? '') ?? [0, 0])[1]);
    res.writeHead(206, { 'Content-Range': `bytes ${from}-${bytes.length - 1}/${bytes.length}` });
    res.end(bytes.subarray(from));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  let generation = 0;
  return {
    url: base,
    requests,
    // Adds the IDs with "+" lines and removes them with "-" lines, growing the file.
    add(name, ids) { this.append(name, ids.map((id) => `+${hashId(id)}\n`).join('')); },
    remove(name, ids) { this.append(name, ids.map((id) => `-${hashId(id)}\n`).join('')); },
    append(name, text) {
      const l = lists.get(name) ?? { fileID: `file-${++generation}`, creationTime: Date.now(), content: '' };
      l.content += text;
      lists.set(name, l);
    },
    // A new file generation holding only `ids`.
    replace(name, ids) {
      lists.set(name, { fileID: `file-${++generation}`, creationTime: Date.now(), content: '' });
      this.add(name, ids);
    },
    drop(name) { lists.delete(name); },
    setMode(m) { mode = m; },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

// Specs with one gate, vip_gate, that passes the users in the ID list "vips".
const vipGateSpecs = JSON.stringify({
  has_updates: true,
  time: 1767225600000,
  condition_map: {
    c_vips: { type: 'unit_id', operator: 'in_segment_list', targetValue: 'vips', idType: 'userID' },
  },
  feature_gates: {
    vip_gate: {
      type: 'feature_gate', entity: 'feature_gate', salt: 's', defaultValue: false, enabled: true, idType: 'userID',
      rules: [{ name: 'vips', id: 'vips', salt: 'r', passPercentage: 100, returnValue: true,
        conditions: ['c_vips'], idType: 'userID' }],
    },
  },
  dynamic_configs: {},
  layer_configs: {},
  experiment_to_layer: {},
});

module.exports = { startIdListServer, hashId, vipGateSpecs };
