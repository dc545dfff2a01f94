#!/bin/sh
# Writes the manual page of veltrin-git from the program's own help, so the
# two never disagree: make-manpage.sh BINARY OUTPUT (troff, not compressed).
set -eu
binary=$1
out=$2

# Help text to troff: backslashes doubled, a line that starts with . or '
# protected, everything kept verbatim in a no-fill block.
verbatim() {
  printf '.nf\n'
  sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"
  printf '.fi\n'
}

version=$("$binary" --version | sed 's/^veltrin-git //')
tagline=$("$binary" -h | head -n 1 | sed -e 's/^Veltrin - //' -e 's/\\/\\e/g')
long=$("$binary" --help | head -n 1 | sed 's/\\/\\e/g')
subcommands=$("$binary" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && $1 != "" && $1 != "help" {print $1}')

{
  printf '.TH VELTRIN\\-GIT 1 "" "veltrin-git %s" "User Commands"\n' "$version"
  printf '.SH NAME\nveltrin\\-git \\- %s\n' "$tagline"
  printf '.SH SYNOPSIS\n.B veltrin\\-git\n[\\fIOPTIONS\\fR] [\\fISUBCOMMAND\\fR] [\\fISUBCOMMAND OPTIONS\\fR]\n'
  printf '.SH DESCRIPTION\n%s\n.PP\n' "$long"
  printf 'Without a subcommand, \\fBui\\fR runs on port 5050. The options \\fB\\-\\-repo\\fR and \\fB\\-\\-no\\-pager\\fR may stand before or after the subcommand.\n'
  printf '.SH OPTIONS AND SUBCOMMANDS\n'
  "$binary" --help | tail -n +2 | verbatim
  for sub in $subcommands; do
    printf '.SS %s\n' "$sub"
    "$binary" "$sub" --help | verbatim
  done
  printf '.SH ENVIRONMENT\n'
  printf '.TP\n.B GIT_PAGER, PAGER\nThe pager for \\fBlog\\fR, \\fBdiff\\fR and \\fBconflicts\\fR on a terminal, chosen as git does (\\fBGIT_PAGER\\fR, then \\fBcore.pager\\fR, then \\fBPAGER\\fR, else \\fBless\\fR with \\fBLESS=FRX\\fR when \\fBLESS\\fR is unset). An empty value or \\fBcat\\fR turns it off.\n'
  printf '.TP\n.B CLICOLOR_FORCE, NO_COLOR, CLICOLOR\nColour: forced by \\fBCLICOLOR_FORCE\\fR other than 0, off with \\fBNO_COLOR\\fR or \\fBCLICOLOR=0\\fR, otherwise on when standard output is a terminal.\n'
  printf '.TP\n.B DISPLAY, WAYLAND_DISPLAY\nOn Linux, \\fBui\\fR opens a browser only when one of them is set; otherwise it prints how to reach the page through \\fBssh \\-L\\fR.\n'
  printf '.SH EXIT STATUS\n0 on success, 1 when the repository cannot be found, an operation fails or the HUD server cannot start, 2 for usage errors.\n'
} > "$out"
