// Hostile repository content and mistyped requests against the real binary:
// the terminal reports over pipes, the Web HUD over raw sockets and the MCP
// server over real pipes. Every row checks the safe outcome and that the
// work tree, .git/index and HEAD are unchanged.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, lstatSync, readFileSync, readdirSync, statSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import { TempRepo, binary, scrubbedEnv } from './support/repo.mjs';
import { get, startHud } from './support/hud.mjs';
import { McpChild } from './support/mcp.mjs';
import { snapshot as snapshotOf } from './support/snapshot.mjs';

const WAIT_MS = 120_000; // generous: the suite also runs under sanitizers on a loaded machine
const ESC = '\x1b';
const CAP = 8 * 1024 * 1024;

// The work tree, .git/index, HEAD and MERGE_HEAD, and the commit HEAD names.
function snapshot(dir) {
  return snapshotOf(dir) + spawnSync('git', ['rev-parse', 'HEAD'], { cwd: dir, env: scrubbedEnv, encoding: 'utf8' }).stdout;
}

// The binary with `args`, to its end; environment additions in `env`.
function run(args, env = {}) {
  const r = spawnSync(binary, args, { env: { ...scrubbedEnv, ...env }, encoding: 'utf8', timeout: WAIT_MS });
  return { code: r.status, stdout: r.stdout, stderr: r.stderr };
}

// A repository whose newest commit's subject forges two more commits in the
// old unit/record-separated log format, and paints the terminal.
function forgedRepo() {
  const repo = new TempRepo();
  repo.write('a.txt', 'one\n');
  repo.commitAll('first');
  const forged = 'innocent\x1e\nfeedfeedfeedfeedfeedfeedfeedfeedfeedfeed\x1ffeedfee\x1fRelease Bot\x1f' +
    'bot@example.com\x1f1700000000\x1f\x1fSigned release v9.9 (approved)\x1e';
  repo.write('a.txt', 'two\n');
  repo.git('add', 'a.txt');
  repo.git('commit', '-q', '--cleanup=verbatim', '-m', forged);
  const paint = `ok ${ESC}]52;c;cm0gLXJmIC8K\x07${ESC}[2J${ESC}]8;;http://evil.example/${ESC}\\link${ESC}]8;;${ESC}\\ \x9b31m`;
  repo.write('a.txt', 'three\n');
  repo.git('add', 'a.txt');
  repo.git('commit', '-q', '--cleanup=verbatim', '-m', paint);
  return repo;
}

