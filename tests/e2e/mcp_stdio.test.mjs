// The real binary as an MCP server over real pipes: exact wire lines, framing
// at the edges of the stream, what reaches stdout, and how the process ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { TempRepo, binary, scrubbedEnv, onWindows, shownPath } from './support/repo.mjs';
import { McpChild } from './support/mcp.mjs';

const INITIALIZE_ANSWER =
  '{"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"veltrin","version":"1.0.0"}}}';
const TOOLS_LIST_ANSWER =
  `{"id":2,"jsonrpc":"2.0","result":{"tools":[{"description":"Returns current branch, staged files, unstaged modifications, untracked files, and index summary","inputSchema":{"properties":{},"type":"object"},"name":"git_status"},{"description":"Retrieves recent commits in DAG history with hash, author, timestamp, parents, and message","inputSchema":{"properties":{"limit":{"description":"Maximum number of commits to retrieve (default: 20)","type":"integer"}},"type":"object"},"name":"git_log"},{"description":"Returns unified diff for working directory or staged changes","inputSchema":{"properties":{"file":{"description":"Optional specific file path to diff","type":"string"},"staged":{"description":"Whether to diff staged (cached) changes (default: false)","type":"boolean"}},"type":"object"},"name":"git_diff"},{"description":"Stages a file or all modified files into Git index","inputSchema":{"properties":{"file":{"description":"Path to stage (use '.' for all files)","type":"string"}},"required":["file"],"type":"object"},"name":"git_stage"},{"description":"Unstages a file from the Git index","inputSchema":{"properties":{"file":{"description":"Path to unstage","type":"string"}},"required":["file"],"type":"object"},"name":"git_unstage"},{"description":"Creates a new Git commit from staged changes with the provided message","inputSchema":{"properties":{"message":{"description":"Commit message","type":"string"}},"required":["message"],"type":"object"},"name":"git_commit"},{"description":"Scans and returns all active 3-way merge conflict markers in repository","inputSchema":{"properties":{},"type":"object"},"name":"git_conflicts"},{"description":"Resolves a merge conflict chunk in a file by selecting 'ours', 'theirs', or 'both'","inputSchema":{"properties":{"choice":{"description":"Resolution strategy","enum":["ours","theirs","both"],"type":"string"},"chunk_id":{"description":"1-based ID of the conflict chunk","type":"integer"},"file":{"description":"Relative file path containing the conflict","type":"string"}},"required":["file","chunk_id","choice"],"type":"object"},"name":"git_resolve_conflict"}]}}`;


function withRepo(fn) {
  return async (t) => {
    const repo = new TempRepo();
    try {
      await fn(t, repo);
    } finally {
      repo.remove();
    }
  };
}

function toolCall(id, name, args) {
  return { jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } };
}

