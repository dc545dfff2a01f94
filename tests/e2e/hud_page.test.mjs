// The dashboard in a real headless Chromium against the real server and real
// repositories: what the sidebar shows, diffs, staging, committing, resolving
// conflict chunks from each side, text that looks like markup, and polling.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { TempRepo, projectRoot, binary } from './support/repo.mjs';
import { startHud } from './support/hud.mjs';

const UI_WAIT = 20_000;
let browser;

before(async () => {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
});

// A server on `repo` and a page on it, with every request and dialog recorded.
async function openDashboard(repo, { host = '127.0.0.1' } = {}) {
  const hud = await startHud(repo.path);
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  const page = await context.newPage();
  const requests = [];
  const dialogs = [];
  page.on('request', (r) => requests.push({ url: r.url(), method: r.method(), at: Date.now(), body: r.postData() }));
  page.on('dialog', async (d) => { dialogs.push(d.message()); await d.accept(); });
  const origin = `http://${host}:${hud.port}`;
  await page.goto(origin + '/');
  await page.waitForSelector('#file-list :is(.group-title, .clean)', { timeout: UI_WAIT });
  const close = async () => {
    await context.close();
    await hud.stop();
  };
  const count = (path) => requests.filter((r) => new URL(r.url).pathname === path).length;
  const waitForDialog = async (n) => {
    const deadline = Date.now() + UI_WAIT;
    while (dialogs.length < n) {
      if (Date.now() > deadline) throw new Error('no dialog; got ' + JSON.stringify(dialogs));
      await page.waitForTimeout(50);
    }
    return dialogs[n - 1];
  };
  return { hud, page, requests, dialogs, origin, close, count, waitForDialog };
}

async function texts(page, selector) {
  return page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));
}

test('sidebar groups, markup-like names as text, conflict badge; screenshot', async () => {
  const repo = new TempRepo();
  const d = { close: async () => {} };
  try {
    repo.makeConflict('clash.txt', 'base\n', 'ours <i>side</i>\n', 'theirs & co\n');
    repo.git('branch', '-m', 'main', 'feat/<b>&amp');
    repo.write('x<y>&z.txt', 'new\n');
    repo.write('staged.txt', 'staged\n');
    repo.git('add', 'staged.txt');
    Object.assign(d, await openDashboard(repo, { host: 'localhost' }));
    const { page } = d;

    assert.deepEqual(await texts(page, '.group-title'),
      ['CONFLICTS (1)', 'STAGED CHANGES (1)', 'MODIFIED (1)', 'UNTRACKED (1)']);
    assert.deepEqual(await texts(page, '.file-item .path'),
      ['! clash.txt', 'staged.txt', 'clash.txt', 'x<y>&z.txt']);
    assert.deepEqual(await texts(page, '.file-item .badge'), ['CONFLICT', 'STAGED', 'MODIFIED', '?']);
    assert.equal(await page.textContent('#branch-name'), 'feat/<b>&amp');
    assert.equal(await page.$('header b, #file-list i, #file-list y'), null, 'no markup was injected');
    assert.equal(await page.textContent('#conflict-count'), '1');
    assert.equal(await page.isVisible('#conflict-count'), true);
    assert.equal(await page.textContent('.repo-root'), repo.path);
    const config = JSON.parse(await page.textContent('#mcp-config'));
    // The running executable by its absolute path: desktop hosts lack the user's PATH.
    assert.deepEqual(config, { mcpServers: { 'veltrin-git': { command: realpathSync(binary), args: ['mcp', '--repo', repo.path] } } });

    // The history shows the commits as text too.
    await page.waitForSelector('.commit-row', { timeout: UI_WAIT });
    assert.deepEqual(await texts(page, '.commit-msg'), ['ours clash.txt', 'base clash.txt']);

    mkdirSync(join(projectRoot, 'build'), { recursive: true });
    await page.screenshot({ path: join(projectRoot, 'build', 'hud.png') });

    // A click on the conflict entry opens the resolver.
    await page.click('.file-item.conflict');
    assert.equal(await page.isVisible('#tab-conflicts'), true);
    assert.deepEqual(await texts(page, '.side pre'), ['ours <i>side</i>', 'theirs & co']);
    assert.equal(await page.textContent('.conflict-title'), '3-Way Conflict: clash.txt');
    assert.equal(await page.textContent('.chunk-caption'), 'Lines 1 - 5 (Chunk #1)');
    // Nothing was fetched from anywhere but the dashboard itself.
    for (const r of d.requests) assert.ok(r.url.startsWith(d.origin + '/'), r.url);
  } finally {
    await d.close();
    repo.remove();
  }
});

