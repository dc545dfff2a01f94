// Everyday start-up of the real binary: long reports through the user's
// pager on a real pseudo-terminal (util-linux `script`), `ui` over SSH
// (no display), and the MCP server started outside any repository, as a
// desktop host does. (A port already taken: hud_server.test.mjs.)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { TempRepo, binary, scrubbedEnv, onWindows, shownExecutable, shownPath } from './support/repo.mjs';
import { WAIT_MS, runToEnd, get } from './support/hud.mjs';

let repo;
let tools;  // stand-in programs: a pager that records, a browser launcher
let recordings;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quote = (s) => `'${String(s).replaceAll("'", `'\\''`)}'`;

function writeScript(path, body) {
  writeFileSync(path, `#!/bin/sh\n${body}`);
  chmodSync(path, 0o755);
}

before(() => {
  repo = new TempRepo();
  repo.write('a.txt', 'one\n');
  repo.commitAll('first commit');
  repo.write('a.txt', 'one\ntwo\n');
  tools = mkdtempSync(join(tmpdir(), 'veltrin-e2e-tools-'));
  recordings = join(tools, 'rec');
  mkdirSync(join(tools, 'bin'));
  // Reads its input slowly, so that a caller that does not wait for its
  // pager would be gone before the recording is complete.
  writeScript(join(tools, 'record'), `sleep 0.3
cat > "${recordings}/$1.part"
printf 'LESS=%s LV=%s\\n' "\${LESS-unset}" "\${LV-unset}" > "${recordings}/$1.env"
mv "${recordings}/$1.part" "${recordings}/$1.out"
`);
  writeScript(join(tools, 'bin', 'less'), `exec "${tools}/record" less\n`);
  // A launcher that fails the way xdg-open does over SSH, noisily.
  writeScript(join(tools, 'bin', 'xdg-open'), `for b in firefox chromium www-browser links lynx w3m elinks; do
  echo "/usr/bin/xdg-open: 882: $b: not found"; echo "/usr/bin/xdg-open: 882: $b: not found" >&2
done
echo "$@" > "${tools}/launched"
exit 3
`);
});

after(() => {
  repo?.remove();
  if (tools) rmSync(tools, { recursive: true, force: true });
});

function freshRecordings() {
  rmSync(recordings, { recursive: true, force: true });
  mkdirSync(recordings);
  rmSync(join(tools, 'launched'), { force: true });
}

// The environment of the binary: scrubbed, with our stand-ins first on PATH
// and no pager or display setting of the developer's own.
function baseEnv(extra = {}) {
  const env = { ...scrubbedEnv, PATH: `${join(tools, 'bin')}:${scrubbedEnv.PATH}`, SHELL: '/bin/sh', TERM: 'xterm' };
  for (const k of ['PAGER', 'LESS', 'LV', 'DISPLAY', 'WAYLAND_DISPLAY']) delete env[k];
  return { ...env, ...extra };
}

// Runs the binary with `args` on a real pseudo-terminal; gives what the
// terminal showed and the exit status.
function onTerminal(args, env) {
  const command = [binary, ...args].map(quote).join(' ');
  const r = spawnSync('script', ['-qec', command, '/dev/null'],
    { cwd: repo.path, env, input: '', encoding: 'utf8', timeout: WAIT_MS });
  return { code: r.status, screen: r.stdout };
}

const rec = (name) => `${quote(join(tools, 'record'))} ${name}`;

// A Unix pseudo-terminal is no Windows console under wine: the pager rows
// need a terminal that the Windows build recognises.
const noConsole = onWindows && 'wine shows a Unix pseudo-terminal to Windows programs as no console';

