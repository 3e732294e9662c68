#!/usr/bin/env node
// Drives a headless Chromium over the DevTools protocol for the web interface tests.
//
// Usage: node cdp_driver.js [--chromium PATH] [--lifetime SECONDS]
// Prints "READY <browser version>" once a page is attached, or "FAILED <reason>" and exits 1.
// Then reads one JSON command per line on stdin and answers each with one line
// "REPLY <json>" ({"id", "ok", ...} or {"id", "ok": false, "error"}):
//   {"id":1,"cmd":"login","username":"u","password":"p"}  credentials for Basic challenges (given
//                                                          once per request; a refusal is a 401)
//   {"id":2,"cmd":"basicHeader","username":"u","password":"p"}  an Authorization header on
//                                                          every request (and the credentials)
//   {"id":2,"cmd":"goto","url":"http://127.0.0.1:8080/"}  navigate and wait for the load event
//   {"id":3,"cmd":"eval","expr":"document.title"}          value of an expression (promises awaited)
//   {"id":4,"cmd":"waitFor","expr":"...","timeout":10}     poll until the expression is truthy
//   {"id":5,"cmd":"navigateBy","expr":"form.submit()"}      run script, wait for the next load
//   {"id":6,"cmd":"screenshot"}                             decoded PNG: size and colour count
//   {"id":6,"cmd":"frames"}                                 every frame: url, href and title shown
//   {"id":7,"cmd":"quit"}
// Every wait is bounded ("timeout" seconds, default 15). The browser runs under `timeout`, so
// it ends after --lifetime seconds (default 180) even when this driver is killed. "BYE" is the
// last line, once the browser has ended.
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const zlib = require('zlib');
const WebSocket = require('ws');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const chromiumPath = option('--chromium', process.env.CHROMIUM || '/usr/bin/chromium');
const lifetime = Number(option('--lifetime', '180'));

function out(line) { process.stdout.write(line + '\n'); }
function fail(reason) {
  out('FAILED ' + reason);
  shutdown(1);
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'cdp-profile-'));
let browser = null;
let socket = null;
let sessionId = null;
let nextId = 1;
const pending = new Map();
const waiters = [];
let credentials = null;
let challenges = 0;
// Requests already given the credentials: a second challenge means they were refused.
const answered = new Set();
let mainStatus = null;
let closing = false;

function shutdown(code) {
  if (closing) return;
  closing = true;
  const finish = () => {
    if (browser && browser.exitCode === null) browser.kill('SIGKILL');
    try { fs.rmSync(profile, { recursive: true, force: true }); } catch (e) { /* gone already */ }
    process.stdout.write('BYE\n', () => process.exit(code));
  };
  if (socket && socket.readyState === WebSocket.OPEN) {
    send('Browser.close', {}, null).catch(() => {});
    const timer = setTimeout(finish, 2000);
    if (browser) browser.once('exit', () => { clearTimeout(timer); finish(); });
    else finish();
  } else {
    finish();
  }
}

function send(method, params, session = sessionId, timeoutS = 15) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    const message = { id, method, params };
    if (session) message.sessionId = session;
    const timer = setTimeout(() => {
      pending.delete(id);
      reject(new Error(method + ' timed out'));
    }, timeoutS * 1000);
    pending.set(id, { resolve, reject, timer });
    socket.send(JSON.stringify(message));
  });
}

// Resolves with the params of the next event `method` (of the page session) within the limit.
function nextEvent(method, timeoutS) {
  return new Promise((resolve, reject) => {
    const waiter = { method, resolve, reject };
    waiter.timer = setTimeout(() => {
      const i = waiters.indexOf(waiter);
      if (i >= 0) waiters.splice(i, 1);
      reject(new Error('no ' + method + ' within ' + timeoutS + ' s'));
    }, timeoutS * 1000);
    waiters.push(waiter);
  });
}

function onMessage(data) {
  const message = JSON.parse(data.toString());
  if (message.id !== undefined) {
    const entry = pending.get(message.id);
    if (!entry) return;
    pending.delete(message.id);
    clearTimeout(entry.timer);
    if (message.error) entry.reject(new Error(message.error.message));
    else entry.resolve(message.result);
    return;
  }
  if (message.sessionId !== sessionId) return;
  const params = message.params || {};
  if (message.method === 'Fetch.requestPaused') {
    send('Fetch.continueRequest', { requestId: params.requestId }).catch(() => {});
  } else if (message.method === 'Fetch.authRequired') {
    challenges += 1;
    const retry = answered.has(params.requestId);
    answered.add(params.requestId);
    const response = credentials && !retry
      ? { response: 'ProvideCredentials', username: credentials.username, password: credentials.password }
      : { response: 'CancelAuth' };
    send('Fetch.continueWithAuth', { requestId: params.requestId, authChallengeResponse: response })
      .catch(() => {});
  } else if (message.method === 'Network.responseReceived' && params.type === 'Document') {
    mainStatus = params.response.status;
  }
  for (let i = 0; i < waiters.length; ++i) {
    if (waiters[i].method === message.method) {
      const waiter = waiters.splice(i, 1)[0];
      clearTimeout(waiter.timer);
      waiter.resolve(params);
      break;
    }
  }
}

