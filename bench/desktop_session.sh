# Sourced by the desktop benchmarks: a virtual X display of our own (started
# once, so its start-up is not counted) and, as a desktop session has one, a
# message bus; without one every process of the web engine starts its own
# through dbus-launch, which users never pay for. Needs $work (a scratch
# folder); sets xvfb_pid and bus_pid for the caller's clean-up.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
unset USERPROFILE KAVIO_TEST_HOME
if command -v dbus-launch >/dev/null && [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  eval "$(dbus-launch --sh-syntax)"
  bus_pid="${DBUS_SESSION_BUS_PID:-}"
fi