test('long reports go through the pager git would choose, and we wait for it', { skip: noConsole }, () => {
  const cases = [
    { name: 'GIT_PAGER first', args: ['log'], env: { GIT_PAGER: rec('git'), PAGER: rec('pager') }, core: rec('core'), pager: 'git' },
    { name: 'core.pager before PAGER', args: ['diff'], env: { PAGER: rec('pager') }, core: rec('core'), pager: 'core' },
    { name: 'PAGER', args: ['conflicts'], env: { PAGER: rec('pager') }, pager: 'pager' },
    { name: 'less by default', args: ['log'], env: {}, pager: 'less', pagerEnv: 'LESS=FRX LV=-c' },
    { name: 'LESS and LV of the user kept', args: ['log'], env: { LESS: '-S', LV: '-x' }, pager: 'less', pagerEnv: 'LESS=-S LV=-x' },
    { name: '--no-pager before the subcommand', args: ['--no-pager', 'log'], env: { GIT_PAGER: rec('git') }, pager: null },
    { name: '--no-pager after the subcommand', args: ['log', '--no-pager'], env: { GIT_PAGER: rec('git') }, pager: null },
    { name: 'GIT_PAGER=cat', args: ['log'], env: { GIT_PAGER: 'cat', PAGER: rec('pager') }, pager: null },
    { name: 'GIT_PAGER empty', args: ['log'], env: { GIT_PAGER: '', PAGER: rec('pager') }, pager: null },
    { name: 'core.pager empty', args: ['diff'], env: { PAGER: rec('pager') }, core: '', pager: null },
    { name: 'status is short: no pager', args: ['status'], env: { GIT_PAGER: rec('git') }, pager: null },
  ];
  const headings = { log: 'COMMIT HISTORY', diff: '+two', conflicts: 'No merge conflicts detected.', status: 'REPOSITORY STATUS' };
  for (const c of cases) {
    freshRecordings();
    repo.tryGit('config', '--unset', 'core.pager');
    if (c.core !== undefined) repo.git('config', 'core.pager', c.core);
    const r = onTerminal(c.args, baseEnv(c.env));
    assert.equal(r.code, 0, c.name);
    const heading = headings[c.args.find((a) => headings[a])];
    const recorded = ['git', 'core', 'pager', 'less'].filter((n) => existsSync(join(recordings, `${n}.out`)));
    if (c.pager) {
      assert.deepEqual(recorded, [c.pager], c.name);
      const input = readFileSync(join(recordings, `${c.pager}.out`), 'utf8');
      assert.ok(input.includes(heading), `${c.name}: ${input}`);
      // Colour is decided on the terminal, before the pager takes our output.
      assert.ok(input.includes('\x1b['), `${c.name}: colour kept`);
      assert.ok(!r.screen.includes(heading), `${c.name}: not on the terminal as well`);
      if (c.pagerEnv) assert.equal(readFileSync(join(recordings, `${c.pager}.env`), 'utf8'), `${c.pagerEnv}\n`, c.name);
    } else {
      assert.deepEqual(recorded, [], c.name);
      assert.ok(r.screen.includes(heading), `${c.name}: ${r.screen}`);
    }
  }
  repo.tryGit('config', '--unset', 'core.pager');
});

test('no terminal, no pager: the report goes to the pipe, uncoloured', async () => {
  freshRecordings();
  const r = spawnSync(binary, ['log'], { cwd: repo.path, env: baseEnv({ GIT_PAGER: rec('git') }), encoding: 'utf8' });
  assert.equal(r.status, 0);
  assert.ok(r.stdout.includes('--- COMMIT HISTORY (LAST 1) ---'));
  assert.ok(!r.stdout.includes('\x1b['));
  assert.equal(existsSync(join(recordings, 'git.out')), false);
});

test('a pager that cannot be found leaves the report on the terminal', { skip: noConsole }, () => {
  const r = onTerminal(['log'], baseEnv({ GIT_PAGER: 'no-such-pager-anywhere' }));
  assert.equal(r.code, 0);
  assert.ok(r.screen.includes('COMMIT HISTORY'), r.screen);
});

