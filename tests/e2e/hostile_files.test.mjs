// Hostile files against the real binary: a conflicted file replaced by a
// named pipe, a folder swapped for a link to the outside while resolving,
// two resolves of one file at once, and temporary files left by a killed
// resolve. Each row checks the answer and what is on disk afterwards.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import {
  mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, unlinkSync, utimesSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { TempRepo, binary, scrubbedEnv, onWindows } from './support/repo.mjs';
import { startHud, post, get } from './support/hud.mjs';
import { McpChild } from './support/mcp.mjs';
import { gitStateHash, snapshot, workTreeHash } from './support/snapshot.mjs';

// Bounds for "answers at all", not speed goals: a hang runs into them.
const WAIT_MS = 60_000;
const SWAP_MS = 3_000;
const CHANGED = (file) => `${file} changed while resolving; list the conflicts again`;

// `count` conflict regions, region i holding "o{i}" and "t{i}".
function regions(count) {
  let text = 'top\n';
  for (let i = 1; i <= count; i++) text += `<<<<<<< HEAD\no${i}\n=======\nt${i}\n>>>>>>> feature\n`;
  return text;
}

// The regions of `text` that were resolved to their side: "t{i}" stands
// without its "o{i}".
function resolvedRegions(text, count) {
  const lines = text.split('\n');
  let n = 0;
  for (let i = 1; i <= count; i++) if (!lines.includes(`o${i}`) && lines.includes(`t${i}`)) n++;
  return n;
}

// A repository stopped in a real merge conflict on `file`.
function conflictedRepo(file = 'c.txt') {
  const repo = new TempRepo();
  repo.write('a.txt', 'one\n');
  repo.commitAll('first');
  repo.makeConflict(file, 'base\n', 'ours\n', 'theirs\n');
  assert.match(repo.read(file), /<<<<<<< HEAD/);
  return repo;
}

function ourTempFiles(dir) {
  return readdirSync(dir).filter((n) => /^\..*\.veltrin-/.test(n));
}

// Runs the binary with `args`; a run that does not end in WAIT_MS is killed
// and fails the test.
function runBounded(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, { env: scrubbedEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`${args.join(' ')} hung`)); }, WAIT_MS);
    child.on('close', (code) => { clearTimeout(timer); resolve({ code, stdout, stderr }); });
  });
}

