'use strict';
// Loads the native module built by the project's CMake build.
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const candidates = [
  process.env.TAVRILO_NAPI_PATH && path.resolve(process.env.TAVRILO_NAPI_PATH),
  path.join(root, 'build', 'tavrilo_napi.node'),
].filter(Boolean);

const found = candidates.find((p) => fs.existsSync(p));
if (!found) {
  throw new Error(
    'tavrilo: native module not built (looked for ' + candidates.join(', ') + '); ' +
      'run scripts/bootstrap.sh or `cmake -S . -B build -G Ninja && cmake --build build`');
}

module.exports = require(found);
