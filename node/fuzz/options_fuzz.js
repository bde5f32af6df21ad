'use strict';
// Mutation loop over the options and user readers: JSON-shaped values (and the odd
// JavaScript-only value) built from seed documents, each handed to the constructors.
// A reader must either accept the value or throw an Error with a message; anything else,
// or the process dying, is a finding (the input being tried is kept in the findings folder).
//   node --expose-gc node/fuzz/options_fuzz.js --seconds N --corpus DIR --findings DIR [--seed S]
const fs = require('node:fs');
const path = require('node:path');
const { TavriloNapiInternal, TavriloUser } = require('../..');

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
const seconds = Number(args.seconds ?? 15);
const findings = args.findings ?? '.';
let state = Number(args.seed ?? Date.now()) >>> 0 || 1;

// xorshift32: runs repeat for a given --seed.
function rand(n) {
  state ^= state << 13; state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5; state >>>= 0;
  return state % n;
}
const pick = (list) => list[rand(list.length)];

const optionKeys = ['adapterType', 'authenticationMode', 'caCertPath', 'clientCertPath', 'clientKeyPath',
  'configCompressionMode', 'consoleCaptureOptions', 'dataStoreKeySchemaVersion', 'disableAllLogging',
  'disableCountryLookup', 'domainName', 'downloadIdListFileApi', 'enableDcsDeltas', 'enableIdLists', 'enabled',
  'environment', 'eventLoggingFlushIntervalMs', 'eventLoggingMaxQueueSize', 'experimentalFlags',
  'exposureDedupeMaxKeys', 'fallbackToTavriloApi', 'globalCustomFields', 'idListsRequestTimeoutMs',
  'idListsSyncIntervalMs', 'idListsUrl', 'initTimeoutMs', 'logEventConnectionReuse', 'logEventUrl', 'logLevels',
  'maxDepth', 'maxKeys', 'maxLength', 'outputLogLevel', 'overrideAdapterConfig', 'proxyConfig', 'proxyHost',
  'proxyPort', 'proxyAuth', 'proxyProtocol', 'serviceName', 'specAdaptersConfig', 'specsSyncIntervalMs',
  'specsUrl', 'useThirdPartyUaParser', 'waitForCountryLookupInit', 'waitForUserAgentInit',
  'userID', 'customIDs', 'email', 'ip', 'userAgent', 'country', 'locale', 'appVersion', 'custom',
  'privateAttributes', '__proto__', 'constructor', 'toJSON', 'length', '0'];
const scalars = [null, undefined, true, false, 0, -0, 1, -1, 0.5, 2 ** 31, 2 ** 32, 2 ** 53, -(2 ** 63), 1e300,
  -1e300, NaN, Infinity, -Infinity, '', 'a', '-1', 'NaN', 'network_http', 'grpc_websocket', 'warn', 'none',
  'debug', 'http', 'socks5', 'http://127.0.0.1:1', '/dev/null', '\ud800', '\udfff\ud800', 'x'.repeat(5000), '\0',
  'é', '🙂', 10n];

function randomValue(depth) {
  const r = rand(depth > 3 ? 3 : 6);
  if (r < 3) return pick(scalars);
  if (r === 3) return Array.from({ length: rand(4) }, () => randomValue(depth + 1));
  const o = {};
  for (let i = rand(4); i > 0; i--) o[pick(optionKeys)] = randomValue(depth + 1);
  return o;
}

// One structural change somewhere in a copy of `value`.
function mutate(value, depth = 0) {
  if (value === null || typeof value !== 'object' || rand(4) === 0) return randomValue(depth);
  const copy = Array.isArray(value) ? [...value] : { ...value };
  const keys = Object.keys(copy);
  switch (rand(4)) {
    case 0: if (keys.length) delete copy[pick(keys)]; break;
    case 1: copy[Array.isArray(copy) ? rand(copy.length + 1) : pick(optionKeys)] = randomValue(depth + 1); break;
    default: if (keys.length) { const k = pick(keys); copy[k] = mutate(copy[k], depth + 1); }
  }
  return copy;
}

const seeds = [
  { environment: 'production', outputLogLevel: 'none', specsSyncIntervalMs: 10000, initTimeoutMs: 3000,
    eventLoggingFlushIntervalMs: 1000, eventLoggingMaxQueueSize: 500, globalCustomFields: { a: 'b', n: 1 },
    proxyConfig: { proxyHost: 'p', proxyPort: 8080, proxyAuth: 'u:p', proxyProtocol: 'http' },
    specAdaptersConfig: [{ adapterType: 'network_http', initTimeoutMs: 1000, specsUrl: 'http://127.0.0.1:1' }],
    overrideAdapterConfig: [{ adapterType: 'local' }],
    consoleCaptureOptions: { enabled: false, logLevels: ['warn'] },
    experimentalFlags: ['x'] },
  { userID: 'u', customIDs: { companyID: 'c' }, email: 'e@x', custom: { plan: 'pro', n: 2, list: ['a'] },
    privateAttributes: { secret: 'x' } },
];
for (const dir of [args.corpus].filter(Boolean)) {
  for (const f of fs.readdirSync(dir)) {
    try { seeds.push(JSON.parse(fs.readFileSync(path.join(dir, f), 'utf8'))); } catch { /* not JSON */ }
  }
}

const current = path.join(findings, 'current-input.txt');
const describe = (v) => JSON.stringify(v, (k, x) => (typeof x === 'bigint' ? `${x}n`
  : (typeof x === 'number' && !Number.isFinite(x)) ? String(x) : x === undefined ? '<undefined>' : x));
const tries = [
  (v) => new TavriloNapiInternal('secret-fuzz', { ...(typeof v === 'object' ? v : { v }), disableNetwork: true, outputLogLevel: 'none' }),
  (v) => JSON.stringify(new TavriloUser(v)),
];

const deadline = Date.now() + seconds * 1000;
let runs = 0;
let problems = 0;
const pool = [...seeds];
// A client's background work keeps it alive until it is shut down, so every client built is
// shut down again. Its native memory (a few MB) is unseen by the garbage collector, so the
// loop collects now and then (with --expose-gc) and yields for the finalizers to run;
// without both, memory grew by gigabytes a minute.
(async () => {
while (Date.now() < deadline) {
  if (runs % 32 === 31) {
    if (global.gc) global.gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
  const input = mutate(pick(pool));
  const which = rand(tries.length);
  fs.writeFileSync(current, describe(input));
  try {
    const built = tries[which](input);
    if (built instanceof TavriloNapiInternal) await built.shutdown(100);
    if (pool.length < 4096 && rand(8) === 0) pool.push(input);
  } catch (e) {
    if (!(e instanceof Error) || typeof e.message !== 'string' || e.message.length === 0) {
      problems++;
      fs.writeFileSync(path.join(findings, `finding-${problems}.txt`), `${describe(input)}\n${String(e)}\n`);
    }
  }
  runs++;
}
fs.rmSync(current, { force: true });
console.log(`fuzz: options ${runs} executions in ${seconds}s, ${problems} findings`);
process.exit(problems ? 1 : 0);
})();
