// Soak of every face at once, loopback only, every loop bounded by time or
// count:
//  - the Web HUD (`ui --port 0 --no-open`) polled by 3 clients (GET
//    /api/status, about every 100 ms) while a writer, round after round,
//    makes a real merge conflict with git, resolves its chunks through the
//    HUD, stages and commits the result, and commits a plain edit;
//  - the MCP server fed 100,000 mixed requests in batches.
// Resident memory of both servers is sampled from /proc/PID/status once a
// second. At the end every file the writer touched is compared with what
// it must hold, in the work tree and in HEAD. Prints one JSON object.
//   VELTRIN_BIN=... SOAK_SECONDS=300 SOAK_MCP_REQUESTS=100000 node bench/soak_driver.mjs
import { spawn, spawnSync } from 'node:child_process';
import http from 'node:http';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const bin = process.env.VELTRIN_BIN;
if (!bin) throw new Error('VELTRIN_BIN is not set');
const seconds = Number(process.env.SOAK_SECONDS || 300);
const mcpRequests = Number(process.env.SOAK_MCP_REQUESTS || 100_000);
const POLLERS = 3;
const POLL_MS = 100;
const log = (...a) => process.stderr.write(`  [soak] ${a.join(' ')}\n`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ------------------------------------------------------------ repository

const work = mkdtempSync(join(tmpdir(), 'veltrin-soak-'));
const home = join(work, 'home');
const repo = join(work, 'repo');
const env = { ...process.env };
for (const k of Object.keys(env)) if (k.startsWith('GIT_')) delete env[k];
Object.assign(env, {
  HOME: home, XDG_CONFIG_HOME: join(home, '.config'), GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1',
  GIT_AUTHOR_NAME: 'Soak Author', GIT_AUTHOR_EMAIL: 'soak@example.com',
  GIT_COMMITTER_NAME: 'Soak Committer', GIT_COMMITTER_EMAIL: 'soak@example.com', TZ: 'UTC', LC_ALL: 'C',
});

let harnessRetries = 0;
// git for the harness itself. The pollers' `git status` may hold the index
// lock for a moment; the harness retries its own commands on that, a
// bounded number of times, and counts the retries.
function git(...args) {
  for (let attempt = 0; ; attempt++) {
    const r = spawnSync('git', args, { cwd: repo, env, encoding: 'utf8' });
    if (r.status === 0 || (args[0] === 'merge' && r.status === 1)) return r.stdout;
    if (attempt < 50 && /index\.lock/.test(r.stderr)) {
      harnessRetries++;
      spawnSync('sleep', ['0.02']);
      continue;
    }
    throw new Error(`git ${args.join(' ')} failed (${r.status}): ${r.stderr}`);
  }
}
const write = (rel, text) => writeFileSync(join(repo, rel), text);
const read = (rel) => readFileSync(join(repo, rel), 'utf8');

spawnSync('mkdir', ['-p', home, repo]);
git('init', '-q', '-b', 'main');
write('README.txt', 'soak repository\n');
git('add', '-A');
git('commit', '-q', '-m', 'start');

// ------------------------------------------------------------ memory

function rssKiB(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
    return m ? Number(m[1]) : null;
  } catch {
    return null;
  }
}

class MemoryTrack {
  constructor(pid, start) {
    this.pid = pid;
    this.start = start;
    this.peak = 0;
    this.afterFirstMinute = null;
    this.final = 0;
    this.samples = 0;
  }
  // For a run measured by progress rather than time: the first sample past
  // a tenth of the work is the after-warm-up figure.
  sampleAt(fraction) {
    const rss = rssKiB(this.pid);
    if (rss === null) return;
    this.samples++;
    this.peak = Math.max(this.peak, rss);
    this.final = rss;
    if (this.afterFirstMinute === null && fraction >= 0.1) this.afterFirstMinute = rss;
  }
  sample(now) {
    const rss = rssKiB(this.pid);
    if (rss === null) return;
    this.samples++;
    this.peak = Math.max(this.peak, rss);
    this.final = rss;
    if (this.afterFirstMinute === null && now - this.start >= Math.min(60_000, (seconds * 1000) / 5)) this.afterFirstMinute = rss;
  }
}

// ------------------------------------------------------------ the HUD