async function withTimeout(promise, what) {
  let timer;
  const bound = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} hung`)), WAIT_MS); });
  try {
    return await Promise.race([promise, bound]);
  } finally {
    clearTimeout(timer);
  }
}

// Windows has no named pipes in folders; under wine a Unix FIFO is no Windows file kind.
describe('a conflicted file replaced by a named pipe', { skip: onWindows && 'named pipes in a folder are POSIX-only' }, () => {
  let repo;
  let hud;
  let mcp;
  let before_;
  before(async () => {
    repo = conflictedRepo();
    unlinkSync(join(repo.path, 'c.txt'));
    assert.equal(spawnSync('mkfifo', [join(repo.path, 'c.txt')]).status, 0);
    before_ = snapshot(repo.path);
    hud = await startHud(repo.path);
    mcp = new McpChild(repo.path, { waitMs: WAIT_MS });
    await mcp.call('initialize', {});
  });
  after(async () => {
    await hud?.stop();
    await mcp?.stop();
    repo?.remove();
  });

  const conflictedOnly = (status) => {
    assert.deepEqual(status.unstaged.map((e) => [e.path, e.state]), [['c.txt', 'Conflicted']]);
    assert.deepEqual(status.conflicts, []);
  };

  const rows = [
    ['status on the command line', async () => {
      const r = await runBounded(['status', '--repo', repo.path]);
      assert.equal(r.code, 0, r.stderr);
      assert.match(r.stdout, /c\.txt/);
    }],
    ['the HUD status poll', async () => {
      const r = await withTimeout(get(hud.port, '/api/status'), '/api/status');
      assert.equal(r.statusLine, 'HTTP/1.1 200 OK');
      conflictedOnly(JSON.parse(r.text));
    }],
    ['MCP git_status', async () => {
      const a = await mcp.tool('git_status', {});
      conflictedOnly(JSON.parse(a.result.content[0].text));
    }],
    ['HUD resolve of the pipe', async () => {
      const r = await withTimeout(post(hud.port, '/api/resolve', JSON.stringify({ file: 'c.txt', chunk_id: 1, choice: 'ours' })), '/api/resolve');
      assert.equal(r.statusLine, 'HTTP/1.1 500 Internal Server Error');
      assert.deepEqual(JSON.parse(r.text), { error: 'Not a regular file' });
    }],
    ['MCP git_resolve_conflict of the pipe, then the next request', async () => {
      const a = await mcp.tool('git_resolve_conflict', { file: 'c.txt', chunk_id: 1, choice: 'theirs' });
      assert.deepEqual(a.error, { code: -32603, message: 'Conflict resolution error: Not a regular file' });
      const next = await mcp.tool('git_conflicts', {});
      assert.ok(next.result, JSON.stringify(next));
    }],
  ];
  for (const [name, row] of rows) {
    test(name, async () => {
      await row();
      assert.equal(snapshot(repo.path), before_, `${name}: something changed on disk`);
    });
  }
});

// Under wine, Unix symbolic links are followed by wine itself: Windows code sees a
// plain folder, never a link it could refuse. Windows links need privileges.
describe('a folder swapped for a link to the outside while resolving',
  { skip: onWindows && 'wine follows Unix symbolic links itself, so no link reaches Windows code' }, () => {
  let repo;
  let outside;
  before(() => {
    repo = conflictedRepo();
    outside = mkdtempSync(join(tmpdir(), 'veltrin-e2e-outside-'));
  });
  after(() => {
    repo?.remove();
    rmSync(outside, { recursive: true, force: true });
  });

  test(`${SWAP_MS} ms of swapping never writes outside`, async () => {
    const count = 400;
    repo.write('d/f.txt', regions(count));
    writeFileSync(join(outside, 'f.txt'), regions(count));
    const outsideBefore = workTreeHash(outside);
    const gitBefore = gitStateHash(repo.path);
    const dir = join(repo.path, 'd');
    // A second process swaps the real folder and a link to the outside as
    // fast as it can, and puts the real folder back at the end.
    const swapper = spawn(process.execPath, ['-e', `
      const fs = require('node:fs');
      const [dir, real, out, ms] = process.argv.slice(1);
      const end = Date.now() + Number(ms);
      while (Date.now() < end) {
        fs.renameSync(dir, real);
        fs.symlinkSync(out, dir);
        fs.unlinkSync(dir);
        fs.renameSync(real, dir);
      }`, dir, `${dir}.real`, outside, String(SWAP_MS)], { stdio: 'inherit' });
    const swapped = new Promise((resolve) => swapper.on('close', resolve));
    let running = true;
    swapped.then(() => { running = false; });

    const mcp = new McpChild(repo.path, { waitMs: WAIT_MS });
    await mcp.call('initialize', {});
    let tries = 0;
    const answers = new Set();
    while (running) {
      const a = await mcp.tool('git_resolve_conflict', { file: 'd/f.txt', chunk_id: 1, choice: 'theirs' });
      answers.add(a.error ? a.error.message.replace(/chunk \d+/, 'chunk N') : 'resolved');
      tries++;
    }
    assert.equal(await swapped, 0);
    await mcp.stop();
    assert.ok(tries > 0);
    for (const answer of answers) {
      assert.ok(['resolved', 'Conflict resolution error: Invalid file path: must be relative and inside the repository',
        'Conflict resolution error: No such file or directory', 'Conflict resolution error: Not a directory',
        `Conflict resolution error: ${CHANGED('d/f.txt')}`].includes(answer), answer);
    }
    assert.equal(workTreeHash(outside), outsideBefore, 'the outside file changed');
    assert.equal(gitStateHash(repo.path), gitBefore);
    assert.deepEqual(ourTempFiles(dir), []);
    // The folder inside took every resolve that was answered as done.
    const inside = readFileSync(join(dir, 'f.txt'), 'utf8');
    assert.equal(resolvedRegions(inside, count) > 0, answers.has('resolved'));
  });
});

describe('two HUD resolves of one file sent together', () => {
  let repo;
  let hud;
  before(async () => {
    repo = conflictedRepo();
    hud = await startHud(repo.path);
  });
  after(async () => {
    await hud?.stop();
    repo?.remove();
  });

  test('each success is a resolution on disk, none is lost', async () => {
    const gitBefore = gitStateHash(repo.path);
    for (let trial = 0; trial < 10; trial++) {
      repo.write('c.txt', regions(3));
      const answers = await Promise.all([1, 2].map((chunk_id) =>
        post(hud.port, '/api/resolve', JSON.stringify({ file: 'c.txt', chunk_id, choice: 'theirs' }))));
      let successes = 0;
      for (const r of answers) {
        const body = JSON.parse(r.text);
        if (r.statusLine === 'HTTP/1.1 200 OK') {
          assert.deepEqual(body, { success: true });
          successes++;
        } else {
          // Taken in turn, chunk 2 may be gone once chunk 1 is resolved;
          // taken side by side, the later one is refused.
          assert.ok([CHANGED('c.txt'), 'Conflict chunk 2 not found in c.txt'].includes(body.error), body.error);
        }
      }
      assert.ok(successes >= 1, `trial ${trial}: nothing resolved`);
      assert.equal(resolvedRegions(repo.read('c.txt'), 3), successes, `trial ${trial}: a resolution was lost`);
      assert.deepEqual(ourTempFiles(repo.path), []);
    }
    assert.equal(gitStateHash(repo.path), gitBefore);
  });
});

describe('temporary files left by a killed resolve', () => {
  let repo;
  before(() => {
    repo = conflictedRepo();
  });
  after(() => repo?.remove());

  // Names of ours that a killed resolve can leave: its process is gone, or
  // (the older form, without a process id) the file is long stale.
  const leftovers = ['.c.txt.veltrin-999999999-aB3xYz', '.c.txt.veltrin-Q7rT2k', '.other.txt.veltrin-999999998-zzzzzz'];

  test('the next resolve removes them and Stage All never adds them', async () => {
    const hour = Date.now() / 1000 - 3600;
    for (const name of leftovers) {
      writeFileSync(join(repo.path, name), 'half a resolve\n');
      utimesSync(join(repo.path, name), hour, hour);
    }
    // Really killed resolves, on a file large enough to be caught mid-way.
    mkdirSync(join(repo.path, 'big'));
    repo.write('big/f.txt', regions(200_000));
    for (const delay of [5, 20, 60, 150]) {
      const mcp = new McpChild(repo.path, { waitMs: WAIT_MS });
      await mcp.call('initialize', {});
      mcp.request({ jsonrpc: '2.0', id: 99, method: 'tools/call', params: { name: 'git_resolve_conflict', arguments: { file: 'big/f.txt', chunk_id: 1, choice: 'theirs' } } });
      await new Promise((r) => setTimeout(r, delay));
      mcp.child.kill('SIGKILL');
      await mcp.exited;
    }
    const hud = await startHud(repo.path);
    try {
      for (const file of ['c.txt', 'big/f.txt']) {
        const r = await post(hud.port, '/api/resolve', JSON.stringify({ file, chunk_id: 1, choice: 'theirs' }));
        assert.equal(r.statusLine, 'HTTP/1.1 200 OK', r.text);
      }
      assert.deepEqual(ourTempFiles(repo.path), []);
      assert.deepEqual(ourTempFiles(join(repo.path, 'big')), []);
      const staged = await post(hud.port, '/api/stage', '{}');
      assert.equal(staged.statusLine, 'HTTP/1.1 200 OK', staged.text);
    } finally {
      await hud.stop();
    }
    const tracked = repo.git('ls-files').split('\n').filter(Boolean);
    assert.deepEqual(tracked.filter((p) => p.includes('.veltrin-')), []);
    assert.equal(repo.read('c.txt'), 'theirs\n');
    assert.equal(repo.git('rev-parse', 'MERGE_HEAD').trim().length, 40);
  });
});
