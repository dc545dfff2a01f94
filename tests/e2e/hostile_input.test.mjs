// Hostile input against the real binary, through the Web HUD (raw sockets)
// and the MCP server (real pipes). Every case checks the clear answer and
// that nothing changed on disk: the work tree, .git/index and HEAD are
// hashed before and after, and so is a folder outside the repository that
// symbolic links inside it point to.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import net from 'node:net';
import {
  existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync,
  symlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { TempRepo, binary, scrubbedEnv, onWindows } from './support/repo.mjs';
import { startHud } from './support/hud.mjs';
import { McpChild } from './support/mcp.mjs';
import { snapshot } from './support/snapshot.mjs';

const WAIT_MS = 120_000; // generous: the suite also runs under sanitizers on a loaded machine
const INVALID_PATH = 'Invalid file path: must be relative and inside the repository';
const CONFLICT = 'keep me\n<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> feature\nkeep me too\n';

// ---------------------------------------------------------------- fixtures

// A repository stopped in a real merge conflict, with a staged and an
// unstaged change, an untracked file, and links to a folder outside it.
function hostileRepo() {
  const repo = new TempRepo();
  repo.write('a.txt', 'one\n');
  repo.write('b.txt', 'two\n');
  repo.commitAll('first');
  repo.makeConflict('conflict.txt', 'base\n', 'keep me\nours\nkeep me too\n', 'keep me\ntheirs\nkeep me too\n');
  assert.match(repo.read('conflict.txt'), /<<<<<<< HEAD/);
  repo.write('b.txt', 'two, changed in the work tree\n');
  repo.write('untracked.txt', 'not yet added\n');
  mkdirSync(join(repo.path, 'sub'));
  const outside = mkdtempSync(join(tmpdir(), 'veltrin-e2e-outside-'));
  writeFileSync(join(outside, 'secret.txt'), CONFLICT);
  symlinkSync(join(outside, 'secret.txt'), join(repo.path, 'link-out.txt'));
  symlinkSync(outside, join(repo.path, 'dir-out'));
  return {
    repo,
    outside,
    state: () => snapshot(repo.path) + snapshot(outside),
    staged: () => repo.git('diff', '--cached', '--name-only'),
    remove() {
      repo.remove();
      rmSync(outside, { recursive: true, force: true });
    },
  };
}

// ---------------------------------------------------------------- the HUD


// Sends the bytes on one connection and gathers what comes back until the
// server closes. A reset after the answer (we may still be sending a body
// the server refused to read) keeps what arrived.
function exchange(port, bytes) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ port, host: '127.0.0.1' });
    const chunks = [];
    const timer = setTimeout(() => { socket.destroy(); reject(new Error('no answer in time')); }, WAIT_MS);
    socket.on('data', (d) => chunks.push(d));
    socket.on('error', (e) => {
      clearTimeout(timer);
      if (chunks.length) resolve(Buffer.concat(chunks));
      else reject(e);
    });
    socket.on('close', () => { clearTimeout(timer); resolve(Buffer.concat(chunks)); });
    socket.on('connect', () => socket.write(bytes));
  });
}

function parse(bytes) {
  const text = bytes.toString('latin1');
  const blank = text.indexOf('\r\n\r\n');
  assert.ok(blank > 0, `not an HTTP answer: ${JSON.stringify(text.slice(0, 200))}`);
  return { status: text.slice(0, text.indexOf('\r\n')), body: bytes.subarray(blank + 4).toString('utf8') };
}

function requestBytes(port, method, target, body = null, extraHeaders = '') {
  const payload = body === null ? Buffer.alloc(0) : Buffer.isBuffer(body) ? body : Buffer.from(body, 'utf8');
  const head = `${method} ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n${extraHeaders}` +
    (body === null ? '' : `Content-Type: application/json\r\nContent-Length: ${payload.length}\r\n`) + '\r\n';
  return Buffer.concat([Buffer.from(head, 'latin1'), payload]);
}

async function hudRequest(hud, method, target, body, extraHeaders) {
  return parse(await exchange(hud.port, requestBytes(hud.port, method, target, body, extraHeaders)));
}

// ---------------------------------------------------------------- MCP

