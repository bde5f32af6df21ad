'use strict';
// A real Redis for the data-store tests: Debian's redis-server on a free loopback port with
// its data in a temporary folder, and a data store for the client backed by the npm client.
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

// Why the Redis tests cannot run here, or null when they can.
function redisMissing() {
  try {
    require.resolve('redis');
  } catch {
    return 'the "redis" npm client is not installed (npm ci installs it)';
  }
  const probe = spawnSync('redis-server', ['--version'], { stdio: 'ignore', timeout: 5000 });
  if (probe.error || probe.status !== 0) return 'redis-server is not installed (scripts/bootstrap.sh installs it)';
  return null;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function waitReady(proc) {
  return new Promise((resolve) => {
    let out = '';
    const timer = setTimeout(() => resolve(false), 15000);
    proc.stdout.on('data', (d) => {
      out += d;
      if (out.includes('Ready to accept connections')) {
        clearTimeout(timer);
        resolve(true);
      }
    });
    proc.once('exit', () => {
      clearTimeout(timer);
      resolve(false);
    });
  });
}

// The port is picked free and then handed to redis-server, so another process may take it in
// between: a start that fails is tried again on a new port.
async function startRedis() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrilo-redis-'));
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const proc = spawn('redis-server', ['--port', String(port), '--bind', '127.0.0.1', '--dir', dir,
      '--save', '', '--appendonly', 'no'], { stdio: ['ignore', 'pipe', 'pipe'] });
    const spawned = await new Promise((resolve) => {
      proc.once('spawn', () => resolve(null));
      proc.once('error', resolve);
    });
    if (spawned) throw new Error(`redis-server could not be started (scripts/bootstrap.sh installs it): ${spawned.message}`);
    if (await waitReady(proc)) {
      const exited = new Promise((resolve) => proc.once('exit', resolve));
      return {
        url: `redis://127.0.0.1:${port}`,
        stop: async () => {
          proc.kill('SIGKILL');
          await exited;
        },
        remove: () => fs.rmSync(dir, { recursive: true, force: true }),
      };
    }
    proc.kill('SIGKILL');
  }
  throw new Error('redis-server did not become ready');
}

// The client's `dataStore` over Redis. Commands fail at once while Redis is unreachable
// instead of waiting in the client's offline queue. `idLists` ({snapshots, writes, poll})
// makes it answer the ID-list snapshot features.
function redisDataStore(url, idLists) {
  const { createClient } = require('redis');
  const client = createClient({
    url,
    disableOfflineQueue: true,
    socket: { reconnectStrategy: (retries) => Math.min(50 * (retries + 1), 500) },
  });
  client.on('error', () => {});
  const store = {
    failedReads: 0,
    initialize: async () => {
      await client.connect();
    },
    shutdown: async () => {
      if (client.isOpen) await client.close();
    },
    get: async (key) => {
      try {
        const value = await client.get(key);
        return value === null ? {} : { result: value };
      } catch (e) {
        store.failedReads += 1;
        throw e;
      }
    },
    set: async (key, value) => {
      await client.set(key, value);
    },
    supportPollingUpdatesFor: async (path) => path === '/v2/download_config_specs' ||
      (path === 'id_list_snapshot' && Boolean(idLists?.poll)),
  };
  if (idLists) {
    store.supportsFeature = async (kind) => kind === 'config_specs' ||
      (kind === 'id_list_snapshot' && Boolean(idLists.snapshots)) ||
      (kind === 'id_list_snapshot_write' && Boolean(idLists.writes));
  }
  return store;
}

// One server process of the shared-store tests (support/store_client_process.js).
function storeProcess(sdkKey) {
  const { fork } = require('node:child_process');
  const child = fork(path.join(__dirname, 'store_client_process.js'),
    { env: { ...process.env, TAVRILO_RUNNING_TESTS: '1' }, stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  const ask = (m, key) => new Promise((resolve, reject) => {
    const onExit = (code) => reject(new Error(`server process exited (${code})`));
    child.once('exit', onExit);
    child.once('message', (answer) => {
      child.off('exit', onExit);
      resolve(answer[key]);
    });
    child.send(m);
  });
  return {
    init: (redisUrl, options, idLists) => ask({ cmd: 'init', sdkKey, redisUrl, options, idLists }, 'init'),
    eval: (users, gates) => ask({ cmd: 'eval', users, gates }, 'results'),
    failedReads: () => ask({ cmd: 'failedReads' }, 'failedReads'),
    shutdown: () => ask({ cmd: 'shutdown' }, 'shutdown'),
    kill: () => child.kill('SIGKILL'),
  };
}

async function eventually(what, check, limitMs = 10000) {
  const until = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

module.exports = { startRedis, redisDataStore, redisMissing, storeProcess, eventually };
