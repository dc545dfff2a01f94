# bash completion for veltrin-git
_veltrin_git() {
  local cur prev words cword
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}

  local subcommands="ui status log diff conflicts mcp help"
  local global="-r --repo --no-pager -h --help -V --version"

  # The value of an option that takes one.
  case $prev in
    -r | --repo)
      COMPREPLY=($(compgen -d -- "$cur"))
      return 0
      ;;
    -f | --file)
      COMPREPLY=($(compgen -f -- "$cur"))
      return 0
      ;;
    -p | --port | -l | --limit)
      COMPREPLY=()
      return 0
      ;;
  esac

  # The subcommand given so far, skipping --repo and its value.
  local sub="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -r | --repo) ((i++)) ;;
      -*) ;;
      *) sub=${COMP_WORDS[i]}; break ;;
    esac
  done

  local options
  case $sub in
    "") options=$global ;;
    ui) options="-p --port --open --no-open -r --repo --no-pager -h --help" ;;
    log) options="-l --limit -r --repo --no-pager -h --help" ;;
    diff) options="-f --file -s --staged -r --repo --no-pager -h --help" ;;
    status | conflicts | mcp) options="-r --repo --no-pager -h --help" ;;
    help) COMPREPLY=($(compgen -W "ui status log diff conflicts mcp" -- "$cur")); return 0 ;;
    *) options="" ;;
  esac

  if [[ $cur == -* || -n $sub ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
  fi
  return 0
}
complete -F _veltrin_git veltrin-git
