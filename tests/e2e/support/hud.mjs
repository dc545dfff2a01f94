// The real `veltrin-git ui` on an ephemeral port, and raw HTTP over node:net,
// so that tests see the exact bytes the server writes.
import { spawn } from 'node:child_process';
import net from 'node:net';
import { binary, scrubbedEnv } from './repo.mjs';

export const WAIT_MS = 30_000;
const ESC = '\x1b';

// Runs the binary with `args` until it ends; gives { code, signal, stdout, stderr }.
export function runToEnd(args, { cwd } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, { env: scrubbedEnv, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('did not end: ' + stdout + stderr)); }, WAIT_MS);
    child.on('close', (code, signal) => { clearTimeout(timer); resolve({ code, signal, stdout, stderr }); });
  });
}

// `ui --port 0 --no-open --repo <path>` (without --no-open when `open`);
// resolves once the start-up lines are out, with the port parsed from them.
export async function startHud(repoPath, { open = false, env = scrubbedEnv } = {}) {
  const args = ['ui', '--port', '0', ...(open ? [] : ['--no-open']), '--repo', repoPath];
  const child = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const hud = { child, stdout: '', stderr: '', port: 0 };
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { hud.stderr += d; });
  hud.exited = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no start-up line: ' + hud.stdout + hud.stderr)), WAIT_MS);
    child.stdout.on('data', (d) => {
      hud.stdout += d;
      const m = hud.stdout.match(new RegExp(`http://127\\.0\\.0\\.1:(\\d+)${ESC}\\[0m\\n.*\\n`));
      if (m && !hud.port) {
        hud.port = Number(m[1]);
        clearTimeout(timer);
        resolve();
      }
    });
    child.on('close', () => { clearTimeout(timer); reject(new Error('ended early: ' + hud.stdout + hud.stderr)); });
  });
  hud.stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await hud.exited;
  };
  return hud;
}

// Sends `parts` (strings or Buffers; numbers are pauses in ms) on one
// connection and collects everything the server writes until it closes.
// With `halfClose`, our side is shut for writing after the last part. A
// reset after an answer (we may still be sending a body the server refused
// to read) keeps what arrived.
export function rawExchange(port, parts, { halfClose = false, host = '127.0.0.1', waitMs = WAIT_MS } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ port, host });
    const chunks = [];
    const timer = setTimeout(() => { socket.destroy(); reject(new Error('no close in time')); }, waitMs);
    socket.on('data', (d) => chunks.push(d));
    socket.on('error', (e) => {
      clearTimeout(timer);
      if (chunks.length) resolve(Buffer.concat(chunks));
      else reject(e);
    });
    socket.on('close', () => { clearTimeout(timer); resolve(Buffer.concat(chunks)); });
    socket.on('connect', async () => {
      for (const part of parts) {
        if (typeof part === 'number') await new Promise((r) => setTimeout(r, part));
        else socket.write(part);
      }
      if (halfClose) socket.end();
    });
  });
}

// Splits raw response bytes into status line, header lines and body bytes.
export function parseResponse(bytes) {
  const text = bytes.toString('latin1');
  const blank = text.indexOf('\r\n\r\n');
  if (blank < 0) return null;
  const lines = text.slice(0, blank).split('\r\n');
  const body = bytes.subarray(blank + 4);
  const headers = lines.slice(1).map((l) => [l.slice(0, l.indexOf(':')), l.slice(l.indexOf(':') + 2)]);
  return { statusLine: lines[0], headerLines: lines.slice(1), headers: Object.fromEntries(headers), body, text: body.toString('utf8') };
}

// A plain GET with our own Host header, answered as parsed response.
export async function get(port, target, extraHeaders = '') {
  const bytes = await rawExchange(port, [`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n${extraHeaders}\r\n`]);
  return parseResponse(bytes);
}

export async function post(port, target, body, extraHeaders = '') {
  const payload = Buffer.from(body, 'utf8');
  const head = `POST ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/json\r\n` +
    `Content-Length: ${payload.length}\r\n${extraHeaders}\r\n`;
  return parseResponse(await rawExchange(port, [Buffer.concat([Buffer.from(head), payload])]));
}
