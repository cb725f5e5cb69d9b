#!/usr/bin/python3
"""How fast the web console's page answers with many gateways, in headless Chromium: a
config.xml of 300 gateways, one of them with 500 forward hosts, in a folder of its own
(no service installed). Measured in the page, from the event (the mouse button or the key
going down) to the frame drawn after the page shows its answer: opening the page, the 500
hosts shown after a click on their gateway, a click on a row, the arrow keys and End in the
list, End in the tree. Each figure is the median of several tries, in milliseconds.

    web_console_page.py PORTDESK_HOST SNAPIN [TRIES]

(scripts/build builds both: build/platform/console/host/portdesk-host and
build/snapin/libportdesk.so.)
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

GATEWAYS = 300
HOSTS = 500


def config_text():
    gateways = []
    for g in range(GATEWAYS):
        hosts = HOSTS if g == 0 else 2
        servers = "".join(
            "<server><address>10.%d.%d.%d:25</address></server>" % (g % 250, h // 250, h % 250)
            for h in range(hosts))
        gateways.append(
            '<gateway type="smtp"><name>Gateway %03d</name><address>127.0.%d.%d:25</address>'
            "<hostName>gw%d.example.org</hostName><forwardList>%s</forwardList></gateway>"
            % (g, g // 250, g % 250 + 1, g, servers))
    return ('<?xml version="1.0" encoding="iso-8859-1"?>\n<config><gateways>%s</gateways>'
            "<rules><dictionaryAttack><cacheFor>1800</cacheFor><failCount>10</failCount>"
            "</dictionaryAttack></rules></config>\n" % "".join(gateways))


# In the page: the time from the next mouse button or key going down to the frame drawn
# once done() holds, in window.measured (a promise).
ARM = """
const done = new Function('return (' + arguments[0] + ')();');
window.measured = new Promise((resolve) => {
  let start = null;
  const down = (e) => { if (start === null) start = performance.now(); };
  document.addEventListener('mousedown', down, {capture: true, once: true});
  document.addEventListener('keydown', down, {capture: true, once: true});
  const check = () => {
    if (start === null || !done()) return false;
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
    return true;
  };
  const observer = new MutationObserver(() => { if (check()) observer.disconnect(); });
  observer.observe(document.body, {subtree: true, childList: true, attributes: true});
});
"""


def measure(driver, done, act):
    driver.execute_script(ARM, done)
    act()
    return driver.execute_async_script(
        "const finish = arguments[arguments.length - 1]; window.measured.then(finish);")


def selected_row():
    return ("() => { const r = document.querySelector('#list-body tr[aria-selected=\"true\"]');"
            " return r ? Number(r.dataset.index) : -1; }")


def main():
    host_program, snapin = sys.argv[1:3]
    tries = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    folder = tempfile.mkdtemp(prefix="portdesk-bench-")
    env = dict(os.environ, PROGRAMDATA=os.path.join(folder, "data"),
               PW_REGISTRY=os.path.join(folder, "registry.xml"),
               PW_SERVICE_STATE=os.path.join(folder, "state"))
    os.makedirs(os.path.join(env["PROGRAMDATA"], "VeltraneGateway"))
    os.makedirs(env["PW_SERVICE_STATE"])
    with open(os.path.join(env["PROGRAMDATA"], "VeltraneGateway", "config.xml"), "w") as f:
        f.write(config_text())
    console = subprocess.Popen([host_program, "--web", "--snapin", snapin], env=env,
                               stdout=subprocess.PIPE, text=True)
    line = console.stdout.readline()
    match = re.fullmatch(r"console at (http://\S+)\n", line)
    if not match:
        console.kill()
        sys.exit("the console printed %r" % line)
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                     "--window-size=1200,800", "--user-data-dir=" + os.path.join(folder, "chromium")):
        options.add_argument(argument)
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    figures = {}
    try:
        wait = WebDriverWait(driver, 120, poll_frequency=0.05)
        begin = time.monotonic()
        driver.get(match.group(1))
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#list-body tr")) == GATEWAYS)
        figures["open the page (to the 300 gateways' rows)"] = [(time.monotonic() - begin) * 1000]

        def gateway(name):
            return driver.find_element(By.XPATH, '//div[@role="treeitem"][@aria-label="%s"]/div' % name)

        shows = []
        for i in range(max(3, tries // 3)):
            other = "Gateway 001" if i % 2 == 0 else "Gateway 000"
            want = 2 if other == "Gateway 001" else HOSTS
            shows.append((want, measure(
                driver, "() => document.querySelectorAll('#list-body tr').length === %d && "
                "document.querySelector('#list-body tr td').textContent.startsWith('10.%d.')"
                % (want, 1 if want == 2 else 0), lambda: gateway(other).click())))
        if shows[-1][0] != HOSTS:
            shows.append((HOSTS, measure(
                driver, "() => document.querySelectorAll('#list-body tr').length === %d" % HOSTS,
                lambda: gateway("Gateway 000").click())))
        figures["a click on the gateway: its 500 hosts shown"] = [t for n, t in shows if n == HOSTS]

        rows = lambda: driver.find_elements(By.CSS_SELECTOR, "#list-body tr")
        clicks = []
        for i in range(tries):
            index = (i * 37 + 5) % 20
            clicks.append(measure(driver, "() => (%s)() === %d" % (selected_row(), index),
                                  lambda: rows()[index].click()))
        figures["a click on one of the 500 rows: it shows selected"] = clicks

        keys = []
        at = driver.execute_script("return (%s)();" % selected_row())
        for _ in range(tries):
            at += 1
            keys.append(measure(driver, "() => (%s)() === %d" % (selected_row(), at),
                                lambda: ActionChains(driver).send_keys(Keys.ARROW_DOWN).perform()))
        figures["Down in the list of 500 rows"] = keys
        end = [measure(driver, "() => (%s)() === %d" % (selected_row(), HOSTS - 1),
                       lambda: ActionChains(driver).send_keys(Keys.END).perform())]
        for _ in range(tries):
            at = HOSTS - 1 - len(end)
            end.append(measure(driver, "() => (%s)() === %d" % (selected_row(), at),
                               lambda: ActionChains(driver).send_keys(Keys.ARROW_UP).perform()))
        figures["End, then Up, in the list of 500 rows"] = end

        driver.execute_script("document.getElementById('scope').focus();")
        tree = measure(driver, "() => document.querySelector('[role=treeitem][aria-selected=true]')"
                       "?.getAttribute('aria-label') === 'Gateway %03d'" % (GATEWAYS - 1),
                       lambda: ActionChains(driver).send_keys(Keys.END).perform())
        figures["End in the tree of 300 gateways (that gateway's rows shown)"] = [tree]
    finally:
        driver.quit()
        console.send_signal(signal.SIGTERM)
        try:
            console.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            console.kill()
        shutil.rmtree(folder, ignore_errors=True)
    for what, times in figures.items():
        print("%-62s %8.1f ms  (median of %d; %.1f to %.1f)" % (
            what, statistics.median(times), len(times), min(times), max(times)))


main()
