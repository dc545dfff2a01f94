// The dashboard in a real headless Chromium against the real server and real
// repositories: what the sidebar shows, diffs, staging, committing, resolving
// conflict chunks from each side, text that looks like markup, and polling.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { TempRepo, projectRoot, onWindows, shownExecutable, shownRoot } from './support/repo.mjs';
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
    assert.equal(await page.textContent('.repo-root'), shownRoot(repo.path));
    const config = JSON.parse(await page.textContent('#mcp-config'));
    // The running executable by its absolute path: desktop hosts lack the user's PATH.
    assert.deepEqual(config, { mcpServers: { 'veltrin-git': { command: shownExecutable(), args: ['mcp', '--repo', shownRoot(repo.path)] } } });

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

    // An untracked file shows its content as a new file.
    await page.click('.file-item:has-text("fresh.txt")');
    await page.waitForFunction(() => document.querySelector('#diff-body').textContent.includes('/dev/null'),
      null, { timeout: UI_WAIT });
    assert.equal(await page.textContent('#diff-header'), 'fresh.txt (Modified)');
    const fresh = await texts(page, '.diff-line');
    assert.ok(fresh.includes('--- /dev/null') && fresh.includes('+++ b/fresh.txt') && fresh.includes('+x'), fresh.join('\n'));
    assert.ok(d.requests.some((r) => r.url.endsWith('/api/diff?file=fresh.txt&untracked=1')));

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

    // Nothing staged now: git refuses, explains on its standard output, and the page says why.
    await page.fill('#commit-message', 'again');
    await page.click('#commit-button');
    assert.equal(await d.waitForDialog(3), 'Commit error: Commit failed: \nOn branch main\nnothing to commit, working tree clean');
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

function shot(page, name) {
  mkdirSync(join(projectRoot, 'build'), { recursive: true });
  return page.screenshot({ path: join(projectRoot, 'build', name) });
}

// Waits until the text of `selector` satisfies `check` (a string to equal or
// a RegExp to match); gives that text.
async function waitText(page, selector, check) {
  const source = check instanceof RegExp ? { re: check.source, flags: check.flags } : { eq: check };
  await page.waitForFunction(([sel, want]) => {
    const node = document.querySelector(sel);
    if (!node) return false;
    return want.eq !== undefined ? node.textContent === want.eq : new RegExp(want.re, want.flags).test(node.textContent);
  }, [selector, source], { timeout: UI_WAIT });
  return page.textContent(selector);
}

const row = (group, path) => `.group-title:text-is("${group}") ~ .file-item[title="${path}"]`;

