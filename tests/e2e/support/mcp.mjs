// One `veltrin-git mcp` child over real pipes, with line-by-line access to
// its stdout.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { binary, scrubbedEnv } from './repo.mjs';

export class McpChild {
  constructor(repoPath, { waitMs = 30_000 } = {}) {
    this.waitMs = waitMs;
    this.child = spawn(binary, ['mcp', '--repo', repoPath], { env: scrubbedEnv, stdio: ['pipe', 'pipe', 'pipe'] });
    this.stdout = '';
    this.stderr = '';
    this.consumed = 0;
    this.nextId = 1;
    this.waiters = [];
    this.child.stdout.setEncoding('utf8');
    this.child.stderr.setEncoding('utf8');
    this.child.stdout.on('data', (d) => { this.stdout += d; this.wake(); });
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.child.stdin.on('error', () => {}); // a child that already ended
    this.exited = new Promise((resolve) => {
      this.child.on('close', (code, signal) => { this.wake(); resolve({ code, signal }); });
    });
  }
  wake() {
    for (const w of this.waiters.splice(0)) w();
  }
  // Writes without waiting for the pipe to drain.
  send(text) {
    this.child.stdin.write(text);
  }
  request(message) {
    this.send(JSON.stringify(message) + '\n');
  }
  // Writes and resolves once the pipe has taken the data.
  write(data) {
    return new Promise((resolve) => {
      if (this.child.stdin.write(data)) resolve();
      else this.child.stdin.once('drain', resolve);
    });
  }
  // The next complete line of stdout, without its line feed.
  async nextLine() {
    const deadline = Date.now() + this.waitMs;
    for (;;) {
      const lf = this.stdout.indexOf('\n', this.consumed);
      if (lf >= 0) {
        const line = this.stdout.slice(this.consumed, lf);
        this.consumed = lf + 1;
        return line;
      }
      if (this.child.exitCode !== null || this.child.signalCode !== null) throw new Error('server ended: ' + this.stderr);
      if (Date.now() > deadline) throw new Error('no answer line in time; stderr: ' + this.stderr);
      await new Promise((resolve) => { this.waiters.push(resolve); setTimeout(resolve, 200); });
    }
  }
  // One request with the next id; its answer, checked to carry that id.
  async call(method, params) {
    const id = this.nextId++;
    await this.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
    const answer = JSON.parse(await this.nextLine());
    assert.equal(answer.id, id);
    return answer;
  }
  tool(name, args) {
    return this.call('tools/call', { name, arguments: args });
  }
  // Resident and peak memory of the server, in KiB, from /proc.
  memory() {
    const status = readFileSync(`/proc/${this.child.pid}/status`, 'utf8');
    const kib = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))[1]);
    return { rss: kib('VmRSS'), peak: kib('VmHWM') };
  }
  // Closes stdin and waits for the end, with what the server wrote.
  async finish() {
    this.child.stdin.end();
    const ended = await this.exited;
    return { ...ended, stdout: this.stdout, stderr: this.stderr };
  }
  // Closes stdin; a server that does not end in time is killed.
  async stop() {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), this.waitMs);
    const ended = await this.exited;
    clearTimeout(timer);
    return ended;
  }
}
