'use strict';
// ocpp-rpc as the OCPP 1.6 peers use it: loaded with the strict-mode validator of OCPP 1.6 only.
// When loaded, the library compiles the schemas of every OCPP version it knows (1.6 MB, most of
// its half second of start-up); the peers speak 1.6 alone, so only its schemas are compiled, by
// the library's own validator from its own schema file, as its strict mode uses them.

const standard = require.resolve('ocpp-rpc/lib/standard-validators');
if (!require.cache[standard]) {
    const { createValidator } = require('ocpp-rpc/lib/validator');
    const validators = [createValidator('ocpp1.6', require('ocpp-rpc/lib/schemas/ocpp1_6.json'))];
    require.cache[standard] = { id: standard, filename: standard, loaded: true, exports: validators };
}

module.exports = require('ocpp-rpc');
