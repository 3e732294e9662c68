'use strict';
// An OCPP 1.6 central system for the link tests, built on ocpp-rpc in strict mode: it answers
// the charge point's requests (validated against the OCPP 1.6 schemas) and reports every
// handshake, connection, call and disconnection as one JSON line on stdout.
//
//   node central_system.js '{"port": 9000 (0 or none: any free port), "tls": {"cert": "c.pem", "key": "k.pem"},
//                            "passwordHex": "0011aa", "silent": ["Heartbeat"],
//                            "errors": {"DataTransfer": "NotSupported"},
//                            "bootStatuses": ["Pending", "Accepted"], "bootInterval": 2,
//                            "idTags": {"TAG1": "Accepted", "BLOCKED": "Blocked",
//                                       "CHILD": {"status": "Accepted", "parentIdTag": "GROUP"}},
//                            "firstTransactionId": 4711,
//                            "errorCounts": {"StartTransaction": 2},
//                            "silentCounts": {"MeterValues": 1},
//                            "dropCounts": {"StopTransaction": 3}, "callTimeoutMs": 10000}'
// "reportAnswers": true reports each answer given ({"event": "answer", "method", "params",
// "result"}), each call kept unanswered ({"event": "held", "method"}) and each set carried out
// ({"event": "set"}); "refuse": true refuses every handshake (503, not reported; plain ws only),
// and set with it closes the open one.
// Boot answers follow bootStatuses (the last one repeats; Accepted without it); Authorize,
// StartTransaction and StopTransaction answer the id tag's status from idTags (Accepted for an
// unknown one), with the parent id tag an entry names; StartTransaction hands out transaction ids counting up from firstTransactionId;
// errorCounts answers the first n calls of a method with a call error, silentCounts leaves the
// first n unanswered, dropCounts drops the connection on each of the first n (no close frame,
// no answer; reported as {"event": "drop", "method": ...}).
// "late": ["StartTransaction"] holds every call of those methods ({"event": "held", "method",
// "late": true, "lateId"}) until {"cmd": "release"} answers them all, in order, after
// {"event": "released", "count": n} (each answer reported with "late": true, its "lateId" and
// "open": whether the connection that carried the call is still open; a call the other options
// hold, silent say, stays held: {"event": "held", "method", "released": true, "lateId"}),
// then {"event": "releaseSent", "count": n} once the answers are on the wire; a
// closing handshake leaves the connection's late calls unanswered. "twice": ["Heartbeat"] sends
// each answer of those methods a second time with the same message id (the answer reported
// with "twice": true, then {"event": "twice", "method", "sent": false once the connection is
// gone}).
// stdin: one JSON command per line: {"cmd": "call", "method": "Reset", "params": {...}} calls
// the connected charge point; {"cmd": "send", "text": "[2, ...]"} sends the text as it is (a
// frame no schema admits); {"cmd": "close"} closes its connection (with "force": true at once,
// no closing handshake: a peer gone without a word); {"cmd": "set", "options":
// {...}} replaces options (bootStatuses: from the next boot on); {"cmd": "release"} answers the
// late calls held. The peer ends with its stdin. With "reportMessages": true every text
// the charge point sends is reported as well ({"event": "message", "message": "[4, ...]"}).
// Dev mode: "logFile" appends every event line to that file as well; "commandSocket" takes the
// same commands on an owner-only Unix socket, one per line, each answered on that connection
// with the events it caused (one JSON line each, then {"event": "done"}); with a command socket
// the peer runs until SIGTERM or SIGINT instead of ending with its stdin.

const fs = require('fs');
const https = require('https');
const net = require('net');
const readline = require('readline');
const { RPCServer, createRPCError, NOREPLY } = require('../ocpp16-rpc');

const options = JSON.parse(process.argv[2] || '{}');
const logFile = options.logFile ? fs.openSync(options.logFile, 'a', 0o600) : null;
// Every event carries "t": this peer's wall clock in milliseconds since the epoch.
const emit = (event) => {
    const line = JSON.stringify({ ...event, t: performance.timeOrigin + performance.now() }) + '\n';
    process.stdout.write(line);
    if (logFile !== null) fs.writeSync(logFile, new Date().toISOString() + ' ' + line);
};
const clients = new Set();
const seen = {};
// Late calls held until a release: {method, params, client, resolve}.
const lateCalls = [];
let lateCount = 0;
// A closing handshake waits for the answers the connection owes: its late calls go unanswered.
const forgetLateCalls = (client) => {
    for (let i = lateCalls.length; i-- > 0;) {
        if (lateCalls[i].client !== client) continue;
        lateCalls[i].resolve(NOREPLY);
        lateCalls.splice(i, 1);
    }
};
let nextTransactionId = options.firstTransactionId || 1;
let bootCount = 0;
const idTagInfo = (idTag) => {
    const entry = (options.idTags || {})[idTag];
    if (entry === null || typeof entry !== 'object') return { status: entry || 'Accepted' };
    return { status: entry.status || 'Accepted', ...(entry.parentIdTag ? { parentIdTag: entry.parentIdTag } : {}) };
};

