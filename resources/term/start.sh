# A terminal's sh (dash, or another sh) starts as an interactive shell that
# is not a login shell, with ENV naming this file: so this file runs first
# and runs the start files a login sh runs, in its order (/etc/profile,
# ~/.profile, then the file the user's ENV names), and only then puts the
# tool folders in front of PATH. Started as a login shell, sh would read
# this file last only until the user's .profile names an ENV file of its
# own, and /etc/profile sets PATH anew on many systems.
# Given by Kavio: KAVIO_TERM_TOOLS (the tool folders), KAVIO_USER_ENV (the
# user's own ENV, when there was one).
_kavio_front=${ENV%/*}/path-front.sh
_kavio_tools=${KAVIO_TERM_TOOLS-}
if [ -n "${KAVIO_USER_ENV+x}" ]; then ENV=$KAVIO_USER_ENV; else unset ENV; fi
unset KAVIO_TERM_TOOLS KAVIO_USER_ENV
if [ -e /etc/profile ]; then . /etc/profile; fi
if [ -e "$HOME/.profile" ]; then . "$HOME/.profile"; fi
# The ENV file as the shell names it: the value expanded, a name without a
# slash taken in the working folder.
if [ -n "${ENV-}" ]; then
  case $ENV in
    *\"*) _kavio_env=$ENV ;;
    *) eval "_kavio_env=\"$ENV\"" ;;
  esac
  case $_kavio_env in
    */*) ;;
    *) _kavio_env=./$_kavio_env ;;
  esac
  if [ -e "$_kavio_env" ]; then . "$_kavio_env"; fi
  unset _kavio_env
fi
. "$_kavio_front"
unset _kavio_front
