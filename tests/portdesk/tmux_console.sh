#!/usr/bin/env bash
# The console as a person uses it: portdesk-host on a terminal (a detached tmux session
# on a private server, 120x40), commands typed with send-keys, and what the screen shows
# read back with capture-pane, each step waiting (bounded) for the text it must bring:
# the live caption, a dialog's text beyond ASCII, Ctrl-C at the prompt, in a dialog and at a
# question, the history, a second console on --sandbox that a service is installed into, and
# a line cut by the terminal without line editing.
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
# A step gives up after this long without the text it waits for: a bound that only ends a
# stuck run (on two busy cores a service start alone may take many seconds).
step_timeout=${PW_TMUX_STEP_TIMEOUT:-120}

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

# Lines of the whole screen and history (wrapped lines joined, trailing blanks dropped), up
# to the last one that is not empty.
screen() {
    tm capture-pane -p -J -S - -t "$pane" |
        awk '{ sub(/ +$/, ""); line[NR] = $0 } /./ { last = NR }
             END { for (i = 1; i <= last; i++) print line[i] }'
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

# Waits until the console waits for input again: a line below the mark that holds the
# prompt alone (the terminal drops its trailing blank) is the last one.
wait_prompt() {
    local prompt=$1 deadline=$((SECONDS + step_timeout)) lines
    while ((SECONDS < deadline)); do
        lines=$(screen)
        if (($(wc -l <<<"$lines") > mark)) && [ "$(tail -n 1 <<<"$lines")" = "$prompt" ]; then
            return 0
        fi
        sleep 0.1
    done
    echo "tmux_console.sh: no \"$prompt\" prompt after ${step_timeout}s" >&2
    return 1
}

# Types a line as a person does, waits for each given text, then for the prompt PROMPT.
type_line() {
    local prompt=$1 line=$2
    shift 2
    set_mark
    tm send-keys -t "$pane" -l -- "$line"
    tm send-keys -t "$pane" Enter
    for text in "$@"; do
        wait_for "$text"
    done
    wait_prompt "$prompt"
}

# The pane speaks UTF-8, as a person's terminal does.
export LANG=C.UTF-8
unset LC_ALL LC_CTYPE

# The tmux server outlives this script if the script is killed (a test run out of time):
# a session of its own ends the server once the script is gone.
tm new-session -d -s watch \
    "$(printf 'while kill -0 %d 2>/dev/null; do sleep 1; done; tmux -L %q -f /dev/null kill-server' "$$" "$socket")"

# The shell in the pane prints how the console ended: tmux itself may be slow to learn it.
tm new-session -d -s console -x 120 -y 40 \
    "$(printf '%q --snapin %q; echo "portdesk-host exit status $?"' "$host" "$snapin")"
tm set-option -t console remain-on-exit on >/dev/null
wait_for "Type help for the commands"
wait_prompt "portdesk>"

type_line portdesk\> "tree" '#1 "Veltrane Cluster Gateway"'
# The verbs a view offers show as one line, when they change.
type_line portdesk\> "select /" "v0 select #1" "v0 verbs: refresh"
type_line portdesk\> "menu" '"Start Service" at=task' '"SMTP Gateway" at=new'
# Start waits for the service to run; the caption follows on the console's next timer tick
# at the latest.
type_line portdesk\> 'command "!Start Service"' '"Veltrane Cluster Gateway (Running)"'

# Ctrl-C at the prompt drops the line typed so far.
set_mark
tm send-keys -t "$pane" -l -- "frobnicate"
tm send-keys -t "$pane" C-c
wait_prompt portdesk\>
type_line portdesk\> "echo after" "after"
if screen | grep -qF "unknown command"; then
    echo "tmux_console.sh: Ctrl-C ran the line typed so far" >&2
    exit 1
fi

# A property dialog, field by field: the form is shown, and again after each change. Text
# beyond ISO-8859-1 is refused; other text keeps its characters on the way to config.xml.
type_line portdesk\> 'select "/Mail in"' "v0 select #2"
type_line form\> "verb properties" "== SMTP Gateway Properties =="
type_line form\> 'set editName "5 €"' 'not "€" (U+20AC)'
type_line form\> 'set editName "Mail öut"' "[Mail öut]"
type_line form\> "values" 'editName="Mail öut"'
type_line portdesk\> 'click "&OK"' '#2 "Mail öut"'
type_line portdesk\> "tree" '#2 "Mail öut"'

# Ctrl-C in a dialog cancels it: nothing is written.
type_line form\> "verb properties" "== SMTP Gateway Properties =="
type_line form\> 'set editName "Not kept"' "[Not kept]"
set_mark
tm send-keys -t "$pane" C-c
wait_prompt portdesk\>
type_line portdesk\> "tree" '#2 "Mail öut"'

# A question answered with the word alone, in any case; Ctrl-C at a question is Escape.
type_line answer\> "verb delete" "Delete Gateway?"
type_line portdesk\> "Cancel" "-> cancel"
type_line answer\> "verb delete" "Delete Gateway?"
set_mark
tm send-keys -t "$pane" C-c
wait_for "(Ctrl-C: escape)"
wait_prompt portdesk\>

# The history: the arrow key and Ctrl-R bring back earlier lines.
set_mark
tm send-keys -t "$pane" Up
tm send-keys -t "$pane" Enter
wait_for "Delete Gateway?"
wait_prompt answer\>
type_line portdesk\> "cancel" "-> cancel"
set_mark
tm send-keys -t "$pane" C-r
tm send-keys -t "$pane" -l -- "echo af"
tm send-keys -t "$pane" Enter
wait_for "after"
wait_prompt portdesk\>

type_line portdesk\> "select /" "v0 select #1"
type_line portdesk\> 'command "!Stop Service"' '"Veltrane Cluster Gateway (Stopped)"'
type_line portdesk\> "close" "leaks: none"
set_mark
tm send-keys -t "$pane" C-d
wait_for "portdesk-host exit status"
wait_for "portdesk-host exit status 0"
grep -qF "<name>Mail &#xf6;ut</name>" "$PROGRAMDATA/VeltraneGateway/config.xml" || {
    echo "tmux_console.sh: the new name is not in config.xml" >&2
    exit 1
}

# --sandbox for a real trial: the console names its folder and the line that installs the
# service there; the service installed so runs from the console, Ctrl-C throws nothing
# away, and at the end the console says that nothing was kept.
pane=trial:0.0
mark=0
tm new-session -d -s trial -x 120 -y 40 \
    "$(printf '%q --sandbox --snapin %q; echo "portdesk-host exit status $?"' "$host" "$snapin")"
tm set-option -t trial remain-on-exit on >/dev/null
wait_for "Type help for the commands"
wait_prompt "portdesk>"
folder=$(screen | awk '/state are in$/ { getline; print $1; exit }')
install=$(screen | grep -m1 -F -- "--state $folder/services install")
[ -n "$folder" ] && [ -d "$folder" ] && [ -n "$install" ] || {
    echo "tmux_console.sh: --sandbox named no folder or no install line" >&2
    exit 1
}
eval "$install"
type_line portdesk\> "select /" "v0 select #1"
set_mark
tm send-keys -t "$pane" C-c
wait_prompt portdesk\>
type_line portdesk\> 'command "!Start Service"' '"Veltrane Cluster Gateway (Running)"'
[ -f "$folder/ProgramData/VeltraneGateway/config.xml" ] || {
    echo "tmux_console.sh: the sandbox lost its config.xml" >&2
    exit 1
}
type_line portdesk\> 'command "!Stop Service"' '"Veltrane Cluster Gateway (Stopped)"'
set_mark
tm send-keys -t "$pane" C-d
wait_for "removing $folder: nothing of this session is kept"
wait_for "portdesk-host exit status 0"
if [ -e "$folder" ]; then
    echo "tmux_console.sh: the sandbox $folder is still there" >&2
    exit 1
fi

# Without line editing (the output goes to a pipe) the kernel's line mode takes 4095
# characters of a line and drops the rest: such a line is refused, not run cut.
pane=plain:0.0
mark=0
tm new-session -d -s plain -x 120 -y 40 \
    "$(printf '%q | cat; echo "portdesk-host exit status $?"' "$host")"
tm set-option -t plain remain-on-exit on >/dev/null
wait_prompt "portdesk>"
type_line portdesk\> "echo \"$(printf 'x%.0s' $(seq 4200))END\"" \
    "the terminal cut this line at 4095 characters, so it was not run"
if screen | grep -qF "failed:"; then
    echo "tmux_console.sh: the cut line was run" >&2
    exit 1
fi
set_mark
tm send-keys -t "$pane" C-d
wait_for "portdesk-host exit status 0"