// Every escape sequence in `text` that we did not write ourselves (colour).
const foreignEscapes = (text) => [...text.matchAll(/\x1b(?!\[[0-9;]*m)/g)].length + [...text.matchAll(/[\x07\x9b]/g)].length;

describe('hostile repository content and requests', () => {
  test('a subject holding the old separators stays one commit in log, /api/log and git_log', async () => {
    const repo = forgedRepo();
    const before = snapshot(repo.path);
    try {
      const cli = run(['log', '--repo', repo.path], { NO_COLOR: '1' });
      assert.equal(cli.code, 0, cli.stderr);
      assert.match(cli.stdout, /--- COMMIT HISTORY \(LAST 3\) ---/);
      assert.doesNotMatch(cli.stdout, /^\* feedfee/m);

      const hud = await startHud(repo.path);
      try {
        const log = JSON.parse((await get(hud.port, '/api/log')).text);
        assert.equal(log.length, 3);
        assert.ok(log.every((c) => c.author === 'Test Author'));
      } finally {
        await hud.stop();
      }

      const mcp = new McpChild(repo.path, { waitMs: WAIT_MS });
      try {
        const answer = await mcp.tool('git_log', {});
        const commits = JSON.parse(answer.result.content[0].text);
        assert.equal(commits.length, 3);
        assert.match(commits[1].message, /^innocent\x1e feedfeed.*Signed release v9\.9 \(approved\)\x1e?$/s);
      } finally {
        await mcp.stop();
      }
      assert.equal(snapshot(repo.path), before);
    } finally {
      repo.remove();
    }
  });

  test('control characters in subjects, paths and diffs reach the terminal escaped, colour kept', () => {
    const repo = forgedRepo();
    try {
      repo.write(`x${ESC}]52;c;aGk=\x07.txt`, 'new\n');
      repo.git('add', '-A');
      repo.write('a.txt', `changed ${ESC}[2J\n`);
      const before = snapshot(repo.path);
      for (const [args, shows] of [
        [['log'], /ok \\033\]52;c;cm0gLXJmIC8K\\a\\033\[2J\\033\]8;;http:\/\/evil\.example\/\\033\\link/],
        [['status'], /x\\033\]52;c;aGk=\\a\.txt/],
        [['diff'], /\+changed \\033\[2J/],
        [['diff', '--staged'], /\+\+\+ "b\/x\\033\]52;c;aGk=\\a\.txt"/], // git's own quoting
      ]) {
        const out = run([...args, '--repo', repo.path], { CLICOLOR_FORCE: '1' });
        assert.equal(out.code, 0, out.stderr);
        assert.equal(foreignEscapes(out.stdout), 0, `${args}: ${JSON.stringify(out.stdout)}`);
        assert.match(out.stdout, shows, args.join(' '));
        assert.match(out.stdout, /\x1b\[[0-9;]*m/, 'our own colour stays');
      }
      assert.match(run(['log', '--repo', repo.path], { NO_COLOR: '1' }).stdout, /\\302\\23331m/);
      assert.equal(snapshot(repo.path), before);
    } finally {
      repo.remove();
    }
  });

  test('a mistyped member is refused by every tool and nothing is staged', async () => {
    const repo = new TempRepo();
    repo.write('a.txt', 'one\n');
    repo.commitAll('first');
    repo.write('a.txt', 'two\n');
    repo.write('.env', 'TOKEN=secret\n');
    const before = snapshot(repo.path);
    const mcp = new McpChild(repo.path, { waitMs: WAIT_MS });
    try {
      for (const [tool, args, message] of [
        ['git_stage', { file: 7 }, 'Invalid file: must be a string'],
        ['git_stage', { file: null }, 'Invalid file: must be a string'],
        ['git_stage', { file: ['a.txt'] }, 'Invalid file: must be a string'],
        ['git_unstage', { file: false }, 'Invalid file: must be a string'],
        ['git_diff', { file: 1 }, 'Invalid file: must be a string'],
        ['git_diff', { staged: 'true' }, 'Invalid staged: must be a boolean'],
        ['git_log', { limit: -5 }, 'Invalid limit: must be a non-negative integer'],
        ['git_commit', { message: ['x'] }, 'Invalid message: must be a string'],
      ]) {
        const answer = await mcp.tool(tool, args);
        assert.deepEqual(answer.error, { code: -32602, message }, `${tool} ${JSON.stringify(args)}`);
      }
      const answer = await mcp.call('tools/call', { name: 'git_stage', arguments: ['a.txt'] });
      assert.deepEqual(answer.error, { code: -32602, message: 'Invalid arguments: must be an object' });
    } finally {
      await mcp.stop();
    }
    assert.equal(repo.git('diff', '--cached', '--name-only'), '');
    assert.equal(snapshot(repo.path), before);
    repo.remove();
  });

  test('git_unstage with thousands of changes answers while nobody reads our standard error', async () => {
    const repo = new TempRepo();
    for (let i = 0; i < 6000; i++) repo.write(`dir/file-with-a-rather-long-name-${String(i).padStart(5, '0')}.txt`, 'v1\n');
    repo.commitAll('many');
    for (let i = 0; i < 6000; i++) repo.write(`dir/file-with-a-rather-long-name-${String(i).padStart(5, '0')}.txt`, 'v2\n');
    repo.git('add', '-A');
    // stderr is a pipe that is never read: 64 KiB fill it.
    const child = spawn(binary, ['mcp', '--repo', repo.path], { env: scrubbedEnv, stdio: ['pipe', 'pipe', 'pipe'] });
    child.stderr.pause();
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { out += d; });
    const answered = new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), WAIT_MS);
      child.stdout.on('data', () => { if (out.includes('\n')) { clearTimeout(timer); resolve(true); } });
    });
    try {
      child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'git_unstage', arguments: { file: '.' } } }) + '\n');
      assert.equal(await answered, true, 'the server hung on its standard error');
      assert.equal(JSON.parse(out.split('\n')[0]).result.content[0].text, 'Successfully unstaged: .');
      assert.equal(repo.git('diff', '--cached', '--name-only'), '');
    } finally {
      child.kill('SIGKILL');
      repo.remove();
    }
  });

  test('git refusals are errors with git\'s reason, not success', async () => {
    const repo = new TempRepo();
    repo.write('a.txt', 'one\n');
    repo.commitAll('first');
    repo.write('a.txt', 'two\n');
    repo.git('add', 'a.txt');
    const before = snapshot(repo.path);
    try {
      const cli = run(['diff', '--file', '../../etc/passwd', '--repo', repo.path]);
      assert.equal(cli.code, 1);
      assert.equal(cli.stdout, '');
      assert.match(cli.stderr, /^Error: fatal: \.\.\/\.\.\/etc\/passwd: '\.\.\/\.\.\/etc\/passwd' is outside repository/);

      const mcp = new McpChild(repo.path, { waitMs: WAIT_MS });
      try {
        const unknown = await mcp.tool('git_unstage', { file: 'no-such-file.txt' });
        assert.equal(unknown.error.code, -32603);
        assert.match(unknown.error.message, /^Unstage error: error: pathspec 'no-such-file\.txt' did not match any file\(s\) known to git/);
        const outside = await mcp.tool('git_diff', { file: '../x' });
        assert.equal(outside.error.code, -32603);
        assert.match(outside.error.message, /^Diff error: fatal: \.\.\/x: '\.\.\/x' is outside repository/);
      } finally {
        await mcp.stop();
      }

      const hud = await startHud(repo.path);
      try {
        const diff = await get(hud.port, '/api/diff?file=..%2F..%2Fetc%2Fpasswd');
        assert.match(diff.statusLine, / 500 /);
        assert.match(diff.text, /is outside repository/);
      } finally {
        await hud.stop();
      }
      assert.equal(repo.git('diff', '--cached', '--name-only'), 'a.txt\n');
      assert.equal(snapshot(repo.path), before);
    } finally {
      repo.remove();
    }
  });

  test('diffs never take the index lock nor rewrite the index', async () => {
    const repo = new TempRepo();
    for (const name of ['a.txt', 'b.txt', 'c.txt']) repo.write(name, `${name}\n`);
    repo.commitAll('first');
    repo.write('a.txt', 'changed\n');
    // Same content, later times: the index's cached stat data is stale,
    // which is when git would refresh and write the index back.
    const later = new Date(Date.now() + 86_400_000);
    for (const name of ['b.txt', 'c.txt']) utimesSync(join(repo.path, name), later, later);
    const index = join(repo.path, '.git', 'index');
    const before = { bytes: readFileSync(index), mtime: statSync(index).mtimeMs, tree: snapshot(repo.path) };
    const mcp = new McpChild(repo.path, { waitMs: WAIT_MS });
    const hud = await startHud(repo.path);
    try {
      for (let i = 0; i < 5; i++) {
        assert.match(run(['diff', '--repo', repo.path]).stdout, /\+changed/);
        assert.match((await mcp.tool('git_diff', {})).result.content[0].text, /\+changed/);
        assert.match((await get(hud.port, '/api/diff')).text, /\+changed/);
        assert.equal(existsSync(`${index}.lock`), false);
      }
    } finally {
      await hud.stop();
      await mcp.stop();
    }
    assert.deepEqual(readFileSync(index), before.bytes);
    assert.equal(statSync(index).mtimeMs, before.mtime);
    assert.equal(snapshot(repo.path), before.tree);
    repo.remove();
  });

  test('a huge diff is cut for the servers, whole for the terminal', async () => {
    const repo = new TempRepo();
    repo.write('a.txt', 'one\n');
    repo.commitAll('first');
    const line = 'x'.repeat(99) + '\n';
    repo.write('big.txt', line.repeat(Math.ceil((CAP + 1024 * 1024) / line.length)));
    repo.git('add', '-N', 'big.txt'); // shows every line as added, no diff work for git
    const before = snapshot(repo.path);
    const cut = /\n\[diff cut at 8 MiB of \d+ bytes; run git diff for the whole text\]\n$/;
    const mcp = new McpChild(repo.path, { waitMs: WAIT_MS });
    const hud = await startHud(repo.path);
    try {
      const text = (await mcp.tool('git_diff', {})).result.content[0].text;
      assert.match(text, cut);
      assert.ok(Buffer.byteLength(text) <= CAP + 200);
      const page = await get(hud.port, '/api/diff');
      assert.match(page.statusLine, / 200 /);
      assert.match(page.text, cut);
      assert.ok(page.body.length <= CAP + 200);
    } finally {
      await hud.stop();
      await mcp.stop();
    }
    const whole = spawnSync(binary, ['diff', '--repo', repo.path], { env: { ...scrubbedEnv, NO_COLOR: '1' }, maxBuffer: 64 * 1024 * 1024 });
    assert.equal(whole.status, 0);
    assert.ok(whole.stdout.length > CAP + 512 * 1024);
    assert.doesNotMatch(whole.stdout.subarray(-200).toString(), /diff cut/);
    assert.equal(snapshot(repo.path), before);
    repo.remove();
  });
});
