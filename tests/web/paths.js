// Where the build is: BUILD_DIR, the first argument, holds web/ and kolvix.
'use strict';

const path = require('path');

const buildDir = path.resolve(process.argv[2] || path.join(__dirname, '..', '..', 'build'));
const webDir = path.join(buildDir, 'web');
const nativeBinary = path.join(buildDir, 'kolvix');

module.exports = { buildDir, webDir, nativeBinary };