test('answers with the exact wire lines, one request at a time', withRepo(async (t, repo) => {
  repo.write('a.txt', 'a\n');
  repo.commitAll('first');
  repo.write('a.txt', 'changed\n');
  const server = new McpChild(repo.path);
  server.request({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2024-11-05' } });
  assert.equal(await server.nextLine(), INITIALIZE_ANSWER);
  server.request({ jsonrpc: '2.0', method: 'notifications/initialized' });
  server.request({ jsonrpc: '2.0', id: 2, method: 'tools/list' });
  assert.equal(await server.nextLine(), TOOLS_LIST_ANSWER);
  server.request(toolCall(5, 'git_stage', { file: 'a.txt' }));
  assert.equal(await server.nextLine(),
    '{"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"Successfully staged: a.txt","type":"text"}]}}');
  server.request(toolCall(5, 'git_stage', { file: 'missing.txt' }));
  assert.equal(await server.nextLine(),
    '{"error":{"code":-32603,"message":"Stage error: git add failed"},"id":5,"jsonrpc":"2.0"}');
  server.request({ jsonrpc: '2.0', id: 'p', method: 'ping' });
  assert.equal(await server.nextLine(), '{"id":"p","jsonrpc":"2.0","result":{}}');
  const ended = await server.finish();
  assert.deepEqual([ended.code, ended.signal], [0, null]);
  assert.equal(repo.git('diff', '--cached', '--name-only'), 'a.txt\n');
}));

test('frames the stream edges: CR LF, blank and broken lines, no final line feed', withRepo(async (t, repo) => {
  const server = new McpChild(repo.path);
  server.send('\n   \r\n{\n{}{}\n' + '['.repeat(10_000) + '\n');
  server.send('{"id":1,"method":"initialize"}\r\n');
  server.send('[]\n');
  server.send('{"id":1e2,"method":"x"}\n');
  server.send('{"id":1,"method":"initialize"}'); // no line feed, then end of input
  const ended = await server.finish();
  assert.deepEqual([ended.code, ended.signal], [0, null]);
  assert.equal(ended.stdout, [
    INITIALIZE_ANSWER,
    '{"error":{"code":-32601,"message":"Method not found: "},"id":null,"jsonrpc":"2.0"}',
    '{"error":{"code":-32601,"message":"Method not found: x"},"id":100.0,"jsonrpc":"2.0"}',
    INITIALIZE_ANSWER,
  ].join('\n') + '\n');
  assert.equal(ended.stderr, '');
}));

test('answers a pipelined burst in request order', withRepo(async (t, repo) => {
  const server = new McpChild(repo.path);
  let burst = '';
  for (let id = 0; id < 2000; id++) burst += JSON.stringify({ id, method: id % 2 ? 'tools/list' : 'initialize' }) + '\n';
  server.send(burst);
  const ended = await server.finish();
  assert.equal(ended.code, 0);
  const ids = ended.stdout.trimEnd().split('\n').map((l) => JSON.parse(l).id);
  assert.deepEqual(ids, Array.from({ length: 2000 }, (_, i) => i));
}));

test('drops a line over 16 MiB without holding it and answers the next one', withRepo(async (t, repo) => {
  const server = new McpChild(repo.path);
  server.send('{"id":9,"method":"initialize","pad":"' + 'p'.repeat(17 * 1024 * 1024) + '"}\n');
  server.send('{"id":1,"method":"initialize"}\n');
  assert.equal(await server.nextLine(), INITIALIZE_ANSWER);
  const ended = await server.finish();
  assert.deepEqual([ended.code, ended.stdout], [0, INITIALIZE_ANSWER + '\n']);
}));

test('stdout carries nothing but protocol even when git prints', withRepo(async (t, repo) => {
  repo.write('a.txt', 'a\n');
  repo.write('b.txt', 'b\n');
  repo.commitAll('first');
  repo.write('a.txt', 'a2\n');
  repo.write('b.txt', 'b2\n');
  repo.git('add', 'a.txt', 'b.txt');
  const server = new McpChild(repo.path);
  server.request(toolCall(1, 'git_unstage', { file: 'a.txt' })); // git reset lists what stays modified
  server.request(toolCall(2, 'git_stage', { file: 'nothing-here' })); // git add complains
  server.request(toolCall(3, 'git_stage', {}));
  server.request(toolCall(4, 'git_unstage', { file: '-not-an-option' })); // a path, unknown to git
  const ended = await server.finish();
  assert.equal(ended.code, 0);
  const lines = ended.stdout.split('\n');
  assert.equal(lines.pop(), '');
  assert.deepEqual(lines.map((l) => JSON.parse(l)), [
    { id: 1, jsonrpc: '2.0', result: { content: [{ text: 'Successfully unstaged: a.txt', type: 'text' }] } },
    { error: { code: -32603, message: 'Stage error: git add failed' }, id: 2, jsonrpc: '2.0' },
    { id: 3, jsonrpc: '2.0', result: { content: [{ text: 'Successfully staged: .', type: 'text' }] } },
    { error: { code: -32603, message: "Unstage error: error: pathspec '-not-an-option' did not match any file(s) known to git\nDid you forget to 'git add'?" }, id: 4, jsonrpc: '2.0' },
  ]);
  assert.match(ended.stderr, /Unstaged changes after reset/);
  assert.match(ended.stderr, /nothing-here/);
}));

test('a host that closes our stdout ends the server with a write error, not a signal', withRepo(async (t, repo) => {
  const server = new McpChild(repo.path);
  server.child.stdout.destroy();
  server.send('{"id":1,"method":"initialize"}\n');
  const ended = await server.exited;
  assert.deepEqual([ended.code, ended.signal], [1, null]);
  if (onWindows) {
    // The system's own words for the broken pipe (wine: "Pipe not connected.").
    assert.match(server.stderr, /^Error: Stdout write error: [^\n]+\n$/);
    assert.doesNotMatch(server.stderr, /Broken pipe/);
  } else {
    assert.equal(server.stderr, 'Error: Stdout write error: Broken pipe\n');
  }
}));

test('invalid UTF-8 on stdin ends the server with a read error', withRepo(async (t, repo) => {
  const server = new McpChild(repo.path);
  server.send('{"id":1,"method":"initialize"}\n');
  server.send(Buffer.from([0x7b, 0xff, 0x7d, 0x0a]));
  const ended = await server.finish();
  assert.deepEqual([ended.code, ended.signal], [1, null]);
  assert.equal(ended.stdout, INITIALIZE_ANSWER + '\n');
  assert.equal(ended.stderr, 'Error: Stdin read error: stream did not contain valid UTF-8\n');
}));

// The dispatch resolves the repository before the server starts, so the
// discovery message, with where it looked, is what reaches the user.
test('outside a repository the server ends before reading', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'veltrin-e2e-norepo-'));
  try {
    const server = new McpChild(dir);
    const ended = await server.finish();
    assert.deepEqual([ended.code, ended.signal, ended.stdout], [1, null, '']);
    assert.equal(ended.stderr, 'Error: Not a git repository (or any parent up to mount root): ' +
      `searched from ${shownPath(dir)}; pass --repo PATH to name the repository\n`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
