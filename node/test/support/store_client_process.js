'use strict';
// One server process of the shared-store test: a client over the Redis data store, driven by
// messages from the test ({cmd: 'init' | 'eval' | 'failedReads' | 'shutdown'}).
const path = require('node:path');
const tavrilo = require(path.resolve(__dirname, '../../..'));
const { redisDataStore } = require('./redis');

let client;
let store;

function evaluations(users, gates) {
  return users.map((id) => {
    const user = new tavrilo.TavriloUser({ userID: id, custom: { plan: 'pro' } });
    return gates.map((gate) => {
      const g = client.__INTERNAL_getFeatureGate(user, gate);
      return { gate, value: g.value, reason: g.details.reason, lcut: g.details.lcut };
    });
  });
}

process.on('message', async (m) => {
  if (m.cmd === 'init') {
    store = redisDataStore(m.redisUrl, m.idLists);
    client = new tavrilo.TavriloNapiInternal(m.sdkKey, { ...m.options, dataStore: store });
    process.send({ init: await client.initialize() });
  } else if (m.cmd === 'eval') {
    process.send({ results: evaluations(m.users, m.gates) });
  } else if (m.cmd === 'failedReads') {
    process.send({ failedReads: store.failedReads });
  } else if (m.cmd === 'shutdown') {
    process.send({ shutdown: await client.shutdown(2000) });
    process.disconnect();
  }
});