const server = new RPCServer({ protocols: ['ocpp1.6'], strictMode: true, callTimeoutMs: options.callTimeoutMs || 10000 });

server.auth((accept, reject, handshake) => {
    const password = handshake.password ? handshake.password.toString('hex') : null;
    emit({
        event: 'auth', identity: handshake.identity, endpoint: handshake.endpoint,
        protocols: [...handshake.protocols], passwordHex: password,
        hasAuthorization: 'authorization' in handshake.headers,
    });
    if (options.refuse) {
        reject(503, 'refused by the test central system');
        return;
    }
    if (options.passwordHex !== undefined && password !== options.passwordHex) {
        reject(401, 'wrong credentials');
        return;
    }
    accept();
});

server.on('client', (client) => {
    clients.add(client);
    emit({ event: 'client', identity: client.identity, protocol: client.protocol, at: performance.timeOrigin + performance.now() });
    client.on('strictValidationFailure', ({ error }) => emit({ event: 'invalid', error: String(error.message) }));
    client.on('message', ({ message, outbound }) => {
        if (!outbound && options.reportMessages) emit({ event: 'message', message: String(message) });
    });
    client.on('close', ({ code, reason }) => {
        clients.delete(client);
        emit({ event: 'disconnect', identity: client.identity, code, reason: String(reason) });
    });
    client.handle(({ method, params, messageId }) => {
        if ((options.late || []).includes(method)) {
            emit({ event: 'call', method, params, receivedAt: performance.timeOrigin + performance.now() });
            const lateId = ++lateCount;
            if (options.reportAnswers) emit({ event: 'held', method, late: true, lateId });
            return new Promise((resolve, reject) => lateCalls.push({ method, params, client, lateId, resolve, reject }));
        }
        const result = answer(client, method, params);
        const twice = result !== NOREPLY && (options.twice || []).includes(method);
        if (options.reportAnswers && result !== NOREPLY)
            emit({ event: 'answer', method, params, result, ...(twice ? { twice: true } : {}) });
        if (twice) {
            setImmediate(() => {
                const open = clients.has(client);
                if (open) client.sendRaw(JSON.stringify([3, messageId, result]));
                emit({ event: 'twice', method, sent: open });
            });
        }
        return result;
    });
});

// `lateId`: the late call released (0: a call just received).
function answer(client, method, params, lateId = 0) {
    // receivedAt: the wall clock in ms (fractional), for latency figures.
    if (!lateId) emit({ event: 'call', method, params, receivedAt: performance.timeOrigin + performance.now() });
    seen[method] = (seen[method] || 0) + 1;
    if ((options.silent || []).includes(method) ||
        seen[method] <= ((options.silentCounts || {})[method] || 0)) {
        if (options.reportAnswers) emit({ event: 'held', method, ...(lateId ? { released: true, lateId } : {}) });
        return NOREPLY;
    }
    if (seen[method] <= ((options.dropCounts || {})[method] || 0)) {
        emit({ event: 'drop', method });
        client.close({ force: true });
        return NOREPLY;
    }
    const error = (options.errors || {})[method];
    if (error) throw createRPCError(error, `${method} refused by the test central system`);
    if (seen[method] <= ((options.errorCounts || {})[method] || 0))
        throw createRPCError('InternalError', `${method} failed at the test central system`);
    switch (method) {
        case 'BootNotification': {
            const statuses = options.bootStatuses || ['Accepted'];
            const status = statuses[Math.min(bootCount++, statuses.length - 1)];
            const interval = status === 'Accepted' ? 300 : (options.bootInterval || 1);
            return { status, currentTime: new Date().toISOString(), interval };
        }
        case 'Heartbeat':
            return { currentTime: new Date().toISOString() };
        case 'StatusNotification':
        case 'MeterValues':
        case 'FirmwareStatusNotification':
            return {};
        case 'Authorize':
            return { idTagInfo: idTagInfo(params.idTag) };
        case 'StartTransaction':
            return { idTagInfo: idTagInfo(params.idTag), transactionId: nextTransactionId++ };
        case 'StopTransaction':
            return params.idTag ? { idTagInfo: idTagInfo(params.idTag) } : {};
        case 'DataTransfer':
            return { status: 'Accepted' };
        default:
            throw createRPCError('NotImplemented');
    }
}

