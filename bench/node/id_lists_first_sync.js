'use strict';
// The first sync of a 1,000,000-ID list over loopback HTTP: initialize with the list minus
// initialize without it is the list's download and apply.
//
//   node bench/node/id_lists_first_sync.js
const tavrilo = require('../../node');
const { startConfigServer } = require('../../node/loopback_servers');
const { startIdListServer } = require('../../node/test/support/id_list_server');

const specs = JSON.stringify({
  has_updates: true, time: 1767225600000, condition_map: {}, feature_gates: {},
  dynamic_configs: {}, layer_configs: {}, experiment_to_layer: {},
});

async function initializeMs(config, lists) {
  const client = new tavrilo.TavriloNapiInternal('secret-bench-lists', {
    specsUrl: `${config.url}/v2/download_config_specs`,
    idListsUrl: `${lists.url}/v1/get_id_lists`,
    enableIdLists: true,
    disableAllLogging: true,
    disableCountryLookup: true,
    outputLogLevel: 'none',
  });
  const started = process.hrtime.bigint();
  const r = await client.initialize();
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  await client.shutdown(3000);
  if (!r.isSuccess) throw new Error(r.error);
  return ms;
}

(async () => {
  const config = await startConfigServer(specs);
  const empty = await startIdListServer();
  const full = await startIdListServer();
  const ids = Array.from({ length: 1000000 }, (_, i) => `user-${i}`);
  full.add('big', ids);
  const runs = 5;
  const median = async (lists) => {
    const t = [];
    for (let i = 0; i < runs; i++) t.push(await initializeMs(config, lists));
    return t.sort((a, b) => a - b)[Math.floor(runs / 2)];
  };
  const base = await median(empty);
  const withList = await median(full);
  console.log(`initialize without lists: ${base.toFixed(1)} ms (median of ${runs})`);
  console.log(`initialize with a 1,000,000-ID list: ${withList.toFixed(1)} ms`);
  console.log(`first download and apply: ${(withList - base).toFixed(1)} ms`);
  await Promise.all([config.close(), empty.close(), full.close()]);
})();
