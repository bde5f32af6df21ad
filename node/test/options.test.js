'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { TavriloNapiInternal, TavriloUser } = require('../..');

// The error the constructor throws for `options`, or null when they were read.
function optionsError(options) {
  try {
    new TavriloNapiInternal('secret-key', options);
  } catch (e) {
    return e;
  }
  return null;
}

const str = (kind) => `Expect value to be String, but received ${kind}`;
const bool = (kind) => `Expect value to be Boolean, but received ${kind}`;
const fnx = (kind) => `Expect value to be Function, but received ${kind}`;
const num = (kind) => `Expect value to be Number, but received ${kind}`;

// [options, message, code]
const bad = [
  [{ exposureAdapter: {} }, 'Missing field `send` on TavriloOptions.exposureAdapter', 'InvalidArg'],
  [{ exposureAdapter: { send: 1 } },
    `${fnx('Number')} on ExposureAdapterNapi.send on TavriloOptions.exposureAdapter`, 'InvalidArg'],
  [{ proxyConfig: { proxyPort: 70000 } },
    'Failed to convert u32 to u16 on ProxyConfig.proxyPort on TavriloOptions.proxyConfig', 'GenericFailure'],
  [{ proxyConfig: { proxyPort: '80' } },
    `${num('String')} on ProxyConfig.proxyPort on TavriloOptions.proxyConfig`, 'NumberExpected'],
  [{ environment: null }, `${str('Null')} on TavriloOptions.environment`, 'StringExpected'],
  [{ disableNetwork: 'yes' }, `${bool('String')} on TavriloOptions.disableNetwork`, 'BooleanExpected'],
  [{ eventLoggingFlushIntervalMs: '1000' }, `${num('String')} on TavriloOptions.eventLoggingFlushIntervalMs`,
    'NumberExpected'],
  // Counts and durations never wrap: -1 read as 4294967295, NaN and infinities as 0.
  ...[['eventLoggingFlushIntervalMs', -1], ['eventLoggingMaxQueueSize', NaN], ['exposureDedupeMaxKeys', Infinity],
    ['specsSyncIntervalMs', -0.5], ['idListsSyncIntervalMs', -Infinity]].map(([key, value]) => [{ [key]: value },
    `Expect value to be a finite Number of at least 0, but received ${value} on TavriloOptions.${key}`,
    'NumberExpected']),
  ...[['initTimeoutMs', NaN], ['idListsRequestTimeoutMs', Infinity]].map(([key, value]) => [{ [key]: value },
    `Expect value to be a finite Number, but received ${value} on TavriloOptions.${key}`, 'NumberExpected']),
  [{ specAdaptersConfig: [{ adapterType: 'network_http', initTimeoutMs: NaN }] },
    'Expect value to be a finite Number, but received NaN on SpecAdapterConfig.initTimeoutMs' +
      ' on TavriloOptions.specAdaptersConfig', 'NumberExpected'],
  [{ consoleCaptureOptions: { enabled: true, maxKeys: -Infinity } },
    'Expect value to be a finite Number, but received -Infinity on ConsoleCaptureOptions.maxKeys' +
      ' on TavriloOptions.consoleCaptureOptions', 'NumberExpected'],
  [{ proxyConfig: { proxyPort: NaN } },
    'Expect value to be a finite Number of at least 0, but received NaN on ProxyConfig.proxyPort' +
      ' on TavriloOptions.proxyConfig', 'NumberExpected'],
  [{ globalCustomFields: { a: 1, b: null } },
    'Expect value to be one of String, Number, Boolean or Array, but received Null' +
      ' on TavriloOptions.globalCustomFields', 'InvalidArg'],
  [{ globalCustomFields: { o: {} } },
    'Expect value to be one of String, Number, Boolean or Array, but received Object' +
      ' on TavriloOptions.globalCustomFields', 'InvalidArg'],
  [{ overrideAdapterConfig: [{}] }, 'Missing field `adapterType` on TavriloOptions.overrideAdapterConfig',
    'InvalidArg'],
  [{ overrideAdapterConfig: [{ adapterType: 3 }] },
    'value `3` does not match any variant of enum `OverrideAdapterType` on OverrideAdapterConfig.adapterType' +
      ' on TavriloOptions.overrideAdapterConfig', 'InvalidArg'],
  [{ specAdaptersConfig: [{ adapterType: 'network_http' }] },
    'Missing field `initTimeoutMs` on TavriloOptions.specAdaptersConfig', 'InvalidArg'],
  [{ specAdaptersConfig: [{ initTimeoutMs: 1 }] },
    'Missing field `adapterType` on TavriloOptions.specAdaptersConfig', 'InvalidArg'],
  [{ specAdaptersConfig: [{ adapterType: 'x', initTimeoutMs: 1, domainName: 2 }] },
    `${str('Number')} on SpecAdapterConfig.domainName on TavriloOptions.specAdaptersConfig`, 'StringExpected'],
  [{ specAdaptersConfig: { adapterType: 'network_http' } },
    'Expect value to be Array, but received Object on TavriloOptions.specAdaptersConfig', 'ArrayExpected'],
  [{ consoleCaptureOptions: {} }, 'Missing field `enabled` on TavriloOptions.consoleCaptureOptions', 'InvalidArg'],
  [{ consoleCaptureOptions: { enabled: true, logLevels: ['warn', undefined] } },
    `${str('Undefined')} on ConsoleCaptureOptions.logLevels on TavriloOptions.consoleCaptureOptions`,
    'StringExpected'],
  [{ consoleCaptureOptions: { enabled: true, user: { userID: 'a' } } },
    'Failed to recover `TavriloUser` type from napi value' +
      ' on ConsoleCaptureOptions.user on TavriloOptions.consoleCaptureOptions', 'InvalidArg'],
  [{ experimentalFlags: 'warn' },
    "Object property 'values' type mismatch. Expect value to be Function, but received Undefined" +
      ' on TavriloOptions.experimentalFlags', 'InvalidArg'],
  [{ persistentStorage: { load() {}, save() {} } },
    'Missing field `delete` on TavriloOptions.persistentStorage', 'InvalidArg'],
  [{ persistentStorage: { load() {}, save: undefined, delete() {} } },
    'Missing field `save` on TavriloOptions.persistentStorage', 'InvalidArg'],
  [{ dataStore: { get: 'nope' } }, `${fnx('String')} on DataStore.get on TavriloOptions.dataStore`, 'InvalidArg'],
  [{ outputLoggerProvider: { warn: {} } },
    `${fnx('Object')} on OutputLoggerProvider.warn on TavriloOptions.outputLoggerProvider`, 'InvalidArg'],
  [{ observabilityClient: { dist: 1 } },
    `${fnx('Number')} on ObservabilityClient.dist on TavriloOptions.observabilityClient`, 'InvalidArg'],
  [{ persistentStorage: { load: 1, save() {}, delete() {} } },
    `${fnx('Number')} on PersistentStorageNapi.load on TavriloOptions.persistentStorage`, 'InvalidArg'],
];

