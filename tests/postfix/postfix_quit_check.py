#!/usr/bin/env python3
"""The SMTP gateway between real Postfix instances, as root, all on 127.0.0.1.

Two Postfix smtpd instances are the forward hosts ("one" takes alice@one.test and
carol@one.test, "two" takes bob@two.test; every other recipient is refused at RCPT with
550), a third Postfix instance is a sending client that relays everything to the gateway
(relayhost). The gateway runs three SMTP gateways on one config.xml: "plain" (both hosts),
"vrfy" (host two asked with VRFY first) and "noname" (no hostName). Messages go in through
curl, through a pipelining client of this script and through the sending Postfix. At the
end the forward hosts' logs must hold no "lost connection after", "improper command
pipelining" or "timeout after" line for the gateway's sessions except after a message that
the client cut off on purpose (no QUIT can go inside a message), and every disconnect line
of theirs must count a quit.

  tests/postfix/postfix_quit_check.py build/service/portwarden [--keep DIR]

Exit status 0 when every check holds. Each Postfix instance has its own config
directory under a temporary folder; /etc/postfix is never used. Everything started is
stopped at the end.
"""

import argparse
import os
import pwd
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

BANNER = "$myhostname ESMTP Veltrane"

MASTER_CF = """\
{port}    inet  n       -       n       -       -       smtpd
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
local     unix  -       n       n       -       -       local
virtual   unix  -       n       n       -       -       virtual
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Postfix:
    def __init__(self, root, name, port, extra):
        self.name = name
        self.port = port
        self.dir = os.path.join(root, name)
        self.log = os.path.join(self.dir, "maillog")
        os.makedirs(os.path.join(self.dir, "mail"))
        nobody = pwd.getpwnam("nobody")
        os.chown(os.path.join(self.dir, "mail"), nobody.pw_uid, nobody.pw_gid)
        main = {
            "compatibility_level": "3.6",
            "queue_directory": os.path.join(self.dir, "queue"),
            "data_directory": os.path.join(self.dir, "data"),
            "mail_owner": "postfix",
            "setgid_group": "postdrop",
            "myhostname": name + ".test",
            "mydomain": name + ".test",
            "myorigin": "$myhostname",
            "mydestination": "",
            "inet_interfaces": "127.0.0.1",
            "inet_protocols": "ipv4",
            "mynetworks": "127.0.0.0/8",
            "maillog_file": self.log,
            "maillog_file_prefixes": root,
            "smtpd_banner": BANNER,
            "alias_maps": "",
            "alias_database": "",
            "biff": "no",
            "smtp_dns_support_level": "disabled",
            "smtpd_tls_security_level": "none",
            "smtp_tls_security_level": "none",
            "master_service_disable": "",
        }
        main.update(extra)
        os.makedirs(os.path.join(self.dir, "etc"))
        os.makedirs(os.path.join(self.dir, "queue"))
        os.makedirs(os.path.join(self.dir, "data"), mode=0o700)
        owner = pwd.getpwnam("postfix")
        os.chown(os.path.join(self.dir, "data"), owner.pw_uid, owner.pw_gid)
        self.etc = os.path.join(self.dir, "etc")
        with open(os.path.join(self.etc, "main.cf"), "w") as f:
            for k, v in main.items():
                f.write(f"{k} = {v}\n")
        with open(os.path.join(self.etc, "master.cf"), "w") as f:
            f.write(MASTER_CF.format(port=f"127.0.0.1:{port}" if port else "#none"))

    def start(self):
        subprocess.run(["postfix", "-c", self.etc, "start"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def stop(self):
        subprocess.run(["postfix", "-c", self.etc, "stop"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def lines(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


def forward_host(root, name, port, users, extra=None):
    maps = os.path.join(root, name + "-vmailbox")
    with open(maps, "w") as f:
        for u in users:
            f.write(f"{u}@{name}.test {u}/\n")
    nobody = pwd.getpwnam("nobody")
    return Postfix(root, name, port, {
        "virtual_mailbox_domains": name + ".test",
        "virtual_mailbox_maps": "texthash:" + maps,
        "virtual_mailbox_base": os.path.join(root, name, "mail"),
        "virtual_minimum_uid": "1",
        "virtual_uid_maps": f"static:{nobody.pw_uid}",
        "virtual_gid_maps": f"static:{nobody.pw_gid}",
        # No permit_mynetworks: other domains are refused, and with 550 (default 554).
        "smtpd_relay_restrictions": "reject_unauth_destination",
        "relay_domains": "",
        "relay_domains_reject_code": "550",
        "unknown_virtual_mailbox_reject_code": "550",
        **(extra or {}),
    })


def gateway_config(path, ports, one, two, wrong, refusing):
    def gw(gid, port, hostname, vrfy, first=()):
        name = f"<hostName>{hostname}</hostName>" if hostname is not None else ""
        v = ' vrfy="yes"' if vrfy else ""
        firsts = "".join(f"\n        <server><address>127.0.0.1:{p}</address></server>"
                         for p in first)
        return f"""
    <gateway type="smtp" id="{{6C1A8E52-4F0B-4D7E-9A51-0B6F3C2D7E1{gid}}}">
      <address>127.0.0.1:{port}</address>{name}
      <replyTimeout>30</replyTimeout>
      <forwardList>{firsts}
        <server><address>127.0.0.1:{one}</address></server>
        <server{v}><address>127.0.0.1:{two}</address></server>
      </forwardList>
    </gateway>"""
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="iso-8859-1"?>\n<config><gateways>')
        f.write(gw(1, ports["plain"], "gateway.example.org", False))
        f.write(gw(2, ports["vrfy"], "gateway.example.org", True))
        f.write(gw(3, ports["noname"], None, False))
        f.write(gw(4, ports["greet"], "gateway.example.org", False, (wrong, refusing)))
        f.write("\n</gateways><rules><dictionaryAttack><failCount>1000</failCount>"
                "</dictionaryAttack></rules></config>\n")


def wait_port(port, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                s.settimeout(5)
                s.recv(512)
                s.sendall(b"QUIT\r\n")
                s.recv(512)
                return
        except OSError:
            time.sleep(0.2)
    raise RuntimeError(f"nothing answers on port {port}")


def curl(port, sender, rcpts, subject):
    msg = f"Subject: {subject}\r\nFrom: <{sender}>\r\n\r\n{subject}\r\n"
    cmd = ["curl", "-sS", "-v", f"smtp://127.0.0.1:{port}", "--mail-from", sender,
           "--mail-rcpt-allowfails", "-T", "-"]
    for r in rcpts:
        cmd += ["--mail-rcpt", r]
    p = subprocess.run(cmd, input=msg.encode(), capture_output=True, timeout=60)
    dialogue = [l for l in p.stderr.decode(errors="replace").splitlines()
                if l.startswith(("< ", "> "))]
    return p.returncode, dialogue


class Client:
    """A raw SMTP client that can send many commands in one write."""

    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buf = b""
        self.transcript = []
        self.reply()

    def reply(self):
        lines = []
        while True:
            while b"\r\n" not in self.buf:
                data = self.s.recv(4096)
                if not data:
                    self.transcript.append("<<< (closed)")
                    return lines
                self.buf += data
            line, self.buf = self.buf.split(b"\r\n", 1)
            text = line.decode(errors="replace")
            self.transcript.append("<<< " + text)
            lines.append(text)
            if len(text) < 4 or text[3] != "-":
                return lines

    def send(self, *commands):
        for c in commands:
            self.transcript.append(">>> " + c)
        self.s.sendall(b"".join(c.encode() + b"\r\n" for c in commands))

    def close(self):
        self.s.close()


def pipelined(port, with_quit=True):
    c = Client(port)
    c.send("EHLO client.test")
    c.reply()
    c.send("MAIL FROM:<pipe@client.test>", "RCPT TO:<alice@one.test>",
           "RCPT TO:<nobody@nowhere.test>", "RCPT TO:<bob@two.test>", "DATA")
    for _ in range(5):
        c.reply()
    c.send("Subject: pipelined", "", "pipelined body", ".",
           "MAIL FROM:<pipe@client.test>", "RCPT TO:<carol@one.test>", "RSET",
           "MAIL FROM:<pipe@client.test>", "RCPT TO:<bob@two.test>", "DATA")
    for _ in range(7):
        c.reply()
    c.send("Subject: second", "", "second body", ".", *(["QUIT"] if with_quit else []))
    c.reply()
    if with_quit:
        c.reply()
    else:
        time.sleep(0.5)
    c.close()
    return c.transcript


def hang_up_after_rcpt(port):
    c = Client(port)
    c.send("EHLO client.test")
    c.reply()
    c.send("MAIL FROM:<hangup@client.test>", "RCPT TO:<alice@one.test>",
           "RCPT TO:<bob@two.test>")
    for _ in range(3):
        c.reply()
    c.close()
    return c.transcript


def cut_in_data(port):
    c = Client(port)
    c.send("EHLO client.test")
    c.reply()
    c.send("MAIL FROM:<cut@client.test>", "RCPT TO:<alice@one.test>", "DATA")
    for _ in range(3):
        c.reply()
    c.send("Subject: cut off", "", "half a message")
    time.sleep(0.5)
    c.close()
    return c.transcript


def smtpd_sessions(lines):
    """The forward host's smtpd lines, grouped per process id and session."""
    sessions = []
    current = {}
    for line in lines:
        m = re.search(r"postfix(?:-\w+)?/smtpd\[(\d+)\]: (.*)", line)
        if not m:
            continue
        pid, text = m.groups()
        if text.startswith("connect from"):
            current[pid] = [text]
            sessions.append(current[pid])
        elif pid in current:
            current[pid].append(text)
    return sessions