// Carries out one command; `reply` gets each event it caused.
async function runCommand(command, reply) {
    if (command.cmd === 'release') {
        const held = lateCalls.splice(0, lateCalls.length);
        reply({ event: 'released', count: held.length });
        for (const call of held) {
            try {
                const result = answer(call.client, call.method, call.params, call.lateId);
                if (options.reportAnswers && result !== NOREPLY)
                    // A connection dropped by an earlier call of the batch leaves the set only
                    // once its close event comes: it is no longer open (state OPEN is 1).
                    reply({ event: 'answer', method: call.method, params: call.params, result, late: true,
                            lateId: call.lateId, open: clients.has(call.client) && call.client.state === 1 });
                call.resolve(result);
            } catch (error) {
                call.reject(error);
            }
        }
        // Once their answers are on the wire.
        setImmediate(() => reply({ event: 'releaseSent', count: held.length }));
    }
    if (command.cmd === 'set') {
        // New boot answers count from the next boot.
        if (command.options.bootStatuses) bootCount = 0;
        Object.assign(options, command.options);
        if (options.refuse) for (const client of clients) client.close({ force: true });
        if (options.reportAnswers) reply({ event: 'set' });
    }
    if (['call', 'send', 'close'].includes(command.cmd) && clients.size === 0)
        reply({ event: 'noClient', cmd: command.cmd });
    for (const client of clients) {
        if (command.cmd === 'close') {
            if (!command.force) forgetLateCalls(client);
            client.close(command.force ? { force: true } : { code: 1000 });
        }
        if (command.cmd === 'send') client.sendRaw(command.text);
        if (command.cmd === 'call') {
            try {
                const result = await client.call(command.method, command.params);
                reply({ event: 'callResult', method: command.method, result });
            } catch (error) {
                reply({ event: 'callError', method: command.method, code: error.rpcErrorCode, error: String(error.message) });
            }
        }
    }
}

readline.createInterface({ input: process.stdin }).on('line', (line) => {
    try {
        runCommand(JSON.parse(line), emit);
    } catch (error) {
        emit({ event: 'badCommand', error: String(error.message) });
    }
});
if (!options.commandSocket) process.stdin.on('end', () => process.exit(0));

function listenForCommands(path) {
    try {
        fs.unlinkSync(path);
    } catch (error) {
        if (error.code !== 'ENOENT') throw error;
    }
    const commands = net.createServer((connection) => {
        const send = (event) => {
            if (!connection.destroyed) connection.write(JSON.stringify(event) + '\n');
        };
        readline.createInterface({ input: connection }).on('line', async (line) => {
            let command;
            try {
                command = JSON.parse(line);
            } catch (error) {
                send({ event: 'badCommand', error: String(error.message) });
                send({ event: 'done' });
                return;
            }
            emit({ event: 'command', command });
            await runCommand(command, (event) => {
                emit(event);
                send(event);
            });
            send({ event: 'done' });
        });
        connection.on('error', () => {});
    });
    const oldMask = process.umask(0o177);
    return new Promise((resolve, reject) => {
        commands.once('error', reject);
        commands.listen(path, () => {
            process.umask(oldMask);
            resolve();
        });
    });
}

for (const signal of ['SIGTERM', 'SIGINT']) {
    process.on(signal, () => {
        if (options.commandSocket) {
            try {
                fs.unlinkSync(options.commandSocket);
            } catch (error) {}
        }
        process.exit(0);
    });
}

async function main() {
    if (options.commandSocket) await listenForCommands(options.commandSocket);
    if (options.tls) {
        const httpsServer = https.createServer({
            cert: fs.readFileSync(options.tls.cert), key: fs.readFileSync(options.tls.key), minVersion: 'TLSv1.2',
        });
        httpsServer.on('upgrade', server.handleUpgrade);
        httpsServer.on('tlsClientError', (error) => emit({ event: 'tlsError', error: String(error.message) }));
        await new Promise((resolve) => httpsServer.listen(options.port || 0, '127.0.0.1', resolve));
        emit({ event: 'listening', port: httpsServer.address().port });
    } else {
        const httpServer = await server.listen(options.port || 0, '127.0.0.1');
        // While refusing, a handshake is declined before the library reads it: an outage of
        // hours is thousands of them.
        const upgrades = httpServer.listeners('upgrade');
        httpServer.removeAllListeners('upgrade');
        httpServer.on('upgrade', (request, socket, head) => {
            if (!options.refuse) {
                for (const upgrade of upgrades) upgrade.call(httpServer, request, socket, head);
                return;
            }
            socket.on('error', () => {});
            socket.end('HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
        });
        emit({ event: 'listening', port: httpServer.address().port });
    }
}
main().catch((error) => {
    emit({ event: 'fatal', error: String(error) });
    process.exit(1);
});