// True for an AddressSanitizer build of the binary (`make test-asan`).
let sanitized;
function sanitizedBinary() {
  sanitized ??= readFileSync(binary).includes('__asan_init');
  return sanitized;
}

function toolText(answer) {
  assert.ok(answer.result, `expected a result, got ${JSON.stringify(answer)}`);
  return answer.result.content[0].text;
}

// ---------------------------------------------------------------- tables

// Paths the resolver must refuse before it reads or writes anything.
function escapingPaths(fx) {
  return [
    ['climbs with ..', '../outside-of-the-repo.txt'],
    ['climbs through a subdirectory', 'sub/../../x.txt'],
    ['absolute, outside', join(fx.outside, 'secret.txt')],
    ['absolute, pointing inside', join(fx.repo.path, 'conflict.txt')],
    ['NUL byte inside the name', 'conflict.txt\u0000.txt'],
    ['empty', ''],
    // Under wine a Unix symbolic link is followed by wine itself: Windows code
    // sees a plain file or folder, so these rows cannot exist there.
    ...(onWindows ? [] : [
      ['symlink to a file outside', 'link-out.txt'],
      ['through a symlinked directory', 'dir-out/secret.txt'],
    ]),
  ];
}

// Stage and unstage paths that must be taken as names, never as options or
// as places outside the tree. `git add -A` / `--all` would stage the
// untracked file; `git reset --hard` would throw the work-tree change away.
function stagePaths(fx) {
  return [
    ['option -A as a name', '-A'],
    ['option --all as a name', '--all'],
    ['climbs with ..', '../secret.txt'],
    ['absolute, outside', join(fx.outside, 'secret.txt')],
    ['through a symlinked directory', 'dir-out/secret.txt'],
  ];
}

// ---------------------------------------------------------------- HUD cases