async function startHud() {
  const child = spawn(bin, ['ui', '--port', '0', '--no-open', '--repo', repo], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.setEncoding('utf8').on('data', (d) => { err += d; });
  child.stdout.setEncoding('utf8');
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`HUD did not start: ${out}${err}`)), 60_000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:(\d+)/);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    child.on('close', () => { clearTimeout(timer); reject(new Error(`HUD ended: ${out}${err}`)); });
  });
  child.stdout.resume();
  return { child, port, stderr: () => err };
}

const counts = { served: 0, failed: 0, writerRequests: 0, polls: 0, rounds: 0, chunksResolved: 0 };
const failures = [];
function failed(what) {
  counts.failed++;
  if (failures.length < 20) failures.push(what);
}

function request(port, method, path, body) {
  return new Promise((resolve) => {
    const payload = body === undefined ? null : Buffer.from(JSON.stringify(body));
    const req = http.request({
      host: '127.0.0.1', port, method, path, agent: false,
      headers: payload ? { 'Content-Type': 'application/json', 'Content-Length': payload.length } : {},
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString('utf8') }));
      res.on('error', (e) => resolve({ status: 0, text: String(e) }));
    });
    req.setTimeout(60_000, () => req.destroy(new Error('timeout')));
    req.on('error', (e) => resolve({ status: 0, text: String(e) }));
    if (payload) req.write(payload);
    req.end();
  });
}

async function poller(port, until) {
  while (Date.now() < until) {
    const r = await request(port, 'GET', '/api/status');
    counts.polls++;
    let ok = r.status === 200;
    if (ok) {
      try { ok = Array.isArray(JSON.parse(r.text).staged); } catch { ok = false; }
    }
    if (ok) counts.served++;
    else failed(`poll: ${r.status} ${r.text.slice(0, 120)}`);
    await sleep(POLL_MS);
  }
}

// One call of the writer; a refused action counts as a failed request.
async function act(port, path, body) {
  const r = await request(port, 'POST', path, body);
  counts.writerRequests++;
  if (r.status === 200) {
    counts.served++;
    return true;
  }
  failed(`${path} ${JSON.stringify(body).slice(0, 80)}: ${r.status} ${r.text.slice(0, 160)}`);
  return false;
}

const CHOICES = ['ours', 'theirs', 'both'];
const expected = new Map(); // file -> the text it must end with

const context = (round, k) => `ctx ${round}.${k}\nkeep ${k} a\nkeep ${k} b\nkeep ${k} c\n`;

// Three regions per conflicted file, separated by unchanged lines.
function sides(round) {
  // git joins regions that are only a few lines apart; four unchanged lines
  // keep them apart.
  const make = (who) => [0, 1, 2].map((k) => `${context(round, k)}${who} ${round}.${k}\n`).join('') + 'end\n';
  return { base: make('base'), ours: make('ours'), theirs: make('theirs') };
}

// What resolving every region with choices[k] leaves: the lines of each
// region's chosen side(s); the file keeps its final line break.
function resolvedText(round, choices) {
  return [0, 1, 2].map((k) => {
    const ours = `ours ${round}.${k}\n`;
    const theirs = `theirs ${round}.${k}\n`;
    const chosen = choices[k] === 'ours' ? ours : choices[k] === 'theirs' ? theirs : ours + theirs;
    return `${context(round, k)}${chosen}`;
  }).join('') + 'end\n';
}

async function writer(port, until) {
  for (let round = 0; Date.now() < until; round++) {
    const file = `conflict-${round % 7}.txt`;
    const s = sides(round);
    // A real merge conflict, made with git.
    write(file, s.base);
    git('add', '--', file);
    git('commit', '-q', '-m', `base ${round}`);
    git('checkout', '-q', '-b', `feature-${round}`);
    write(file, s.theirs);
    git('commit', '-q', '-am', `theirs ${round}`);
    git('checkout', '-q', 'main');
    write(file, s.ours);
    git('commit', '-q', '-am', `ours ${round}`);
    git('merge', '-q', '--no-edit', `feature-${round}`);
    if (!read(file).includes('<<<<<<<')) throw new Error(`round ${round}: git made no conflict`);

    // Resolve the three chunks through the HUD. After each resolve the next
    // region is chunk 1 again.
    const choices = [0, 1, 2].map((k) => CHOICES[(round + k) % 3]);
    for (let k = 0; k < 3; k++) {
      if (await act(port, '/api/resolve', { file, chunk_id: 1, choice: choices[k] })) counts.chunksResolved++;
    }
    const want = resolvedText(round, choices);
    if (read(file) !== want) failed(`round ${round}: ${file} does not hold the resolved text`);
    // A refused resolve leaves the markers (already counted as a failure);
    // what must then survive is the file as it stands.
    expected.set(file, read(file).includes('<<<<<<<') ? read(file) : want);
    await act(port, '/api/stage', { file });
    await act(port, '/api/commit', { message: `resolve round ${round}` });
    // A plain edit, staged and committed through the HUD as well.
    const note = `notes-${round % 5}.txt`;
    const text = `round ${round}\n`.repeat(1 + (round % 4));
    write(note, text);
    expected.set(note, text);
    await act(port, '/api/stage', { file: note });
    await act(port, '/api/commit', { message: `notes ${round}` });
    // If a step failed, leave a clean tree for the next round (harness only).
    if (existsMerge()) {
      failed(`round ${round}: merge still in progress`);
      git('add', '-A');
      git('commit', '-q', '--no-edit', '-m', `repair ${round}`);
    }
    git('branch', '-q', '-D', `feature-${round}`);
    counts.rounds++;
  }
}

