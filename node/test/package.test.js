'use strict';
// The package surface a user sees: ESM named exports and the type declarations.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const tavrilo = require('../..');

const root = path.resolve(__dirname, '../..');
const declarations = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');

test('the ES module gives every export by name, the same values as require', async () => {
  const esm = await import(path.join(root, 'node/index.mjs'));
  assert.equal(esm.default, tavrilo);
  for (const name of Object.keys(tavrilo)) assert.equal(esm[name], tavrilo[name], name);
});

test('every export and every class member is declared', () => {
  const declared = (pattern) => new RegExp(pattern).test(declarations);
  for (const name of Object.keys(tavrilo)) {
    assert.ok(declared(`export (declare )?(class|function|const|namespace) ${name}\\b`), `export ${name}`);
  }
  const members = {
    TavriloNapiInternal: Object.getOwnPropertyNames(tavrilo.TavriloNapiInternal.prototype),
    TavriloUser: Object.getOwnPropertyNames(tavrilo.TavriloUser.prototype),
  };
  for (const [cls, names] of Object.entries(members)) {
    const body = declarations.slice(declarations.indexOf(`export class ${cls} {`));
    const block = body.slice(0, body.indexOf('\n}\n'));
    for (const name of names.filter((n) => n !== 'constructor')) {
      assert.ok(new RegExp(`\\n  (static )?${name}\\b[(:?]`).test(block), `${cls}.${name}`);
    }
  }
  for (const name of ['withUserID', 'withCustomIDs']) assert.equal(typeof tavrilo.TavriloUser[name], 'function');
});

test('every option key the client reads is declared and in the README options table', () => {
  const reader = fs.readFileSync(path.join(root, 'node/src/options_napi.cc'), 'utf8');
  const keys = [...reader.matchAll(/(?:TAVRILO_READ_OPTION\(\w+|kOptions|env, v), "(\w+)"/g)].map((m) => m[1]);
  assert.ok(keys.length >= 37, `found ${keys.length} keys`);
  const start = declarations.indexOf('export interface TavriloOptions {');
  const block = declarations.slice(start, declarations.indexOf('\n}\n', start));
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  for (const key of keys) {
    assert.ok(new RegExp(`\\n  ${key}\\?: `).test(block), `TavriloOptions.${key}`);
    assert.ok(readme.includes(`| \`${key}\` |`), `README row for ${key}`);
  }
});
