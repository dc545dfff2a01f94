// The official MCP TypeScript SDK as the host: it connects to the real binary
// over stdio, lists the tools and calls each of them on a real repository
// holding a real merge conflict, failures included.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError, SUPPORTED_PROTOCOL_VERSIONS } from '@modelcontextprotocol/sdk/types.js';
import { TempRepo, binary, scrubbedEnv } from './support/repo.mjs';

const TOOL_NAMES = ['git_status', 'git_log', 'git_diff', 'git_stage', 'git_unstage', 'git_commit',
  'git_conflicts', 'git_resolve_conflict'];

let repo;
let client;
let gitOutput = '';

before(async () => {
  repo = new TempRepo();
  repo.write('notes.txt', 'n1\n');
  repo.commitAll('first');
  repo.makeConflict('c.txt', '1\n2\n3\n4\n5\n6\n7\n', 'A\n2\n3\n4\n5\n6\nG\n', 'a\n2\n3\n4\n5\n6\ng\n');
  repo.write('notes.txt', 'n2\n');
  const transport = new StdioClientTransport({
    command: binary, args: ['mcp', '--repo', repo.path], env: scrubbedEnv, stderr: 'pipe',
  });
  // git's own messages from staging and unstaging arrive here, never on stdout.
  transport.stderr.on('data', (d) => { gitOutput += d; });
  client = new Client({ name: 'veltrin-e2e', version: '1.0.0' });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  repo?.remove();
});

async function text(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, undefined);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

async function failure(name, args) {
  const err = await client.callTool({ name, arguments: args }).then(
    () => assert.fail(`${name} should fail`), (e) => e);
  assert.ok(err instanceof McpError, String(err));
  return err;
}

test('the SDK accepts the protocol version and reads the server identity', () => {
  assert.ok(SUPPORTED_PROTOCOL_VERSIONS.includes('2024-11-05'));
  assert.deepEqual(client.getServerVersion(), { name: 'veltrin', version: '1.0.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
});

test('lists the eight tools in catalogue order with their schemas', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), TOOL_NAMES);
  const resolve = tools.find((t) => t.name === 'git_resolve_conflict');
  assert.deepEqual(resolve.inputSchema.required, ['file', 'chunk_id', 'choice']);
  assert.deepEqual(resolve.inputSchema.properties.choice.enum, ['ours', 'theirs', 'both']);
  assert.deepEqual(tools.find((t) => t.name === 'git_status').inputSchema, { type: 'object', properties: {} });
});

test('ping is answered', async () => {
  assert.deepEqual(await client.ping(), {});
});

test('reads status, history, conflicts and diffs', async () => {
  const status = JSON.parse(await text('git_status'));
  assert.equal(status.current_branch, 'main');
  assert.deepEqual(status.conflicts.map((c) => c.file_path), ['c.txt']);
  assert.deepEqual(status.unstaged.find((e) => e.path === 'c.txt').state, 'Conflicted');

  const log = JSON.parse(await text('git_log', { limit: 2 }));
  assert.deepEqual(log.map((c) => c.message), ['ours c.txt', 'base c.txt']);
  assert.equal(JSON.parse(await text('git_log')).length, 3);

  const conflicts = JSON.parse(await text('git_conflicts'));
  assert.equal(conflicts[0].chunks.length, 2);
  assert.deepEqual([conflicts[0].chunks[1].ours_content, conflicts[0].chunks[1].theirs_content], ['G', 'g']);

  const diff = await text('git_diff', { file: 'notes.txt' });
  assert.match(diff, /^\+n2$/m);
  assert.equal(await text('git_diff', { file: 'notes.txt', staged: true }), '');
});

test('stages, unstages, resolves and commits the merge', async () => {
  assert.equal(await text('git_stage', { file: 'notes.txt' }), 'Successfully staged: notes.txt');
  assert.equal(repo.git('diff', '--cached', '--name-only', '--', 'notes.txt'), 'notes.txt\n');
  assert.equal(await text('git_unstage', { file: 'notes.txt' }), 'Successfully unstaged: notes.txt');
  assert.equal(repo.git('diff', '--cached', '--name-only', '--', 'notes.txt'), '');

  assert.equal(await text('git_resolve_conflict', { file: 'c.txt', chunk_id: 2, choice: 'theirs' }),
    "Successfully resolved conflict in 'c.txt' chunk 2 using 'theirs'");
  assert.equal(await text('git_resolve_conflict', { file: 'c.txt', chunk_id: 1, choice: 'both' }),
    "Successfully resolved conflict in 'c.txt' chunk 1 using 'both'");
  assert.equal(repo.read('c.txt'), 'A\na\n2\n3\n4\n5\n6\ng\n');
  assert.equal(await text('git_conflicts'), '[]');

  assert.equal(await text('git_stage', { file: 'c.txt' }), 'Successfully staged: c.txt');
  assert.match(await text('git_commit', { message: 'merge feature' }), /^\[main [0-9a-f]+\] merge feature/);
  assert.equal(repo.git('log', '-1', '--format=%P').trim().split(' ').length, 2);
  assert.match(gitOutput, /Unstaged changes after reset/);
});

test('every kind of failure surfaces as an McpError with its code', async () => {
  const cases = [
    ['git_push', {}, -32601, 'Tool not found: git_push'],
    ['git_commit', { message: '' }, -32602, 'Commit message cannot be empty'],
    ['git_resolve_conflict', { file: 'c.txt', chunk_id: 'first' }, -32602,
      'Invalid chunk_id: must be a positive integer'],
    ['git_resolve_conflict', { file: 'c.txt', choice: 1 }, -32602,
      "Invalid resolution choice: must be 'ours', 'theirs', or 'both'"],
    ['git_resolve_conflict', { file: '../c.txt' }, -32603, 'Conflict resolution error: '],
    ['git_stage', { file: 'missing.txt' }, -32603, 'Stage error: git add failed'],
    ['git_commit', { message: 'nothing staged' }, -32603, 'Commit error: Commit failed: '],
  ];
  for (const [name, args, code, message] of cases) {
    const err = await failure(name, args);
    assert.equal(err.code, code, `${name} ${JSON.stringify(args)}`);
    assert.ok(err.message.startsWith(`MCP error ${code}: ${message}`), err.message);
  }
  const unknown = await client.listResources().then(() => assert.fail('no resources'), (e) => e);
  assert.ok(unknown instanceof McpError);
  assert.equal(unknown.code, -32601);
  assert.match(unknown.message, /Method not found: resources\/list/);
});
