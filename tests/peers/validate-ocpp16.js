'use strict';
// Validates OCPP 1.6 payloads against the JSON schemas bundled with ocpp-rpc, with the same
// validator its central system applies to every message it receives.
//
//   node validate-ocpp16.js cases.json
// cases.json: [{"name": ..., "schema": "urn:Authorize.req", "payload": {...}}, ...]
// stdout: [{"name": ..., "valid": true|false, "error": "..."}, ...] in the same order.

const fs = require('fs');
const { createValidator } = require('./ocpp16-rpc');
const schemas = require('ocpp-rpc/lib/schemas/ocpp1_6.json');

const validator = createValidator('ocpp1.6', schemas);
const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const results = cases.map(({ name, schema, payload }) => {
    try {
        validator.validate(schema, payload);
        return { name, valid: true };
    } catch (error) {
        return { name, valid: false, error: String(error.message) };
    }
});
process.stdout.write(JSON.stringify(results));
