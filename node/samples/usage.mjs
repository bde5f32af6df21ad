// Runs in CI: the package as an ES module, with named imports, offline.
import assert from 'node:assert/strict';
import tavrilo, { GCIRResponseFormat, TavriloNapiInternal, TavriloUser } from 'tavrilo-server-core-node';

assert.equal(tavrilo.TavriloUser, TavriloUser);
assert.equal(GCIRResponseFormat.InitializeV2, 2);

const client = new TavriloNapiInternal('secret-esm-sample', { disableNetwork: true, outputLogLevel: 'none' });
assert.deepEqual(await client.initialize(), { isSuccess: true });
const user = new TavriloUser({ userID: 'esm-user' });
client.overrideGate('esm_gate', true);
assert.equal(client.checkGate(user, 'esm_gate'), true);
assert.equal(client.__INTERNAL_getDynamicConfig(user, 'missing').value, undefined);
client.logEvent(user, 'esm_sample_ran');
assert.deepEqual(await client.shutdown(), { isSuccess: true });
console.log('esm sample: ok');
