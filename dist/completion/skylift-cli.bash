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
    --config | --handoff | --key-file | --report | --folder)
      _filedir
      return ;;
    --lang | --name | --email | --account | --album | --server | --create)
      return ;;
    --service)
      COMPREPLY=($(compgen -W "flickr facebook picasa google-photos immich" -- "$cur"))
      return ;;
    --size | --immich-size)
      COMPREPLY=($(compgen -W "original 1600 1024 640" -- "$cur"))
      return ;;
    --on-conflict)
      COMPREPLY=($(compgen -W "skip replace both cancel ask" -- "$cur"))
      return ;;
    --flickr-auth)
      COMPREPLY=($(compgen -W "frob oauth" -- "$cur"))
      return ;;
    --title | --description | --tags)
      return ;;
    --title-from)
      COMPREPLY=($(compgen -W "metadata name" -- "$cur"))
      return ;;
    --safety)
      COMPREPLY=($(compgen -W "safe moderate restricted" -- "$cur"))
      return ;;
    --content-type)
      COMPREPLY=($(compgen -W "photo screenshot other" -- "$cur"))
      return ;;
    --strip-location)
      [[ ${words[1]} == options ]] && COMPREPLY=($(compgen -W "off gps all" -- "$cur"))
      [[ ${words[1]} == options ]] && return ;;
    --strip-metadata)
      [[ ${words[1]} == options ]] && COMPREPLY=($(compgen -W "on off" -- "$cur"))
      [[ ${words[1]} == options ]] && return ;;
    --google-api)
      COMPREPLY=($(compgen -W "picasa photos" -- "$cur"))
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
        add) opts="--service --name --email --password-stdin --server --key-stdin --key-file --no-keep" ;;
        edit) opts="--name --email --password-stdin --server --key-stdin --key-file" ;;
      esac ;;
    albums) opts="--account --refresh --create --password-stdin" ;;
    upload) opts="--account --album --size --on-conflict --handoff --jobs --again --resume --report
      --password-stdin --title --description --tags --public --private --friends --family --title-from
      --strip-location --strip-places --strip-metadata --safety --content-type --hidden" ;;
    history) opts="--account --folder --limit --forget" ;;
    options) opts="--size --immich-size --jobs --title-from --strip-location --strip-metadata" ;;
    demo) opts="--keep --flickr-auth --google-api" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts $common" -- "$cur"))
  elif [[ ${words[1]} == upload || ${words[1]} == handoff || ${words[1]} == history ]]; then
    _filedir
  fi
}
complete -F _skylift_cli skylift-cli
