'use strict';
// getClientInitializeResponse from JavaScript over the generated specs (build/specs_gen,
// about 10 MB and 3,000 entities): one response for one user in each format, ms per call
// and bytes, and the size of init-v2 against v1.
// Run after building: node bench/node/client_initialize_response.js [calls] [build dir]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const tavrilo = require(path.resolve(__dirname, '../..'));
const { startLoopback, startClient } = require(path.resolve(__dirname, '../../node/test/support/loopback'));

const CALLS = Number(process.argv[2] || 200);
const BUILD = path.resolve(process.argv[3] || path.resolve(__dirname, '../../build'));

function generatedSpecs() {
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'gcir-bench-')), 'specs.json');
  execFileSync(path.join(BUILD, 'specs_gen'), ['-o', out]);
  const text = fs.readFileSync(out, 'utf8');
  fs.rmSync(path.dirname(out), { recursive: true });
  return text;
}

function measure(label, call) {
  for (let i = 0; i < Math.min(20, CALLS); i++) call();  // warm-up
  let best = Infinity;
  let bytes = 0;
  for (let round = 0; round < 5; round++) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < CALLS; i++) bytes = Buffer.byteLength(call());
    best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e6 / CALLS);
  }
  console.log(`${label.padEnd(40)} ${best.toFixed(3).padStart(8)} ms/call  ${String(bytes).padStart(9)} bytes` +
    `  (best of 5 x ${CALLS})`);
  return bytes;
}

async function main() {
  const specs = generatedSpecs();
  const loopback = await startLoopback({ specs });
  const client = await startClient(tavrilo, loopback);
  const user = new tavrilo.TavriloUser({
    userID: 'bench-user-17', email: 'user17@example.com', country: 'US',
    customIDs: { companyID: 'c-4' }, custom: { plan: 'pro', level: 3 },
  });
  const doc = JSON.parse(client.getClientInitializeResponse(user));
  const entities = ['feature_gates', 'dynamic_configs', 'layer_configs']
    .reduce((n, k) => n + Object.keys(doc[k]).length, 0);
  console.log(`specs: ${(specs.length / 1e6).toFixed(1)} MB; response entities: ${entities}`);
  const F = tavrilo.GCIRResponseFormat;
  const v1 = measure('v1 (Initialize)', () => client.getClientInitializeResponse(user, { responseFormat: F.Initialize }));
  measure('v1, no options object', () => client.getClientInitializeResponse(user));
  measure('exposure mapping (InitializeWith...)',
    () => client.getClientInitializeResponse(user, { responseFormat: F.InitializeWithSecondaryExposureMapping }));
  const v2 = measure('init-v2 (InitializeV2)',
    () => client.getClientInitializeResponse(user, { responseFormat: F.InitializeV2 }));
  console.log(`init-v2 / v1 bytes: ${(v2 / v1).toFixed(3)}`);
  await client.shutdown();
  await loopback.close();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
