// The real binary serving the Web HUD on an ephemeral loopback port, spoken
// to over raw sockets: exact wire format, the origin guard, how a request is
// read, and how `ui` starts and fails.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { mkdtempSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { TempRepo, scrubbedEnv, onWindows, shownRoot } from './support/repo.mjs';
import { startHud, runToEnd, rawExchange, parseResponse, get, post } from './support/hud.mjs';

const ESC = '\x1b';
let repo;
let hud;

before(async () => {
  repo = new TempRepo();
  repo.write('a.txt', 'one\n');
  repo.write('b.txt', 'two\n');
  repo.commitAll('first');
  hud = await startHud(repo.path);
});

after(async () => {
  await hud?.stop();
  repo?.remove();
});

function resetTree() {
  repo.git('reset', '-q', '--hard');
  repo.git('clean', '-qfd');
}

function staged() {
  return repo.git('diff', '--cached', '--name-only');
}

test('start-up lines carry the actual port and the root, escapes always written', () => {
  const lines = hud.stdout.split('\n');
  const live = lines.findIndex((l) => l.includes('Web HUD Live'));
  assert.ok(live > 0, 'banner and summary come first');
  assert.equal(lines[live], `${ESC}[1;32m[VELTRIN]${ESC}[0m Web HUD Live: ${ESC}[1;36mhttp://127.0.0.1:${hud.port}${ESC}[0m`);
  assert.equal(lines[live + 1], `${ESC}[1;33m[REPOSITORY ACTIVE]${ESC}[0m ${shownRoot(repo.path)}`);
  assert.ok(hud.stdout.indexOf('[*] Active Branch:') < hud.stdout.indexOf('Web HUD Live'));
  assert.notEqual(hud.port, 0);
});

test('response wire format: status line, exactly the five fixed headers, byte length, close', async () => {
  const bytes = await rawExchange(hud.port, [`GET /api/status HTTP/1.1\r\nHost: localhost:${hud.port}\r\n\r\n`]);
  const r = parseResponse(bytes);
  assert.equal(r.statusLine, 'HTTP/1.1 200 OK');
  assert.deepEqual(r.headerLines, [
    'Content-Type: application/json',
    `Content-Length: ${r.body.length}`,
    'Access-Control-Allow-Origin: *',
    'Connection: close',
  ]);
  const status = JSON.parse(r.text);
  assert.deepEqual(Object.keys(status), ['root_dir', 'current_branch', 'staged', 'unstaged', 'untracked', 'conflicts', 'index_summary']);
  assert.equal(status.current_branch, 'main');
});

test('Content-Length counts bytes of a non-ASCII body', async () => {
  repo.write('a.txt', 'one\nçé€ — ü\n');
  try {
    const r = await get(hud.port, '/api/diff?file=a.txt');
    assert.equal(r.statusLine, 'HTTP/1.1 200 OK');
    assert.equal(r.headers['Content-Type'], 'text/plain');
    assert.ok(r.text.includes('+çé€ — ü'));
    assert.equal(Number(r.headers['Content-Length']), Buffer.byteLength(r.text, 'utf8'));
    assert.ok(Number(r.headers['Content-Length']) > r.text.length);
  } finally {
    resetTree();
  }
});

