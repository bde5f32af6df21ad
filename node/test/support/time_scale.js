'use strict';
// Deadlines for waits on work the addon does: the sanitized addon (run with the
// sanitizer runtime preloaded into node) is many times slower.
const sanitized = /libasan/.test(process.env.LD_PRELOAD || '');

module.exports = { sanitized, scaled: (ms) => (sanitized ? ms * 3 : ms) };
