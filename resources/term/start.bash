# A terminal's bash starts as a login shell in POSIX mode, with ENV naming
# this file: in that mode a login bash reads no start file but this one. It
# leaves POSIX mode, undoes what starting in it changed, runs the start files
# a login bash runs, in its order (/etc/profile, then the first of
# ~/.bash_profile, ~/.bash_login and ~/.profile), and only then puts the tool
# folders in front of PATH: /etc/profile sets PATH anew on many systems. The
# shell stays a login shell ($0, "shopt login_shell", logout and
# ~/.bash_logout as ever).
# Given by Kavio: KAVIO_TERM_TOOLS (the tool folders), KAVIO_USER_ENV and
# KAVIO_USER_BASHOPTS (the user's own, when there were any).
set +o posix
# Started in POSIX mode, bash took other defaults for these; a value the
# shell was given (exported) stays.
if (( BASH_VERSINFO[0] * 100 + BASH_VERSINFO[1] >= 404 )); then
  if [[ ${HISTFILE-} == "$HOME/.sh_history" && ${HISTFILE@a} != *x* ]]; then HISTFILE=$HOME/.bash_history; fi
  if [[ ${MAILCHECK-} == 600 && ${MAILCHECK@a} != *x* ]]; then MAILCHECK=60; fi
fi
case ":${KAVIO_USER_BASHOPTS-}:" in
  *:inherit_errexit:*) ;;
  *) shopt -u inherit_errexit 2>/dev/null ;;
esac
_kavio_front=${ENV%/*}/path-front.sh
_kavio_tools=${KAVIO_TERM_TOOLS-}
if [ -n "${KAVIO_USER_ENV+x}" ]; then ENV=$KAVIO_USER_ENV; else unset ENV; fi
unset KAVIO_TERM_TOOLS KAVIO_USER_ENV KAVIO_USER_BASHOPTS
if [ -e /etc/profile ]; then . /etc/profile; fi
if [ -e ~/.bash_profile ]; then . ~/.bash_profile
elif [ -e ~/.bash_login ]; then . ~/.bash_login
elif [ -e ~/.profile ]; then . ~/.profile
fi
. "$_kavio_front"
unset _kavio_front
