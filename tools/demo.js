#!/usr/bin/env node
'use strict';
// A client against loopback servers started here: a config server holding the example specs
// of tools/demo_specs.json and an event sink. Initializes, evaluates gates, a config and an
// experiment for a few sample users, logs an event each, shuts down and prints what the
// sink received.
const fs = require('node:fs');
const path = require('node:path');
const root = path.resolve(__dirname, '..');
const { TavriloNapiInternal, TavriloUser } = require(root);
const { startConfigServer, startEventSink } = require(path.join(root, 'node/loopback_servers'));

const unavailable = new Set();

// Members still being built answer "not available in this build"; the demo goes on without them.
function attempt(name, fn) {
  try {
    return fn();
  } catch (e) {
    if (!/not available in this build/.test(e.message)) throw e;
    unavailable.add(name);
    return undefined;
  }
}

const show = (v) => (v === undefined ? '-' : typeof v === 'object' ? JSON.stringify(v) : String(v));

async function main() {
  const specsPath = process.argv[2] || path.join(root, 'tools/demo_specs.json');
  const config = await startConfigServer(fs.readFileSync(specsPath, 'utf8'));
  const sink = await startEventSink();
  try {
    const client = new TavriloNapiInternal('secret-demo-key', {
      specsUrl: `${config.url}/v2/download_config_specs`,
      logEventUrl: `${sink.url}/v1/log_event`,
      initTimeoutMs: 3000,
      outputLogLevel: 'warn',
    });
    const init = await client.initialize();
    console.log(`initialize: ${JSON.stringify(init)} (config server answered ${config.requests.length} request(s))`);

    const sdkEvents = new Map();
    attempt('__INTERNAL_subscribe', () => client.__INTERNAL_subscribe('*', (text) => {
      const name = JSON.parse(text).event_name;
      sdkEvents.set(name, (sdkEvents.get(name) ?? 0) + 1);
    }));
    const groups = attempt('getExperimentGroups', () => client.getExperimentGroups('button_color'));
    console.log(`button_color groups: ${show(groups?.groups.map((g) => `${g.groupName}=${JSON.stringify(g.returnValue)}`))}`);

    const people = [['ada', 'US'], ['bruno', 'FR'], ['chen', 'CA'], ['dara', 'DE']];
    for (const [userID, country] of people) {
      const user = new TavriloUser({ userID, country });
      const checkout = attempt('__INTERNAL_getFeatureGate', () => client.__INTERNAL_getFeatureGate(user, 'new_checkout'));
      const dark = attempt('checkGate', () => client.checkGate(user, 'dark_mode'));
      const pricing = attempt('__INTERNAL_getDynamicConfig', () => client.__INTERNAL_getDynamicConfig(user, 'pricing'));
      const button = attempt('__INTERNAL_getExperiment', () => client.__INTERNAL_getExperiment(user, 'button_color'));
      attempt('logEvent', () => client.logEvent(user, 'page_view', 'home'));
      console.log([
        userID.padEnd(6), country,
        ` new_checkout=${show(checkout?.value).padEnd(5)} (${show(checkout?.details?.reason)})`,
        ` dark_mode=${show(dark).padEnd(5)}`,
        ` pricing=${show(pricing?.value)}`,
        ` button_color=${show(button?.groupName)} ${show(button?.value)}`,
      ].join(' '));
    }

    console.log(`flushEvents: ${JSON.stringify(await client.flushEvents())}`);
    console.log(`SDK events seen by a "*" subscriber: ${show(Object.fromEntries(sdkEvents))}`);
    console.log(`shutdown: ${JSON.stringify(await client.shutdown())}`);
  } finally {
    await Promise.all([config.close(), sink.close()]);
  }

  const counts = new Map();
  let undecoded = 0;
  for (const [i, events] of sink.events().entries()) {
    if (events === null) {
      undecoded += sink.batches[i].eventCount;
      continue;
    }
    for (const e of events) counts.set(e.eventName, (counts.get(e.eventName) ?? 0) + 1);
  }
  console.log(`event sink received ${sink.batches.length} batch(es):`);
  for (const [name, n] of [...counts].sort()) console.log(`  ${name.padEnd(28)} ${n}`);
  if (undecoded > 0) console.log(`  (${undecoded} event(s) not decoded: the zstd tool is missing)`);
  if (unavailable.size > 0) console.log(`not available in this build: ${[...unavailable].join(', ')}`);
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