test('foreign Origin or Host is refused with 403 before anything runs', async () => {
  repo.write('a.txt', 'changed\n');
  try {
    const foreign = [
      'Origin: http://evil.example\r\n',
      `Origin: http://evil.example:${hud.port}\r\n`,
      `Origin: https://localhost:${hud.port}\r\n`,
      `Origin: http://localhost:${hud.port + 1}\r\n`,
      'Origin: null\r\n',
    ];
    for (const origin of foreign) {
      const r = await post(hud.port, '/api/stage', '{"file":"."}', origin);
      assert.equal(r.statusLine, 'HTTP/1.1 403 Forbidden', origin);
      assert.equal(r.headers['Content-Type'], 'text/plain');
      assert.equal(r.text, 'Forbidden');
    }
    for (const host of ['evil.example', `evil.example:${hud.port}`, `127.0.0.2:${hud.port}`, `localhost.:${hud.port}`]) {
      const bytes = await rawExchange(hud.port, [`POST /api/stage HTTP/1.1\r\nHost: ${host}\r\nContent-Length: 2\r\n\r\n{}`]);
      assert.equal(parseResponse(bytes).statusLine, 'HTTP/1.1 403 Forbidden', host);
    }
    assert.equal(staged(), '', 'no git add ran');

    // The Origin must be the address the browser used, as its Host says; a
    // forwarded port (any port on a loopback name) is such an address too.
    const rows = [
      [`localhost:${hud.port}`, `http://localhost:${hud.port}`, '200 OK'],
      [`127.0.0.1:${hud.port}`, `http://127.0.0.1:${hud.port}`, '200 OK'],
      ['localhost', '', '200 OK'],
      [`localhost:${hud.port + 1}`, `http://localhost:${hud.port + 1}`, '200 OK'],
      [`127.0.0.1:${hud.port}`, `http://localhost:${hud.port}`, '403 Forbidden'],
      [`localhost:${hud.port + 1}`, `http://localhost:${hud.port}`, '403 Forbidden'],
    ];
    for (const [host, origin, status] of rows) {
      const head = `GET /api/status HTTP/1.1\r\nHost: ${host}\r\n` + (origin ? `Origin: ${origin}\r\n` : '') + '\r\n';
      assert.equal(parseResponse(await rawExchange(hud.port, [head])).statusLine, `HTTP/1.1 ${status}`, `${host} ${origin}`);
    }
  } finally {
    resetTree();
  }
});

test('not-found answers: other methods, lower-case get, query after exact targets', async () => {
  const requests = [
    `HEAD / HTTP/1.1\r\n\r\n`,
    `OPTIONS /api/status HTTP/1.1\r\nOrigin: http://localhost:${hud.port}\r\n\r\n`,
    `get /api/status HTTP/1.1\r\n\r\n`,
    `GET /api/status?x HTTP/1.1\r\n\r\n`,
    `GET /favicon.ico HTTP/1.1\r\n\r\n`,
  ];
  for (const request of requests) {
    const r = parseResponse(await rawExchange(hud.port, [request]));
    assert.equal(r.statusLine, 'HTTP/1.1 404 Not Found', request);
    assert.equal(r.headers['Content-Type'], 'text/plain');
    assert.equal(r.text, 'Not Found');
  }
  const log = await get(hud.port, '/api/logfoo');
  assert.equal(log.statusLine, 'HTTP/1.1 200 OK');
  assert.equal(JSON.parse(log.text)[0].message, 'first');
});

test('request-line edge cases: two tokens suffice, bare line feeds route, fewer get no answer', async () => {
  const two = parseResponse(await rawExchange(hud.port, ['GET /api/status\r\n\r\n']));
  assert.equal(two.statusLine, 'HTTP/1.1 200 OK');
  const bare = parseResponse(await rawExchange(hud.port, ['GET /api/status HTTP/1.1\n\n']));
  assert.equal(bare.statusLine, 'HTTP/1.1 200 OK');

  assert.equal((await rawExchange(hud.port, ['GET'], { halfClose: true })).length, 0);
  assert.equal((await rawExchange(hud.port, ['\r\n\r\n'])).length, 0);
  assert.equal((await rawExchange(hud.port, [], { halfClose: true })).length, 0);
});

test('a body arriving 200 ms after its head is read whole and used', async () => {
  repo.write('a.txt', 'changed\n');
  repo.write('b.txt', 'changed too\n');
  try {
    const body = '{"file":"b.txt"}';
    const head = `POST /api/stage HTTP/1.1\r\nHost: 127.0.0.1:${hud.port}\r\nContent-Length: ${body.length}\r\n\r\n`;
    const r = parseResponse(await rawExchange(hud.port, [head, 200, body.slice(0, 5), 100, body.slice(5)]));
    assert.equal(r.statusLine, 'HTTP/1.1 200 OK');
    assert.equal(r.text, '{"success":true}');
    assert.equal(staged(), 'b.txt\n', 'only the named file, not the default "."');
  } finally {
    resetTree();
  }
});

