'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const tavrilo = require('../..');
const { startLoopback, startClient } = require('./support/loopback');

const { TavriloUser } = tavrilo;

let loopback;
test.before(async () => { loopback = await startLoopback(); });
test.after(() => loopback.close());

async function eventsOf(body, options) {
  await loopback.reset();
  const client = await startClient(tavrilo, loopback, options);
  await body(client);
  await client.shutdown();
  return loopback.events();
}

test('manual exposures arrive at the event sink flagged as manual, also for unknown names', async () => {
  const u = new TavriloUser({ userID: 'manual', country: 'US' });
  const events = await eventsOf((client) => {
    client.manuallyLogFeatureGateExposure(u, 'always_on');
    client.manuallyLogFeatureGateExposure(u, 'no_such_gate');
    client.manuallyLogDynamicConfigExposure(u, 'pricing');
    client.manuallyLogExperimentExposure(u, 'button_color');
    client.manuallyLogLayerParamExposure(u, 'checkout_layer', 'steps');
  });
  const manual = events.filter((e) => e.metadata && e.metadata.isManualExposure === 'true');
  assert.deepEqual(manual.map((e) => [e.eventName, e.metadata.gate || e.metadata.config]), [
    ['tavrilo::gate_exposure', 'always_on'],
    ['tavrilo::gate_exposure', 'no_such_gate'],
    ['tavrilo::config_exposure', 'pricing'],
    ['tavrilo::config_exposure', 'button_color'],
    ['tavrilo::layer_exposure', 'checkout_layer'],
  ]);
  assert.equal(manual[0].metadata.gateValue, 'true');
  assert.equal(manual[1].metadata.reason, 'Network:Unrecognized');
  assert.equal(manual[3].metadata.ruleID, 'control_rule');
  assert.equal(manual[4].metadata.parameterName, 'steps');
  for (const e of manual) assert.equal(e.user.userID, 'manual');
  // A manual exposure does not raise an evaluation's non-exposed count.
  assert.equal(events.some((e) => e.eventName === 'tavrilo::non_exposed_checks'), false);
});

test('logEvent keeps string values as text, carries numbers as floating point and drops other values', async () => {
  const u = new TavriloUser({ userID: 'events' });
  const events = await eventsOf((client) => {
    client.logEvent(u, 'text', '5');
    client.logEvent(u, 'number', 5);
    client.logEvent(u, 'bool', true, { k: 1 });
    client.logEvent(u, 'array_meta', 'v', ['a']);
    client.logEvent(u, 'null_value', null, { k: 'x', n: 2 });
    client.identify(u);
  });
  const byName = Object.fromEntries(events.map((e) => [e.eventName, e]));
  assert.equal(byName.text.value, '5');
  assert.equal(byName.number.value, 5);
  assert.equal(typeof byName.number.value, 'number');
  assert.equal(byName.bool.value, null);
  assert.deepEqual(byName.bool.metadata, { k: 1 });
  assert.equal(byName.array_meta.metadata, null);
  assert.deepEqual(byName.null_value.metadata, { k: 'x', n: 2 });
  assert.equal(byName['tavrilo::identify'].user.userID, 'events');
  assert.equal(byName['tavrilo::identify'].value, null);
});

test('a number event value is written with a fraction', async () => {
  await loopback.reset();
  const client = await startClient(tavrilo, loopback);
  client.logEvent(new TavriloUser({ userID: 'n' }), 'number', 5);
  await client.shutdown();
  const bodies = await loopback.eventBodies();
  assert.ok(bodies.some((b) => b.includes('"value":5.0')), bodies.join('\n'));
});

test('log lines take case-insensitive levels; an unknown level queues nothing', async () => {
  const u = new TavriloUser({ userID: 'lines' });
  const events = await eventsOf((client) => {
    client.forwardLogLineEvent(u, 'WARNING', 'careful', { where: 'checkout' });
    client.forwardLogLineEvent(u, 'fatal', 'never sent');
    client.forwardLogLineEvent(u, 'error');
    assert.throws(() => client.forwardLogLineEvent(u, 'info', 'm', { n: 1 }));
  });
  const lines = events.filter((e) => e.eventName === 'tavrilo::log_line');
  assert.equal(lines.length, 2);
  assert.equal(lines[0].value, 'careful');
  assert.deepEqual([lines[0].metadata.status, lines[0].metadata.log_level], ['warn', 'Warn']);
  assert.equal(lines[0].metadata.where, 'checkout');
  assert.equal(lines[1].metadata.status, 'error');
});

test('delivery statistics: the queue sections in order, and no exposure-delivery figures without an adapter', async () => {
  await loopback.reset();
  const client = await startClient(tavrilo, loopback);
  client.logEvent(new TavriloUser({ userID: 's' }), 'counted');
  const stats = client.getDeliveryQueueStats();
  assert.deepEqual(Object.keys(stats), ['standard', 'diagnostics', 'shared', 'http', 'mode']);
  assert.deepEqual(Object.keys(stats.standard), ['admitted', 'overflowDrops', 'retainedCount', 'retainedBytes',
    'accepted', 'terminalUnaccepted']);
  assert.deepEqual(Object.keys(stats.shared), ['retainedCount', 'retainedBytes', 'maxCount', 'maxBytes']);
  assert.equal(stats.shared.maxBytes, 67108864);
  assert.ok(stats.standard.admitted >= 1);
  assert.deepEqual(Object.keys(stats.http), ['attempts', 'combinedBatches', 'diagnosticBatches', 'standardBatches',
    'failures', 'acceptedStandard', 'acceptedDiagnostics']);
  assert.equal(stats.mode, 'default');
  assert.equal(client.getExposureDeliveryStats(), null);
  await client.shutdown();
});

test('with an exposure adapter the statistics are its delivery figures and the mode is "byo"', async () => {
  await loopback.reset();
  const sent = [];
  const exposureAdapter = { send: async (batch) => { sent.push(...batch); return { accepted: true }; } };
  const client = await startClient(tavrilo, loopback, { exposureAdapter });
  client.manuallyLogFeatureGateExposure(new TavriloUser({ userID: 'byo' }), 'always_on');
  const delivery = ['admitted', 'accepted', 'attempts', 'sealedDrops', 'retryAttempts', 'overflowDrops',
    'terminalUnaccepted', 'timeouts', 'lateCompletions', 'lateAccepted', 'pendingCount', 'pendingBytes',
    'inFlightCount', 'inFlightBytes'];
  const own = client.getExposureDeliveryStats();
  assert.deepEqual(Object.keys(own), delivery);
  assert.equal(own.admitted, 1);
  const stats = client.getDeliveryQueueStats();
  assert.deepEqual(Object.keys(stats), ['standard', 'diagnostics', 'shared', 'http', 'mode']);
  assert.deepEqual(Object.keys(stats.standard), delivery);
  assert.equal(stats.mode, 'byo');
  await client.shutdown();
  assert.equal(sent.length, 1);
});