test('per-file stage and unstage, staged and untracked diffs; screenshots', async () => {
  const repo = new TempRepo();
  // Windows names cannot hold "<" or ">" (under wine such a Unix name reaches
  // Windows code under another name).
  const untracked = onWindows ? 'new [x].txt' : 'new <x>.txt';
  let d;
  try {
    repo.write('a.txt', 'one\n');
    repo.write('-dash.txt', 'dash\n');
    repo.commitAll('first');
    repo.write('a.txt', 'one\ntwo <b>\n');
    repo.write('-dash.txt', 'dash\nmore\n');
    repo.write(untracked, 'fresh & new\n');
    d = await openDashboard(repo);
    const { page } = d;
    assert.deepEqual(await texts(page, '.file-item .row-action'), ['Stage', 'Stage', 'Stage']);
    await page.hover(row('MODIFIED (2)', 'a.txt'));
    await shot(page, 'hud-file-buttons.png');

    // Stage one file from its row: only that file is staged.
    await page.click(`${row('MODIFIED (2)', 'a.txt')} .row-action`);
    await waitText(page, '#file-list', /STAGED CHANGES \(1\)a\.txtUnstageSTAGED/);
    assert.equal(repo.git('diff', '--cached', '--name-only'), 'a.txt\n');
    await page.click(`${row('MODIFIED (1)', '-dash.txt')} .row-action`);
    await waitText(page, '#file-list', /STAGED CHANGES \(2\)/);
    assert.equal(repo.git('diff', '--cached', '--name-only'), '-dash.txt\na.txt\n');
    const stages = d.requests.filter((r) => r.url.endsWith('/api/stage')).map((r) => JSON.parse(r.body));
    assert.deepEqual(stages, [{ file: 'a.txt' }, { file: '-dash.txt' }]);

    // A staged entry shows what is staged, as git diff --cached does.
    repo.write('a.txt', 'one\ntwo <b>\nthree, not staged\n');
    await page.click(row('STAGED CHANGES (2)', 'a.txt'));
    assert.equal(await waitText(page, '#diff-header', 'a.txt (Staged)'), 'a.txt (Staged)');
    await page.waitForSelector('.diff-line.add', { timeout: UI_WAIT });
    const staged = (await texts(page, '.diff-line')).join('\n');
    assert.equal(staged, repo.git('diff', '--cached', '--', 'a.txt'));
    assert.ok(d.requests.some((r) => r.url.endsWith('/api/diff?file=a.txt&staged=1')));
    await shot(page, 'hud-staged-diff.png');

    // Unstage from the row: back among the modified files.
    await page.click(`${row('STAGED CHANGES (2)', '-dash.txt')} .row-action`);
    await waitText(page, '#file-list', /STAGED CHANGES \(1\)a\.txt/);
    assert.equal(repo.git('diff', '--cached', '--name-only'), 'a.txt\n');
    assert.deepEqual(JSON.parse(d.requests.find((r) => r.url.endsWith('/api/unstage')).body), { file: '-dash.txt' });

    // An untracked file shows its content as a new file, as text.
    await page.click(row('UNTRACKED (1)', untracked));
    await waitText(page, '#diff-body', /fresh & new/);
    // git ends a header name that holds a space with a tab.
    assert.deepEqual((await texts(page, '.diff-line.add')).slice(-2), [`+++ b/${untracked}\t`, '+fresh & new']);
    assert.ok(d.requests.some((r) => r.url.endsWith(`/api/diff?file=${encodeURIComponent(untracked)}&untracked=1`)));
    assert.equal(await page.$('#diff-body b, #diff-body x'), null);
    await shot(page, 'hud-untracked.png');
    // Staging it from its row makes it a staged new file.
    await page.click(`${row('UNTRACKED (1)', untracked)} .row-action`);
    await waitText(page, '#file-list', /STAGED CHANGES \(2\)/);
    assert.equal(repo.git('diff', '--cached', '--name-only'), `a.txt\n${untracked}\n`);
    assert.equal(await page.$('.error-line'), null);
  } finally {
    await d?.close();
    repo.remove();
  }
});

test('a commit row shows that commit; history and branch follow commits and checkouts made elsewhere', async () => {
  const repo = new TempRepo();
  let d;
  try {
    repo.write('a.txt', 'one\n');
    repo.commitAll('first');
    repo.write('a.txt', 'one\ntwo <b>\n');
    repo.commitAll('second <i>\n\nThe body, line one.\nLine two & more.');
    d = await openDashboard(repo);
    const { page } = d;
    await page.waitForSelector('.commit-row', { timeout: UI_WAIT });
    const head = repo.git('rev-parse', 'HEAD').trim();
    const first = repo.git('rev-parse', 'HEAD~1').trim();

    await page.click('.commit-row >> nth=0');
    assert.equal(await waitText(page, '#diff-header', `Commit ${head}`), `Commit ${head}`);
    assert.equal(await page.isVisible('#tab-diff'), true);
    assert.deepEqual(await texts(page, '#commit-info dt'), ['Message', 'Author', 'Date', 'Parents']);
    const info = await texts(page, '#commit-info dd');
    assert.equal(info[0], 'second <i>\n\nThe body, line one.\nLine two & more.');
    assert.equal(info[1], 'Test Author <author@example.com>');
    assert.equal(info[3], first.slice(0, 7));
    assert.equal((await texts(page, '.diff-line')).join('\n'), repo.git('diff', 'HEAD~1', 'HEAD'));
    assert.ok(d.requests.some((r) => r.url.endsWith(`/api/commit?hash=${head}`)));
    await shot(page, 'hud-commit.png');
    await page.click('.tab[data-tab="graph"]');
    await page.click('.commit-row >> nth=1');
    await waitText(page, '#commit-info', /Parentsnone \(root commit\)/);

    // A commit and a checkout made in a terminal reach the pill and the history.
    const logs = d.count('/api/log');
    repo.git('checkout', '-q', '-b', 'feat/<b>');
    repo.git('commit', '-q', '--allow-empty', '-m', 'from a terminal');
    await waitText(page, '#branch-name', 'feat/<b>');
    await waitText(page, '.commit-row .commit-msg', 'from a terminal');
    assert.equal((await texts(page, '.commit-msg')).length, 3);
    repo.git('checkout', '-q', 'main');
    await waitText(page, '#branch-name', 'main');
    await page.waitForFunction(() => document.querySelectorAll('.commit-row').length === 2, null, { timeout: UI_WAIT });
    assert.equal(await page.$('header b'), null);
    assert.ok(d.count('/api/log') >= logs + 2);
    // Left alone, the history is not asked for again.
    const settled = d.count('/api/log');
    await page.waitForTimeout(6500);
    assert.equal(d.count('/api/log'), settled);
  } finally {
    await d?.close();
    repo.remove();
  }
});

