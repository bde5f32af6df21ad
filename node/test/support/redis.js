'use strict';
// A real Redis for the data-store tests: Debian's redis-server on a free loopback port with
// its data in a temporary folder, and a data store for the client backed by the npm client.
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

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
// instead of waiting in the client's offline queue.
function redisDataStore(url) {
  const { createClient } = require('redis');
  const client = createClient({
    url,
    disableOfflineQueue: true,
    socket: { reconnectStrategy: (retries) => Math.min(50 * (retries + 1), 500) },
  });
  client.on('error', () => {});
  return {
    initialize: async () => {
      await client.connect();
    },
    shutdown: async () => {
      if (client.isOpen) await client.close();
    },
    get: async (key) => {
      const value = await client.get(key);
      return value === null ? {} : { result: value };
    },
    set: async (key, value) => {
      await client.set(key, value);
    },
    supportPollingUpdatesFor: async (path) => path === '/v2/download_config_specs',
  };
}

module.exports = { startRedis, redisDataStore };
