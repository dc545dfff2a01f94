// Conflicts on real names (spaces, non-ASCII), unmerged paths without chunks,
// the staging refusal and its release, and a linked work tree: over the HUD's
// socket, through a real MCP client on pipes, and on the page in Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { chromium } from 'playwright-core';
import { TempRepo, binary, scrubbedEnv } from './support/repo.mjs';
import { startHud, get, post, runToEnd } from './support/hud.mjs';

const SPACE = 'with space.txt';
const ACCENT = 'r\u00e9sum\u00e9.txt';

// main and feature both change SPACE and ACCENT (one chunk each), feature
// deletes gone.txt that main changed (deleted by them), and both change
// latin1.txt in bytes that are not UTF-8.
function conflictedRepo() {
  const repo = new TempRepo();
  for (const f of [SPACE, ACCENT, 'gone.txt']) repo.write(f, 'base\n');
  repo.write('latin1.txt', Buffer.from('base\n'));
  repo.commitAll('base');
  repo.git('checkout', '-q', '-b', 'feature');
  repo.write(SPACE, 'theirs space\n');
  repo.write(ACCENT, 'theirs accent\n');
  repo.write('latin1.txt', Buffer.from('caf\xe9 theirs\n', 'latin1'));
  repo.git('rm', '-q', 'gone.txt');
  repo.commitAll('theirs');
  repo.git('checkout', '-q', 'main');
  repo.write(SPACE, 'ours space\n');
  repo.write(ACCENT, 'ours accent\n');
  repo.write('latin1.txt', Buffer.from('caf\xe9 ours\n', 'latin1'));
  repo.write('gone.txt', 'changed by us\n');
  repo.commitAll('ours');
  repo.tryGit('merge', '-q', '--no-edit', 'feature');
  return repo;
}

const unmerged = (repo) => repo.git('ls-files', '-u', '-z').split('\0').filter(Boolean)
  .map((l) => l.slice(l.indexOf('\t') + 1));

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
});
after(async () => { await browser?.close(); });

test('HUD: real names, unmerged entries, refusal naming files and chunks, release after resolving', async () => {
  const repo = conflictedRepo();
  const hud = await startHud(repo.path);
  try {
    const status = JSON.parse((await get(hud.port, '/api/status')).text);
    assert.deepEqual(status.conflicts.map((c) => c.file_path), [ACCENT, SPACE]);
    assert.deepEqual(status.unstaged.filter((e) => e.state === 'Conflicted').map((e) => e.path),
      ['gone.txt', 'latin1.txt', ACCENT, SPACE]);
    assert.equal(Object.keys(status).includes('unmerged'), false);

    const diff = await get(hud.port, '/api/diff?file=' + encodeURIComponent(SPACE));
    assert.match(diff.text, /ours space/);

    const indexBefore = repo.git('ls-files', '-s');
    for (const file of ['.', SPACE, ACCENT]) {
      const refused = await post(hud.port, '/api/stage', JSON.stringify({ file }));
      assert.equal(refused.statusLine, 'HTTP/1.1 500 Internal Server Error', file);
      const error = JSON.parse(refused.text).error;
      assert.match(error, /^Refusing to stage: conflict markers remain in /, file);
      if (file !== ACCENT) assert.ok(error.includes(`${SPACE} (1 chunk)`), error);
    }
    assert.equal(repo.git('ls-files', '-s'), indexBefore);

    // Without markers: staged as before.
    assert.equal((await post(hud.port, '/api/stage', JSON.stringify({ file: 'gone.txt' }))).statusLine,
      'HTTP/1.1 200 OK');
    for (const [file, choice] of [[SPACE, 'theirs'], [ACCENT, 'ours']]) {
      const resolved = await post(hud.port, '/api/resolve', JSON.stringify({ file, chunk_id: 1, choice }));
      assert.equal(resolved.text, '{"success":true}', file);
    }
    assert.equal(repo.read(SPACE), 'theirs space\n');
    assert.equal(repo.read(ACCENT), 'ours accent\n');
    // Text that is not UTF-8 shows no chunks, yet its markers still block staging.
    const latin1 = await post(hud.port, '/api/stage', JSON.stringify({ file: '.' }));
    assert.equal(JSON.parse(latin1.text).error,
      'Refusing to stage: conflict markers remain in latin1.txt (1 chunk). Resolve every chunk first; nothing was staged');
    repo.write('latin1.txt', Buffer.from('caf\xe9 settled\n', 'latin1'));
    assert.equal((await post(hud.port, '/api/stage', JSON.stringify({ file: '.' }))).statusLine, 'HTTP/1.1 200 OK');
    assert.deepEqual(unmerged(repo), []);
  } finally {
    await hud.stop();
    repo.remove();
  }
});

