#!/usr/bin/python3
"""The gateway console in a real browser, as an administrator uses it: portdesk-host --web
in the sandbox that sandbox.sh made (the example configuration, the real service installed),
headless Chromium driven through chromedriver. The console's HTTP rules are tried first
(refused, nothing changed, still serving); then gateways and forward hosts are added, edited
and deleted through the page's menus, dialogs and message boxes, and the service started and
stopped from the toolbar; last, a page of another loopback port opened in the same browser
gets nothing of the console, and the console goes on after a reload and in a second tab.
sandbox.sh compares config.xml afterwards.

    web_console.py PORTDESK_HOST SNAPIN SCREENSHOT
"""
import http.client
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

host_program, snapin, screenshot = sys.argv[1:4]
config = os.path.join(os.environ["PROGRAMDATA"], "VeltraneGateway", "config.xml")


def fail(text):
    sys.exit("web_console.py: " + text)


def start_console():
    process = subprocess.Popen([host_program, "--web", "--snapin", snapin],
                               stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    match = re.fullmatch(r"console at (http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))\n", line)
    if not match:
        process.kill()
        fail("the console printed %r, not its address" % line)
    return process, match.group(1), int(match.group(2)), match.group(3)


def request(port, method, path, headers=None, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request(method, path, body=body, headers=headers or {})
    response = connection.getresponse()
    data = response.read()
    connection.close()
    return response.status, data


def check_http_rules(port, token):
    """Requests that break the rules or name what does not exist: refused, nothing changed."""
    before = open(config, "rb").read()
    header = {"X-Console-Token": token}
    # What a browser sends to the console with another port's page: the host's cookies.
    cookie = {"Cookie": "console_token_%d=%s" % (port, token)}
    page = dict(header, **{"Content-Type": "application/json"})
    status, data = request(port, "GET", "/api/state?since=0", header)
    # The window the requests below are made on.
    window = json.loads(data)["state"]["windowVersion"]

    def on_window(text):
        return text[:-1] + ',"windowVersion":%d}' % window
    cases = [
        ("no token", "GET", "/api/state", {}, None, 403),
        ("a wrong token", "GET", "/api/state", {"X-Console-Token": "0" * 32}, None, 403),
        ("the token in the address", "GET", "/api/state?token=" + token, {}, None, 403),
        ("the token as a cookie", "GET", "/api/state", cookie, None, 403),
        ("an action with the token as a cookie", "POST", "/api/action",
         dict(cookie, **{"Content-Type": "text/plain"}), '{"do":"command","command":1}', 403),
        ("another host", "GET", "/api/state", dict(header, Host="evil.example:%d" % port), None, 403),
        ("another site", "POST", "/api/action", dict(page, Origin="http://evil.example"),
         '{"do":"select","item":2}', 403),
        ("a POST without the token header", "POST", "/api/action", {},
         '{"do":"command","command":1}', 403),
        ("a GET that would change something", "GET", "/api/action?do=command&command=1", header,
         None, 405),
        ("malformed JSON", "POST", "/api/action", page, '{"do":"verb",', 400),
        ("a body over the bound", "POST", "/api/action", page,
         '{"do":"%s"}' % ("x" * 70000), 413),
        ("an unknown action", "POST", "/api/action", page, '{"do":"format-disk"}', 400),
        ("an unknown scope item", "POST", "/api/action", page,
         on_window('{"do":"select","item":999}'), 404),
        ("an unknown row", "POST", "/api/action", page, on_window('{"do":"rows","indexes":[7]}'), 404),
        ("an unknown menu command", "POST", "/api/action", page,
         on_window('{"do":"command","command":99}'), 404),
        ("a row of an older window", "POST", "/api/action", page,
         '{"do":"rows","indexes":[0],"windowVersion":%d}' % (window - 1), 409),
        ("a window action that names no window", "POST", "/api/action", page,
         '{"do":"rows","indexes":[0]}', 400),
        ("an unknown dialog", "POST", "/api/action", page,
         '{"do":"answer","dialog":5,"result":6}', 404),
        ("an item that is no number", "POST", "/api/action", page,
         on_window('{"do":"select","item":"#2"}'), 400),
        ("a file outside the page", "GET", "/../../etc/passwd", header, None, 404),
    ]
    for label, method, path, headers, body, want in cases:
        status, data = request(port, method, path, headers, body)
        if status != want:
            fail("%s: status %d, want %d (%r)" % (label, status, want, data[:200]))
        if not json.loads(data).get("error"):
            fail("%s: no reason given: %r" % (label, data[:200]))
    if open(config, "rb").read() != before:
        fail("a refused request changed config.xml")
    status, data = request(port, "GET", "/api/state?since=0", header)
    state = json.loads(data)
    if status != 200 or state["state"]["window"]["shown"] != 1:
        fail("the console does not serve its window after the refusals: %r" % data[:200])


def browser(download):
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                     "--window-size=1200,800", "--user-data-dir=" + download):
        options.add_argument(argument)
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    return webdriver.Chrome(service=service, options=options)


class Page:
    def __init__(self, driver):
        self.driver = driver

    # The bound only ends a stuck run: a page on two busy cores may take many seconds.
    def wait(self, what, condition, timeout=60):
        def attempt(driver):
            try:
                return condition()
            except (StaleElementReferenceException, WebDriverException):
                return None
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(attempt)
        except Exception:
            self.driver.save_screenshot(screenshot.replace(".png", "-failed.png"))
            fail("waited in vain for " + what + "; the status bar reads " +
                 repr(self.driver.find_element(By.ID, "statusbar").text))

    def find(self, xpath, within=None):
        found = (within or self.driver).find_elements(By.XPATH, xpath)
        return found[0] if found else None

    def tree_item(self, text):
        return self.find('//div[@role="treeitem"][@aria-label=%s]/div' % quote(text))

    def rows(self):
        return [[cell.text for cell in row.find_elements(By.XPATH, './td[@role="gridcell"]')]
                for row in self.driver.find_elements(By.XPATH, '//table[@role="grid"]/tbody/tr')]

    def press(self, key):
        """A key on the element that has the focus (as a person types)."""
        ActionChains(self.driver).send_keys(key).perform()

    def control_click(self, element):
        """Ctrl and a click on element; false when the page drew the element anew meanwhile
        (Ctrl is then let go), so that a wait tries again."""
        try:
            ActionChains(self.driver).key_down(Keys.CONTROL).click(element) \
                .key_up(Keys.CONTROL).perform()
            return True
        except StaleElementReferenceException:
            ActionChains(self.driver).key_up(Keys.CONTROL).perform()
            return False

    def selected(self):
        return [row.get_attribute("aria-selected") == "true" for row in
                self.driver.find_elements(By.XPATH, '//table[@role="grid"]/tbody/tr')]

    def row(self, first_text):
        return self.find('//table[@role="grid"]/tbody/tr[td[1][normalize-space(.)=%s]]'
                         % quote(first_text))

    def dialog(self, caption):
        return self.wait("the dialog " + caption, lambda: self.find(
            '//div[@role="dialog"][@aria-label=%s][not(ancestor::*[@inert])]' % quote(caption)))

    def no_dialog(self):
        self.wait("the dialogs to close",
                  lambda: not self.driver.find_elements(By.CSS_SELECTOR, "#dialogs .modal"))

    def field(self, dialog, label):
        """The field of a dialog by the caption of its label."""
        element = self.find('.//label[normalize-space(.)=%s]' % quote(label), dialog)
        if element is None:
            fail("no field labelled %r" % label)
        return self.driver.find_element(By.ID, element.get_attribute("for"))

    def fill(self, dialog, label, text):
        field = self.field(dialog, label)
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.DELETE)
        field.send_keys(text)
        self.wait("the console to hold %r in %s" % (text, label),
                  lambda: self.value_of(dialog, label) == text)

    def value_of(self, dialog, label):
        name = self.field(dialog, label).get_attribute("name")
        for d in self.state()["dialogs"]:
            for control in walk(d.get("controls", [])):
                if control["name"] == name:
                    return control.get("value", "").rstrip("\r\n")
        return None

    def state(self):
        return self.driver.execute_script("return consolePage.page.state;")

    def button(self, dialog, caption):
        return self.find('.//button[normalize-space(.)=%s]' % quote(caption), dialog)

    def click_button(self, dialog, caption):
        self.wait("the button " + caption + " to be enabled",
                  lambda: self.button(dialog, caption).is_enabled())
        self.button(dialog, caption).click()

    def context_menu(self, element, *path):
        ActionChains(self.driver).context_click(element).perform()
        for i, caption in enumerate(path):
            item = self.wait("the menu item " + caption, lambda: self.find(
                '//div[@role="menu"][%d]//div[@role="menuitem"][@aria-label=%s]'
                % (i + 1, quote(caption))))
            ActionChains(self.driver).move_to_element(item).perform()
            item.click()

    def caption(self):
        return self.driver.find_element(By.ID, "title").text

    def focused(self):
        """The name, role or label of the element that has the focus."""
        return self.driver.execute_script(
            "const e = document.activeElement;"
            "return e.getAttribute('name') || e.getAttribute('aria-label') || e.id || e.tagName;")

    def menu_to(self, caption):
        """Down the open menu by the arrow key to the item of that caption."""
        for _ in range(20):
            if self.focused() == caption:
                return
            self.press(Keys.ARROW_DOWN)
        fail("no menu item %r reached by the arrow keys" % caption)

    def type_keys(self, text):
        """Typed into what has the focus; the console then holds it in that field."""
        name = self.focused()
        self.press(text)
        self.wait("the console to hold %r in %s" % (text, name),
                  lambda: any(c["name"] == name and c.get("value") == text
                              for d in self.state()["dialogs"] for c in walk(d.get("controls", []))))


