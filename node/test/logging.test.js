'use strict';
// The application's output logger and observability client: who receives which lines, and
// what they may do without hurting the process. Each case runs in a process of its own, as the
// output logger is one per process.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '../..');
const support = path.resolve(__dirname, 'support/loopback.js');

// Runs `body` (an async function's text, with `m`, `loopback` and `recorder` in scope) in a
// fresh process; gives its exit status, its standard error and what it printed as JSON.
function runIsolated(body) {
  const script = `
    const m = require(${JSON.stringify(root)});
    const { startLoopback } = require(${JSON.stringify(support)});
    const recorder = () => {
      const lines = [];
      const at = (level) => (tag, message) => lines.push([level, message]);
      return { lines, logger: { initialize() {}, shutdown() {}, debug: at('debug'), info: at('info'),
                                warn: at('warn'), error: at('error') } };
    };
    (async () => {
      const loopback = await startLoopback();
      const out = await (async () => { ${body} })();
      await loopback.close();
      // Queued logger calls run before the result is read.
      await new Promise((r) => setImmediate(r));
      console.log(JSON.stringify(out));
    })();`;
  const r = spawnSync(process.execPath, ['-e', script], { timeout: 30000, encoding: 'utf8' });
  assert.equal(r.error, undefined, 'the process did not end');
  const last = r.stdout.trim().split('\n').pop();
  return { status: r.status, stderr: r.stderr, out: last ? JSON.parse(last) : undefined };
}

test('a client made after another shut down logs through its own logger at its own level', () => {
  const r = runIsolated(`
    const a = recorder(), b = recorder();
    const first = new m.TavriloNapiInternal(loopback.sdkKey,
      { ...loopback.options, outputLogLevel: 'error', outputLoggerProvider: a.logger });
    await first.initialize();
    await first.shutdown();
    const second = new m.TavriloNapiInternal(loopback.sdkKey,
      { ...loopback.options, outputLogLevel: 'debug', outputLoggerProvider: b.logger });
    await second.initialize();
    await second.shutdown();
    await new Promise((r) => setImmediate(r));
    return { a: a.lines.length, bDebug: b.lines.filter(([l]) => l === 'debug').length };`);
  assert.equal(r.status, 0, r.stderr);
  assert.ok(r.out.bDebug > 0, JSON.stringify(r.out));
});

test('while two clients live, shutting down the newer leaves the older one logging', () => {
  const r = runIsolated(`
    const a = recorder(), b = recorder();
    const older = new m.TavriloNapiInternal(loopback.sdkKey,
      { ...loopback.options, outputLogLevel: 'debug', outputLoggerProvider: a.logger });
    const newer = new m.TavriloNapiInternal(loopback.sdkKey,
      { ...loopback.options, outputLogLevel: 'debug', outputLoggerProvider: b.logger });
    await newer.initialize();
    await newer.shutdown();
    await new Promise((r) => setImmediate(r));
    const before = a.lines.length;
    await older.initialize();
    await older.shutdown();
    await new Promise((r) => setImmediate(r));
    return { gained: a.lines.length - before };`);
  assert.equal(r.status, 0, r.stderr);
  assert.ok(r.out.gained > 0, JSON.stringify(r.out));
});

test('outputLogLevel "error" keeps every lower line from the provider', () => {
  const r = runIsolated(`
    const a = recorder();
    // Nothing listens here: the failed load logs at several levels.
    const c = new m.TavriloNapiInternal(loopback.sdkKey, { specsUrl: 'http://127.0.0.1:1/v2/download_config_specs',
      logEventUrl: loopback.options.logEventUrl, outputLogLevel: 'error', outputLoggerProvider: a.logger });
    await c.initialize();
    await c.shutdown();
    await new Promise((r) => setImmediate(r));
    return { levels: [...new Set(a.lines.map(([l]) => l))] };`);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.out.levels, ['error']);
});

test('a class-based logger is called with itself as this, and throwing callbacks do not end the process', () => {
  const r = runIsolated(`
    class Logger {
      constructor() { this.lines = []; }
      initialize() { this.lines.push('initialize'); }
      debug(tag, message) { this.lines.push(message); }
      info(tag, message) { this.lines.push(message); }
      warn(tag, message) { this.lines.push(message); }
      error(tag, message) { this.lines.push(message); }
      shutdown() { this.lines.push('shutdown'); }
    }
    const logger = new Logger();
    const throwing = () => { throw new Error('callback broke'); };
    const observability = { initialize: throwing, increment: throwing, gauge: throwing, dist: throwing, error: throwing };
    const c = new m.TavriloNapiInternal(loopback.sdkKey, { ...loopback.options, outputLogLevel: 'debug',
      outputLoggerProvider: logger, observabilityClient: observability });
    await c.initialize();
    c.checkGate(new m.TavriloUser({ userID: 'u' }), 'always_on');
    await c.shutdown();
    const bad = { initialize: throwing, debug: throwing, info: throwing, warn: throwing, error: throwing, shutdown: throwing };
    const d = new m.TavriloNapiInternal(loopback.sdkKey, { ...loopback.options, outputLogLevel: 'debug',
      outputLoggerProvider: bad });
    await d.initialize();
    await d.shutdown();
    await new Promise((r) => setImmediate(r));
    return { first: logger.lines[0], count: logger.lines.length };`);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.out.first, 'initialize');
  assert.ok(r.out.count > 2);
  const reports = r.stderr.split('\n').filter((l) => l.includes('callback broke'));
  assert.equal(reports.length, 1, r.stderr);
});

test('after shutdown resolves, nothing of the client writes to standard error', () => {
  const r = runIsolated(`
    const a = recorder();
    const c = new m.TavriloNapiInternal(loopback.sdkKey,
      { ...loopback.options, outputLogLevel: 'debug', outputLoggerProvider: a.logger });
    await c.initialize();
    c.logEvent(new m.TavriloUser({ userID: 'u' }), 'late');
    await c.shutdown();
    return {};`);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stderr, '');
});