function existsMerge() {
  try { readFileSync(join(repo, '.git', 'MERGE_HEAD')); return true; } catch { return false; }
}

// ------------------------------------------------------------ MCP

// The mixed stream: mostly protocol traffic and refusals that never run git,
// with a share of git-backed reads. Each entry: [line, expected answer kind]
// where the kind is 'result', 'error' or null for a notification.
function mcpMix(i) {
  const id = i + 1;
  const rpc = (method, params) => JSON.stringify({ jsonrpc: '2.0', id, method, params });
  const call = (name, args) => rpc('tools/call', { name, arguments: args });
  switch (i % 50) {
    case 0: return [call('git_status', {}), 'result'];
    case 1: return [call('git_log', { limit: 3 }), 'result'];
    case 2: case 12: case 22: case 32: return [rpc('initialize', { protocolVersion: '2024-11-05' }), 'result'];
    case 3: case 13: case 23: case 33: case 43: return [rpc('tools/list'), 'result'];
    case 4: case 14: case 24: return [JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }), null];
    case 5: case 15: case 25: case 35: return [rpc(`unknown/${i}`), 'error'];
    case 6: case 16: return [call('git_resolve_conflict', { file: '../escape.txt', chunk_id: 1, choice: 'ours' }), 'error'];
    case 7: case 17: return [call('git_resolve_conflict', { file: 'missing.txt', chunk_id: 1, choice: 'Ours' }), 'error'];
    case 8: case 18: return [call('git_commit', { message: '' }), 'error'];
    case 9: case 19: return [call('no_such_tool', {}), 'error'];
    case 10: return [JSON.stringify({ jsonrpc: '2.0', id: `s-${i}`, method: 'ping' }), 'result'];
    case 11: return ['{"jsonrpc":"2.0","id":' + id + ',"method":"initialize"', null]; // cut short: dropped
    default: return [rpc(i % 2 ? 'tools/list' : 'initialize', {}), 'result'];
  }
}