def stop_all(gateway, started, wait=15):
    """Ends the gateway process (when it still runs) and every Postfix instance started."""
    if gateway is not None and gateway.poll() is None:
        gateway.terminate()
        try:
            gateway.wait(wait)
        except subprocess.TimeoutExpired:
            gateway.kill()
    for pf in started:
        pf.stop()


def finish(report, failures, root, keep):
    """Prints the report and the failures; removes root unless kept. The exit status."""
    print("\n".join(report))
    print(f"\nfolder: {root}")
    if failures:
        print("\nFAILURES:\n  " + "\n  ".join(failures))
        return 1
    print("\nall checks held")
    if not keep:
        shutil.rmtree(root, ignore_errors=True)
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("portwarden")
    ap.add_argument("--keep", help="work in this folder and leave it")
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root (Postfix instances)")
    root = args.keep or tempfile.mkdtemp(prefix="pf-quit-")
    os.makedirs(root, exist_ok=True)
    os.chmod(root, 0o755)
    one_port, two_port, sender_port = free_port(), free_port(), free_port()
    gw_ports = {k: free_port() for k in ("plain", "vrfy", "noname", "greet")}
    # Two hosts listed first by the "greet" gateway: one whose greeting lacks the product
    # word, one that refuses the gateway's address at its greeting (554).
    wrong_port, refusing_port = free_port(), free_port()
    wrong = forward_host(root, "wrong", wrong_port, ["alice"],
                         {"smtpd_banner": "$myhostname ESMTP Other"})
    refusing = forward_host(root, "refusing", refusing_port, ["alice"],
                            {"smtpd_client_restrictions": "reject",
                             "smtpd_delay_reject": "no"})
    one = forward_host(root, "one", one_port, ["alice", "carol"])
    two = forward_host(root, "two", two_port, ["bob"])
    sender = Postfix(root, "sender", sender_port, {
        "relayhost": f"[127.0.0.1]:{gw_ports['plain']}",
        "smtp_connection_cache_destinations": f"[127.0.0.1]:{gw_ports['plain']}",
        "default_destination_concurrency_limit": "2",
        "bounce_queue_lifetime": "0", "maximal_queue_lifetime": "0",
        "notify_classes": "",
    })
    data = os.path.join(root, "gateway")
    os.makedirs(data)
    config = os.path.join(root, "config.xml")
    gateway_config(config, gw_ports, one_port, two_port, wrong_port, refusing_port)
    started, gateway, failures = [], None, []
    report = []
    try:
        for pf in (one, two, sender, wrong, refusing):
            pf.start()
            started.append(pf)
        gateway = subprocess.Popen([args.portwarden, "-config", config],
                                   env=dict(os.environ, PROGRAMDATA=data),
                                   stdout=open(os.path.join(root, "gateway.out"), "w"),
                                   stderr=subprocess.STDOUT)
        for p in (one_port, two_port, sender_port, wrong_port, refusing_port,
                  *gw_ports.values()):
            wait_port(p)
        time.sleep(0.5)
        hosts = (("one", one), ("two", two), ("wrong", wrong), ("refusing", refusing))
        marks = {host: len(pf.lines()) for host, pf in hosts}

        cases = [
            ("alice", ["alice@one.test"]), ("bob", ["bob@two.test"]),
            ("both", ["alice@one.test", "bob@two.test"]),
            ("nobody", ["nobody@nowhere.test"]),
            ("unknown user of two", ["zed@two.test"]),
            ("alice+nobody+bob", ["alice@one.test", "nobody@nowhere.test", "bob@two.test"]),
        ]
        for gw in ("plain", "vrfy", "noname", "greet"):
            for name, rcpts in cases:
                rc, dialogue = curl(gw_ports[gw], "curl@client.test", rcpts, f"{gw} {name}")
                report.append(f"curl {gw} {name}: rc={rc} " +
                              " | ".join(l for l in dialogue if l.startswith("< 5")
                                         or l.startswith("< 4") or "Requested" in l
                                         or l.startswith("< 250 ") and "queued" in l.lower()))
        for gw in ("plain", "vrfy"):
            report.append(f"pipelined {gw}:\n    " + "\n    ".join(pipelined(gw_ports[gw])))
            report.append(f"pipelined {gw} without QUIT:\n    " +
                          "\n    ".join(pipelined(gw_ports[gw], with_quit=False)))
            report.append(f"hang-up after RCPT {gw}:\n    " +
                          "\n    ".join(hang_up_after_rcpt(gw_ports[gw])))
        cut_mark = {"one": len(one.lines())}
        report.append("cut in DATA (expected: lost connection after DATA at one):\n    " +
                      "\n    ".join(cut_in_data(gw_ports["plain"])))
        time.sleep(1)
        cut_end = {"one": len(one.lines())}

        # The sending Postfix: a burst, so that it reuses its cached connection (RSET).
        sent = [["alice@one.test"], ["bob@two.test"], ["alice@one.test", "bob@two.test"],
                ["nobody@nowhere.test"], ["carol@one.test", "nobody@nowhere.test"],
                ["alice@one.test"], ["bob@two.test"], ["carol@one.test", "bob@two.test"]]
        for i, rcpts in enumerate(sent):
            rc, dialogue = curl(sender_port, "relay@sender.test", rcpts, f"via sender {i}")
            report.append(f"into sender {i} {rcpts}: rc={rc}")
        end = time.time() + 60
        while time.time() < end:
            st = [l for l in sender.lines() if "postfix/smtp[" in l and "status=" in l]
            if len(st) >= sum(len(r) for r in sent):
                break
            time.sleep(0.5)
        time.sleep(3)  # the QUITs after the last delivery, and the cache's idle close

        for host, pf in hosts:
            lines = pf.lines()
            sessions = smtpd_sessions(lines[marks[host]:])
            report.append(f"\n== {host}: {len(sessions)} smtpd sessions")
            for s in sessions:
                report.append("  " + "\n    ".join(s))
            for i, line in enumerate(lines):
                if i < marks[host]:
                    continue
                if re.search(r"lost connection after|improper command pipelining|"
                             r"timeout after|warning|error|fatal|panic", line):
                    in_cut = host == "one" and cut_mark["one"] <= i < cut_end["one"] \
                        and "lost connection after DATA" in line
                    if not in_cut:
                        failures.append(f"{host}: {line}")
            for s in sessions:
                last = s[-1]
                if not last.startswith("disconnect from"):
                    failures.append(f"{host}: session without disconnect: {s}")
                elif "quit=1" not in last and "lost connection after DATA" not in "\n".join(s):
                    failures.append(f"{host}: no QUIT: {last}")
        report.append("\n== sender (smtp client lines)")
        for line in sender.lines():
            if "postfix/smtp[" in line or "warning" in line or "error" in line:
                report.append("  " + line)
                if re.search(r"lost connection|timed out|warning|Protocol error|"
                             r"dropped", line):
                    failures.append(f"sender: {line}")
    finally:
        stop_all(gateway, started)
    return finish(report, failures, root, args.keep)


if __name__ == "__main__":
    sys.exit(main())