describe('HUD: hostile requests get a clear answer and change nothing', () => {
  let fx;
  let hud;
  before(async () => {
    fx = hostileRepo();
    hud = await startHud(fx.repo.path);
  });
  after(async () => {
    await hud?.stop();
    fx?.remove();
  });

  // Runs `request` and checks the answer with `check`, the state unchanged.
  async function unchanged(name, request, check) {
    const before = fx.state();
    const answer = await request();
    check(answer);
    assert.equal(fx.state(), before, `${name}: something changed on disk`);
  }

  test('resolve refuses paths that leave the repository', async () => {
    for (const [name, file] of escapingPaths(fx)) {
      await unchanged(name, () => hudRequest(hud, 'POST', '/api/resolve', JSON.stringify({ file, chunk_id: 1, choice: 'theirs' })), (r) => {
        assert.equal(r.status, 'HTTP/1.1 500 Internal Server Error', name);
        assert.deepEqual(JSON.parse(r.body), { error: INVALID_PATH }, name);
      });
    }
    assert.equal(readFileSync(join(fx.outside, 'secret.txt'), 'utf8'), CONFLICT);
  });

  test('resolve takes names beginning with - as names', async () => {
    for (const file of ['-rf', '--help', '-']) {
      await unchanged(file, () => hudRequest(hud, 'POST', '/api/resolve', JSON.stringify({ file, chunk_id: 1, choice: 'ours' })), (r) => {
        assert.equal(r.status, 'HTTP/1.1 500 Internal Server Error', file);
        assert.deepEqual(JSON.parse(r.body), { error: 'No such file or directory' }, file);
      });
    }
  });

  test('resolve refuses a missing chunk and an invalid choice', async () => {
    await unchanged('chunk 2', () => hudRequest(hud, 'POST', '/api/resolve', JSON.stringify({ file: 'conflict.txt', chunk_id: 2, choice: 'ours' })), (r) => {
      assert.equal(r.status, 'HTTP/1.1 500 Internal Server Error');
      assert.deepEqual(JSON.parse(r.body), { error: 'Conflict chunk 2 not found in conflict.txt' });
    });
    await unchanged('Ours', () => hudRequest(hud, 'POST', '/api/resolve', JSON.stringify({ file: 'conflict.txt', chunk_id: 1, choice: 'Ours' })), (r) => {
      assert.equal(r.status, 'HTTP/1.1 500 Internal Server Error');
      assert.deepEqual(JSON.parse(r.body), { error: "Invalid resolution choice: must be 'ours', 'theirs', or 'both'" });
    });
  });

  test('stage takes hostile paths as names and refuses them', async () => {
    for (const [name, file] of stagePaths(fx)) {
      await unchanged(name, () => hudRequest(hud, 'POST', '/api/stage', JSON.stringify({ file })), (r) => {
        assert.equal(r.status, 'HTTP/1.1 500 Internal Server Error', name);
        const answer = JSON.parse(r.body);
        assert.deepEqual(Object.keys(answer), ['error', 'reason'], name);
        assert.equal(answer.error, 'git add failed', name);
        assert.match(answer.reason, /^fatal: .*(did not match any files|is outside repository at '.*'|is beyond a symbolic link)$/s, name);
      });
    }
    assert.doesNotMatch(fx.staged(), /untracked\.txt|b\.txt/);
  });

  test('unstage takes --hard as a name: the work-tree change survives', async () => {
    const r = await hudRequest(hud, 'POST', '/api/unstage', JSON.stringify({ file: '--hard' }));
    // A name git does not know: refused in git's words.
    assert.equal(r.status, 'HTTP/1.1 500 Internal Server Error');
    assert.match(r.body, /pathspec '--hard' did not match any file\(s\) known to git/);
    assert.equal(fx.repo.read('b.txt'), 'two, changed in the work tree\n');
    assert.match(fx.repo.read('conflict.txt'), /<<<<<<< HEAD/);
  });

  test('diff takes its file as a path: no option, nothing from outside', async () => {
    const pwned = join(fx.outside, 'pwned.txt');
    // A path inside that matches nothing has no diff; git refuses the others
    // in its own words.
    for (const [file, refusal] of [[`--output=${pwned}`, null], ['../secret.txt', /outside repository/],
      [join(fx.outside, 'secret.txt'), /outside repository/], ['dir-out/secret.txt', null]]) {
      await unchanged(file, () => hudRequest(hud, 'GET', `/api/diff?file=${encodeURIComponent(file)}`), (r) => {
        if (refusal === null) {
          assert.equal(r.status, 'HTTP/1.1 200 OK', file);
          assert.equal(r.body, '', file);
        } else {
          assert.equal(r.status, 'HTTP/1.1 500 Internal Server Error', file);
          assert.match(r.body, refusal, file);
          assert.doesNotMatch(r.body, /theirs/, file);
        }
      });
    }
    assert.equal(existsSync(pwned), false);
  });

  test('foreign Origin or Host is refused with 403 before anything runs', async () => {
    const port = hud.port;
    const cases = [
      ['foreign origin', `Origin: http://evil.example\r\n`],
      ['own host, other port in origin', `Origin: http://127.0.0.1:${port === 1 ? 2 : 1}\r\n`],
      ['https origin', `Origin: https://127.0.0.1:${port}\r\n`],
      ['null origin', 'Origin: null\r\n'],
      ['origin with a longer host', `Origin: http://localhost:${port}.evil.example\r\n`],
      ['one good and one foreign origin', `Origin: http://localhost:${port}\r\nOrigin: http://evil.example\r\n`],
    ];
    for (const [name, headers] of cases) {
      await unchanged(name, () => hudRequest(hud, 'POST', '/api/stage', '{"file":"."}', headers), (r) => {
        assert.equal(r.status, 'HTTP/1.1 403 Forbidden', name);
        assert.equal(r.body, 'Forbidden', name);
      });
    }
    const hosts = [
      ['foreign host', `evil.example:${port}`],
      ['rebinding name', `127.0.0.1.evil.example:${port}`],
      ['another loopback address', `127.0.0.2:${port}`],
      ['a trailing dot', `localhost.:${port}`],
    ];
    for (const [name, host] of hosts) {
      const head = `POST /api/stage HTTP/1.1\r\nHost: ${host}\r\nContent-Length: 12\r\n\r\n{"file":"."}`;
      await unchanged(name, async () => parse(await exchange(port, Buffer.from(head))), (r) => {
        assert.equal(r.status, 'HTTP/1.1 403 Forbidden', name);
      });
    }
    assert.equal(fx.staged().includes('untracked.txt'), false);
  });

  test('a head of 9,000 bytes is refused with 431', async () => {
    await unchanged('long header', () => hudRequest(hud, 'POST', '/api/stage', '{"file":"."}', `X-Pad: ${'a'.repeat(9000)}\r\n`), (r) => {
      assert.equal(r.status, 'HTTP/1.1 431 Request Header Fields Too Large');
    });
    // A head that never ends is refused the same way.
    await unchanged('endless head', async () => parse(await exchange(hud.port, Buffer.from(`GET / HTTP/1.1\r\nX-Pad: ${'b'.repeat(9000)}`))), (r) => {
      assert.equal(r.status, 'HTTP/1.1 431 Request Header Fields Too Large');
    });
  });

  test('a body of 2 MiB is refused with 413 and nothing is committed', async () => {
    const head = fx.repo.git('rev-parse', 'HEAD');
    const message = 'x'.repeat(2 * 1024 * 1024 - 20);
    await unchanged('2 MiB commit', () => hudRequest(hud, 'POST', '/api/commit', JSON.stringify({ message })), (r) => {
      assert.equal(r.status, 'HTTP/1.1 413 Payload Too Large');
    });
    assert.equal(fx.repo.git('rev-parse', 'HEAD'), head);
  });

  test('invalid UTF-8 in a request is replaced, never trusted', async () => {
    const bytes = (text) => Buffer.from(text, 'latin1');
    const cases = [
      ['stage a name with invalid bytes', 'POST', '/api/stage', bytes('{"file":"\xff\xfe.txt"}'),
        (r) => { assert.equal(r.status, 'HTTP/1.1 500 Internal Server Error'); assert.deepEqual(JSON.parse(r.body), { error: 'git add failed', reason: "fatal: pathspec '\ufffd\ufffd.txt' did not match any files" }); }],
      ['resolve a name with invalid bytes', 'POST', '/api/resolve', bytes('{"file":"conflict\xc3(.txt","chunk_id":1}'),
        (r) => { assert.equal(r.status, 'HTTP/1.1 500 Internal Server Error'); assert.deepEqual(JSON.parse(r.body), { error: 'No such file or directory' }); }],
      ['commit during an unresolved merge', 'POST', '/api/commit', bytes('{"message":"\xed\xa0\x80 surrogate"}'),
        (r) => { assert.equal(r.status, 'HTTP/1.1 500 Internal Server Error'); assert.match(JSON.parse(r.body).error, /^Commit failed: /); }],
      ['invalid bytes in the target', 'GET', bytes('/api/\xff\xfe'), null,
        (r) => { assert.equal(r.status, 'HTTP/1.1 404 Not Found'); assert.equal(r.body, 'Not Found'); }],
      ['invalid bytes in the method', bytes('G\xc0T'), '/api/status', null,
        (r) => { assert.equal(r.status, 'HTTP/1.1 404 Not Found'); }],
    ];
    for (const [name, method, target, body, check] of cases) {
      await unchanged(name, async () => {
        const head = Buffer.concat([
          Buffer.isBuffer(method) ? method : Buffer.from(method), Buffer.from(' '),
          Buffer.isBuffer(target) ? target : Buffer.from(target),
          Buffer.from(` HTTP/1.1\r\nHost: 127.0.0.1:${hud.port}\r\n` + (body ? `Content-Length: ${body.length}\r\n` : '') + '\r\n'),
        ]);
        return parse(await exchange(hud.port, body ? Buffer.concat([head, body]) : head));
      }, (r) => check(r));
    }
  });

  test('the server is still answering after all of it', async () => {
    const r = await hudRequest(hud, 'GET', '/api/status');
    assert.equal(r.status, 'HTTP/1.1 200 OK');
    assert.equal(JSON.parse(r.body).conflicts[0].file_path, 'conflict.txt');
  });
});

