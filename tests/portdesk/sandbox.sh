#!/usr/bin/env bash
# Runs a command in a throw-away gateway installation: a folder of its own with the
# registry file, the data folder (config.xml seeded from an example, its gateways moved to
# free loopback ports) and the service state, where the real portwarden is installed as
# "VeltraneGateway". At the end whatever still runs from that state folder is killed and
# the folder removed, however the command ended.
#
#   sandbox.sh [--expect-config FILE] SVCMGR PORTWARDEN CONFIG -- COMMAND [ARGUMENT...]
#
# The command runs with SANDBOX (the folder), PROGRAMDATA, PW_REGISTRY, PW_SERVICE_STATE
# and SMTP_GATEWAY, POP3_GATEWAY, IMAP4_GATEWAY (the gateways' addresses) set. With
# --expect-config, the config.xml the command leaves must equal FILE byte for byte once
# the gateways' addresses read $SMTP_GATEWAY, $POP3_GATEWAY, $IMAP4_GATEWAY and each id
# that the seed did not hold reads {NEW-1}, {NEW-2}, ... in the order of first appearance.
set -euo pipefail

usage() {
    echo "usage: sandbox.sh [--expect-config FILE] SVCMGR PORTWARDEN CONFIG -- COMMAND..." >&2
    exit 2
}

expect_config=
if [ "${1:-}" = --expect-config ]; then
    [ $# -ge 2 ] || usage
    expect_config=$(realpath "$2")
    shift 2
fi
[ $# -ge 5 ] && [ "$4" = -- ] || usage
svcmgr=$(realpath "$1")
portwarden=$(realpath "$2")
seed=$(realpath "$3")
shift 4

# Kills every service process the state folder still records as alive, then removes the
# sandbox. A stopped service reads STOPPED with no process; a killed one is waited for
# (bounded) so that nothing writes into the folder while it goes.
remove_sandbox() {
    local name pid
    [ -n "${SANDBOX:-}" ] || return 0
    if [ -d "$PW_SERVICE_STATE" ]; then
        while read -r name _; do
            # The manager checks the recorded process (and its start time): a process that
            # is gone reads STOPPED, so a reused pid is never killed.
            pid=$("$svcmgr" --state "$PW_SERVICE_STATE" query "$name" 2>/dev/null |
                awk '/^ *STATE *:/ { state = $3 } /^ *PID *:/ { pid = $3 }
                     END { if (state != 1 && pid > 0) print pid }') || true
            if [ -n "$pid" ]; then
                echo "sandbox.sh: killing $name (pid $pid), still running at the end" >&2
                kill -KILL "$pid" 2>/dev/null || true
                for _ in $(seq 100); do
                    kill -0 "$pid" 2>/dev/null || break
                    sleep 0.05
                done
            fi
        done < <("$svcmgr" --state "$PW_SERVICE_STATE" list 2>/dev/null || true)
    fi
    rm -rf "$SANDBOX"
    SANDBOX=
}
cleanup() {
    local status=$?
    trap - EXIT INT TERM HUP
    remove_sandbox
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# A fresh sandbox, its gateways on three loopback ports picked now.
make_sandbox() {
    SANDBOX=$(mktemp -d "${TMPDIR:-/tmp}/portdesk-sandbox-XXXXXX")
    export SANDBOX
    export PROGRAMDATA=$SANDBOX/ProgramData
    export PW_REGISTRY=$SANDBOX/registry.xml
    export PW_SERVICE_STATE=$SANDBOX/services
    data=$PROGRAMDATA/VeltraneGateway

    # Three free loopback ports, held together while they are picked so that they differ.
    read -r smtp pop3 imap4 < <(python3 -c '
import socket
held = [socket.socket() for _ in range(3)]
for s in held:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in held))
')
    export SMTP_GATEWAY=127.0.0.1:$smtp POP3_GATEWAY=127.0.0.1:$pop3 IMAP4_GATEWAY=127.0.0.1:$imap4

    mkdir -p "$data" "$PW_SERVICE_STATE"
    python3 - "$seed" "$data/config.xml" <<'EOF'
import os, sys
text = open(sys.argv[1], "rb").read()
for old, name in ((b"127.0.0.1:2525<", "SMTP_GATEWAY"), (b"127.0.0.1:1110<", "POP3_GATEWAY"),
                  (b"127.0.0.1:1143<", "IMAP4_GATEWAY")):
    if text.count(old) != 1:
        sys.exit("sandbox.sh: the seed has no single gateway at " + old.decode()[:-1])
    text = text.replace(old, os.environ[name].encode() + b"<")
open(sys.argv[2], "wb").write(text)
EOF
    cp "$data/config.xml" "$SANDBOX/seed.xml"

    "$svcmgr" --state "$PW_SERVICE_STATE" install --display "Veltrane Cluster Gateway" \
        --env "PROGRAMDATA=$PROGRAMDATA" VeltraneGateway "$portwarden" >/dev/null
}

# The ports are free when picked, but a test running beside this one may bind one before
# the service does. The service's start then fails on the bind, and the command runs again
# in a fresh sandbox on fresh ports, a bounded number of times.
tries=3
for attempt in $(seq "$tries"); do
    make_sandbox
    status=0
    "$@" || status=$?
    if [ "$status" -eq 0 ] || [ "$attempt" -eq "$tries" ] ||
        ! grep -q "Address already in use" "$PW_SERVICE_STATE/events.log" 2>/dev/null; then
        break
    fi
    echo "sandbox.sh: a gateway's port was taken before the service bound it:" >&2
    grep "Address already in use" "$PW_SERVICE_STATE/events.log" >&2 || true
    echo "sandbox.sh: try $((attempt + 1)) of $tries, on fresh ports" >&2
    remove_sandbox
done

if [ -n "$expect_config" ]; then
    python3 - "$SANDBOX/seed.xml" "$data/config.xml" "$expect_config" <<'EOF' || status=1
import os, re, sys
seed, actual, expected = (open(p, "rb").read() for p in sys.argv[1:4])
for name in ("SMTP_GATEWAY", "POP3_GATEWAY", "IMAP4_GATEWAY"):
    actual = actual.replace(os.environ[name].encode() + b"<", b"$" + name.encode() + b"<")
known = set(re.findall(rb"\{[0-9A-Fa-f-]{36}\}", seed))
new = {}
def mask(match):
    guid = match.group(0)
    if guid in known:
        return guid
    return new.setdefault(guid, b"{NEW-%d}" % (len(new) + 1))
actual = re.sub(rb"\{[0-9A-Fa-f-]{36}\}", mask, actual)
if actual != expected:
    a, e = actual.split(b"\n"), expected.split(b"\n")
    line = next(i for i in range(max(len(a), len(e)))
                if i >= len(a) or i >= len(e) or a[i] != e[i])
    show = lambda lines: repr(lines[line]) if line < len(lines) else "(end of file)"
    sys.exit("sandbox.sh: config.xml differs from %s at line %d:\n  expected: %s\n  actual:   %s"
             % (sys.argv[3], line + 1, show(e), show(a)))
EOF
fi
exit "$status"