test('failed actions and polls show the reason and keep the last lists', async () => {
  const repo = new TempRepo();
  let d;
  try {
    repo.makeConflict('clash.txt', 'base\n', 'ours\n', 'theirs\n');
    repo.write('a.txt', 'a\n');
    d = await openDashboard(repo);
    const { page } = d;

    // An unmerged file that still holds markers: the engine refuses, and says so.
    await page.click('.file-item.conflict .row-action');
    assert.match(await waitText(page, '#error-action .text', /^Stage clash\.txt failed: /),
      /^Stage clash\.txt failed: Refusing to stage: conflict markers remain in clash\.txt \(1 chunk\)/);
    assert.notEqual(repo.git('ls-files', '-u'), '');

    // A lock left behind: git's own words, not silence.
    repo.write('.git/index.lock', '');
    await page.click(`${row('UNTRACKED (1)', 'a.txt')} .row-action`);
    assert.match(await waitText(page, '#error-action .text', /index\.lock/),
      /^Stage a\.txt failed: git add failed\nfatal: Unable to create '.*index\.lock': File exists\./);
    repo.write('clash.txt', 'resolved\n');
    await page.click('#stage-all');
    assert.match(await waitText(page, '#error-action .text', /^Stage All failed/),
      /^Stage All failed: git add failed\nfatal: Unable to create '.*index\.lock': File exists\./);
    assert.equal(repo.git('diff', '--cached', '--name-only'), 'clash.txt\n', 'nothing more was staged');
    await shot(page, 'hud-error.png');

    // The next action that works clears the line.
    (await import('node:fs')).rmSync(join(repo.path, '.git', 'index.lock'));
    await page.click('#stage-all');
    await page.waitForSelector('#error-action', { state: 'detached', timeout: UI_WAIT });
    await waitText(page, '#file-list', /STAGED CHANGES \(2\)/);
    repo.write('.git/index.lock', '');
    await page.click(`${row('STAGED CHANGES (2)', 'a.txt')} .row-action`);
    assert.match(await waitText(page, '#error-action .text', /^Unstage/),
      /^Unstage a\.txt failed: git reset failed\nfatal: Unable to create '.*index\.lock'/);
    await page.click('#error-action .dismiss');
    assert.equal(await page.$('#error-action'), null);

    // The server goes away: the lists stay, a line says the refresh failed.
    const before = await page.textContent('#file-list');
    await d.hud.stop();
    assert.match(await waitText(page, '#error-poll .text', /^Refresh failed: /), /^Refresh failed: .*fetch/i);
    assert.equal(await page.textContent('#file-list'), before);
    assert.ok((await page.getAttribute('#live', 'class')).includes('stale'));
    await shot(page, 'hud-poll-error.png');
  } finally {
    await d?.close();
    repo.remove();
  }
});