// ---------------------------------------------------------------- MCP cases

describe('MCP: hostile requests get a clear error and change nothing', () => {
  let fx;
  let mcp;
  before(async () => {
    fx = hostileRepo();
    mcp = new McpChild(fx.repo.path, { waitMs: WAIT_MS });
    const init = await mcp.call('initialize', {});
    assert.equal(init.result.serverInfo.name, 'veltrin');
  });
  after(async () => {
    await mcp?.stop();
    fx?.remove();
  });

  async function unchanged(name, request, check) {
    const before = fx.state();
    check(await request());
    assert.equal(fx.state(), before, `${name}: something changed on disk`);
  }

  test('git_resolve_conflict refuses paths that leave the repository', async () => {
    for (const [name, file] of escapingPaths(fx)) {
      await unchanged(name, () => mcp.tool('git_resolve_conflict', { file, chunk_id: 1, choice: 'both' }), (a) => {
        assert.deepEqual(a.error, { code: -32603, message: `Conflict resolution error: ${INVALID_PATH}` }, name);
      });
    }
  });

  test('git_resolve_conflict: a name beginning with -, a missing chunk, an invalid choice', async () => {
    const cases = [
      [{ file: '-rf', chunk_id: 1, choice: 'ours' }, 'Conflict resolution error: No such file or directory'],
      [{ file: 'conflict.txt', chunk_id: 3, choice: 'ours' }, 'Conflict resolution error: Conflict chunk 3 not found in conflict.txt'],
      [{ file: 'conflict.txt', chunk_id: 1, choice: 'mine' },
        "Conflict resolution error: Invalid resolution choice: must be 'ours', 'theirs', or 'both'"],
    ];
    for (const [args, message] of cases) {
      await unchanged(message, () => mcp.tool('git_resolve_conflict', args), (a) => {
        assert.deepEqual(a.error, { code: -32603, message });
      });
    }
  });

  test('git_stage takes hostile paths as names and refuses them', async () => {
    for (const [name, file] of stagePaths(fx)) {
      await unchanged(name, () => mcp.tool('git_stage', { file }), (a) => {
        assert.deepEqual(a.error, { code: -32603, message: 'Stage error: git add failed' }, name);
      });
    }
  });

  test('git_unstage takes --hard as a name and git_diff takes --output as a path', async () => {
    const hard = await mcp.tool('git_unstage', { file: '--hard' });
    assert.equal(hard.error.code, -32603);
    assert.match(hard.error.message, /^Unstage error: error: pathspec '--hard' did not match any file\(s\) known to git/);
    assert.equal(fx.repo.read('b.txt'), 'two, changed in the work tree\n');
    const pwned = join(fx.outside, 'pwned.txt');
    await unchanged('diff --output', () => mcp.tool('git_diff', { file: `--output=${pwned}` }), (a) => {
      assert.equal(toolText(a), '');
    });
    assert.equal(existsSync(pwned), false);
    await unchanged('diff outside', () => mcp.tool('git_diff', { file: join(fx.outside, 'secret.txt') }), (a) => {
      assert.equal(a.error.code, -32603);
      assert.match(a.error.message, /^Diff error: fatal: .* is outside repository/);
    });
  });

  test('a line nested 10,000 deep is dropped and the server keeps answering', async () => {
    await unchanged('deep arrays', async () => {
      await mcp.write('['.repeat(10_000) + ']'.repeat(10_000) + '\n');
      await mcp.write(`{"jsonrpc":"2.0","id":"deep","method":"x","params":${'{"a":'.repeat(10_000)}1${'}'.repeat(10_000)}}\n`);
      return mcp.call('tools/list');
    }, (a) => {
      assert.equal(a.result.tools.length, 8);
    });
  });

  test('a 50 MB line is skipped without being held in memory', async () => {
    const before = mcp.memory();
    const chunk = Buffer.alloc(1024 * 1024, 'a');
    await mcp.write('{"jsonrpc":"2.0","id":"huge","method":"ping","params":"');
    for (let i = 0; i < 50; i++) await mcp.write(chunk);
    await mcp.write('"}\n');
    const answer = await mcp.call('initialize', {});
    assert.equal(answer.result.protocolVersion, '2024-11-05');
    const afterwards = mcp.memory();
    // Peak growth stays below the 50 MB the line holds: the reader may keep
    // up to its 16 MiB line limit before it gives a line up, never all of it.
    // A sanitizer build keeps freed blocks in quarantine and adds shadow
    // memory, so it gets more room; holding the whole line would still
    // exceed both bounds.
    const grownMiB = (afterwards.peak - before.rss) / 1024;
    const bound = sanitizedBinary() ? 80 : 40;
    assert.ok(grownMiB < bound, `peak grew by ${grownMiB.toFixed(1)} MiB for a 50 MB line (bound ${bound} MiB)`);
  });

  test('invalid UTF-8 on stdin ends the server with a clear error, nothing changed', async () => {
    const before = fx.state();
    const child = new McpChild(fx.repo.path, { waitMs: WAIT_MS });
    await child.write(Buffer.from('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"git_stage","arguments":{"file":"\xff"}}}\n', 'latin1'));
    const ended = await child.stop();
    assert.equal(ended.code, 1);
    assert.match(child.stderr, /^Error: Stdin read error: /);
    assert.equal(child.stdout, '');
    assert.equal(fx.state(), before);
  });
});

