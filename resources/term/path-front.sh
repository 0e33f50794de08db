# Sourced last by the terminal start files beside it, once the user's own
# start files have run: the tool folders ($_kavio_tools, ":"-separated) go
# in front of PATH, and where PATH named one of them already that entry goes,
# so each folder stands there once. An empty entry (the working folder)
# stays. Plain POSIX sh: dash, bash and zsh (in sh emulation) read it alike.
if [ -n "${_kavio_tools-}" ]; then
  _kavio_path=$_kavio_tools
  if [ -n "${PATH-}" ]; then
    _kavio_rest=$PATH:
    while [ -n "$_kavio_rest" ]; do
      _kavio_dir=${_kavio_rest%%:*}
      _kavio_rest=${_kavio_rest#*:}
      case ":$_kavio_tools:" in
        *":$_kavio_dir:"*) ;;
        *) _kavio_path=$_kavio_path:$_kavio_dir ;;
      esac
    done
  fi
  PATH=$_kavio_path
  export PATH
fi
unset _kavio_tools _kavio_path _kavio_rest _kavio_dir
