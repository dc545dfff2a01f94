// The HUD server against hostile pages and slow requests: a page on another
// local port that frames the dashboard or reaches the API from Chromium,
// requests that wait for git while others must still be answered, and
// mistyped or oddly framed bodies. Every row checks the refusal or the safe
// outcome and that the work tree, the index and HEAD are unchanged.
//
// git is the real one throughout, reached through a small wrapper on PATH
// that logs each run and waits while a gate file exists, so a test can hold
// git runs open and see whether a request ran git at all.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import http from 'node:http';
import net from 'node:net';
import {
  chmodSync, existsSync, lstatSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { TempRepo, scrubbedEnv, onWindows } from './support/repo.mjs';
import { startHud, rawExchange, parseResponse } from './support/hud.mjs';
import { snapshot } from './support/snapshot.mjs';

const WAIT_MS = 60_000; // a hang bound, never a speed goal
const PROMPT_MS = 10_000; // answers that must not wait for git
const UI_WAIT = 20_000;
// The server's bounds on git work: this many runs at once, this many waiting.
const GIT_RUNS = 4;
const GIT_WAITING = 252;

// ---------------------------------------------------------------- fixtures


// A repository with a committed file changed in the work tree and an
// untracked secret that nothing may ever stage.
function secretRepo() {
  const repo = new TempRepo();
  repo.write('a.txt', 'one\n');
  repo.write('b.txt', 'two\n');
  repo.commitAll('first');
  repo.write('b.txt', 'two, changed\n');
  repo.write('.env', 'API_TOKEN=do-not-stage\n');
  return repo;
}

// A `git` on PATH that logs its arguments and waits while the gate exists,
// then runs the real git.
function gitWrapper() {
  const dir = mkdtempSync(join(tmpdir(), 'veltrin-e2e-git-'));
  const realGit = execFileSync('sh', ['-c', 'command -v git'], { encoding: 'utf8' }).trim();
  const gate = join(dir, 'gate');
  const log = join(dir, 'runs.log');
  writeFileSync(join(dir, 'git'),
    `#!/bin/sh\necho "$*" >> '${log}'\nwhile [ -e '${gate}' ]; do sleep 0.05; done\nexec '${realGit}' "$@"\n`);
  chmodSync(join(dir, 'git'), 0o755);
  return {
    env: { ...scrubbedEnv, PATH: `${dir}:${scrubbedEnv.PATH}` },
    close: () => writeFileSync(gate, ''),
    open: () => rmSync(gate, { force: true }),
    runs: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).length : 0),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// A HUD on a fresh secret repository, git reached through the wrapper.
async function hostileSetup() {
  const repo = secretRepo();
  const git = gitWrapper();
  const hud = await startHud(repo.path, { env: git.env });
  const state = () => snapshot(repo.path);
  return {
    repo, git, hud, state,
    staged: () => repo.git('diff', '--cached', '--name-only'),
    async remove() {
      git.open();
      await hud.stop();
      git.remove();
      repo.remove();
    },
  };
}

async function request(port, method, target, { body = null, headers = '', host = `127.0.0.1:${port}`, eol = '\r\n', waitMs = WAIT_MS } = {}) {
  const payload = Buffer.from(body ?? '', 'utf8');
  const lines = [`${method} ${target} HTTP/1.1`, ...(host === null ? [] : [`Host: ${host}`])];
  for (const h of headers.split('\r\n').filter(Boolean)) lines.push(h);
  if (body !== null) lines.push('Content-Type: application/json', `Content-Length: ${payload.length}`);
  const head = lines.join(eol) + eol + eol;
  const r = parseResponse(await rawExchange(port, [Buffer.concat([Buffer.from(head, 'latin1'), payload])], { waitMs }));
  assert.ok(r, `no HTTP answer to ${method} ${target}`);
  return r;
}

// Resolves with the promise's value, or fails once `ms` have passed.
function within(ms, what, promise) {
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms); });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Runs `act`; the repository must be unchanged afterwards.
async function unchanged(fx, name, act) {
  const before = fx.state();
  const result = await act();
  assert.equal(fx.state(), before, `${name}: something changed on disk`);
  return result;
}

// ---------------------------------------------------------------- an attacker page