// ---------------------------------------------------------------- 10,000 regions

// A real merge whose conflicted file holds 10,000 separate regions: every
// tenth line differs on both sides, with unchanged lines between them.
function manyRegionsRepo(regions) {
  const repo = new TempRepo();
  const lines = (side) => {
    const out = [];
    for (let i = 0; i < regions; i++) {
      out.push(`ctx ${i} a`, `ctx ${i} b`, `ctx ${i} c`, `ctx ${i} d`);
      out.push(side === 'base' ? `line ${i}` : `${side} ${i}`);
    }
    out.push('tail');
    return out.join('\n') + '\n';
  };
  repo.makeConflict('big.txt', lines('base'), lines('ours'), lines('theirs'));
  return repo;
}

describe('10,000 conflict regions', () => {
  const REGIONS = 10_000;
  let repo;
  let original;
  before(() => {
    repo = manyRegionsRepo(REGIONS);
    original = repo.read('big.txt');
    assert.equal(original.match(/^<<<<<<< /gm).length, REGIONS, 'git made one region per change');
  });
  after(() => repo?.remove());

  // What resolving region `n` (1-based) with `theirs` must give: that region
  // replaced by its their side, every other region kept with its lines and
  // relabelled with its old number.
  function expectedAfterResolving(text, n) {
    let count = 0;
    return text.replace(/<<<<<<< [^\n]*\n([\s\S]*?)=======\n([\s\S]*?)>>>>>>> [^\n]*\n/g, (_, ours, theirs) => {
      count += 1;
      if (count === n) return theirs;
      return `<<<<<<< ours_${count}\n${ours}=======\n${theirs}>>>>>>> theirs_${count}\n`;
    });
  }

  test('status and conflicts answer through every face; resolving one chunk keeps the rest', async () => {
    const hud = await startHud(repo.path);
    try {
      const status = await hudRequest(hud, 'GET', '/api/status');
      assert.equal(status.status, 'HTTP/1.1 200 OK');
      const files = JSON.parse(status.body).conflicts;
      assert.equal(files.length, 1);
      assert.equal(files[0].chunks.length, REGIONS);
      assert.equal(files[0].chunks[REGIONS - 1].ours_content, `ours ${REGIONS - 1}`);

      const mcp = new McpChild(repo.path, { waitMs: WAIT_MS });
      try {
        const listed = JSON.parse(toolText(await mcp.tool('git_conflicts', {})));
        assert.equal(listed[0].chunks.length, REGIONS);
      } finally {
        await mcp.stop();
      }

      const report = spawnSync(binary, ['conflicts', '--repo', repo.path], { env: scrubbedEnv, encoding: 'utf8', timeout: WAIT_MS, maxBuffer: 256 * 1024 * 1024 });
      assert.equal(report.status, 0, report.stderr);
      assert.ok(report.stdout.includes(`ours ${REGIONS - 1}`));

      const index = readFileSync(join(repo.path, '.git', 'index'));
      const resolved = await hudRequest(hud, 'POST', '/api/resolve', JSON.stringify({ file: 'big.txt', chunk_id: 5000, choice: 'theirs' }));
      assert.equal(resolved.status, 'HTTP/1.1 200 OK', resolved.body);
      assert.deepEqual(JSON.parse(resolved.body), { success: true });
      assert.equal(repo.read('big.txt'), expectedAfterResolving(original, 5000));
      assert.deepEqual(readFileSync(join(repo.path, '.git', 'index')), index, 'resolving does not stage');

      const again = JSON.parse((await hudRequest(hud, 'GET', '/api/status')).body).conflicts[0].chunks;
      assert.equal(again.length, REGIONS - 1);
      assert.equal(again[4999].base_label, 'ours_5001');
      assert.equal(again[4999].ours_content, 'ours 5000');
    } finally {
      await hud.stop();
    }
  });
});
