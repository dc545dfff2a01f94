#!/usr/bin/env bash
# Generates (once, then cached) the repositories the benchmarks run against and
# prints the path of the requested one as the last line of its output.
#   bench/gen-repo.sh [status|history|untracked]
#   status     20,000 tracked files in nested folders, 200 commits, then 2,000
#              modified files and 500 untracked files in the work tree (default)
#   history    10,500 commits of a few small files, for `log`
#   untracked  one commit, then 100,000 untracked files, all listed by
#              git status, for peak memory
# Caches live under $BENCH_BUILD (default: build); a marker file beside each
# repository says it is complete, so an interrupted run starts again.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-status}
build=${BENCH_BUILD:-build}
mkdir -p "$build"
build=$(cd "$build" && pwd)

case $kind in
  status) repo="$build/bench-repo" ;;
  history) repo="$build/bench-history-repo" ;;
  untracked) repo="$build/bench-untracked-repo" ;;
  *) echo "unknown repository kind: $kind" >&2; exit 2 ;;
esac
marker="$repo.complete"

# Git must not read the developer's configuration, and the dates are fixed.
home="$build/bench-home"
mkdir -p "$home"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME="Bench Author" GIT_AUTHOR_EMAIL="bench@example.com"
export GIT_COMMITTER_NAME="Bench Committer" GIT_COMMITTER_EMAIL="bench@example.com"
export GIT_AUTHOR_DATE="2024-01-02T03:04:05Z" GIT_COMMITTER_DATE="2024-01-02T03:04:05Z"
export TZ=UTC LC_ALL=C
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY

if [ -f "$marker" ] && [ -d "$repo/.git" ]; then
  echo "$repo"
  exit 0
fi
rm -rf "$repo" "$marker"
mkdir -p "$repo"
git -C "$repo" init -q -b main
git -C "$repo" config core.autocrlf false
git -C "$repo" config gc.auto 0

# fast-import stream: commits with inline file contents, far quicker than
# writing files and running `git commit` in a loop.
fast_import() { git -C "$repo" fast-import --quiet --force; }

case $kind in
  status)
    echo "generating 20,000 files and 200 commits in $repo" >&2
    awk 'function path(i) { return sprintf("d%02d/s%02d/f%05d.txt", i % 20, int(i / 20) % 25, i) }
         function blob(i, rev,   s) {
           s = sprintf("file %d revision %d\nline two of file %d\nline three\n", i, rev, i)
           return s
         }
         function emit(msg, t) {
           printf "commit refs/heads/main\nauthor Bench Author <bench@example.com> %d +0000\n", t
           printf "committer Bench Committer <bench@example.com> %d +0000\n", t
           printf "data %d\n%s\n", length(msg), msg
         }
         BEGIN {
           emit("initial tree", 1700000000)
           for (i = 0; i < 20000; i++) { b = blob(i, 0); printf "M 100644 inline %s\ndata %d\n%s\n", path(i), length(b), b }
           for (c = 1; c < 200; c++) {
             emit(sprintf("change %d", c), 1700000000 + c * 60)
             for (k = 0; k < 10; k++) { i = (c * 97 + k * 2003) % 20000; b = blob(i, c); printf "M 100644 inline %s\ndata %d\n%s\n", path(i), length(b), b }
           }
         }' | fast_import
    git -C "$repo" reset -q --hard main
    # 2,000 modified files (every tenth) and 500 untracked ones in the same folders.
    awk -v root="$repo" 'BEGIN {
           for (i = 0; i < 20000; i += 10) { f = sprintf("%s/d%02d/s%02d/f%05d.txt", root, i % 20, int(i / 20) % 25, i); print "work tree edit" >> f; close(f) }
           for (i = 0; i < 500; i++) { f = sprintf("%s/d%02d/s%02d/new%05d.txt", root, i % 20, int(i / 20) % 25, i); print "untracked " i > f; close(f) }
         }'
    ;;
  history)
    echo "generating 10,500 commits in $repo" >&2
    awk 'BEGIN {
           for (c = 0; c < 10500; c++) {
             t = 1600000000 + c * 600
             msg = sprintf("Commit number %d: adjust module %d", c, c % 37)
             printf "commit refs/heads/main\nauthor Author %d <author%d@example.com> %d +0000\n", c % 13, c % 13, t
             printf "committer Bench Committer <bench@example.com> %d +0000\n", t
             printf "data %d\n%s\n", length(msg), msg
             b = sprintf("content %d\n", c)
             printf "M 100644 inline file%d.txt\ndata %d\n%s\n", c % 50, length(b), b
           }
         }' | fast_import
    git -C "$repo" reset -q --hard main
    ;;
  untracked)
    echo "generating 100,000 untracked files in $repo" >&2
    # git would fold each untracked folder into one line; list every file.
    git -C "$repo" config status.showUntrackedFiles all
    printf 'tracked\n' > "$repo/README"
    git -C "$repo" add README
    git -C "$repo" commit -q -m "initial"
    awk -v root="$repo" 'BEGIN {
           for (d = 0; d < 100; d++) dirs = dirs " " sprintf("%s/u%02d", root, d)
           system("mkdir -p" dirs)
           for (i = 0; i < 100000; i++) { f = sprintf("%s/u%02d/untracked-file-%06d.txt", root, i % 100, i); printf "" > f; close(f) }
         }'
    ;;
esac

touch "$marker"
echo "$repo"