// PNG (8-bit RGB or RGBA, not interlaced) -> { width, height, colours: distinct colours, up to 64 }.
function decodePng(buffer) {
  if (buffer.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let offset = 8;
  let width = 0, height = 0, depth = 0, type = 0, interlace = 0;
  const data = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const kind = buffer.toString('latin1', offset + 4, offset + 8);
    const body = buffer.subarray(offset + 8, offset + 8 + length);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      depth = body[8];
      type = body[9];
      interlace = body[12];
    } else if (kind === 'IDAT') {
      data.push(body);
    } else if (kind === 'IEND') {
      break;
    }
    offset += 12 + length;
  }
  if (depth !== 8 || (type !== 2 && type !== 6) || interlace !== 0) {
    throw new Error('unsupported PNG form ' + depth + '/' + type + '/' + interlace);
  }
  const bpp = type === 6 ? 4 : 3;
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * bpp;
  if (raw.length < height * (stride + 1)) throw new Error('short PNG image data');
  let previous = Buffer.alloc(stride);
  const colours = new Set();
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; ++x) {
      const a = x >= bpp ? line[x - bpp] : 0;
      const b = previous[x];
      const c = x >= bpp ? previous[x - bpp] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) throw new Error('bad PNG filter ' + filter);
      line[x] = (line[x] + add) & 0xff;
    }
    if (colours.size < 64) {
      for (let x = 0; x < stride && colours.size < 64; x += bpp) {
        colours.add(line.readUIntBE(x, 3));
      }
    }
    previous = line;
  }
  return { width, height, colours: colours.size };
}

async function navigateAndWait(trigger, timeoutS) {
  mainStatus = null;
  const before = challenges;
  const loaded = nextEvent('Page.loadEventFired', timeoutS);
  await trigger();
  await loaded;
  const location = await send('Runtime.evaluate', { expression: 'location.href', returnByValue: true });
  return { status: mainStatus, challenges: challenges - before, url: location.result.value };
}

async function evaluate(expr) {
  const answer = await send('Runtime.evaluate', { expression: expr, returnByValue: true, awaitPromise: true });
  if (answer.exceptionDetails) {
    const details = answer.exceptionDetails;
    throw new Error('script failed: ' + (details.exception ? details.exception.description : details.text));
  }
  return answer.result.value;
}

