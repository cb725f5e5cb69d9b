#!/usr/bin/env python3
"""A sending Postfix relaying through the SMTP gateway while the gateway is stopped (SIGTERM)
and started again: every message must be delivered once to each forward host.

Two Postfix smtpd instances are the forward hosts ("one" takes alice@one.test, "two" takes
bob@two.test); a third Postfix instance relays everything to the gateway (relayhost) and
retries within seconds. Messages with two recipients (one per host) go into the sender;
once some have been delivered the gateway gets SIGTERM, and it is started again after a
pause. At the end each host's mailbox must hold every message exactly once, and the
sender's log must hold no "may be sent more than once".

  tests/postfix/postfix_stop_check.py build/service/portwarden [--messages N] [--keep DIR]

Run as root. Exit status 0 when every check holds.
"""

import argparse
import os
import re
import signal
import smtplib
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from postfix_quit_check import (Postfix, finish, forward_host, free_port,  # noqa: E402
                                stop_all, wait_port)


def gateway_config(path, port, one, two):
    with open(path, "w") as f:
        f.write(f"""<?xml version="1.0" encoding="iso-8859-1"?>
<config><gateways>
  <gateway type="smtp" id="{{6C1A8E52-4F0B-4D7E-9A51-0B6F3C2D7E11}}">
    <address>127.0.0.1:{port}</address><hostName>gateway.example.org</hostName>
    <forwardList>
      <server><address>127.0.0.1:{one}</address></server>
      <server><address>127.0.0.1:{two}</address></server>
    </forwardList>
  </gateway>
</gateways><rules><dictionaryAttack><failCount>100000</failCount></dictionaryAttack></rules>
</config>
""")


def start_gateway(portwarden, config, data, out):
    return subprocess.Popen([portwarden, "-config", config], env=dict(os.environ, PROGRAMDATA=data),
                            stdout=open(out, "a"), stderr=subprocess.STDOUT)


def delivered(sender):
    return sum(1 for l in sender.lines() if "postfix/smtp[" in l and "status=sent" in l)


def mailbox_counts(folder):
    """How often each "Subject: stop-check N" lies in the maildir under folder."""
    counts = {}
    for dirpath, _, files in os.walk(folder):
        if os.path.basename(dirpath) not in ("new", "cur"):
            continue
        for name in files:
            with open(os.path.join(dirpath, name), errors="replace") as f:
                m = re.search(r"^Subject: (stop-check \d+)$", f.read(), re.M)
            if m:
                counts[m.group(1)] = counts.get(m.group(1), 0) + 1
    return counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("portwarden")
    ap.add_argument("--messages", type=int, default=300)
    ap.add_argument("--pause", type=float, default=3.0, help="seconds between stop and start")
    ap.add_argument("--keep", help="work in this folder and leave it")
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root (Postfix instances)")
    root = args.keep or tempfile.mkdtemp(prefix="pf-stop-")
    os.makedirs(root, exist_ok=True)
    os.chmod(root, 0o755)
    one_port, two_port, sender_port, gw_port = free_port(), free_port(), free_port(), free_port()
    one = forward_host(root, "one", one_port, ["alice"])
    two = forward_host(root, "two", two_port, ["bob"])
    sender = Postfix(root, "sender", sender_port, {
        "relayhost": f"[127.0.0.1]:{gw_port}",
        "default_destination_concurrency_limit": "10",
        "smtp_connection_cache_destinations": f"[127.0.0.1]:{gw_port}",
        # Retries within seconds once the gateway is back.
        "queue_run_delay": "2s", "minimal_backoff_time": "2s", "maximal_backoff_time": "4s",
        "bounce_queue_lifetime": "1h", "maximal_queue_lifetime": "1h",
        "notify_classes": "",
    })
    data = os.path.join(root, "gateway")
    os.makedirs(data)
    config = os.path.join(root, "config.xml")
    out = os.path.join(root, "gateway.out")
    gateway_config(config, gw_port, one_port, two_port)
    started, gateway, failures, report = [], None, [], []
    try:
        for pf in (one, two, sender):
            pf.start()
            started.append(pf)
        gateway = start_gateway(args.portwarden, config, data, out)
        for p in (one_port, two_port, sender_port, gw_port):
            wait_port(p)
        body = "x" * 200 + "\r\n"

        def inject():
            with smtplib.SMTP("127.0.0.1", sender_port, timeout=60) as s:
                for i in range(args.messages):
                    msg = (f"Subject: stop-check {i}\r\nFrom: <relay@sender.test>\r\n\r\n" +
                           body * 20)
                    s.sendmail("relay@sender.test", ["alice@one.test", "bob@two.test"], msg)

        # Messages go on coming in while the gateway stops.
        injector = threading.Thread(target=inject)
        injector.start()
        total = 2 * args.messages
        # The stop comes while the sender is busy relaying.
        end = time.time() + 120
        while delivered(sender) < total // 3 and time.time() < end:
            time.sleep(0.05)
        report.append(f"deliveries before the stop: {delivered(sender)} of {total}")
        t0 = time.time()
        gateway.send_signal(signal.SIGTERM)
        rc = gateway.wait(60)
        report.append(f"gateway stopped in {time.time() - t0:.2f} s, exit status {rc}")
        time.sleep(args.pause)
        injector.join()
        gateway = start_gateway(args.portwarden, config, data, out)
        wait_port(gw_port)
        end = time.time() + 300
        while delivered(sender) < total and time.time() < end:
            time.sleep(0.5)
        report.append(f"deliveries at the end: {delivered(sender)} of {total}")
        time.sleep(2)
        for name, pf in (("one", one), ("two", two)):
            counts = mailbox_counts(os.path.join(root, name, "mail"))
            twice = sorted(k for k, v in counts.items() if v > 1)
            missing = args.messages - len(counts)
            report.append(f"{name}: {len(counts)} messages, {len(twice)} more than once, "
                          f"{missing} missing")
            if twice:
                failures.append(f"{name}: delivered more than once: {twice[:10]}")
            if missing:
                failures.append(f"{name}: {missing} messages missing")
        for line in sender.lines():
            if "more than once" in line or "lost connection" in line:
                report.append("  sender: " + line)
                if "more than once" in line:
                    failures.append("sender: " + line)
    finally:
        stop_all(gateway, started, wait=60)
    return finish(report, failures, root, args.keep)


if __name__ == "__main__":
    sys.exit(main())