test('diffs on click, literal text, untracked files, Stage All', async () => {
  const repo = new TempRepo();
  let d;
  try {
    repo.write('a.txt', 'keep\nold <tag>\n');
    repo.commitAll('first');
    repo.write('a.txt', 'keep\nnew <tag> & more\n');
    repo.write('fresh.txt', 'x\n');
    d = await openDashboard(repo);
    const { page } = d;

    assert.equal(await page.textContent('#diff-header'), 'Select a file to inspect diff');
    await page.click('.file-item:has-text("a.txt")');
    await page.waitForSelector('.diff-line', { timeout: UI_WAIT });
    assert.equal(await page.isVisible('#tab-diff'), true);
    assert.equal(await page.textContent('#diff-header'), 'a.txt (Modified)');
    const lines = await page.$$eval('.diff-line', (n) => n.map((e) => [e.className, e.textContent]));
    assert.ok(lines.some(([c, t]) => c === 'diff-line add' && t === '+new <tag> & more'));
    assert.ok(lines.some(([c, t]) => c === 'diff-line del' && t === '-old <tag>'));
    assert.ok(lines.some(([c, t]) => c === 'diff-line' && t === ' keep'));
    assert.ok(lines.some(([c, t]) => c === 'diff-line add' && t === '+++ b/a.txt'));
    assert.ok(lines.some(([c, t]) => c === 'diff-line' && t.startsWith('@@ ')));
    assert.ok(d.requests.some((r) => r.url.endsWith('/api/diff?file=a.txt')));

    await page.click('.file-item:has-text("fresh.txt")');
    await page.waitForFunction(() => document.querySelector('#diff-body').textContent.includes('No diff content'),
      null, { timeout: UI_WAIT });
    assert.equal(await page.textContent('#diff-header'), 'fresh.txt (Modified)');
    assert.equal(await page.textContent('#diff-body'), 'No diff content (file might be untracked or binary)');

    await page.click('#stage-all');
    await page.waitForFunction(() => [...document.querySelectorAll('.group-title')].some((e) => e.textContent === 'STAGED CHANGES (2)'),
      null, { timeout: UI_WAIT });
    assert.equal(repo.git('diff', '--cached', '--name-only'), 'a.txt\nfresh.txt\n');
    const stage = d.requests.find((r) => r.url.endsWith('/api/stage'));
    assert.deepEqual(JSON.parse(stage.body), { file: '.' });

    // A staged entry is labelled so, and its work-tree diff is empty.
    await page.click('.file-item:has-text("a.txt")');
    await page.waitForFunction(() => document.querySelector('#diff-header').textContent === 'a.txt (Staged)', null, { timeout: UI_WAIT });
  } finally {
    await d?.close();
    repo.remove();
  }
});

test('commit: blank message stopped in the page, then a real commit refreshes history', async () => {
  const repo = new TempRepo();
  let d;
  try {
    repo.write('a.txt', 'one\n');
    repo.commitAll('first');
    repo.write('a.txt', 'two\n');
    repo.git('add', 'a.txt');
    d = await openDashboard(repo);
    const { page } = d;
    await page.waitForSelector('.commit-row', { timeout: UI_WAIT });

    await page.fill('#commit-message', '   \n  ');
    await page.click('#commit-button');
    assert.equal(await d.waitForDialog(1), 'Please enter a commit message!');
    assert.equal(d.count('/api/commit'), 0);

    const logBefore = d.count('/api/log');
    await page.fill('#commit-message', 'feat: <b>bold</b> & brave');
    await page.click('#commit-button');
    assert.equal(await d.waitForDialog(2), 'Commit successfully created!');
    await page.waitForFunction(() => document.querySelectorAll('.commit-row').length === 2, null, { timeout: UI_WAIT });
    assert.deepEqual(await texts(page, '.commit-msg'), ['feat: <b>bold</b> & brave', 'first']);
    assert.equal(await page.inputValue('#commit-message'), '');
    assert.equal(d.count('/api/log'), logBefore + 1);
    assert.equal(repo.git('log', '-1', '--format=%s'), 'feat: <b>bold</b> & brave\n');

    // Nothing staged now: git refuses, and the page says so.
    await page.fill('#commit-message', 'again');
    await page.click('#commit-button');
    assert.equal(await d.waitForDialog(3), 'Commit error: Commit failed: ');
  } finally {
    await d?.close();
    repo.remove();
  }
});