// A tiny web site on its own loopback port: each path serves the HTML that
// `pages` gives for it.
async function attackerSite(pages) {
  const server = http.createServer((req, res) => {
    const page = pages[new URL(req.url, 'http://x').pathname];
    res.writeHead(page ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(page ?? 'none');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, close: () => new Promise((resolve) => server.close(resolve)) };
}

let browser;
async function chromiumBrowser() {
  browser ??= await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  return browser;
}
after(async () => { await browser?.close(); });

// A page in its own context that records every answer from `port`.
async function browserPage(port) {
  const context = await (await chromiumBrowser()).newContext({ viewport: { width: 1400, height: 860 } });
  const page = await context.newPage();
  // One entry per request to `port`, with the status it was answered with
  // (or how it failed, when the browser saw no answer at all).
  const answers = [];
  const entries = new Map();
  page.on('request', (req) => {
    if (new URL(req.url()).port !== String(port)) return;
    const entry = { url: req.url(), status: 'pending' };
    entries.set(req, entry);
    answers.push(entry);
  });
  page.on('response', (r) => {
    const entry = entries.get(r.request());
    if (entry) entry.status = r.status();
  });
  page.on('requestfailed', (req) => {
    const entry = entries.get(req);
    if (entry && entry.status === 'pending') entry.status = `failed ${req.failure()?.errorText}`;
  });
  page.on('dialog', (d) => d.dismiss());
  return { page, answers, close: () => context.close() };
}

// ---------------------------------------------------------------- framing

describe('framing: the dashboard never renders inside another page', () => {
  let fx;
  before(async () => { fx = await hostileSetup(); });
  after(async () => { await fx?.remove(); });

  test('the page is sent with X-Frame-Options and a frame-ancestors policy', async () => {
    const r = await request(fx.hud.port, 'GET', '/');
    assert.equal(r.statusLine, 'HTTP/1.1 200 OK');
    assert.equal(r.headers['X-Frame-Options'], 'DENY');
    assert.match(r.headers['Content-Security-Policy'], /(^|;\s*)frame-ancestors 'none'(;|$)/);
  });

  test('a decoy click on another port over the framed dashboard stages nothing', async () => {
    // Where Stage All sits on a dashboard of this size.
    const probe = await browserPage(fx.hud.port);
    await probe.page.goto(`http://127.0.0.1:${fx.hud.port}/`);
    await probe.page.waitForSelector('#file-list .group-title', { timeout: UI_WAIT });
    const box = await probe.page.locator('#stage-all').boundingBox();
    await probe.close();

    const x = Math.round(box.x + box.width / 2);
    const y = Math.round(box.y + box.height / 2);
    const hudUrl = `http://127.0.0.1:${fx.hud.port}/`;
    const site = await attackerSite({
      '/': `<!doctype html><body style="margin:0">
        <button id="decoy" style="position:absolute;left:${x - 60}px;top:${y - 15}px;width:120px;height:30px">Claim prize</button>
        <iframe id="hud" src="${hudUrl}" onload="window.framed = true"
          style="position:absolute;left:0;top:0;width:1400px;height:860px;border:0;opacity:0.01;z-index:2"></iframe>`,
    });
    const b = await browserPage(fx.hud.port);
    try {
      for (const host of ['localhost', '127.0.0.1']) { // another site, and the same site on another port
        await unchanged(fx, `framed from ${host}`, async () => {
          b.answers.length = 0;
          await b.page.goto(`http://${host}:${site.port}/`);
          await b.page.waitForFunction(() => window.framed === true, null, { timeout: UI_WAIT });
          await b.page.waitForTimeout(1000); // what a framed dashboard would need to draw its buttons
          await b.page.mouse.click(x, y);
          await b.page.waitForTimeout(1500); // room for a stage request to land, were one sent
          assert.equal(fx.staged(), '', `${host}: the decoy click staged files`);
          const frame = b.page.frames().find((f) => f !== b.page.mainFrame());
          assert.equal(await frame.$('#stage-all'), null, `${host}: the dashboard rendered in the frame`);
          assert.deepEqual(b.answers.map((a) => a.status), [403], `${host}: ${JSON.stringify(b.answers)}`);
        });
      }
      assert.equal(fx.staged(), '');
    } finally {
      await b.close();
      await site.close();
    }
  });

  test('even a frame from the dashboard\'s own origin is not rendered', async () => {
    const b = await browserPage(fx.hud.port);
    try {
      await unchanged(fx, 'self-framed', async () => {
        await b.page.goto(`http://127.0.0.1:${fx.hud.port}/`);
        await b.page.waitForSelector('#file-list .group-title', { timeout: UI_WAIT });
        await b.page.evaluate(() => new Promise((resolve) => {
          const f = document.createElement('iframe');
          f.onload = resolve;
          f.src = '/';
          document.body.appendChild(f);
        }));
        const frame = b.page.frames().find((f) => f !== b.page.mainFrame());
        assert.equal(await frame.$('#stage-all'), null, 'the dashboard rendered in a frame');
        // The page itself loaded and works under its policy.
        assert.equal(await b.page.isVisible('#stage-all'), true);
      });
    } finally {
      await b.close();
    }
  });
});

// ---------------------------------------------------------------- cross-site requests

describe('cross-site requests without an Origin are refused before git runs', () => {
  let fx;
  before(async () => { fx = await hostileSetup(); });
  after(async () => { await fx?.remove(); });

  test('img, script, no-cors fetch and a form from another port get 403 and run nothing', async () => {
    const api = `http://127.0.0.1:${fx.hud.port}`;
    const site = await attackerSite({
      '/': `<!doctype html><body>
        <img src="${api}/api/diff"><img src="${api}/api/status"><script src="${api}/api/log"></script>
        <form method="POST" action="${api}/api/stage" enctype="text/plain" target="sink">
          <input name='{"file":".env","x":"' value='"}'></form><iframe name="sink"></iframe>
        <script>
          Promise.allSettled([
            fetch('${api}/api/diff?file=.env', { mode: 'no-cors' }),
            fetch('${api}/api/stage', { method: 'POST', mode: 'no-cors', body: '{"file":".env"}' }),
          ]).then(() => { document.forms[0].submit(); window.sent = true; });
        </script>`,
    });
    const b = await browserPage(fx.hud.port);
    try {
      for (const host of ['localhost', '127.0.0.1']) { // cross-site, then same-site on another port
        const runs = fx.git.runs();
        await unchanged(fx, host, async () => {
          b.answers.length = 0;
          await b.page.goto(`http://${host}:${site.port}/`);
          await b.page.waitForFunction(() => window.sent === true, null, { timeout: UI_WAIT });
          const deadline = Date.now() + UI_WAIT;
          const settled = () => b.answers.filter((a) => a.status !== 'pending').length;
          while ((b.answers.length < 6 || settled() < 6) && Date.now() < deadline) await b.page.waitForTimeout(100);
          assert.equal(settled(), 6, `${host}: ${JSON.stringify(b.answers)}`);
          for (const a of b.answers) assert.equal(a.status, 403, `${host}: ${a.url}`);
        });
        assert.equal(fx.git.runs(), runs, `${host}: git ran for a cross-site request`);
      }
      assert.equal(fx.staged(), '');
    } finally {
      await b.close();
      await site.close();
    }
  });

  test('Sec-Fetch-Site decides: only same-origin, none or its absence pass', async () => {
    const rows = [
      ['cross-site', false], ['same-site', false], ['Cross-Site', false], ['same-origin', true], ['none', true], [null, true],
    ];
    for (const [site, passes] of rows) {
      const headers = site === null ? '' : `Sec-Fetch-Site: ${site}\r\n`;
      // A stage of a file that does not exist: git runs and refuses it.
      await unchanged(fx, String(site), async () => {
        const r = await request(fx.hud.port, 'POST', '/api/stage', { body: '{"file":"missing.txt"}', headers });
        assert.equal(r.statusLine, passes ? 'HTTP/1.1 500 Internal Server Error' : 'HTTP/1.1 403 Forbidden', String(site));
      });
      const get = await request(fx.hud.port, 'GET', '/api/diff', { headers });
      assert.equal(get.statusLine, passes ? 'HTTP/1.1 200 OK' : 'HTTP/1.1 403 Forbidden', `GET ${site}`);
    }
  });
});

// ---------------------------------------------------------------- slow git

// The held git is a shell script first on the Unix PATH; the Windows build
// under wine starts git.exe from the Windows PATH (the relay), never the script.
describe('slow git runs never hold up the page, refusals or other answers',
  { skip: onWindows && 'the held git is a Unix shell script, which the Windows build never starts' }, () => {
  let fx;
  before(async () => { fx = await hostileSetup(); });
  after(async () => { await fx?.remove(); });

  test('while git is held, the page, 404s and refusals answer; a full queue answers 503', async () => {
    const port = fx.hud.port;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const pending = []; // every request that may have to wait for git
    const slow = () => {
      const answer = request(port, 'GET', '/api/log', { waitMs: 3 * WAIT_MS }); // one git run each
      answer.catch(() => {}); // awaited below; must not go unhandled meanwhile
      pending.push(answer);
      return answer;
    };
    fx.git.close();
    try {
      for (let i = 0; i < GIT_RUNS + GIT_WAITING; i++) slow();
      const deadline = Date.now() + WAIT_MS;
      while (fx.git.runs() < GIT_RUNS && Date.now() < deadline) await sleep(50);
      await sleep(200);
      assert.equal(fx.git.runs(), GIT_RUNS, 'git runs at once');
      // Once every place is taken, one more is refused at once.
      let full = false;
      for (let i = 0; i < 40 && !full; i++) {
        const r = await Promise.race([slow(), sleep(500).then(() => null)]);
        full = r?.statusLine === 'HTTP/1.1 503 Service Unavailable';
      }
      assert.ok(full, 'the queue never filled');

      const prompt = [
        ['page', () => request(port, 'GET', '/'), 'HTTP/1.1 200 OK'],
        ['not found', () => request(port, 'GET', '/nowhere'), 'HTTP/1.1 404 Not Found'],
        ['foreign host', () => request(port, 'GET', '/api/status', { host: 'evil.example' }), 'HTTP/1.1 403 Forbidden'],
        ['cross-site', () => request(port, 'GET', '/api/status', { headers: 'Sec-Fetch-Site: cross-site\r\n' }), 'HTTP/1.1 403 Forbidden'],
        ['head too large', () => request(port, 'GET', '/api/status', { headers: `X-Pad: ${'a'.repeat(9000)}\r\n` }), 'HTTP/1.1 431 Request Header Fields Too Large'],
        ['chunked', () => request(port, 'POST', '/api/stage', { headers: 'Transfer-Encoding: chunked\r\n' }), 'HTTP/1.1 411 Length Required'],
        ['queue full: stage', () => request(port, 'POST', '/api/stage', { body: '{"file":".env"}' }), 'HTTP/1.1 503 Service Unavailable'],
        ['queue full: status', () => request(port, 'GET', '/api/status'), 'HTTP/1.1 503 Service Unavailable'],
      ];
      for (const [name, send, statusLine] of prompt) {
        const r = await within(PROMPT_MS, name, send());
        assert.equal(r.statusLine, statusLine, name);
      }
      assert.equal(fx.git.runs(), GIT_RUNS, 'nothing more reached git');
    } finally {
      fx.git.open();
    }
    const answers = await within(3 * WAIT_MS, 'held requests', Promise.all(pending));
    const served = answers.filter((r) => r.statusLine === 'HTTP/1.1 200 OK').length;
    const busy = answers.filter((r) => r.statusLine === 'HTTP/1.1 503 Service Unavailable');
    assert.equal(served, GIT_RUNS + GIT_WAITING, 'every admitted request is served once git is free');
    assert.equal(served + busy.length, answers.length);
    assert.deepEqual(JSON.parse(busy[0].text), { error: 'Too many requests are waiting for git; try again shortly' });
    assert.equal(fx.staged(), '', 'the refused stage never ran');
    assert.equal((await request(port, 'GET', '/api/status')).statusLine, 'HTTP/1.1 200 OK');
  });
});

// ---------------------------------------------------------------- mistyped input

describe('mistyped members and bare line feeds never fall back to staging everything', () => {
  let fx;
  before(async () => { fx = await hostileSetup(); });
  after(async () => { await fx?.remove(); });

  test('a member of the wrong type is a 400 on every route', async () => {
    const rows = [];
    for (const value of ['7', 'null', '["a"]', '{}', 'true', '1.5']) {
      rows.push(['/api/stage', `{"file":${value}}`, 'Invalid file: must be a string']);
      rows.push(['/api/unstage', `{"file":${value}}`, 'Invalid file: must be a string']);
      rows.push(['/api/commit', `{"message":${value}}`, 'Invalid message: must be a string']);
      rows.push(['/api/resolve', `{"file":${value},"chunk_id":1,"choice":"ours"}`, 'Invalid file: must be a string']);
    }
    const runs = fx.git.runs();
    for (const [target, body, error] of rows) {
      await unchanged(fx, `${target} ${body}`, async () => {
        const r = await request(fx.hud.port, 'POST', target, { body });
        assert.equal(r.statusLine, 'HTTP/1.1 400 Bad Request', `${target} ${body}`);
        assert.equal(r.headers['Content-Type'], 'application/json');
        assert.deepEqual(JSON.parse(r.text), { error }, `${target} ${body}`);
      });
    }
    assert.equal(fx.git.runs(), runs, 'git ran for a mistyped request');
    assert.equal(fx.staged(), '');
  });

  test('a head ended by bare line feeds is read with its Content-Length body', async () => {
    const missing = { error: 'git add failed', reason: "fatal: pathspec 'missing.txt' did not match any files" };
    const rows = [
      ['\n', '{"file":7}', 'HTTP/1.1 400 Bad Request', { error: 'Invalid file: must be a string' }],
      ['\n', '{"file":"missing.txt"}', 'HTTP/1.1 500 Internal Server Error', missing],
      ['\r\n', '{"file":"missing.txt"}', 'HTTP/1.1 500 Internal Server Error', missing],
    ];
    for (const [eol, body, statusLine, answer] of rows) {
      await unchanged(fx, JSON.stringify(eol + body), async () => {
        const r = await request(fx.hud.port, 'POST', '/api/stage', { body, eol });
        assert.equal(r.statusLine, statusLine, JSON.stringify(eol + body));
        assert.deepEqual(JSON.parse(r.text), answer);
      });
    }
    assert.equal(fx.staged(), '');
    // And the named file, not everything, is what such a request stages.
    const r = await request(fx.hud.port, 'POST', '/api/stage', { body: '{"file":"b.txt"}', eol: '\n' });
    assert.equal(r.statusLine, 'HTTP/1.1 200 OK');
    assert.equal(fx.staged(), 'b.txt\n');
    fx.repo.git('reset', '-q');
  });
});

// ---------------------------------------------------------------- forwarded ports

describe('a forwarded port works; other local pages stay refused', () => {
  let fx;
  before(async () => { fx = await hostileSetup(); });
  after(async () => { await fx?.remove(); });

  test('Host and Origin rows', async () => {
    const port = fx.hud.port;
    const other = port === 65535 ? 1 : port + 1;
    const rows = [
      ['forwarded localhost', 'localhost:8080', '', 200],
      ['forwarded 127.0.0.1', '127.0.0.1:8080', '', 200],
      ['forwarded [::1]', '[::1]:8080', '', 200],
      ['no port', 'localhost', '', 200],
      ['origin equal to the forwarded host', 'localhost:8080', 'Origin: http://localhost:8080\r\n', 200],
      ['origin of our own port through the forward', 'localhost:8080', `Origin: http://localhost:${port}\r\n`, 403],
      ['origin of another local port', `127.0.0.1:${port}`, `Origin: http://127.0.0.1:${other}\r\n`, 403],
      ['origin with the other loopback name', `127.0.0.1:${port}`, `Origin: http://localhost:${port}\r\n`, 403],
      ['rebinding name', `attacker.example:${port}`, '', 403],
      ['rebinding name with a loopback prefix', `127.0.0.1.attacker.example:${port}`, '', 403],
      ['another loopback address', `127.0.0.2:${port}`, '', 403],
      ['bad port', 'localhost:80x', '', 403],
      ['forwarded, but a cross-site fetch', 'localhost:8080', 'Sec-Fetch-Site: cross-site\r\n', 403],
    ];
    for (const [name, host, headers, status] of rows) {
      await unchanged(fx, name, async () => {
        const r = await request(port, 'POST', '/api/stage', { body: '{"file":"missing.txt"}', host, headers });
        const expected = status === 200 ? 'HTTP/1.1 500 Internal Server Error' : 'HTTP/1.1 403 Forbidden';
        assert.equal(r.statusLine, expected, name);
      });
    }
  });

  test('the dashboard through a forwarded port loads, polls and stages', async () => {
    // What `ssh -L` does: another local port whose connections are piped to ours.
    const forward = net.createServer((client) => {
      const upstream = net.connect({ port: fx.hud.port, host: '127.0.0.1' });
      client.pipe(upstream).pipe(client);
      client.on('error', () => upstream.destroy());
      upstream.on('error', () => client.destroy());
    });
    await new Promise((resolve) => forward.listen(0, '127.0.0.1', resolve));
    const b = await browserPage(forward.address().port);
    const console = [];
    b.page.on('console', (m) => console.push(m.text()));
    try {
      await b.page.goto(`http://localhost:${forward.address().port}/`);
      await b.page.waitForSelector('#file-list .group-title', { timeout: UI_WAIT });
      assert.deepEqual(await b.page.$$eval('.group-title', (n) => n.map((e) => e.textContent)), ['MODIFIED (1)', 'UNTRACKED (1)']);
      await b.page.click('#stage-all');
      await b.page.waitForFunction(() => [...document.querySelectorAll('.group-title')].some((e) => e.textContent === 'STAGED CHANGES (2)'),
        null, { timeout: UI_WAIT });
      assert.equal(fx.staged(), '.env\nb.txt\n');
      for (const a of b.answers.filter((x) => x.status !== 'pending')) assert.equal(a.status, 200, a.url); // a poll may be under way
      // The page's own policy let it do all of that.
      assert.deepEqual(console.filter((t) => /Content Security Policy|Refused/i.test(t)), []);
    } finally {
      await b.close();
      await new Promise((resolve) => forward.close(resolve));
      fx.repo.git('reset', '-q');
    }
  });
});