async function mcpFeed(mcpTrack) {
  const child = spawn(bin, ['mcp', '--repo', repo], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  mcpTrack.pid = child.pid;
  mcpTrack.start = Date.now();
  let buffered = '';
  const answers = [];
  let waiter = null;
  child.stdout.setEncoding('utf8').on('data', (d) => {
    buffered += d;
    let lf;
    while ((lf = buffered.indexOf('\n')) >= 0) {
      answers.push(buffered.slice(0, lf));
      buffered = buffered.slice(lf + 1);
    }
    if (waiter) waiter();
  });
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('close', (code) => resolve(code)));
  const result = { sent: 0, expected: 0, answered: 0, failed: 0, seconds: 0 };
  const started = Date.now();
  const BATCH = 500;
  for (let first = 0; first < mcpRequests; first += BATCH) {
    const lines = [];
    const expectations = [];
    for (let i = first; i < Math.min(first + BATCH, mcpRequests); i++) {
      const [line, kind] = mcpMix(i);
      lines.push(line);
      if (kind) expectations.push([i, kind]);
    }
    answers.length = 0;
    const wrote = child.stdin.write(lines.join('\n') + '\n');
    if (!wrote) await new Promise((r) => child.stdin.once('drain', r));
    result.sent += lines.length;
    result.expected += expectations.length;
    const deadline = Date.now() + 120_000;
    while (answers.length < expectations.length && Date.now() < deadline && child.exitCode === null) {
      await new Promise((r) => { waiter = r; setTimeout(r, 50); });
    }
    waiter = null;
    for (let k = 0; k < expectations.length; k++) {
      const [i, kind] = expectations[k];
      const line = answers[k];
      let ok = false;
      try {
        const a = JSON.parse(line);
        const wantId = i % 50 === 10 ? `s-${i}` : i + 1;
        ok = a.jsonrpc === '2.0' && a.id === wantId && (kind in a);
      } catch { ok = false; }
      if (ok) result.answered++;
      else {
        result.failed++;
        if (failures.length < 20) failures.push(`mcp #${i}: ${String(line).slice(0, 160)}`);
      }
    }
    mcpTrack.sampleAt(result.sent / mcpRequests);
    if (answers.length > expectations.length) {
      result.failed += answers.length - expectations.length;
      failures.push(`mcp: ${answers.length - expectations.length} answers too many`);
    }
  }
  result.seconds = (Date.now() - started) / 1000;
  child.stdin.end();
  const code = await exited;
  mcpTrack.pid = -1;
  if (code !== 0) {
    result.failed++;
    failures.push(`mcp ended with ${code}: ${stderr.slice(0, 200)}`);
  }
  return result;
}

// ------------------------------------------------------------ run

const hud = await startHud();
const start = Date.now();
const until = start + seconds * 1000;
const hudMemory = new MemoryTrack(hud.child.pid, start);
const mcpMemory = new MemoryTrack(0, start);
const sampler = setInterval(() => {
  const now = Date.now();
  hudMemory.sample(now);
  if (mcpMemory.pid && mcpMemory.pid !== -1) mcpMemory.peak = Math.max(mcpMemory.peak, rssKiB(mcpMemory.pid) ?? 0);
}, 1000);
log(`HUD on port ${hud.port}, ${seconds}s, ${POLLERS} pollers, MCP ${mcpRequests} requests`);

const [mcp] = await Promise.all([
  mcpFeed(mcpMemory),
  writer(hud.port, until),
  ...Array.from({ length: POLLERS }, () => poller(hud.port, until)),
]);
hudMemory.sample(Date.now());
clearInterval(sampler);
const hudAlive = hud.child.exitCode === null && hud.child.signalCode === null;
hud.child.kill('SIGTERM');

// Nothing lost: every file the writer touched holds its last text, in the
// work tree and in HEAD, and nothing is left uncommitted.
let filesOk = 0;
const filesBad = [];
for (const [file, text] of expected) {
  const inTree = read(file);
  const inHead = spawnSync('git', ['show', `HEAD:${file}`], { cwd: repo, env, encoding: 'utf8' }).stdout;
  if (inTree === text && inHead === text) filesOk++;
  else filesBad.push(file);
}
const porcelain = spawnSync('git', ['status', '--porcelain'], { cwd: repo, env, encoding: 'utf8' }).stdout;
const commits = Number(spawnSync('git', ['rev-list', '--count', 'HEAD'], { cwd: repo, env, encoding: 'utf8' }).stdout.trim());
rmSync(work, { recursive: true, force: true });

const out = {
  seconds,
  hud_alive: hudAlive,
  hud_served: counts.served,
  hud_failed: counts.failed,
  hud_polls: counts.polls,
  writer_requests: counts.writerRequests,
  rounds: counts.rounds,
  chunks_resolved: counts.chunksResolved,
  commits,
  harness_git_retries: harnessRetries,
  hud_rss_peak_kib: hudMemory.peak,
  hud_rss_after_first_minute_kib: hudMemory.afterFirstMinute,
  hud_rss_final_kib: hudMemory.final,
  mcp_sent: mcp.sent,
  mcp_expected: mcp.expected,
  mcp_answered: mcp.answered,
  mcp_failed: mcp.failed,
  mcp_seconds: mcp.seconds,
  mcp_rss_peak_kib: mcpMemory.peak,
  mcp_rss_after_warmup_kib: mcpMemory.afterFirstMinute ?? mcpMemory.final,
  mcp_rss_final_kib: mcpMemory.final,
  files_checked: expected.size,
  files_ok: filesOk,
  files_bad: filesBad,
  tree_clean: porcelain === '',
  failures,
};
process.stdout.write(JSON.stringify(out) + '\n');
