#!/bin/sh
# Runs a test program inside a D-Bus session of its own with a real Secret Service in it: an
# unlocked GNOME keyring whose files live in a fresh folder that is removed afterwards. The
# key store tests so use a real credential store and never the user's.
data="$(mktemp -d "${HOME:-/tmp}/keyring-XXXXXX")" || exit 1
# Under ThreadSanitizer, GLib's own threads are not ours to judge.
TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(dirname "$0")/tsan-glib.supp"
export TSAN_OPTIONS
# The keyring is waited for 5 s at most, times NEMRO_TEST_TIME_SCALE (tests/Sanitizers.h: a
# whole number from 1 to 100 here) on a busy machine.
scale="${NEMRO_TEST_TIME_SCALE%%.*}"
case "$scale" in
    '' | *[!0-9]*) scale=1 ;;
esac
[ "$scale" -ge 1 ] && [ "$scale" -le 100 ] || scale=1
XDG_DATA_HOME="$data" tries=$((100 * scale)) dbus-run-session -- sh -c '
    printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    daemon=$!
    i=0
    while [ $i -lt "$tries" ] && ! dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
        sleep 0.05
        i=$((i + 1))
    done
    status=0
    "$@" || status=$?
    kill "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
    exit $status' sh "$@"
status=$?
rm -rf "$data"
exit $status