// `ui --port 0` with `extra` arguments, until its last start-up line is out.
async function startUi(extra, env) {
  const child = spawn(binary, ['ui', '--port', '0', ...extra, '--repo', repo.path], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const ui = { child, stdout: '', stderr: '' };
  child.stdout.setEncoding('utf8').on('data', (d) => { ui.stdout += d; });
  child.stderr.setEncoding('utf8').on('data', (d) => { ui.stderr += d; });
  ui.exited = new Promise((resolve) => child.on('close', resolve));
  const deadline = Date.now() + WAIT_MS;
  while (!ui.stdout.includes('Press Ctrl+C to stop\n')) {
    if (Date.now() > deadline || child.exitCode !== null) {
      child.kill('SIGKILL');
      throw new Error(`no start-up lines: ${ui.stdout}${ui.stderr}`);
    }
    await sleep(20);
  }
  ui.port = Number(ui.stdout.match(/http:\/\/127\.0\.0\.1:(\d+)/)[1]);
  ui.stop = async () => { child.kill('SIGTERM'); await ui.exited; };
  return ui;
}

// The start-up lines after "[REPOSITORY ACTIVE]", without the final empty string.
function linesAfterStart(stdout) {
  const lines = stdout.split('\n');
  return lines.slice(lines.findIndex((l) => l.includes('[REPOSITORY ACTIVE]')) + 1, -1);
}

test('ui start-up: without a display no browser is tried and the page is explained; always how to stop',
  { skip: onWindows && 'DISPLAY and xdg-open are POSIX desktop notions: Windows always hands the address to cmd /C start' }, async () => {
  const cases = [
    { name: 'no display (SSH)', extra: [], env: {}, launched: false,
      lines: (p) => [`No display: open http://127.0.0.1:${p} here, or from another machine: ssh -L ${p}:127.0.0.1:${p} <this host>`, 'Press Ctrl+C to stop'] },
    { name: 'empty DISPLAY', extra: [], env: { DISPLAY: '', WAYLAND_DISPLAY: '' }, launched: false,
      lines: (p) => [`No display: open http://127.0.0.1:${p} here, or from another machine: ssh -L ${p}:127.0.0.1:${p} <this host>`, 'Press Ctrl+C to stop'] },
    { name: 'no display, --no-open', extra: ['--no-open'], env: {}, launched: false, lines: () => ['Press Ctrl+C to stop'] },
    { name: 'X display', extra: [], env: { DISPLAY: ':97' }, launched: true, lines: () => ['Press Ctrl+C to stop'] },
    { name: 'Wayland display', extra: [], env: { WAYLAND_DISPLAY: 'wayland-97' }, launched: true, lines: () => ['Press Ctrl+C to stop'] },
  ];
  for (const c of cases) {
    freshRecordings();
    const ui = await startUi(c.extra, baseEnv(c.env));
    try {
      assert.deepEqual(linesAfterStart(ui.stdout), c.lines(ui.port), c.name);
      const launchedFile = join(tools, 'launched');
      if (c.launched) {
        const deadline = Date.now() + WAIT_MS;
        // The stand-in creates the file before it writes the address into it.
        const written = () => existsSync(launchedFile) && readFileSync(launchedFile, 'utf8').endsWith('\n');
        while (!written() && Date.now() < deadline) await sleep(20);
        assert.equal(readFileSync(launchedFile, 'utf8'), `http://localhost:${ui.port}\n`, c.name);
      } else {
        await sleep(1500);  // well past the launch delay
        assert.equal(existsSync(launchedFile), false, c.name);
      }
      await sleep(100);
      // The launcher's complaints never reach our streams.
      assert.ok(!ui.stdout.includes('not found') && !ui.stderr.includes('not found'), `${c.name}: ${ui.stdout}${ui.stderr}`);
      assert.equal(ui.stderr, '', c.name);
    } finally {
      await ui.stop();
    }
  }
});

test('the MCP example on the page names this executable by its absolute path', async () => {
  const ui = await startUi(['--no-open'], baseEnv());
  try {
    const page = await get(ui.port, '/');
    assert.ok(page.text.includes(`"command": "${JSON.stringify(shownExecutable()).slice(1, -1)}"`), page.text.match(/"command": "[^"]*"/)?.[0]);
  } finally {
    await ui.stop();
  }
});

test('mcp started outside a repository says where it looked and how to name the repository', async () => {
  const dir = realpathSync(mkdtempSync(join(tmpdir(), 'veltrin-e2e-norepo-')));
  const cases = [
    { cwd: '/', args: ['mcp'], searched: '/' },
    { cwd: dir, args: ['mcp'], searched: dir },
    { cwd: '/', args: ['mcp', '--repo', dir], searched: dir },
  ];
  try {
    for (const c of cases) {
      const r = await runToEnd(c.args, { cwd: c.cwd });
      assert.equal(r.code, 1, c.searched);
      assert.equal(r.stdout, '', c.searched);
      assert.equal(r.stderr, 'Error: Not a git repository (or any parent up to mount root): ' +
        `searched from ${shownPath(c.searched)}; pass --repo PATH to name the repository\n`, c.searched);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
