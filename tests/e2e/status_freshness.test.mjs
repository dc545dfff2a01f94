// The dashboard keeps its status and history answers while nothing changes.
// These tests drive a real repository through random edits and git commands
// and check every answer of the real HUD against a fresh `git status` and
// `git log` made right after the change, with watching on and forced off.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { TempRepo, scrubbedEnv, onWindows } from './support/repo.mjs';
import { get, post, startHud } from './support/hud.mjs';

const SEED = Number(process.env.FRESHNESS_SEED || 1337);
const STEPS = 120;
// Under wine every git run of the server goes through the relay (a Windows
// process and a shell each): the same steps take about four times as long.
const TIME_LIMIT_MS = onWindows ? 300_000 : 90_000;

// Small seeded generator (mulberry32), so a failure can be replayed.
function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, int: (n) => Math.floor(next() * n), pick: (list) => list[Math.floor(next() * list.length)] };
}

// Every file and folder of the work tree, .git left out.
function walk(root, rel = '', files = [], dirs = []) {
  for (const name of readdirSync(join(root, rel))) {
    if (!rel && name === '.git') continue;
    const path = rel ? `${rel}/${name}` : name;
    if (statSync(join(root, path)).isDirectory()) {
      dirs.push(path);
      walk(root, path, files, dirs);
    } else {
      files.push(path);
    }
  }
  return { files, dirs };
}

// What git says right now, in the shape we compare: entries as
// "path X Y" (a rename as "old -> new"), untracked paths, the history.
function oracle(repo) {
  const raw = repo.git('--no-optional-locks', 'status', '--porcelain=v1', '-z');
  const fields = raw.split('\0');
  const entries = [];
  const untracked = [];
  for (let i = 0; i < fields.length; i++) {
    const f = fields[i];
    if (f.length < 3) continue;
    const x = f[0];
    const y = f[1];
    let path = f.slice(3);
    if ('RC'.includes(x) || 'RC'.includes(y)) path = `${fields[++i]} -> ${path}`;
    if (x === '?' && y === '?') untracked.push(path);
    else entries.push(`${path} ${x} ${y}`);
  }
  const log = repo.tryGit('log', '-n50', '--format=%H');
  const history = log.status === 0 ? log.stdout.split('\n').filter(Boolean) : [];
  return { entries: entries.sort(), untracked: untracked.sort(), history };
}

function shapeOf(statusBody, logBody) {
  const status = JSON.parse(statusBody);
  const entries = new Set();
  for (const e of [...status.staged, ...status.unstaged]) entries.add(`${e.path} ${e.staged_code} ${e.unstaged_code}`);
  return {
    entries: [...entries].sort(),
    untracked: [...status.untracked].sort(),
    history: JSON.parse(logBody).map((c) => c.hash),
  };
}