for (const [options, message, code] of bad) {
  test(`options error: ${JSON.stringify(options)}`, () => {
    const e = optionsError(options);
    assert.ok(e, 'expected the read to fail');
    assert.equal(e.message, message);
    assert.equal(e.code, code);
  });
}

test('well-formed options are read', () => {
  const fn = () => {};
  const good = [
    undefined, null, {},
    { environment: undefined, disableNetwork: true, specsSyncIntervalMs: 0, initTimeoutMs: -1 },
    { globalCustomFields: { n: 1, s: 's', b: false, l: [1, 'x', null, { k: 1 }], u: undefined } },
    { overrideAdapterConfig: [] },
    { overrideAdapterConfig: [{ adapterType: 0 }] },
    { specAdaptersConfig: [{ adapterType: 'grpc', initTimeoutMs: -1, specsUrl: 'http://x' }] },
    { consoleCaptureOptions: { enabled: true, logLevels: ['warn'], user: new TavriloUser({ userID: 'a' }) } },
    { experimentalFlags: new Set(['a', 'a']) },
    { experimentalFlags: ['a'] },
    { proxyConfig: { proxyHost: 'h', proxyPort: 65535 } },
    { exposureAdapter: { send: fn } },
    { persistentStorage: { load: fn, save: fn, delete: fn } },
    { persistentStorage: { load: null, save: fn, delete: null } },
    { dataStore: { get: fn, set: fn, initialize: undefined }, outputLoggerProvider: { warn: fn },
      observabilityClient: { increment: fn } },
  ];
  for (const options of good) assert.equal(optionsError(options), null, JSON.stringify(options));
});

test('the first bad key in reading order is the one reported, later keys are not read', () => {
  let touched = false;
  const options = {
    get experimentalFlags() { touched = true; return 5; },
    specsUrl: 1,
    disableAllLogging: 'x',
  };
  assert.equal(optionsError(options).message, `${bool('String')} on TavriloOptions.disableAllLogging`);
  assert.equal(touched, false);
});

test('the secret key must be a string', () => {
  assert.throws(() => new TavriloNapiInternal(42), { code: 'StringExpected' });
});

test('option values the core cannot use are reported while mapping', () => {
  const { spawnSync } = require('node:child_process');
  const root = require('node:path').resolve(__dirname, '../..');
  const script = `
    const m = require(${JSON.stringify(root)});
    try {
      new m.TavriloNapiInternal('secret-key', {
        specAdaptersConfig: [{ adapterType: 'GRPC', initTimeoutMs: -1 }, { adapterType: 'Network_HTTP', initTimeoutMs: 0 }],
        consoleCaptureOptions: { enabled: true, logLevels: ['warn', 'loud', 'error'] },
        globalCustomFields: { n: NaN },
      });
    } catch (e) {}`;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const lines = r.stderr.split('\n').filter(Boolean);
  assert.equal(lines.length, 3, r.stderr);
  assert.match(r.stderr, /Invalid specs adapter type: GRPC\. Defaulting to NetworkHttp/);
  assert.match(r.stderr, /Could not parse log level: loud/);
  assert.match(r.stderr, /cannot be represented as a JSON number/);
});