test('a peer that stops sending early gets what arrived routed', async () => {
  const head = `POST /api/commit HTTP/1.1\r\nContent-Length: 100\r\n\r\n{"message":"cut`;
  const r = parseResponse(await rawExchange(hud.port, [head], { halfClose: true }));
  assert.equal(r.statusLine, 'HTTP/1.1 400 Bad Request');
  assert.equal(r.text, '{"error":"Commit message cannot be empty"}');
});

test('oversized heads and bodies are refused and nothing runs', async () => {
  repo.write('a.txt', 'changed\n');
  try {
    const bigHead = `GET /api/status HTTP/1.1\r\nX-Fill: ${'x'.repeat(9000)}\r\n\r\n`;
    const h = parseResponse(await rawExchange(hud.port, [bigHead]));
    assert.equal(h.statusLine, 'HTTP/1.1 431 Request Header Fields Too Large');
    assert.equal(h.headers['Connection'], 'close');

    const big = `POST /api/stage HTTP/1.1\r\nContent-Length: ${2 * 1024 * 1024}\r\n\r\n{"file":"."}`;
    const b = parseResponse(await rawExchange(hud.port, [big]));
    assert.equal(b.statusLine, 'HTTP/1.1 413 Payload Too Large');
    assert.equal(staged(), '');

    const bad = parseResponse(await rawExchange(hud.port, ['POST /api/stage HTTP/1.1\r\nContent-Length: -5\r\n\r\n']));
    assert.equal(bad.statusLine, 'HTTP/1.1 400 Bad Request');
    assert.equal(staged(), '');

    // A chunked body would not be read as JSON, and "." would be staged.
    const chunked = 'POST /api/stage HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n{"file":"b.txt"}\r\n0\r\n\r\n';
    const c = parseResponse(await rawExchange(hud.port, [chunked]));
    assert.equal(c.statusLine, 'HTTP/1.1 411 Length Required');
    assert.equal(staged(), '');

    // Exactly at the limit is still served.
    const fill = 'x'.repeat(8192 - 'GET /api/status HTTP/1.1\r\nX: \r\n\r\n'.length);
    const edge = parseResponse(await rawExchange(hud.port, [`GET /api/status HTTP/1.1\r\nX: ${fill}\r\n\r\n`]));
    assert.equal(edge.statusLine, 'HTTP/1.1 200 OK');
  } finally {
    resetTree();
  }
});

test('keep-alive is not honoured: one response, then the server closes', async () => {
  const socket = net.connect({ port: hud.port, host: '127.0.0.1' });
  const received = [];
  socket.on('data', (d) => received.push(d));
  const ended = new Promise((resolve) => socket.on('end', resolve));
  await new Promise((resolve) => socket.on('connect', resolve));
  socket.write(`GET /api/status HTTP/1.1\r\nConnection: keep-alive\r\n\r\n`);
  await ended;  // the server's FIN, without us closing first
  socket.destroy();
  const r = parseResponse(Buffer.concat(received));
  assert.equal(r.statusLine, 'HTTP/1.1 200 OK');
  assert.equal(r.headers['Connection'], 'close');
  assert.equal(r.body.length, Number(r.headers['Content-Length']));
});

