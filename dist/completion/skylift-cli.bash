# bash completion for skylift-cli
_skylift_cli() {
  local cur prev words cword
  _init_completion || return
  local common="--help --config --lang --yes --no-browser"
  if [[ $cword -eq 1 ]]; then
    COMPREPLY=($(compgen -W "accounts albums upload history options handoff seal demo --help --version" -- "$cur"))
    return
  fi
  case $prev in
    --config | --handoff | --report | --folder)
      _filedir
      return ;;
    --lang | --name | --email | --account | --album)
      return ;;
    --service)
      COMPREPLY=($(compgen -W "flickr facebook picasa" -- "$cur"))
      return ;;
    --size)
      COMPREPLY=($(compgen -W "original 1600 1024 640" -- "$cur"))
      return ;;
    --on-conflict)
      COMPREPLY=($(compgen -W "skip replace both cancel ask" -- "$cur"))
      return ;;
    --flickr-auth)
      COMPREPLY=($(compgen -W "frob oauth" -- "$cur"))
      return ;;
  esac
  local opts=""
  case ${words[1]} in
    accounts)
      if [[ $cword -eq 2 ]]; then
        COMPREPLY=($(compgen -W "list add edit delete use" -- "$cur"))
        return
      fi
      case ${words[2]} in
        add) opts="--service --name --email --password-stdin --no-keep" ;;
        edit) opts="--name --email --password-stdin" ;;
      esac ;;
    albums) opts="--account --refresh" ;;
    upload) opts="--account --album --size --on-conflict --handoff --jobs --again --resume --report --password-stdin" ;;
    history) opts="--account --folder --limit --forget" ;;
    options) opts="--size" ;;
    demo) opts="--keep --flickr-auth" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts $common" -- "$cur"))
  elif [[ ${words[1]} == upload || ${words[1]} == handoff || ${words[1]} == history ]]; then
    _filedir
  fi
}
complete -F _skylift_cli skylift-cli