def walk(controls):
    for control in controls:
        yield control
        yield from walk(control.get("children", []))


def quote(text):
    return '"%s"' % text if '"' not in text else "'%s'" % text


def pictures_loaded(driver, css):
    return driver.execute_script(
        "const images = [...document.querySelectorAll(arguments[0])];"
        "return images.length > 0 && images.every((i) => i.complete && i.naturalWidth === 16);", css)


def keyboard_only(page):
    """A gateway added without the mouse: the tree's menu by Shift+F10, New, SMTP Gateway by
    the arrow keys and Enter; the name typed at once into the field that has the focus, the
    other fields reached by Tab, Enter for OK. Then a gateway's dialog opened by Enter, a
    field changed, Escape (which leaves a property sheet open), Cancel by the keys; Delete
    and its question answered by Escape: nothing changed."""
    driver = page.driver
    driver.execute_script("document.getElementById('scope').focus();")
    page.press(Keys.HOME)
    page.wait("the root selected", lambda: page.state()["window"]["shown"] == 1)
    ActionChains(driver).key_down(Keys.SHIFT).send_keys(Keys.F10).key_up(Keys.SHIFT).perform()
    page.wait("the context menu with the focus", lambda: driver.execute_script(
        "return document.activeElement.getAttribute('role');") == "menuitem")
    page.menu_to("New")
    page.press(Keys.ARROW_RIGHT)
    page.menu_to("SMTP Gateway")
    page.press(Keys.ENTER)
    page.dialog("SMTP Gateway Properties")
    page.type_keys("Keyboard relay")
    page.press(Keys.TAB)
    page.type_keys("127.0.0.3:2625")
    page.press(Keys.TAB)
    page.type_keys("keys.example.org")
    page.press(Keys.ENTER)
    page.no_dialog()
    page.wait("the gateway added by keyboard in the list", lambda: page.row("Keyboard relay"))
    if page.row("Keyboard relay").find_elements(By.XPATH, "./td")[1].text != "127.0.0.3:2625":
        fail("the gateway added by keyboard has not the address typed")

    before = open(config, "rb").read()
    page.tree_item("Mailbox access (POP3)").click()
    page.wait("the gateway shown", lambda: page.rows() and page.rows()[0][0] == "127.0.0.1:1111")
    page.press(Keys.ENTER)
    page.dialog("POP3 Gateway Properties")
    page.type_keys("Never kept")
    # A property sheet has no cancel button of the form's: Escape leaves it open.
    page.press(Keys.ESCAPE)
    time.sleep(0.5)
    page.dialog("POP3 Gateway Properties")
    ActionChains(driver).key_down(Keys.ALT).send_keys("c").key_up(Keys.ALT).perform()  # &Cancel
    page.no_dialog()
    # A question answered by Escape: its cancel answer, nothing deleted.
    driver.execute_script("document.getElementById('scope').focus();")
    page.press(Keys.DELETE)
    question = page.dialog("Veltrane Cluster Gateway")
    if page.button(question, "Yes") is None:
        fail("Delete asked no question")
    page.press(Keys.ESCAPE)
    page.no_dialog()
    if not page.tree_item("Mailbox access (POP3)") or open(config, "rb").read() != before:
        fail("a dialog left by Cancel or Escape changed the configuration")