test('conflict chunks kept from ours, theirs and both on a real merge', async () => {
  const repo = new TempRepo();
  let d;
  try {
    const lines = (tag) => ['1' + tag, 'a', 'b', 'c', 'd', '2' + tag, 'e', 'f', 'g', 'h', '3' + tag].join('\n') + '\n';
    repo.makeConflict('f.txt', lines(''), lines('-ours'), lines('-theirs'));
    d = await openDashboard(repo);
    const { page } = d;
    await page.click('.tab[data-tab="conflicts"]');
    await page.waitForFunction(() => document.querySelectorAll('.chunk').length === 3, null, { timeout: UI_WAIT });

    const steps = [['.keep-ours', 2], ['.keep-theirs', 1], ['.keep-both', 0]];
    for (const [i, [button, remaining]] of steps.entries()) {
      await page.click(`.chunk >> nth=0 >> ${button}`);
      assert.equal(await d.waitForDialog(i + 1), 'Conflict #1 in f.txt resolved!');
      await page.waitForFunction((n) => document.querySelectorAll('.chunk').length === n, remaining, { timeout: UI_WAIT });
    }
    assert.equal(repo.read('f.txt'), ['1-ours', 'a', 'b', 'c', 'd', '2-theirs', 'e', 'f', 'g', 'h', '3-ours', '3-theirs'].join('\n') + '\n');
    // Every chunk is resolved but git still reports the path unmerged: the view
    // says so until the file is staged, and only then is all clear.
    await page.waitForFunction(() => document.querySelector('#conflict-area').textContent.startsWith('Unmerged: f.txt'),
      null, { timeout: UI_WAIT });
    assert.equal(await page.textContent('#conflict-count'), '1');
    await page.click('#stage-all');
    await page.waitForFunction(() => document.querySelector('#conflict-area').textContent ===
      'No merge conflicts detected. Repository is clean and in sync.', null, { timeout: UI_WAIT });
    assert.equal(await page.isVisible('#conflict-count'), false);
    assert.equal(repo.git('ls-files', '-u'), '');
    const bodies = d.requests.filter((r) => r.url.endsWith('/api/resolve')).map((r) => JSON.parse(r.body));
    assert.deepEqual(bodies, [
      { file: 'f.txt', chunk_id: 1, choice: 'ours' },
      { file: 'f.txt', chunk_id: 1, choice: 'theirs' },
      { file: 'f.txt', chunk_id: 1, choice: 'both' },
    ]);
  } finally {
    await d?.close();
    repo.remove();
  }
});

test('status is polled every 3000 ms, the history only at load', async () => {
  const repo = new TempRepo();
  let d;
  try {
    repo.write('a.txt', 'one\n');
    repo.commitAll('first');
    d = await openDashboard(repo);
    const { page } = d;
    assert.equal(await page.textContent('#file-list'), 'Working tree clean');
    const deadline = Date.now() + 30_000;
    while (d.count('/api/status') < 4 && Date.now() < deadline) await page.waitForTimeout(200);
    const times = d.requests.filter((r) => r.url.endsWith('/api/status')).map((r) => r.at);
    assert.ok(times.length >= 4, 'status requests: ' + times.length);
    for (let i = 2; i < 4; i++) {
      const gap = times[i] - times[i - 1];
      assert.ok(gap > 2400 && gap < 3900, `gap ${i}: ${gap} ms`);
    }
    assert.equal(d.count('/api/log'), 1);
    // With the tree changed on disk, the next poll shows it without a reload.
    repo.write('b.txt', 'new\n');
    await page.waitForFunction(() => document.querySelector('#file-list').textContent.includes('UNTRACKED (1)'),
      null, { timeout: UI_WAIT });
    assert.equal(d.count('/api/log'), 1);
  } finally {
    await d?.close();
    repo.remove();
  }
});
