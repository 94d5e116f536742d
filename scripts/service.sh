#!/usr/bin/env bash
# The local NEMRO advice service for this user:
#   scripts/service.sh install PROGRAM   copy PROGRAM to ~/.local/bin/nemro-service, write its
#                                        settings file if there is none, and (re)start it
#   scripts/service.sh start | stop
# It runs as a systemd user service where a systemd user manager runs; otherwise as a detached
# background process (its own session, no terminal), so the caller never waits on it. Starting
# it again replaces the running one. The service writes its log itself (service.log, which it
# keeps within a fixed size); what it prints (its start line, warnings, why it did not start:
# a few lines) goes to the journal under systemd, else to service.out, written anew each start.
set -euo pipefail

bin="$HOME/.local/bin/nemro-service"
state="${XDG_STATE_HOME:-$HOME/.local/state}/NEMRO"
log="$state/service.log"
out="$state/service.out"
pidfile="$state/service.pid"
unit_name="nemro-service.service"
unit="${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user/$unit_name"

use_systemd() {
    [ "${NEMRO_SERVICE_NO_SYSTEMD:-0}" != "1" ] && command -v systemctl >/dev/null 2>&1 \
        && systemctl --user show-environment >/dev/null 2>&1
}

# The pid of the detached service this script started, when it still runs.
detached_pid() {
    [ -f "$pidfile" ] || return 1
    local pid exe
    pid="$(cat "$pidfile")"
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    exe="$(readlink "/proc/$pid/exe" 2>/dev/null || true)"
    # A replaced program shows as "<path> (deleted)".
    [ "${exe% (deleted)}" = "$bin" ] || return 1
    echo "$pid"
}

stop_detached() {
    local pid
    pid="$(detached_pid)" || { rm -f "$pidfile"; return 0; }
    kill -TERM "$pid" 2>/dev/null || true
    # Gone, or a zombie left to a parent that does not reap it: either way it has no program.
    for _ in $(seq 50); do
        readlink "/proc/$pid/exe" >/dev/null 2>&1 || break
        sleep 0.1
    done
    rm -f "$pidfile"
}

start_detached() {
    stop_detached
    mkdir -p "$state"
    chmod 700 "$state"
    rm -f "$out"
    (umask 077 && : >"$out")
    # setsid: its own session, so no terminal and no hang-up reach it; nothing of the caller's
    # stays open in it (stdin from /dev/null, output to service.out).
    setsid "$bin" </dev/null >"$out" 2>&1 &
    local pid=$!
    echo "$pid" >"$pidfile"
    for _ in $(seq 50); do
        if ! kill -0 "$pid" 2>/dev/null; then
            rm -f "$pidfile"
            echo "The NEMRO service did not start; the end of $out:" >&2
            tail -n 5 "$out" >&2
            return 1
        fi
        grep -q "nemro-service $pid listening" "$out" 2>/dev/null && break
        sleep 0.1
    done
    echo "NEMRO service running (process $pid, log $log)"
}

start_systemd() {
    mkdir -p "$(dirname "$unit")" "$state"
    chmod 700 "$state"
    cat >"$unit" <<UNIT
[Unit]
Description=NEMRO local advice service

[Service]
ExecStart=$bin
Restart=on-failure

[Install]
WantedBy=default.target
UNIT
    systemctl --user daemon-reload
    systemctl --user enable "$unit_name" >/dev/null 2>&1
    systemctl --user restart "$unit_name"
    echo "NEMRO service running (systemd user service $unit_name, log $log)"
}

case "${1:-}" in
    install)
        program="${2:?usage: service.sh install PROGRAM}"
        mkdir -p "$(dirname "$bin")"
        # Replace, never overwrite in place: a running copy keeps its own file.
        cp "$program" "$bin.new"
        chmod 755 "$bin.new"
        mv -f "$bin.new" "$bin"
        "$bin" --write-settings
        if use_systemd; then start_systemd; else start_detached; fi
        ;;
    start)
        if use_systemd; then start_systemd; else start_detached; fi
        ;;
    stop)
        if use_systemd; then systemctl --user stop "$unit_name"; else stop_detached; fi
        ;;
    *)
        echo "usage: service.sh install PROGRAM | start | stop" >&2
        exit 2
        ;;
esac
