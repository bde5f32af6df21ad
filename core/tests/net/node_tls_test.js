// Runs TLS exchanges through the core's HTTP provider inside this Node
// process, against the loopback test server with a CA made here.
// Usage: node node_tls_test.js <path to net_tls_probe.node>
'use strict';
const assert = require('assert');
const { execSync, spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrilo-node-tls-'));
const sh = (cmd) => execSync(cmd, { cwd: dir, stdio: ['ignore', 'ignore', 'ignore'] });
sh('openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem ' +
   '-days 2 -subj /CN=tavrilo-node-test-ca -addext basicConstraints=critical,CA:TRUE');
sh('openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr -subj /CN=localhost');
fs.writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
sh('openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext.cnf');

for (const v of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy', 'SSL_CERT_FILE', 'SSL_CERT_DIR'])
  delete process.env[v];

const server = spawn(process.execPath, [path.join(__dirname, 'test_server.js'),
                     path.join(dir, 'server.pem'), path.join(dir, 'server.key')], { stdio: ['pipe', 'pipe', 'inherit'] });
readline.createInterface({ input: server.stdout }).once('line', (line) => {
  let failed = false;
  try {
    const { https_port: port } = JSON.parse(line);
    const probe = require(path.resolve(process.argv[2]));
    const ca = fs.readFileSync(path.join(dir, 'ca.pem'), 'utf8');
    const get = (p, extraCa) => JSON.parse(probe.get(`https://127.0.0.1:${port}${p}`, extraCa || ''));

    const echo = get('/echo', ca);
    assert.strictEqual(echo.error, null, echo.error);
    assert.strictEqual(echo.status, 200);
    assert.strictEqual(JSON.parse(echo.body).httpVersion, '2.0');

    const gz = get('/gzip', ca);
    assert.strictEqual(gz.body, '{"coding":"gzip"}');
    const br = get('/br', ca);
    assert.strictEqual(br.body, '{"coding":"br"}');
    assert.strictEqual(get('/big/5000000', ca).body.length, 5000000);

    const untrusted = get('/echo');
    assert.strictEqual(untrusted.status, null);
    assert.ok(untrusted.error.includes('Hint: TLS certificate verification failed.'), untrusted.error);

    process.env.SSL_CERT_FILE = path.join(dir, 'ca.pem');
    assert.strictEqual(get('/echo').status, 200);
    console.log('node TLS probe: ok');
  } catch (e) {
    console.error(e);
    failed = true;
  }
  server.kill();
  fs.rmSync(dir, { recursive: true, force: true });
  process.exit(failed ? 1 : 0);
});