def every_tab(page, caption, tabs):
    """The property sheet open with the focus in it: every tab reached by the keys alone, by
    Ctrl+Tab and Ctrl+PageDown from its fields, back by Ctrl+Shift+Tab and Ctrl+PageUp, and
    by the arrows on the strip; then left by Cancel's accelerator."""
    driver = page.driver
    dialog = page.dialog(caption)

    def shown():
        selected = [t.text for t in dialog.find_elements(
            By.XPATH, './/*[@role="tab"][@aria-selected="true"]')]
        panels = [p.get_attribute("aria-label") for p in dialog.find_elements(
            By.XPATH, './/*[@role="tabpanel"]') if p.is_displayed()]
        return selected, panels

    def turn(keys, want):
        chain = ActionChains(driver).key_down(Keys.CONTROL)
        for key in keys:
            chain = chain.send_keys(key)
        chain.key_up(Keys.CONTROL).perform()
        page.wait("the tab %s of %s by Ctrl+%s" % (want, caption, keys), lambda: shown() ==
                  ([want], [want]) and driver.execute_script(
                      "return document.activeElement.closest('[role=dialog]') !== null;"))

    order = list(tabs) + [tabs[0]]
    for i in range(len(tabs)):
        turn([Keys.TAB], order[i + 1])
    for key, back in ((Keys.PAGE_DOWN, Keys.PAGE_UP),):
        for i in range(len(tabs)):
            turn([key], order[i + 1])
        for i in reversed(range(len(tabs))):
            turn([back], order[i])
    ActionChains(driver).key_down(Keys.CONTROL).key_down(Keys.SHIFT).send_keys(Keys.TAB) \
        .key_up(Keys.SHIFT).key_up(Keys.CONTROL).perform()
    page.wait("the tab before by Ctrl+Shift+Tab", lambda: shown() == ([tabs[-1]], [tabs[-1]]))
    # Tab reaches the strip at the tab shown; the arrows go on from there.
    for _ in range(30):
        if driver.execute_script("return document.activeElement.getAttribute('role');") == "tab":
            break
        page.press(Keys.TAB)
    else:
        fail("Tab does not reach the tab strip of " + caption)
    if driver.switch_to.active_element.text != tabs[-1]:
        fail("Tab reaches the strip of %s at %r, not the tab shown" % (caption, page.focused()))
    for want in tabs:  # from the last tab on: round to the first, then on
        page.press(Keys.ARROW_RIGHT)
        page.wait("the tab %s by the arrow key" % want, lambda: shown() == ([want], [want]) and
                  driver.switch_to.active_element.text == want)
    ActionChains(driver).key_down(Keys.ALT).send_keys("c").key_up(Keys.ALT).perform()  # &Cancel
    page.no_dialog()


def every_sheet(page):
    """Every property sheet of the console opened and all its tabs gone through by the keys:
    the gateways' and a forward host's (Enter on the tree and on a row), the root's Dictionary
    Attack Settings (its menu by Shift+F10); a question then answered by its button's letter
    (Alt+C: Cancel). Left on a gateway in the tree goes up to the root."""
    driver = page.driver
    before = open(config, "rb").read()
    scope = lambda: driver.execute_script("document.getElementById('scope').focus();")
    for gateway, caption in (("Mail in", "SMTP Gateway Properties"),
                             ("Mailbox access (POP3)", "POP3 Gateway Properties"),
                             ("Mailbox access (IMAP4)", "IMAP4 Gateway Properties")):
        page.tree_item(gateway).click()
        page.wait("the gateway %s shown" % gateway, lambda: page.state()["window"]["shown"] != 1)
        scope()
        page.press(Keys.ENTER)
        every_tab(page, caption, ["Gateway"])
    page.tree_item("Mail in").click()
    page.wait("the forward hosts of Mail in", lambda: page.rows() and
              page.rows()[0][0] == "127.0.0.1:2526")
    # A forward host's row (an owner-data row) shows the single host's picture, image 6.
    picture = page.row("127.0.0.1:2526").find_element(By.XPATH, "./td[1]//img").get_attribute(
        "data-picture")
    if not (picture or "").endswith("/result/16/6.png"):
        fail("a forward host's row shows the picture %r, not the host's" % picture)
    driver.execute_script("document.getElementById('list').focus();")
    page.press(Keys.HOME)
    page.wait("the first row selected", lambda: page.selected()[:1] == [True])
    page.press(Keys.ENTER)
    every_tab(page, "Forward To Host", ["Host"])
    scope()
    page.press(Keys.ARROW_LEFT)
    page.wait("the root selected by Left", lambda: page.state()["window"]["shown"] == 1)
    ActionChains(driver).key_down(Keys.SHIFT).send_keys(Keys.F10).key_up(Keys.SHIFT).perform()
    page.wait("the context menu with the focus", lambda: driver.execute_script(
        "return document.activeElement.getAttribute('role');") == "menuitem")
    page.menu_to("Dictionary Attack Settings")
    page.press(Keys.ENTER)
    every_tab(page, "Dictionary Attack Settings", ["Cache", "Whitelist"])
    page.tree_item("Mailbox access (POP3)").click()
    page.wait("the gateway shown", lambda: page.state()["window"]["shown"] != 1)
    scope()
    page.press(Keys.DELETE)
    question = page.dialog("Veltrane Cluster Gateway")
    if [u.text for u in question.find_elements(By.XPATH, ".//button/span/u")] != ["Y", "C"]:
        fail("the question's buttons show no accelerators")
    ActionChains(driver).key_down(Keys.ALT).send_keys("c").key_up(Keys.ALT).perform()
    page.no_dialog()
    # The question gone, the focus is back in the tree: Delete asks again.
    page.wait("the focus back in the tree", lambda: driver.execute_script(
        "return document.activeElement.id;") == "scope")
    page.press(Keys.DELETE)
    page.dialog("Veltrane Cluster Gateway")
    ActionChains(driver).key_down(Keys.ALT).send_keys("c").key_up(Keys.ALT).perform()
    page.no_dialog()
    if open(config, "rb").read() != before:
        fail("going through the property sheets changed the configuration")


def window_parts(page):
    """A click on a column header asks the snap-in to sort, which this one does not: no
    arrow tells of an order, and the rows keep theirs. The splitter dragged widens the tree."""
    driver = page.driver
    page.tree_item("Veltrane Cluster Gateway (Stopped)").click()
    page.wait("the root shown", lambda: page.state()["window"]["shown"] == 1)
    rows = page.rows()
    header = '//table[@role="grid"]//th[@role="columnheader"][normalize-space(.)=%s]'
    for _ in range(2):
        page.find(header % quote("Name")).click()
        driver.execute_async_script("const done = arguments[0]; consolePage.page.queue.then(() => setTimeout(done, 0));")
        heads = driver.find_element(By.ID, "list-head")
        if re.search("[\u25b2\u25bc]", heads.text) or heads.find_elements(By.XPATH, ".//*[@aria-sort]"):
            fail("a header tells of an order the rows do not have: %r" % heads.text)
        if page.rows() != rows:
            fail("the rows moved, yet the header shows no order")

    scope = driver.find_element(By.ID, "scope")
    width = scope.size["width"]
    ActionChains(driver).drag_and_drop_by_offset(driver.find_element(By.ID, "splitter"), 120, 0) \
        .perform()
    page.wait("the tree 120 pixels wider", lambda: abs(scope.size["width"] - width - 120) <= 2)
    ActionChains(driver).drag_and_drop_by_offset(driver.find_element(By.ID, "splitter"), -120, 0) \
        .perform()
    page.wait("the tree as wide as before", lambda: abs(scope.size["width"] - width) <= 2)


