// Hashes of what a test must find unchanged on disk: the files below a
// folder and the state git keeps in .git (index, HEAD, MERGE_HEAD).
import { createHash } from 'node:crypto';
import { existsSync, lstatSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';

// Hash of every entry below `dir` by name and mode, with the content of
// regular files and the target text of symbolic links (never followed),
// skipping the top-level .git. Named pipes and devices count by their mode
// alone: reading one could hang the test.
export function workTreeHash(dir) {
  const hash = createHash('sha256');
  const walk = (rel) => {
    for (const entry of readdirSync(join(dir, rel), { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const path = rel ? join(rel, entry.name) : entry.name;
      if (path === '.git') continue;
      const full = join(dir, path);
      const st = lstatSync(full);
      hash.update(`${path}\0${st.mode}\0`);
      if (entry.isSymbolicLink()) hash.update(`link:${readlinkSync(full)}\0`);
      else if (entry.isDirectory()) walk(path);
      else if (entry.isFile()) hash.update(readFileSync(full));
    }
  };
  walk('');
  return hash.digest('hex');
}

// Hash of .git/index, HEAD and MERGE_HEAD of the repository at `dir`.
export function gitStateHash(dir) {
  const hash = createHash('sha256');
  for (const name of ['index', 'HEAD', 'MERGE_HEAD']) {
    const p = join(dir, '.git', name);
    hash.update(`${name}\0`);
    if (existsSync(p)) hash.update(readFileSync(p));
  }
  return hash.digest('hex');
}

// Both of the above for one folder.
export function snapshot(dir) {
  return workTreeHash(dir) + gitStateHash(dir);
}
