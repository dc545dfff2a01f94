// Real git repositories in temporary folders, with a scrubbed environment so
// that no test reads the developer's own git configuration.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const projectRoot = resolve(here, '..', '..', '..');
export const binary = process.env.VELTRIN_BIN || join(projectRoot, 'build', 'veltrin-git');

// The Windows build runs under wine (scripts/run-windows-tests.sh), which
// shows the Unix file system as drive Z:.
export const onWindows = process.env.VELTRIN_TARGET === 'windows';
export const windowsPath = (unixPath) => `Z:${unixPath.replaceAll('/', '\\')}`;
// A folder as veltrin-git names it in a message: on Windows its Windows path.
export const shownPath = (path) => (onWindows ? windowsPath(path) : path);
// A repository root as veltrin-git reports it: on Windows the extended-length form.
export const shownRoot = (path) => (onWindows ? `\\\\?\\${windowsPath(path)}` : path);
// The running executable by its absolute path, as the HUD's MCP example names it.
// VELTRIN_REAL_BIN names it when VELTRIN_BIN is a wrapper (qemu for arm64).
export const shownExecutable = () => (onWindows
  ? windowsPath(join(process.env.VELTRIN_WINDOWS_BUILD || join(projectRoot, 'build-windows'), 'veltrin-git.exe'))
  : realpathSync(process.env.VELTRIN_REAL_BIN || binary));

const home = mkdtempSync(join(tmpdir(), 'veltrin-e2e-home-'));
writeFileSync(join(home, '.gitconfig'),
  '[user]\n\tname = Test Author\n\temail = author@example.com\n[init]\n\tdefaultBranch = main\n');

// The environment every git and veltrin-git child of a test gets.
export const scrubbedEnv = (() => {
  const env = { ...process.env };
  for (const k of Object.keys(env)) {
    if (k.startsWith('GIT_') || ['CLICOLOR', 'CLICOLOR_FORCE', 'NO_COLOR'].includes(k)) delete env[k];
  }
  Object.assign(env, {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    GIT_CONFIG_GLOBAL: join(home, '.gitconfig'),
    GIT_CONFIG_NOSYSTEM: '1',
    GIT_AUTHOR_NAME: 'Test Author',
    GIT_AUTHOR_EMAIL: 'author@example.com',
    GIT_COMMITTER_NAME: 'Test Committer',
    GIT_COMMITTER_EMAIL: 'committer@example.com',
    GIT_AUTHOR_DATE: '2024-01-02T03:04:05Z',
    GIT_COMMITTER_DATE: '2024-01-02T03:04:05Z',
    TZ: 'UTC',
    LC_ALL: 'C',
  });
  return env;
})();

export class TempRepo {
  constructor() {
    // Canonical (macOS keeps temporary folders behind /var -> /private/var),
    // so that comparisons with the root the binary discovers hold.
    this.path = realpathSync(mkdtempSync(join(tmpdir(), 'veltrin-e2e-')));
    this.git('init', '-q', '-b', 'main');
  }
  git(...args) {
    return execFileSync('git', args, { cwd: this.path, env: scrubbedEnv, encoding: 'utf8' });
  }
  // Runs git and returns { status, stdout, stderr } without throwing.
  tryGit(...args) {
    const r = spawnSync('git', args, { cwd: this.path, env: scrubbedEnv, encoding: 'utf8' });
    return { status: r.status, stdout: r.stdout, stderr: r.stderr };
  }
  write(rel, content) {
    const p = join(this.path, rel);
    mkdirSync(dirname(p), { recursive: true });
    writeFileSync(p, content);
  }
  read(rel) {
    return readFileSync(join(this.path, rel), 'utf8');
  }
  commitAll(message) {
    this.git('add', '-A');
    this.git('commit', '-q', '-m', message);
  }
  // A real merge that stops on a conflict in `file`.
  makeConflict(file, base, ours, theirs) {
    this.write(file, base);
    this.commitAll(`base ${file}`);
    this.git('checkout', '-q', '-b', 'feature');
    this.write(file, theirs);
    this.commitAll(`theirs ${file}`);
    this.git('checkout', '-q', 'main');
    this.write(file, ours);
    this.commitAll(`ours ${file}`);
    this.tryGit('merge', '-q', '--no-edit', 'feature');
  }
  remove() {
    rmSync(this.path, { recursive: true, force: true });
  }
}