test('MCP client: git_stage refuses then stages, git_diff and resolve on real names, conflicts JSON unchanged', async () => {
  const repo = conflictedRepo();
  const transport = new StdioClientTransport({
    command: binary, args: ['mcp', '--repo', repo.path], env: scrubbedEnv, stderr: 'pipe',
  });
  transport.stderr.on('data', () => {});
  const client = new Client({ name: 'veltrin-conflict-paths', version: '1.0.0' });
  await client.connect(transport);
  try {
    const conflicts = JSON.parse((await client.callTool({ name: 'git_conflicts', arguments: {} })).content[0].text);
    assert.deepEqual(conflicts.map((c) => c.file_path), [ACCENT, SPACE]);
    const diff = await client.callTool({ name: 'git_diff', arguments: { file: ACCENT } });
    assert.match(diff.content[0].text, /ours accent/);

    await assert.rejects(client.callTool({ name: 'git_stage', arguments: {} }), (err) => {
      assert.match(err.message, /Stage error: Refusing to stage: conflict markers remain in /);
      assert.ok(err.message.includes(`${ACCENT} (1 chunk)`) && err.message.includes(`${SPACE} (1 chunk)`));
      return true;
    });
    assert.equal(unmerged(repo).length > 0, true);
    for (const file of [ACCENT, SPACE]) {
      const done = await client.callTool({ name: 'git_resolve_conflict', arguments: { file, chunk_id: 1, choice: 'both' } });
      assert.match(done.content[0].text, /^Successfully resolved/);
    }
    assert.equal(repo.read(SPACE), 'ours space\ntheirs space\n');
    repo.write('latin1.txt', Buffer.from('caf\xe9 settled\n', 'latin1'));
    const staged = await client.callTool({ name: 'git_stage', arguments: { file: '.' } });
    assert.equal(staged.content[0].text, 'Successfully staged: .');
    assert.deepEqual(unmerged(repo), []);
  } finally {
    await client.close();
    repo.remove();
  }
});

test('terminal: conflicts names the unmerged paths without chunks; a linked work tree shows its branch and index', async () => {
  const repo = conflictedRepo();
  const linked = repo.path + '-linked';
  try {
    const report = await runToEnd(['conflicts', '--repo', repo.path]);
    assert.equal(report.code, 0);
    assert.match(report.stdout, /FOUND 4 CONFLICT FILE\(S\):/);
    assert.match(report.stdout, /File: gone\.txt\n {2}deleted by them: no conflict markers; decide by staging \(git add\) or removing \(git rm\) it\n/);
    assert.match(report.stdout, /File: latin1\.txt\n {2}both modified: not UTF-8 text/);
    assert.ok(report.stdout.includes(`File: ${SPACE}\n  Chunk #1`));

    repo.git('merge', '--abort');
    repo.git('worktree', 'add', '-q', '-b', 'side', linked);
    const status = await runToEnd(['status', '--repo', linked]);
    assert.equal(status.code, 0);
    assert.match(status.stdout, /\nBranch: side\n/);
    assert.match(status.stdout, /\nIndex: 4 entries \(/);
  } finally {
    rmSync(linked, { recursive: true, force: true });
    repo.remove();
  }
});

test('page: unmerged paths without chunks show in the sidebar and the conflict view', async () => {
  const repo = conflictedRepo();
  const hud = await startHud(repo.path);
  const context = await browser.newContext({ viewport: { width: 1300, height: 800 } });
  try {
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${hud.port}/`);
    await page.waitForSelector('#file-list .group-title', { timeout: 20_000 });
    const sidebar = await page.$$eval('#file-list .file-item.conflict .path', (n) => n.map((x) => x.textContent));
    assert.deepEqual(sidebar, [`! ${ACCENT}`, `! ${SPACE}`, '! gone.txt', '! latin1.txt']);
    assert.equal(await page.textContent('#conflict-count'), '4');
    const titles = await page.$$eval('#conflict-area .conflict-title', (n) => n.map((x) => x.textContent));
    assert.deepEqual(titles, [`3-Way Conflict: ${ACCENT}`, `3-Way Conflict: ${SPACE}`,
      'Unmerged: gone.txt', 'Unmerged: latin1.txt']);
    const notes = await page.$$eval('#conflict-area .unmerged-note', (n) => n.map((x) => x.textContent));
    assert.match(notes[0], /^deleted by them: no conflict markers to show/);
    assert.match(notes[1], /^both modified: /);
    assert.equal(await page.$$eval('#conflict-area .all-clear', (n) => n.length), 0);
  } finally {
    await context.close();
    await hud.stop();
    repo.remove();
  }
});