test('idle connections do not hold up other requests', async () => {
  const idle = [];
  for (let i = 0; i < 8; i++) {
    const s = net.connect({ port: hud.port, host: '127.0.0.1' });
    s.on('error', () => {});
    if (i % 2) s.on('connect', () => s.write('GET /api/status HTTP/1.1\r\nHost: loc')); // stalled mid-head
    idle.push(s);
  }
  try {
    await Promise.all(idle.map((s) => new Promise((resolve) => (s.connecting ? s.on('connect', resolve) : resolve()))));
    const answers = await Promise.all([1, 2, 3, 4].map(() => get(hud.port, '/api/status')));
    for (const r of answers) assert.equal(r.statusLine, 'HTTP/1.1 200 OK');
    for (const s of idle) assert.equal(s.destroyed, false);
  } finally {
    for (const s of idle) s.destroy();
  }
});

test('a port already taken: banner and summary, then the bind failure, status 1', async () => {
  const blocker = net.createServer();
  await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
  const { port } = blocker.address();
  try {
    const r = await runToEnd(['ui', '--port', String(port), '--no-open', '--repo', repo.path]);
    assert.equal(r.code, 1);
    assert.ok(r.stdout.includes('VELTRIN'));
    assert.ok(r.stdout.includes('[*] Zero-Copy Index Check:'));
    assert.ok(r.stdout.includes('[*] Active Branch:'));
    assert.ok(!r.stdout.includes('Web HUD Live'));
    assert.match(r.stderr, new RegExp(`^UI server error: Failed to bind on 127\\.0\\.0\\.1:${port}: \\S.*\\n$`));
  } finally {
    blocker.close();
  }
});

test('outside a repository: the banner, then the discovery error, status 1', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'veltrin-e2e-norepo-'));
  try {
    const r = await runToEnd(['ui', '--port', '0', '--no-open', '--repo', dir]);
    assert.equal(r.code, 1);
    assert.ok(r.stdout.includes('VELTRIN'));
    assert.ok(!r.stdout.includes('Active Branch'));
    assert.equal(r.stderr, 'Error: Not a git repository (or any parent up to mount root)\n');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// A stand-in for the platform's opener that records how and when it ran.
function fakeOpener() {
  const dir = mkdtempSync(join(tmpdir(), 'veltrin-e2e-opener-'));
  const log = join(dir, 'calls.log');
  writeFileSync(join(dir, 'xdg-open'), `#!/bin/sh\nprintf '%s %s\\n' "$(date +%s%3N)" "$*" >> '${log}'\n`, { mode: 0o755 });
  // A display is set: without one, `ui` on Linux tries no browser at all.
  const env = { ...scrubbedEnv, PATH: `${dir}:${scrubbedEnv.PATH}`, DISPLAY: ':0' };
  return { dir, log, env };
}

async function waitForFile(path, ms) {
  const deadline = Date.now() + ms;
  while (!existsSync(path) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  return existsSync(path);
}

test('the browser is sent to localhost on the actual port, no sooner than 600 ms after start', async () => {
  const opener = fakeOpener();
  const started = Date.now();
  const server = await startHud(repo.path, { open: true, env: opener.env });
  try {
    assert.ok(await waitForFile(opener.log, 20_000), 'the opener ran');
    await new Promise((r) => setTimeout(r, 300));
    const calls = readFileSync(opener.log, 'utf8').trim().split('\n');
    assert.equal(calls.length, 1);
    const [at, address] = calls[0].split(' ');
    // Under wine, `cmd /C start` hands the address to winebrowser, which
    // passes it on to xdg-open with a final slash added.
    assert.equal(address, `http://localhost:${server.port}${onWindows ? '/' : ''}`);
    assert.ok(Number(at) - started >= 600, `opened after ${Number(at) - started} ms`);
    // The server serves on regardless of what the opener did.
    assert.equal((await get(server.port, '/api/status')).statusLine, 'HTTP/1.1 200 OK');
  } finally {
    await server.stop();
    rmSync(opener.dir, { recursive: true, force: true });
  }
});

test('--no-open never runs the opener', async () => {
  const opener = fakeOpener();
  const server = await startHud(repo.path, { open: false, env: opener.env });
  try {
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(existsSync(opener.log), false);
  } finally {
    await server.stop();
    rmSync(opener.dir, { recursive: true, force: true });
  }
});