// One random change to the repository; git commands may fail (nothing to
// commit, a checkout refused by local changes), which is part of the mix.
function change(repo, rnd, step) {
  const { files, dirs } = walk(repo.path);
  const tracked = files.filter((f) => !f.endsWith('.lock'));
  const name = () => `f${step}-${rnd.int(1000)}.txt`;
  const branches = repo.git('branch', '--format=%(refname:short)').split('\n').filter(Boolean);
  const ops = [
    ['write', () => tracked.length && writeFileSync(join(repo.path, rnd.pick(tracked)), `edit ${step}\n`)],
    ['append', () => tracked.length && writeFileSync(join(repo.path, rnd.pick(tracked)), `more ${step}\n`, { flag: 'a' })],
    ['create', () => writeFileSync(join(repo.path, dirs.length && rnd.next() < 0.6 ? rnd.pick(dirs) : '', name()), `new ${step}\n`)],
    ['nested', () => {
      const depth = 1 + rnd.int(4);
      let dir = dirs.length && rnd.next() < 0.5 ? rnd.pick(dirs) : '';
      for (let i = 0; i < depth; i++) dir = join(dir, `d${step}-${i}`);
      mkdirSync(join(repo.path, dir), { recursive: true });
      writeFileSync(join(repo.path, dir, name()), `nested ${step}\n`);
    }],
    ['delete', () => tracked.length && rmSync(join(repo.path, rnd.pick(tracked)))],
    ['rename', () => {
      if (!tracked.length) return;
      const from = rnd.pick(tracked);
      renameSync(join(repo.path, from), join(repo.path, dirname(from), name()));
    }],
    ['rename folder', () => dirs.length && renameSync(join(repo.path, rnd.pick(dirs)), join(repo.path, `moved${step}`))],
    ['mode', () => tracked.length && chmodSync(join(repo.path, rnd.pick(tracked)), rnd.next() < 0.5 ? 0o755 : 0o644)],
    ['add', () => repo.tryGit('add', '-A')],
    ['add one', () => tracked.length && repo.tryGit('add', '--', rnd.pick(tracked))],
    ['commit', () => repo.tryGit('commit', '-q', '-m', `step ${step}`)],
    ['commit all', () => { repo.tryGit('add', '-A'); repo.tryGit('commit', '-q', '-m', `all ${step}`); }],
    ['checkout', () => repo.tryGit('checkout', '-q', rnd.pick(branches))],
    ['new branch', () => repo.tryGit('checkout', '-q', '-b', `b${step}`)],
    ['merge', () => repo.tryGit('merge', '-q', '--no-edit', rnd.pick(branches))],
    ['abort merge', () => repo.tryGit('merge', '--abort')],
    ['reset', () => repo.tryGit('reset', '-q', rnd.next() < 0.5 ? '--hard' : '--mixed')],
  ];
  const [label, run] = rnd.pick(ops);
  run();
  return label;
}

async function answers(port) {
  const status = await get(port, '/api/status');
  const log = await get(port, '/api/log');
  assert.match(status.statusLine, /200 OK/);
  assert.match(log.statusLine, /200 OK/);
  return { status: status.text, log: log.text };
}

test('every status and history answer matches a fresh git status, watching and not', async () => {
  const repo = new TempRepo();
  repo.write('a.txt', 'a\n');
  repo.write('src/b.txt', 'b\n');
  repo.write('src/deep/c.txt', 'c\n');
  repo.commitAll('first');
  repo.git('branch', 'side');
  const watching = await startHud(repo.path);
  const unwatched = await startHud(repo.path, { env: { ...scrubbedEnv, VELTRIN_NO_WATCH: '1' } });
  const rnd = random(SEED);
  const stale = [];
  const started = Date.now();
  let requests = 0;
  let steps = 0;
  try {
    for (let step = 0; step < STEPS && Date.now() - started < TIME_LIMIT_MS; step++, steps++) {
      // Sometimes two changes between polls, sometimes none at all.
      const labels = [];
      const changes = rnd.next() < 0.15 ? 0 : 1 + (rnd.next() < 0.25 ? 1 : 0);
      for (let i = 0; i < changes; i++) labels.push(change(repo, rnd, step));
      const expected = oracle(repo);
      const polls = 1 + rnd.int(3);
      for (let i = 0; i < polls; i++) {
        for (const [who, hud] of [['watching', watching], ['unwatched', unwatched]]) {
          const got = await answers(hud.port);
          requests++;
          const shape = shapeOf(got.status, got.log);
          if (JSON.stringify(shape) !== JSON.stringify(expected)) {
            stale.push({ seed: SEED, step, poll: i, who, labels, expected, got: shape });
          }
        }
      }
      // Byte for byte, the kept answer is what running git gives.
      const [a, b] = [await answers(watching.port), await answers(unwatched.port)];
      if (a.status !== b.status || a.log !== b.log) stale.push({ seed: SEED, step, labels, kept: a, fresh: b });
    }
  } finally {
    await watching.stop();
    await unwatched.stop();
    repo.remove();
  }
  assert.ok(steps >= 20, `only ${steps} steps ran`);
  assert.deepEqual(stale.slice(0, 3), [], `${stale.length} stale answers in ${requests} requests`);
  // A build that cannot watch (the generic POSIX one) says so once and runs
  // git every time; its answers must be just as fresh.
  if (!cannotWatch(watching)) assert.equal(watching.stderr, '', 'watching worked without a fallback');
});

