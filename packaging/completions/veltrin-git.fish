# fish completion for veltrin-git
set -l subcommands ui status log diff conflicts mcp help

complete -c veltrin-git -f
complete -c veltrin-git -s r -l repo -r -a '(__fish_complete_directories)' -d 'Path to Git repository (defaults to current directory)'
complete -c veltrin-git -l no-pager -d 'Do not pipe long reports (log, diff, conflicts) into a pager'
complete -c veltrin-git -s h -l help -d 'Print help'
complete -c veltrin-git -n "not __fish_seen_subcommand_from $subcommands" -s V -l version -d 'Print version'

complete -c veltrin-git -n "not __fish_seen_subcommand_from $subcommands" -a ui -d 'Launch the visual Web HUD on localhost (default: port 5050)'
complete -c veltrin-git -n "not __fish_seen_subcommand_from $subcommands" -a status -d 'Print visual repository status'
complete -c veltrin-git -n "not __fish_seen_subcommand_from $subcommands" -a log -d 'Display recent commit DAG history'
complete -c veltrin-git -n "not __fish_seen_subcommand_from $subcommands" -a diff -d 'Inspect diff for modified or staged files'
complete -c veltrin-git -n "not __fish_seen_subcommand_from $subcommands" -a conflicts -d 'Scan and display active 3-way merge conflicts'
complete -c veltrin-git -n "not __fish_seen_subcommand_from $subcommands" -a mcp -d 'Start Model Context Protocol (MCP) stdio server'
complete -c veltrin-git -n "not __fish_seen_subcommand_from $subcommands" -a help -d 'Print this message or the help of the given subcommand'

complete -c veltrin-git -n '__fish_seen_subcommand_from ui' -s p -l port -x -d 'Port of the Web HUD'
complete -c veltrin-git -n '__fish_seen_subcommand_from ui' -l open -d 'Open the browser'
complete -c veltrin-git -n '__fish_seen_subcommand_from ui' -l no-open -d 'Serve the HUD without opening a browser'
complete -c veltrin-git -n '__fish_seen_subcommand_from log' -s l -l limit -x -d 'Number of commits'
complete -c veltrin-git -n '__fish_seen_subcommand_from diff' -s f -l file -r -F -d 'Only this file'
complete -c veltrin-git -n '__fish_seen_subcommand_from diff' -s s -l staged -d 'The staged diff'
complete -c veltrin-git -n '__fish_seen_subcommand_from help' -a "ui status log diff conflicts mcp"