async function run(command) {
  const timeoutS = Number(command.timeout || 15);
  switch (command.cmd) {
    case 'login':
      credentials = { username: command.username, password: command.password };
      return {};
    case 'logout':
      credentials = null;
      return {};
    case 'basicHeader': {
      // Sends these credentials with every request (the browser's own cache is bypassed);
      // without a username, stops sending them.
      const headers = command.username
        ? { Authorization: 'Basic ' + Buffer.from(command.username + ':' + command.password).toString('base64') }
        : {};
      if (command.username) credentials = { username: command.username, password: command.password };
      await send('Network.setExtraHTTPHeaders', { headers });
      return {};
    }
    case 'goto':
      return navigateAndWait(async () => {
        // The answer comes with the response: a slow one (a refused login verified under load)
        // gets the command's whole time.
        const answer = await send('Page.navigate', { url: command.url }, sessionId, timeoutS);
        if (answer.errorText) throw new Error('navigation failed: ' + answer.errorText);
      }, timeoutS);
    case 'navigateBy':
      return navigateAndWait(() => evaluate(command.expr), timeoutS);
    case 'eval':
      return { value: await evaluate(command.expr) };
    case 'waitFor': {
      const deadline = Date.now() + timeoutS * 1000;
      for (;;) {
        const value = await evaluate(command.expr);
        if (value) return { value };
        if (Date.now() > deadline) throw new Error('condition not met within ' + timeoutS + ' s');
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    case 'frames': {
      // Every frame of the page, the top one first: the address it was sent to (url), the
      // document it shows (href: a frame the browser refused shows its error page instead) and
      // that document's title.
      const expression = 'JSON.stringify([location.href, document.title])';
      const shown = (answer) => {
        const [href, title] = JSON.parse(answer.result.value);
        return { href, title };
      };
      const tree = await send('Page.getFrameTree', {});
      const frames = [];
      const walk = async (node) => {
        // A world of its own in each frame of this page's process.
        const world = await send('Page.createIsolatedWorld', { frameId: node.frame.id });
        const answer = await send('Runtime.evaluate',
          { expression, contextId: world.executionContextId, returnByValue: true });
        frames.push(Object.assign({ url: node.frame.url }, shown(answer)));
        for (const child of node.childFrames || []) await walk(child);
      };
      await walk(tree.frameTree);
      // A frame of another site runs in a process of its own: a target of its own, asked in a
      // session of its own.
      const targets = await send('Target.getTargets', {}, null);
      for (const info of targets.targetInfos) {
        if (info.type !== 'iframe') continue;
        const attached = await send('Target.attachToTarget', { targetId: info.targetId, flatten: true }, null);
        const answer = await send('Runtime.evaluate', { expression, returnByValue: true }, attached.sessionId);
        await send('Target.detachFromTarget', { sessionId: attached.sessionId }, null);
        frames.push(Object.assign({ url: info.url }, shown(answer)));
      }
      return { frames };
    }
    case 'screenshot': {
      const shot = await send('Page.captureScreenshot', { format: 'png' }, sessionId, timeoutS);
      return decodePng(Buffer.from(shot.data, 'base64'));
    }
    case 'quit':
      return {};
    default:
      throw new Error('unknown command ' + command.cmd);
  }
}

async function attach(url) {
  socket = new WebSocket(url, { perMessageDeflate: false });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  socket.on('message', onMessage);
  socket.on('close', () => { if (!closing) fail('browser connection closed'); });
  const version = await send('Browser.getVersion', {}, null);
  const target = await send('Target.createTarget', { url: 'about:blank' }, null);
  const attached = await send('Target.attachToTarget', { targetId: target.targetId, flatten: true }, null);
  sessionId = attached.sessionId;
  await send('Page.enable', {});
  await send('Runtime.enable', {});
  await send('Network.enable', {});
  await send('Fetch.enable', { handleAuthRequests: true, patterns: [{ urlPattern: '*' }] });
  await send('Emulation.setDeviceMetricsOverride',
    { width: 1024, height: 768, deviceScaleFactor: 1, mobile: false });
  return version.product;
}

function main() {
  if (!fs.existsSync(chromiumPath)) {
    fail('chromium not found at ' + chromiumPath);
    return;
  }
  const flags = [
    '--kill-after=5', String(lifetime), chromiumPath,
    '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
    '--disable-extensions', '--disable-background-networking', '--disable-sync',
    '--disable-component-update', '--disable-default-apps', '--no-proxy-server',
    '--disable-dev-shm-usage', '--hide-scrollbars', '--window-size=1024,768',
    '--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0',
    '--user-data-dir=' + profile, 'about:blank',
  ];
  browser = spawn('timeout', flags, { stdio: ['ignore', 'ignore', 'pipe'] });
  browser.on('error', (e) => fail('cannot start chromium: ' + e.message));
  browser.on('exit', (code) => { if (!closing) fail('chromium ended with ' + code); });
  const startTimer = setTimeout(() => fail('no DevTools address from chromium within 30 s'), 30000);
  let started = false;
  let errText = '';
  browser.stderr.on('data', (chunk) => {
    if (started) return;
    errText += chunk.toString();
    const match = errText.match(/DevTools listening on (ws:\/\/\S+)/);
    if (!match) return;
    started = true;
    clearTimeout(startTimer);
    attach(match[1]).then((product) => {
      out('READY ' + product);
      const input = readline.createInterface({ input: process.stdin });
      let queue = Promise.resolve();
      input.on('line', (line) => {
        if (!line.trim()) return;
        queue = queue.then(async () => {
          let command;
          try {
            command = JSON.parse(line);
          } catch (e) {
            out('REPLY ' + JSON.stringify({ id: null, ok: false, error: 'bad JSON' }));
            return;
          }
          try {
            const result = await run(command);
            out('REPLY ' + JSON.stringify(Object.assign({ id: command.id, ok: true }, result)));
          } catch (e) {
            out('REPLY ' + JSON.stringify({ id: command.id, ok: false, error: e.message }));
          }
          if (command.cmd === 'quit') shutdown(0);
        });
      });
      input.on('close', () => queue.then(() => shutdown(0)));
    }, (e) => fail('DevTools attach failed: ' + e.message));
  });
}

process.on('SIGTERM', () => shutdown(0));
main();
