#!/usr/bin/env bash
# The installed files: completions for bash, zsh and fish that know every
# subcommand and option of the help, the manual page, and the .deb that
# carries them with the executable (unpacked with dpkg -x into a scratch root).
# Usage: package_test.sh BUILD_DIR (with veltrin-git and the manpage target built).
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
binary=$build/veltrin-git
completions=packaging/completions
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
passed=0
failed=0

check() {  # check NAME COMMAND...: one case
  if "${@:2}"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $1"
  fi
}

# Every subcommand and long option the help lists.
subcommands=$("$binary" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && $1 != "" {print $1}')
options() { "$binary" "$@" --help | grep -o -- '--[a-z][a-z-]*' | sort -u; }
words=$(
  echo "$subcommands"
  options
  for sub in $subcommands; do [ "$sub" = help ] || options "$sub"; done
)

# --- the completion files name everything the help names
for file in veltrin-git.bash _veltrin-git veltrin-git.fish; do
  for word in $words; do
    # fish writes long options without their dashes ("-l no-pager").
    bare=${word#--}
    check "$file knows $word" grep -q -e "$word" -e "-l $bare\b" "$completions/$file"
  done
done

# --- bash: the completion function itself, called as bash calls it
bash_complete() {  # bash_complete "WORDS..." : prints COMPREPLY sorted, one per line
  bash -c '
    source "$1"
    read -r -a COMP_WORDS <<< "$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _veltrin_git
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$completions/veltrin-git.bash" "$1"
}
expect_bash() {  # expect_bash "LINE" "EXPECTED (space-separated, sorted)"
  local got
  got=$(bash_complete "$1" | tr '\n' ' ' | sed 's/ *$//')
  [ "$got" = "$2" ] || { echo "  bash '$1': got '$got', expected '$2'"; return 1; }
}
mkdir -p "$scratch/repos/alpha" "$scratch/repos/beta"
check "bash: subcommands" expect_bash "veltrin-git " "conflicts diff help log mcp status ui"
check "bash: a prefix" expect_bash "veltrin-git st" "status"
check "bash: global options" expect_bash "veltrin-git --" "--help --no-pager --repo --version"
check "bash: after --repo" expect_bash "veltrin-git --repo $scratch/repos/a" "$scratch/repos/alpha"
check "bash: subcommand after --repo" expect_bash "veltrin-git --repo x d" "diff"
check "bash: log options" expect_bash "veltrin-git log --" "--help --limit --no-pager --repo"
check "bash: diff options" expect_bash "veltrin-git diff --s" "--staged"
check "bash: ui options" expect_bash "veltrin-git ui --no-" "--no-open --no-pager"
check "bash: help topics" expect_bash "veltrin-git help c" "conflicts"
check "bash: no value suggested for a port" expect_bash "veltrin-git ui --port " ""

# --- zsh and fish: the files parse; fish also completes for real
if command -v zsh >/dev/null; then
  check "zsh: syntax" zsh -n "$completions/_veltrin-git"
else
  echo "zsh not installed: syntax check skipped"
fi
if command -v fish >/dev/null; then
  check "fish: syntax" fish -n "$completions/veltrin-git.fish"
  fish_complete() {
    fish --no-config -c "source $completions/veltrin-git.fish; complete -C '$1'" | cut -f1 | sort | tr '\n' ' ' | sed 's/ *$//'
  }
  expect_fish() {
    local got
    got=$(fish_complete "$1")
    [ "$got" = "$2" ] || { echo "  fish '$1': got '$got', expected '$2'"; return 1; }
  }
  check "fish: subcommands" expect_fish "veltrin-git " "conflicts diff help log mcp status ui"
  check "fish: log options" expect_fish "veltrin-git log --" "--help --limit --no-pager --repo"
  check "fish: diff short options" expect_fish "veltrin-git diff --st" "--staged"
else
  echo "fish not installed: its checks skipped"
fi

# --- the manual page, written from the help
manpage=$build/veltrin-git.1.gz
check "man page built" test -s "$manpage"
check "man page is gzip" gzip -t "$manpage"
for sub in $subcommands; do
  [ "$sub" = help ] && continue
  check "man page has $sub" sh -c "zcat '$manpage' | grep -q '^\.SS $sub\$'"
done
check "man page names the version" sh -c "zcat '$manpage' | head -1 | grep -q 'veltrin-git $("$binary" --version | cut -d' ' -f2)'"
if command -v groff >/dev/null; then
  check "man page renders without warnings" sh -c "zcat '$manpage' | groff -man -Tutf8 -ww -z 2>&1 | (! grep .)"
fi

# --- the .deb: its listing and its unpacked files
expected_files="./usr/bin/veltrin-git
./usr/share/bash-completion/completions/veltrin-git
./usr/share/fish/vendor_completions.d/veltrin-git.fish
./usr/share/man/man1/veltrin-git.1.gz
./usr/share/zsh/vendor-completions/_veltrin-git"
if (cd "$build" && cpack -G DEB -B "$scratch/deb" >"$scratch/cpack.log" 2>&1); then
  deb=$(ls "$scratch"/deb/*.deb)
  check "one .deb" test "$(echo "$deb" | wc -l)" = 1
  check "package name and version" sh -c "dpkg-deb -f '$deb' Package Version | tr '\n' ' ' | grep -qx 'Package: veltrin-git Version: $("$binary" --version | cut -d' ' -f2) '"
  check "package depends on git" sh -c "dpkg-deb -f '$deb' Depends | grep -q '\bgit\b'"
  listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
  check "dpkg-deb -c lists exactly the installed files" test "$listed" = "$expected_files"
  dpkg -x "$deb" "$scratch/root"
  unpacked=$(cd "$scratch/root" && find . -type f | sort)
  check "dpkg -x unpacks exactly those files" test "$unpacked" = "$expected_files"
  check "unpacked executable runs" sh -c "'$scratch/root/usr/bin/veltrin-git' --version | grep -qx 'veltrin-git [0-9.]*'"
  for f in bash-completion/completions/veltrin-git zsh/vendor-completions/_veltrin-git fish/vendor_completions.d/veltrin-git.fish; do
    check "unpacked $f is ours" test -s "$scratch/root/usr/share/$f"
  done
  check "unpacked bash completion is the tested one" cmp -s "$scratch/root/usr/share/bash-completion/completions/veltrin-git" "$completions/veltrin-git.bash"
  # `make install` puts the same files in the same places.
  DESTDIR="$scratch/installed" cmake --install "$build" --prefix /usr >/dev/null
  installed=$(cd "$scratch/installed" && find . -type f | sort)
  check "cmake --install installs the same files" test "$installed" = "$expected_files"
else
  cat "$scratch/cpack.log"
  check "cpack builds the .deb" false
fi

echo "packaging: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