def another_console(page):
    """The terminal console, another process on the same sandbox, adds a gateway: the page
    shows it on the console's next look at the file, without a reload."""
    marker = page.driver.execute_script("return window.loadedBefore = performance.timeOrigin;")
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "web_terminal.pdh")
    terminal = subprocess.run([host_program, "--strict", "--snapin", snapin, script],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    if terminal.returncode != 0:
        fail("the terminal console failed (%d): %s" % (terminal.returncode, terminal.stdout[-2000:]
                                                        + terminal.stderr[-2000:]))
    page.wait("the terminal's gateway in the tree", lambda: page.tree_item("Terminal relay"))
    page.wait("the terminal's gateway in the list", lambda: page.row("Terminal relay"))
    if page.driver.execute_script("return window.loadedBefore;") != marker:
        fail("the page was reloaded")


def status_texts(page):
    """The toolbar's buttons carry the snap-in's tooltips as their titles; a menu item that has
    the focus (by the mouse or the keys) shows its hint in the status bar, and the status bar's
    text comes back as the menu closes, or the notice that came while it was open. The gateway
    snap-in's menu items carry no hint, so a menu of the page's own is given one."""
    driver = page.driver
    titles = [b.get_attribute("title")
              for b in driver.find_elements(By.XPATH, '//div[@role="toolbar"]/button')]
    if titles != ["Start Service", "Stop Service", "Restart Service"]:
        fail("the toolbar's titles are %r" % titles)
    bar = driver.find_element(By.ID, "statusbar")

    def menu_with_hints():
        driver.execute_script(
            "consolePage.showMenu([{caption: '&First', hint: 'Does the first thing.', enabled: true, run() {}},"
            "          {caption: '&Second', enabled: true, run() {}}], 300, 300, 0, 'Hints');")
        first = page.wait("the menu with hints", lambda: page.find(
            '//div[@role="menu"][@aria-label="Hints"]/div[@aria-label="First"]'))
        ActionChains(driver).move_to_element(bar).move_to_element(first).perform()
        page.wait("the hint of the item under the mouse", lambda: bar.text == "Does the first thing.")

    driver.execute_script("consolePage.status('before the menu');")
    menu_with_hints()
    page.press(Keys.ARROW_DOWN)
    page.wait("no hint for an item without one", lambda: bar.text == "")
    page.press(Keys.ESCAPE)
    page.wait("the status bar as before the menu", lambda: bar.text == "before the menu")
    # A notice that comes while the menu is open (here a request that fails) stays after it.
    menu_with_hints()
    driver.execute_script("consolePage.send({do: 'select', item: 999});")
    page.wait("the failure's notice", lambda: bar.text == "no scope item 999")
    page.press(Keys.ESCAPE)
    page.wait("the menu closed", lambda: not driver.find_elements(By.CSS_SELECTOR, "#menus > *"))
    if bar.text != "no scope item 999":
        fail("the status bar reads %r after the menu closed, not the notice that came" % bar.text)
    driver.execute_script("consolePage.status('');")


def focused_pane(page):
    """The item a menu, Delete or Enter acts on: the one the menu was opened on, or the
    selection of the pane that has the focus, though the other pane keeps its own marked. A
    gateway's row clicked in the root's list, then the root's menu in the tree: the root's, and
    Delete there deletes nothing. A forward host's row clicked, its gateway clicked again in
    the tree: Delete asks for the gateway; back in the list, for the forward host."""
    driver = page.driver
    before = open(config, "rb").read()
    root = "Veltrane Cluster Gateway (Stopped)"
    page.tree_item(root).click()
    page.wait("the root shown", lambda: page.state()["window"]["shown"] == 1)
    page.row("Mail in").click()
    page.wait("the gateway's row selected", lambda: page.row("Mail in")
              .get_attribute("aria-selected") == "true")
    page.context_menu(page.tree_item(root))
    page.wait("the root's menu", lambda: page.find('//div[@role="menu"]//div[@aria-label="New"]'))
    if page.find('//div[@role="menu"]//div[@role="menuitem"][@aria-label="Delete"]'):
        fail("the root's menu in the tree offers the row's Delete")
    page.press(Keys.ESCAPE)
    page.wait("the menu closed", lambda: not driver.find_elements(By.CSS_SELECTOR, "#menus > *"))
    driver.execute_script("document.getElementById('scope').focus();")
    page.press(Keys.DELETE)
    time.sleep(0.5)
    if driver.find_elements(By.CSS_SELECTOR, "#dialogs .modal") or open(config, "rb").read() != before:
        fail("Delete with the root selected in the tree acted on the gateway's row")

    def question_for(key):
        page.press(key)
        question = page.dialog("Veltrane Cluster Gateway")
        heading = question.find_element(By.CLASS_NAME, "heading").text
        page.press(Keys.ESCAPE)
        page.no_dialog()
        return heading

    page.tree_item("Mailbox access (POP3)").click()
    page.wait("the forward hosts", lambda: page.row("127.0.0.1:1111"))
    page.row("127.0.0.1:1111").click()
    page.wait("the host's row selected", lambda: page.row("127.0.0.1:1111")
              .get_attribute("aria-selected") == "true")
    page.tree_item("Mailbox access (POP3)").click()
    page.wait("the tree's selection told", lambda: not page.state()["window"]["selection"]["rows"])
    heading = question_for(Keys.DELETE)
    if heading != "Delete Gateway?":
        fail("Delete in the tree on the gateway asked %r" % heading)
    # Back in the list (Tab from the tree): its marked row is the selection again.
    driver.execute_script("document.getElementById('list').focus();")
    page.wait("the list's selection told", lambda: page.state()["window"]["selection"]["rows"])
    heading = question_for(Keys.DELETE)
    if heading != "Delete Forward Host?":
        fail("Delete in the list on the forward host asked %r" % heading)
    # A row clicked and Delete pressed at once, before the click's answer is back: Delete is
    # for the row just clicked, not refused as made on an older window.
    page.tree_item("Mailbox access (POP3)").click()
    page.wait("the tree's selection told again",
              lambda: not page.state()["window"]["selection"]["rows"])
    # The two as the page sends a click and a key, the second before the first's answer.
    driver.execute_script(
        "const c = window.consolePage; c.send({do: 'rows', indexes: [0]});"
        "c.send({do: 'verb', verb: 'delete', pane: 'list'});")
    question = page.dialog("Veltrane Cluster Gateway")
    heading = question.find_element(By.CLASS_NAME, "heading").text
    page.press(Keys.ESCAPE)
    page.no_dialog()
    if heading != "Delete Forward Host?":
        fail("Delete pressed at once after a row's click asked %r" % heading)
    if open(config, "rb").read() != before:
        fail("a question answered by Escape changed the configuration")


def settled(page):
    """Every action the page has sent answered, and what follows each answer done."""
    page.driver.execute_async_script(
        "const done = arguments[0]; consolePage.page.queue.then(() => setTimeout(done, 0));")


def delete_twice(page):
    """A forward host's row clicked, Delete, Enter (Yes has the focus): the host goes, the list
    keeps the focus with no row selected and no focus frame; Delete and Enter again ask
    nothing and delete nothing, never the gateway the list belongs to. The first row of the
    POP3 gateway, then the last row of the IMAP4 gateway."""
    driver = page.driver
    for gateway, host, left in (("Mailbox access (POP3)", "127.0.0.1:1111", "127.0.0.1:1112"),
                                ("Mailbox access (IMAP4)", "127.0.0.1:1145", "127.0.0.1:1144")):
        page.tree_item(gateway).click()
        page.wait("the forward hosts of " + gateway, lambda: page.row(host) and page.row(left))
        page.row(host).click()
        page.wait("the host's row selected", lambda: page.row(host)
                  .get_attribute("aria-selected") == "true")
        page.press(Keys.DELETE)
        question = page.dialog("Veltrane Cluster Gateway")
        heading = question.find_element(By.CLASS_NAME, "heading").text
        if heading != "Delete Forward Host?":
            fail("Delete on the row %s asked %r" % (host, heading))
        page.press(Keys.ENTER)
        page.no_dialog()
        page.wait("the host deleted", lambda: [r[0] for r in page.rows()] == [left])
        page.wait("the focus back in the list", lambda: driver.execute_script(
            "return document.activeElement.id;") == "list")
        settled(page)
        if any(page.selected()) or driver.find_elements(By.CSS_SELECTOR, "#list-body tr.focus"):
            fail("after the delete a row of %s is selected or framed: %r" % (
                gateway, driver.execute_script(
                    "return [...document.querySelectorAll('#list-body tr')].map("
                    "(r) => r.getAttribute('aria-selected') + ' ' + r.className);")))
        verbs = page.state()["window"]["verbs"]
        if verbs.get("delete", {}).get("enabled") and not verbs["delete"].get("hidden"):
            fail("the list with no row selected offers Delete: %r" % verbs)
        page.press(Keys.DELETE)
        page.press(Keys.ENTER)
        settled(page)
        # Made by the page itself too: refused, nothing asked.
        driver.execute_script("consolePage.send({do: 'verb', verb: 'delete', pane: 'list'});")
        settled(page)
        if page.state()["dialogs"] or driver.find_elements(By.CSS_SELECTOR, "#dialogs .modal"):
            fail("Delete and Enter again, no row selected, asked %r" % [
                d.get("title") for d in page.state()["dialogs"]])
        if not page.tree_item(gateway) or [r[0] for r in page.rows()] != [left]:
            fail("Delete and Enter again deleted more than the host " + host)


def pane_visible(page, pane, element):
    """Whether element is within what pane shows (below the list's header)."""
    return page.driver.execute_script(
        "const pane = arguments[0], e = arguments[1];"
        "const p = pane.getBoundingClientRect(), r = e.getBoundingClientRect();"
        "const head = pane.querySelector('thead');"
        "const top = p.top + pane.clientTop + (head ? head.getBoundingClientRect().height : 0);"
        "return r.top >= top - 1 && r.bottom <= p.top + pane.clientTop + pane.clientHeight + 1;",
        page.driver.find_element(By.ID, pane), element)


def long_lists(page):
    """A window too low for its tree and its rows: End, Home and the arrows in either pane
    scroll it so that the item they select is seen."""
    driver = page.driver
    driver.execute_script("document.getElementById('window').style.height = '170px';")
    try:
        driver.execute_script("document.getElementById('scope').focus();")
        page.press(Keys.HOME)
        page.wait("the root selected", lambda: page.state()["window"]["shown"] == 1)
        items = driver.find_elements(By.XPATH, '//div[@role="treeitem"]/div')
        if pane_visible(page, "scope", items[-1]):
            fail("the tree is not too long for the low window")
        ids = [int(i.find_element(By.XPATH, "..").get_attribute("data-id")) for i in items]
        for key, want in ((Keys.END, ids[-1]), (Keys.HOME, ids[0])):
            page.press(key)
            page.wait("the tree's item selected by %r" % key,
                      lambda: page.state()["window"]["shown"] == want)
            page.wait("the selected tree item seen", lambda: pane_visible(page, "scope", driver.find_element(
                By.XPATH, '//div[@role="treeitem"][@data-id="%d"]/div' % want)))
        page.wait("the gateways' rows", lambda: len(page.rows()) >= 5)
        driver.execute_script("document.getElementById('list').focus();")
        rows = lambda: driver.find_elements(By.XPATH, '//table[@role="grid"]/tbody/tr')
        for key, index in ((Keys.END, len(rows()) - 1), (Keys.HOME, 0), (Keys.ARROW_DOWN, 1)):
            page.press(key)
            page.wait("row %d selected by %r" % (index, key), lambda: page.selected()[index])
            page.wait("row %d seen" % index, lambda: pane_visible(page, "result", rows()[index]))
    finally:
        driver.execute_script("document.getElementById('window').style.height = '';")
    driver.execute_script("document.getElementById('scope').focus();")
    page.press(Keys.HOME)
    page.wait("the root selected", lambda: page.state()["window"]["shown"] == 1)


def reachable(page, element):
    """Brought into sight as a person scrolls to it: then a click there reaches it."""
    return page.driver.execute_script(
        "const e = arguments[0]; e.scrollIntoView({block: 'nearest', inline: 'nearest'});"
        "const r = e.getBoundingClientRect();"
        "if (r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth) return false;"
        "const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
        "return hit !== null && e.contains(hit);", element)


def small_window(page):
    """A sheet taller than the window (a 640x330 window, as 200 % zoom gives): its title bar and
    its buttons can still be reached; then, the file changed by another program meanwhile,
    its OK refused by the console's message box: Enter answers it, and the keys act in the
    sheet again (Alt+C: Cancel)."""
    driver = page.driver
    original = open(config, "rb").read()
    page.tree_item("Mail in").click()
    page.wait("the gateway shown", lambda: page.state()["window"]["shown"] != 1)
    driver.set_window_size(640, 330)
    try:
        driver.execute_script("document.getElementById('scope').focus();")
        page.press(Keys.ENTER)
        dialog = page.dialog("SMTP Gateway Properties")
        height = driver.execute_script("return [arguments[0].getBoundingClientRect().height, innerHeight];",
                                       dialog)
        if height[0] <= height[1]:
            fail("the sheet (%r) fits the small window" % height)
        for part in (dialog.find_element(By.CLASS_NAME, "dialog-title"), page.button(dialog, "OK"),
                     page.button(dialog, "Cancel")):
            if not reachable(page, part):
                fail("a part of the sheet cannot be reached in a small window: %r" % part.text)
        if not reachable(page, page.field(dialog, "Name")):
            fail("the sheet's first field cannot be reached")
        page.fill(dialog, "Name", "Never saved")
        with open(config, "ab") as f:
            f.write(b"\n")  # another program's change
        page.press(Keys.ENTER)  # OK
        box = page.wait("the console's message over the sheet", lambda: page.find(
            '//div[@role="dialog"][not(ancestor::*[@inert])][.//div[@class="text"]'
            '[contains(., "changed by another program")]]'))
        with open(config, "wb") as f:
            f.write(original)
        page.press(Keys.ENTER)
        page.wait("the message answered", lambda: page.find(
            '//div[@role="dialog"][.//div[@class="text"][contains(., "changed by another")]]') is None)
        page.wait("the focus back in the sheet", lambda: driver.execute_script(
            "return document.activeElement.closest('[role=dialog]') !== null;"))
        ActionChains(driver).key_down(Keys.ALT).send_keys("c").key_up(Keys.ALT).perform()  # &Cancel
        page.no_dialog()
    finally:
        driver.set_window_size(1200, 800)
    page.wait("the gateway's name as it was", lambda: page.tree_item("Mail in"))
    if open(config, "rb").read() != original:
        fail("a sheet refused over another program's change changed config.xml")


def outdated_window(page):
    """Another page of the same console selects another item while this page has not drawn
    that yet: a click on a row of the window this page still shows is refused, not applied
    to the row that has its place now, and the page then draws the window as it is."""
    driver = page.driver
    page.tree_item("Veltrane Cluster Gateway (Stopped)").click()
    page.wait("the root shown", lambda: page.state()["window"]["shown"] == 1)
    page.wait("the gateways' rows", lambda: page.row("Mailbox access (POP3)"))
    item = int(page.find('//div[@role="treeitem"][@aria-label="Mail in"]').get_attribute("data-id"))
    driver.execute_script(
        "const page = consolePage.page;"
        "window.keptApply = page.apply; window.heldState = null;"
        "page.apply = (v, s) => { page.version = v; window.heldState = s; };"
        "consolePage.send({do: 'select', item: arguments[0], windowVersion: page.state.windowVersion});",
        item)
    page.wait("the other page's change", lambda: driver.execute_script(
        "return heldState !== null && heldState.window.shown === arguments[0];", item))
    page.row("Mailbox access (POP3)").click()
    page.wait("the refusal", lambda: "changed" in
              driver.find_element(By.ID, "statusbar").text)
    held = driver.execute_script("return heldState;")
    if held["window"]["selection"]["rows"] or any(r["selected"] for r in held["window"]["rows"]):
        fail("a click on the window drawn before selected a row of the window now")
    driver.execute_script("const page = consolePage.page;"
                          "page.apply = keptApply; page.apply(page.version, heldState);")
    page.wait("the window drawn anew", lambda: page.row("127.0.0.1:2526"))


def menu_on_changed_window(page, port, token):
    """A row's menu open while another page of the same console selects another row: the
    menu's Delete and Properties are refused, not run on the row selected now, and the page
    then draws the window as it is."""
    driver = page.driver
    before = open(config, "rb").read()
    header = {"X-Console-Token": token, "Content-Type": "application/json"}
    page.tree_item("Mail in").click()
    page.wait("the forward hosts of Mail in",
              lambda: [r[0] for r in page.rows()] == ["127.0.0.1:2526", "127.0.0.1:2527"])
    for caption in ("Delete", "Properties"):
        page.context_menu(page.row("127.0.0.1:2527"))
        page.wait("the menu of the second row", lambda: page.find(
            '//div[@role="menu"]//div[@role="menuitem"][@aria-label=%s]' % quote(caption)))
        # The other page clicks the first row, on the window it has drawn.
        _, data = request(port, "GET", "/api/state?since=0", header)
        window = json.loads(data)["state"]["windowVersion"]
        status, data = request(port, "POST", "/api/action", header,
                               json.dumps({"do": "rows", "indexes": [0], "windowVersion": window}))
        if status != 200:
            fail("the other page's click was refused: %r" % data[:200])
        page.wait("the other page's row drawn", lambda: page.selected() == [True, False])
        page.find('//div[@role="menu"]//div[@role="menuitem"][@aria-label=%s]'
                  % quote(caption)).click()
        page.wait("the refusal of %s" % caption, lambda: "changed" in
                  driver.find_element(By.ID, "statusbar").text)
        time.sleep(0.5)
        if driver.find_elements(By.CSS_SELECTOR, "#dialogs .modal"):
            fail("the menu's %s opened a dialog for the row another page selected" % caption)
    if open(config, "rb").read() != before:
        fail("a menu's item made on a window changed since changed config.xml")


def no_window(page):
    """The console publishes no window (null) while a dialog of its first task shows and until
    that task ends after it; the gateway snap-in asks nothing then, so that state is given to
    the page here. A click or a menu in the window then does nothing (and fails nowhere)."""
    driver = page.driver
    driver.execute_script(
        "window.pageErrors = [];"
        "addEventListener('error', (e) => pageErrors.push(String(e.message)));"
        "addEventListener('unhandledrejection', (e) => pageErrors.push(String(e.reason)));"
        "const page = consolePage.page; window.keptState = page.state;"
        "page.apply(page.version, Object.assign({}, page.state, {window: null, dialogs: []}));")
    page.wait("the window emptied", lambda: not page.rows() and not page.tree_item("Mail in"))
    result = driver.find_element(By.ID, "result")
    ActionChains(driver).click(result).context_click(result).perform()
    driver.find_element(By.ID, "menu-action").click()
    # The menu's request answered, and what follows its answer done.
    driver.execute_async_script("const done = arguments[0]; consolePage.page.queue.then(() => setTimeout(done, 0));")
    errors = driver.execute_script("return pageErrors;")
    if errors:
        fail("the page failed without a window: %r" % errors)
    if driver.find_elements(By.CSS_SELECTOR, "#menus > *"):
        fail("a menu opened without a window")
    if driver.find_element(By.ID, "menu-action").get_attribute("aria-expanded") == "true":
        fail("the Action menu's button says its menu is open, with no menu")
    driver.execute_script("const page = consolePage.page;"
                          "if (page.state.window === null) page.apply(page.version, keptState);")
    page.wait("the window back", lambda: page.tree_item("Mail in"))


ATTACK_PAGE = """<!doctype html><meta charset="utf-8"><title>another port</title>
<img src="/pixel.png"><iframe id="frame" src="CONSOLE/"></iframe>
<script>
(async () => {
  const found = {cookie: document.cookie, session: JSON.stringify(sessionStorage),
                 local: JSON.stringify(localStorage), answers: []};
  const tries = [
    ['CONSOLE/api/state', {mode: 'no-cors', credentials: 'include'}],
    ['CONSOLE/api/action', {method: 'POST', mode: 'no-cors', credentials: 'include',
      headers: {'Content-Type': 'text/plain'}, body: '{"do":"command","command":1}'}],
    ['CONSOLE/', {credentials: 'include'}],
    ['CONSOLE/api/state', {credentials: 'include'}],
  ];
  for (const [url, options] of tries) {
    try {
      const response = await fetch(url, options);
      found.answers.push(response.type + ' ' + response.status + ' ' + await response.text());
    } catch (e) {
      found.answers.push('refused: ' + e);
    }
  }
  try { found.frame = document.getElementById('frame').contentDocument.body.innerHTML; }
  catch (e) { found.frame = 'refused: ' + e; }
  await fetch('/report', {method: 'POST', body: JSON.stringify(found)});
})();
</script>"""


def other_port(driver, url, port, token):
    """A page served from another loopback port, opened in the administrator's browser (a
    link from any site is enough; another local user can serve it): everything the browser
    sends it, and everything its script reaches of the console, holds nothing that opens the
    console, and its requests to the console change nothing."""
    seen = []  # every request's line, headers and body, as the other port got them
    reports = []
    reported = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            seen.append(self.requestline + "\n" + str(self.headers))
            body = ATTACK_PAGE.replace("CONSOLE", "http://127.0.0.1:%d" % port).encode()
            self.send_response(200 if self.path == "/" else 404)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            text = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
            seen.append(self.requestline + "\n" + str(self.headers) + text)
            reports.append(text)
            reported.set()
            self.send_response(204)
            self.end_headers()

        def log_message(self, *args):
            pass

    before = open(config, "rb").read()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    console_tab = driver.current_window_handle
    try:
        driver.switch_to.new_window("tab")
        driver.get("http://127.0.0.1:%d/" % server.server_address[1])
        if not reported.wait(60):
            fail("the other port's page did not report")
        driver.close()
        driver.switch_to.window(console_tab)
    finally:
        server.shutdown()
        server.server_close()
    for text in seen:
        if token in text:
            fail("the other port's page got the token: %r" % text)
    found = json.loads(reports[0])
    if any(not answer.startswith(("opaque 0 ", "refused: ")) for answer in found["answers"]):
        fail("the other port's page read the console's answers: %r" % found["answers"])
    if open(config, "rb").read() != before:
        fail("the other port's page changed config.xml")


def reload_and_second_tab(page, url):
    """The console after a reload and in a second tab opened by its address; a new tab
    opened without the token gets nothing and says what to open."""
    driver = page.driver
    driver.refresh()
    page.wait("the tree after a reload", lambda: page.tree_item("Mail in"))
    page.wait("the icons after a reload", lambda: pictures_loaded(driver, '[role="treeitem"] img'))
    if "token" in driver.current_url:
        fail("the token is back in the address bar: " + driver.current_url)
    first = driver.current_window_handle
    driver.switch_to.new_window("tab")
    driver.get(url)
    page.wait("the tree in a second tab", lambda: page.tree_item("Mail in"))
    page.tree_item("Mail in").click()
    page.wait("the forward hosts in the second tab", lambda: page.rows() and
              page.rows()[0][0].startswith("127.0.0.1:"))
    # The tab keeps its token while it goes on to the address without it.
    driver.get(url.split("#")[0])
    page.wait("the tree in the second tab without the token in the address",
              lambda: page.tree_item("Mail in"))
    driver.close()
    driver.switch_to.window(first)
    page.wait("the first tab following the second", lambda: page.rows() and
              page.rows()[0][0].startswith("127.0.0.1:"))
    driver.switch_to.new_window("tab")
    driver.get(url.split("#")[0])
    page.wait("a new tab without the token asking for it", lambda: "printed" in
              driver.find_element(By.ID, "link").text)
    if page.tree_item("Mail in"):
        fail("a tab without the token shows the console")
    # The printed address pasted into that tab: the fragment alone changes, no reload.
    marker = driver.execute_script("return window.loadedBefore = performance.timeOrigin;")
    driver.get(url)
    page.wait("the console in the tab given the address", lambda: page.tree_item("Mail in"))
    if "token" in driver.current_url:
        fail("the pasted token stays in the address bar: " + driver.current_url)
    if driver.execute_script("return window.loadedBefore;") != marker:
        fail("the tab was reloaded to take the pasted address")
    driver.close()
    driver.switch_to.window(first)


def run(url, port, token, process):
    profile = tempfile.mkdtemp(prefix="portdesk-chromium-")
    driver = browser(profile)
    try:
        page = Page(driver)
        driver.get(url)
        if "token=" in driver.current_url:
            fail("the token stays in the address bar: " + driver.current_url)
        # The root is selected and expanded on opening: the gateways in the tree and the list.
        page.wait("the gateways in the tree", lambda: page.tree_item("Mailbox access (IMAP4)"))
        page.wait("the gateways in the list", lambda: [r[0] for r in page.rows()] ==
                  ["Mail in", "Mailbox access (POP3)", "Mailbox access (IMAP4)"])
        page.wait("the icons of tree, list and toolbar", lambda: pictures_loaded(
            driver, '[role="treeitem"] img, [role="grid"] td img, #toolbar img'))
        page.wait("the caption with the service state", lambda: page.caption() ==
                  "Veltrane Cluster Gateway (Stopped)")

        # A gateway added from the root's menu: New, SMTP Gateway; Apply, then OK.
        page.context_menu(page.tree_item("Veltrane Cluster Gateway (Stopped)"), "New", "SMTP Gateway")
        dialog = page.dialog("SMTP Gateway Properties")
        # A character the dialog cannot hold: said over the dialog, the field keeps its text.
        page.fill(dialog, "Name", "Euro")
        page.field(dialog, "Name").send_keys(" \u20ac")
        box = page.wait("the refusal over the dialog", lambda: page.find(
            '//div[@role="dialog"][not(ancestor::*[@inert])][.//div[@class="text"]'
            '[contains(., "ISO-8859-1")]]'))
        said = box.find_element(By.CLASS_NAME, "text").text
        if said.startswith('"') or "\u20ac" not in said:
            fail("the refusal says %r" % said)
        if page.field(dialog, "Name").get_attribute("value") != "Euro ":
            fail("the field holds %r after the refusal" % page.field(dialog, "Name")
                 .get_attribute("value"))
        page.press(Keys.ENTER)  # OK, which has the focus
        page.wait("the refusal closed", lambda: page.find(
            '//div[@role="dialog"][.//div[@class="text"][contains(., "ISO-8859-1")]]') is None)
        dialog = page.dialog("SMTP Gateway Properties")
        if page.focused() != page.field(dialog, "Name").get_attribute("name"):
            fail("the focus is on %r after the refusal, not in its field" % page.focused())
        if driver.find_element(By.ID, "statusbar").text:
            fail("the status bar reads %r" % driver.find_element(By.ID, "statusbar").text)
        page.fill(dialog, "Name", "Mail relay")
        page.fill(dialog, "Listening Address (ip:port)", "127.0.0.2:2625")
        page.fill(dialog, "Host Name (given in HELO to forward hosts)", "relay.example.org")
        driver.save_screenshot(screenshot)
        page.click_button(dialog, "Apply")
        page.wait("Apply to be disabled again", lambda: not page.button(dialog, "Apply").is_enabled())
        page.fill(dialog, "Notes", "Added in the browser.")
        page.click_button(dialog, "OK")
        page.no_dialog()
        page.wait("the new gateway in the tree", lambda: page.tree_item("Mail relay"))

        keyboard_only(page)
        every_sheet(page)
        window_parts(page)
        another_console(page)
        status_texts(page)
        no_window(page)
        focused_pane(page)
        outdated_window(page)
        menu_on_changed_window(page, port, token)
        delete_twice(page)
        long_lists(page)
        small_window(page)

        # A forward host for "Mail in", then edited in its own dialog (Enter: Properties).
        page.tree_item("Mail in").click()
        page.wait("the forward hosts of Mail in",
                  lambda: [r[0] for r in page.rows()] == ["127.0.0.1:2526", "127.0.0.1:2527"])
        page.context_menu(page.tree_item("Mail in"), "New", "Forward Host")
        dialog = page.dialog("Forward To Host")
        page.fill(dialog, "Forward Address (host:port)", "127.0.0.1:2530")
        page.click_button(dialog, "OK")
        page.no_dialog()
        page.wait("the forward host's row", lambda: page.row("127.0.0.1:2530"))
        page.row("127.0.0.1:2530").click()
        page.wait("the row selected", lambda: page.row("127.0.0.1:2530")
                  .get_attribute("aria-selected") == "true")
        page.press(Keys.ENTER)
        dialog = page.dialog("Forward To Host")
        page.fill(dialog, "Forward Address (host:port)", "127.0.0.1:2531")
        page.click_button(dialog, "OK")
        page.no_dialog()
        page.wait("the edited row", lambda: page.row("127.0.0.1:2531"))
        # A double-click on a row runs its default verb, as Enter: Properties.
        ActionChains(driver).double_click(page.row("127.0.0.1:2531")).perform()
        dialog = page.dialog("Forward To Host")
        page.click_button(dialog, "Cancel")
        page.no_dialog()

        # The two others selected together (a click, then Ctrl and a click), deleted, confirmed.
        page.row("127.0.0.1:2526").click()
        page.wait("the first row selected", lambda: page.row("127.0.0.1:2526")
                  .get_attribute("aria-selected") == "true")
        doomed = ["127.0.0.1:2526", "127.0.0.1:2527"]
        page.wait("the second row added to the selection",
                  lambda: page.control_click(page.row("127.0.0.1:2527")))
        page.wait("the rows selected", lambda: sorted(
            r[0] for r, selected in zip(page.rows(), page.selected()) if selected) == doomed)
        page.press(Keys.DELETE)
        # Each confirmation the snap-in asks (one for the selection, or one a host) says Yes.
        confirm = '//div[@role="dialog"][.//button[normalize-space(.)="Yes"]][not(ancestor::*[@inert])]'
        left = sorted({"127.0.0.1:2526", "127.0.0.1:2527", "127.0.0.1:2531"} - set(doomed))
        answered = set()

        def next_question():
            """The id of a question not answered yet, once it shows with the focus in it; True
            once the rows are gone and no question is left."""
            boxes = [d["id"] for d in page.state()["dialogs"] if d["kind"] == "message"]
            if not boxes and sorted(r[0] for r in page.rows()) == left:
                return True
            fresh = [i for i in boxes if i not in answered]
            if fresh and page.find(confirm) is not None and driver.execute_script(
                    "const e = document.activeElement;"
                    "return e.closest('[role=dialog]') !== null && !e.closest('[inert]');"):
                return fresh[-1]
            return None

        for _ in range(len(doomed)):
            question = page.wait("a confirmation, or the rows deleted", next_question)
            if question is True:
                break
            ActionChains(driver).key_down(Keys.ALT).send_keys("y").key_up(Keys.ALT).perform()
            answered.add(question)
        page.no_dialog()
        page.wait("the rows deleted", lambda: sorted(r[0] for r in page.rows()) == sorted(
            {"127.0.0.1:2526", "127.0.0.1:2527", "127.0.0.1:2531"} - set(doomed)))

        # The service started and stopped from the toolbar; the caption follows without a reload.
        page.tree_item("Veltrane Cluster Gateway (Stopped)").click()
        page.wait("the root shown", lambda: page.state()["window"]["shown"] == 1)
        marker = driver.execute_script("return window.loadedOnce = performance.timeOrigin;")
        start = '//div[@role="toolbar"]/button[@aria-label="Start Service"]'
        page.wait("Start Service enabled", lambda: page.find(start).is_enabled())
        page.find(start).click()
        # While the console waits for the service the window says so and takes nothing: a
        # right-click made meanwhile opens no menu, then or after.
        bar = driver.find_element(By.ID, "statusbar")
        page.wait("the busy window", lambda: driver.find_element(By.ID, "busy").is_displayed() and
                  bar.text.startswith("Start Service"))
        if driver.execute_script("return getComputedStyle(document.getElementById('busy')).cursor;") != "wait":
            fail("no busy cursor over the window")
        ActionChains(driver).context_click(page.tree_item("Veltrane Cluster Gateway (Stopped)")) \
            .perform()
        page.press(Keys.DELETE)
        page.wait("the caption (Running)",
                  lambda: page.caption() == "Veltrane Cluster Gateway (Running)", timeout=120)
        page.wait("the window free again", lambda: not driver.find_element(By.ID, "busy").is_displayed())
        page.wait("the start told as finished", lambda: bar.text == "Start Service: finished.")
        time.sleep(1)
        if driver.find_elements(By.CSS_SELECTOR, "#menus > *, #dialogs > *"):
            fail("what was done during the start ran after it")
        stop = '//div[@role="toolbar"]/button[@aria-label="Stop Service"]'
        page.wait("Stop Service enabled", lambda: page.find(stop).is_enabled())
        page.find(stop).click()
        page.wait("the caption (Stopped)",
                  lambda: page.caption() == "Veltrane Cluster Gateway (Stopped)", timeout=120)
        if driver.execute_script("return window.loadedOnce;") != marker:
            fail("the page was reloaded")
        other_port(driver, url, port, token)
        reload_and_second_tab(page, url)

        # The console ends: the window left behind says so and offers nothing.
        process.send_signal(signal.SIGTERM)
        page.wait("the page to say the console has ended",
                  lambda: driver.find_element(By.ID, "ended").is_displayed())
        if not driver.execute_script("return document.getElementById('window').inert;"):
            fail("the window of an ended console still takes input")
    except Exception:
        driver.save_screenshot(screenshot.replace(".png", "-failed.png"))
        raise
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    process, url, port, token = start_console()
    try:
        check_http_rules(port, token)
        run(url, port, token, process)
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            rest, _ = process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            fail("the console did not end on SIGTERM")
    if process.returncode != 0 or "leaks: none" not in rest:
        fail("the console ended with %d: %r" % (process.returncode, rest))


main()
