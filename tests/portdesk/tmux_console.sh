#!/usr/bin/env bash
# The console as a person uses it: portdesk-host on a terminal (a detached tmux session
# on a private server, 120x40), commands typed with send-keys, and what the screen shows
# read back with capture-pane, each step waiting (bounded) for the text it must bring.
# The tmux server is killed at the end whatever happens. Run it inside sandbox.sh.
#
#   tmux_console.sh HOST SNAPIN
set -euo pipefail

[ $# -eq 2 ] || {
    echo "usage: tmux_console.sh HOST SNAPIN" >&2
    exit 2
}
host=$(realpath "$1")
snapin=$(realpath "$2")
socket=portdesk-test-$$-$RANDOM
pane=console:0.0
# A step gives up after this long without the text it waits for.
step_timeout=${PW_TMUX_STEP_TIMEOUT:-40}

tm() { tmux -L "$socket" -f /dev/null "$@"; }

finish() {
    local status=$?
    trap - EXIT
    if [ "$status" -ne 0 ]; then
        echo "tmux_console.sh: the screen at the failure:" >&2
        tm capture-pane -p -S - -t "$pane" 2>/dev/null | sed 's/^/  | /' >&2 || true
    fi
    tm kill-server 2>/dev/null || true
    exit "$status"
}
trap finish EXIT

# Lines of the whole screen and history, up to the last one that is not blank.
screen() {
    tm capture-pane -p -J -S - -t "$pane" |
        awk '{ line[NR] = $0 } /[^ ]/ { last = NR } END { for (i = 1; i <= last; i++) print line[i] }'
}

# The index of the last line shown so far: a step's output is looked for after it.
mark=0
set_mark() { mark=$(screen | wc -l); }

# Waits until TEXT shows on the screen after the mark (the line typed on included).
wait_for() {
    local text=$1 deadline=$((SECONDS + step_timeout))
    while ((SECONDS < deadline)); do
        if screen | tail -n +"$((mark > 0 ? mark : 1))" | grep -qF -- "$text"; then
            return 0
        fi
        sleep 0.1
    done
    echo "tmux_console.sh: no \"$text\" on the screen after ${step_timeout}s" >&2
    return 1
}

# Types a line as a person does, then waits for each given text.
type_line() {
    local line=$1
    shift
    set_mark
    tm send-keys -t "$pane" -l -- "$line"
    tm send-keys -t "$pane" Enter
    for text in "$@"; do
        wait_for "$text"
    done
}

tm new-session -d -s console -x 120 -y 40 \
    "$(printf '%q --snapin %q' "$host" "$snapin")"
tm set-option -t console remain-on-exit on >/dev/null
set_mark
wait_for "Type help for the commands"
wait_for "portdesk> "

type_line "tree" "Veltrane Cluster Gateway" "Mail in" "portdesk> "
type_line "select /" "portdesk> "
type_line "menu" "!Start Service" "+SMTP Gateway" "portdesk> "
# The console's timer turns the caption once the service runs.
type_line 'command "!Start Service"' "Veltrane Cluster Gateway (Running)"
wait_for "portdesk> "

# A property dialog, field by field.
type_line 'select "/Mail in"' "portdesk> "
type_line "verb properties" "form> "
type_line 'set editName "Mail out"' "form> "
type_line "values" 'editName="Mail out"' "form> "
type_line 'click "&OK"' "portdesk> "
type_line "tree" "Mail out" "portdesk> "

type_line 'command "!Stop Service"' "Veltrane Cluster Gateway (Stopped)"
type_line "close" "leaks: none" "portdesk> "
set_mark
tm send-keys -t "$pane" C-d
deadline=$((SECONDS + step_timeout))
until [ "$(tm display-message -p -t "$pane" '#{pane_dead} #{pane_dead_status}')" = "1 0" ]; do
    if ((SECONDS >= deadline)); then
        echo "tmux_console.sh: portdesk-host did not end with status 0 after Ctrl-D" >&2
        exit 1
    fi
    sleep 0.1
done
grep -qF "Mail out" "$PROGRAMDATA/VeltraneGateway/config.xml" || {
    echo "tmux_console.sh: the new name is not in config.xml" >&2
    exit 1
}
