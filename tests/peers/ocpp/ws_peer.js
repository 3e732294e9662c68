'use strict';
// A plain WebSocket server for the client tests: reports every connection (request headers,
// selected subprotocol, path) and message as one JSON line on stdout and echoes messages back.
//
//   node ws_peer.js '{"port": 8080 (0 or none: any free port), "select": "ocpp1.6", "autoPong": true,
//                     "tls": {"cert": "c.pem", "key": "k.pem"}, "status": 401}'
// stdin: one JSON command per line: {"cmd": "close", "code": 1000} closes every client,
// {"cmd": "drop"} terminates them, {"cmd": "send", "data": "..."} sends to every client.

const fs = require('fs');
const http = require('http');
const https = require('https');
const readline = require('readline');
const { WebSocketServer } = require('ws');

const options = JSON.parse(process.argv[2] || '{}');
const emit = (event) => process.stdout.write(JSON.stringify(event) + '\n');

// With tls.ca the server requires a client certificate issued by that authority.
const server = options.tls
    ? https.createServer({
        cert: fs.readFileSync(options.tls.cert),
        key: fs.readFileSync(options.tls.key),
        ...(options.tls.ca ? { ca: fs.readFileSync(options.tls.ca), requestCert: true, rejectUnauthorized: true } : {}),
    })
    : http.createServer();
server.on('tlsClientError', (error) => emit({ event: 'tlsError', error: String(error.message) }));
const wss = new WebSocketServer({
    noServer: true,
    autoPong: options.autoPong !== false,
    handleProtocols: (protocols) => {
        if (options.select === null || options.select === undefined) return false;
        return options.select;
    },
});

server.on('upgrade', (request, socket, head) => {
    if (options.status) {
        emit({ event: 'refused', headers: request.headers, url: request.url });
        socket.write(`HTTP/1.1 ${options.status} Refused\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
        socket.destroy();
        return;
    }
    wss.handleUpgrade(request, socket, head, (ws) => wss.emit('connection', ws, request));
});

wss.on('connection', (ws, request) => {
    const peer = request.socket.getPeerCertificate ? request.socket.getPeerCertificate() : null;
    emit({
        event: 'connection', headers: request.headers, url: request.url, protocol: ws.protocol,
        clientCertificate: peer && peer.subject ? peer.subject.CN : null,
    });
    ws.on('message', (data, isBinary) => {
        emit({ event: 'message', data: data.toString(), binary: isBinary });
        ws.send(data, { binary: isBinary });
    });
    ws.on('ping', () => emit({ event: 'ping' }));
    ws.on('close', (code, reason) => emit({ event: 'close', code, reason: reason.toString() }));
});

readline.createInterface({ input: process.stdin }).on('line', (line) => {
    const command = JSON.parse(line);
    for (const client of wss.clients) {
        if (command.cmd === 'close') client.close(command.code || 1000, command.reason || '');
        if (command.cmd === 'drop') client.terminate();
        if (command.cmd === 'send') client.send(command.data);
    }
});
process.stdin.on('end', () => process.exit(0));

server.listen(options.port || 0, '127.0.0.1', () => emit({ event: 'listening', port: server.address().port }));