// Whether the server said, after its first status answer, that it runs git
// on every request because this build or system cannot watch.
function cannotWatch(hud) {
  return hud.stderr.includes('not watching the repository for changes');
}

// A git on PATH that notes each run and hands over to the real one.
function countingGit() {
  const dir = mkdtempSync(join(tmpdir(), 'veltrin-git-count-'));
  const realGit = execFileSync('sh', ['-c', 'command -v git'], { encoding: 'utf8' }).trim();
  const log = join(dir, 'runs');
  writeFileSync(log, '');
  writeFileSync(join(dir, 'git'), `#!/bin/sh\necho "$1 $2" >> '${log}'\nexec '${realGit}' "$@"\n`);
  chmodSync(join(dir, 'git'), 0o755);
  return {
    env: (extra = {}) => ({ ...scrubbedEnv, PATH: `${dir}:${scrubbedEnv.PATH}`, ...extra }),
    runs: (word) => readFileSync(log, 'utf8').split('\n').filter((l) => l.split(' ').includes(word)).length,
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

test('idle polls run no git; a change, our own stage and commit included, runs it once', async (t) => {
  const repo = new TempRepo();
  repo.write('a.txt', 'a\n');
  repo.commitAll('first');
  const git = countingGit();
  const hud = await startHud(repo.path, { env: git.env() });
  try {
    for (let i = 0; i < 5; i++) await answers(hud.port);
    await new Promise((r) => setTimeout(r, 200));  // let its standard error arrive
    if (cannotWatch(hud)) {
      t.skip('this build cannot watch folders: every poll runs git');
      return;
    }
    assert.equal(git.runs('status'), 1);
    assert.equal(git.runs('log'), 1);

    repo.write('new/inner/x.txt', 'x\n');
    for (let i = 0; i < 3; i++) await answers(hud.port);
    assert.equal(git.runs('status'), 2, 'a new file runs status again, once');
    assert.equal(git.runs('log'), 1, 'the head did not move');

    assert.match((await post(hud.port, '/api/stage', '{"file":"."}')).text, /"success":true/);
    const afterStage = await answers(hud.port);
    assert.match(afterStage.status, /"staged":\[\{"path":"new\/inner\/x.txt"/);
    await answers(hud.port);
    assert.equal(git.runs('status'), 3, 'staging through the HUD runs status again, once');
    assert.equal(git.runs('log'), 1, 'staging does not move the head');

    assert.match((await post(hud.port, '/api/commit', '{"message":"second"}')).text, /"success":true/);
    const afterCommit = await answers(hud.port);
    assert.equal(JSON.parse(afterCommit.log)[0].message, 'second');
    await answers(hud.port);
    assert.equal(git.runs('status'), 4);
    assert.equal(git.runs('log'), 2, 'a commit runs log again, once');
  } finally {
    await hud.stop();
    git.remove();
    repo.remove();
  }
});

test('with VELTRIN_NO_WATCH=1 every poll runs git',
  { skip: onWindows && 'git runs are counted by a Unix shell script on PATH, which the Windows build never starts' }, async () => {
  const repo = new TempRepo();
  repo.write('a.txt', 'a\n');
  repo.commitAll('first');
  const git = countingGit();
  const hud = await startHud(repo.path, { env: git.env({ VELTRIN_NO_WATCH: '1' }) });
  try {
    for (let i = 0; i < 3; i++) await answers(hud.port);
    assert.equal(git.runs('status'), 3);
    assert.equal(git.runs('log'), 3);
    assert.equal(hud.stderr, '', 'switched off on purpose: nothing to report');
  } finally {
    await hud.stop();
    git.remove();
    repo.remove();
  }
});
