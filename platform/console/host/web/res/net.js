// The page's link to the console: the token, requests, the actions sent one at a time in
// order, and the long poll that brings each newer state to be drawn.
import { shownWindow, page } from './state.js';
import { $ } from './dom.js';
import { status, draw, ended } from './window.js';

// The console's token comes in the fragment of the address it printed (#token=...), which
// no server is sent; the page keeps it in this tab's session storage (this origin only; it
// lasts through a reload), takes it out of the address bar and the history entry, and sends
// it in a header with every request. No cookie holds it: a browser sends a host's cookies
// to every port of the host. A printed address pasted into the tab later (a tab that lost
// its token, or of a console that ended and started anew) changes the fragment alone, with
// no reload: the page takes that token as it comes, and the console's state from the start.
function takeToken() {
  const given = /^#token=([0-9a-f]{32})$/.exec(location.hash);
  if (given) {
    sessionStorage.setItem('console-token', given[1]);
    history.replaceState(null, '', location.pathname + location.search);
  }
  return given ? given[1] : null;
}
takeToken();
let token = sessionStorage.getItem('console-token') || '';
let wakePoll = null;  // ends the poll's pause after a failure
addEventListener('hashchange', () => {
  const given = takeToken();
  if (given === null) return;
  if (given !== token) {
    token = given;
    page.version = 0;  // another console's versions start anew
  }
  if (wakePoll) wakePoll();
});

// A request to the console: the token in its header, no cookies, nothing cached.
export function request(path, options = {}) {
  return fetch(path, Object.assign({}, options, {
    credentials: 'omit',
    cache: 'no-store',
    headers: Object.assign({ 'X-Console-Token': token }, options.headers),
  }));
}

// Actions go out one after the other, so that the console sees them in the person's order.
// Each names the window it was made on (the one drawn now): the console refuses one made
// on a window it has changed since. A refusal goes to onRefused when given, else to the
// status bar; the next action clears the status bar's notice.
// An action made while earlier ones of this page were still on their way was made on the
// window those would leave: when the window is as the last of them left it (no other page's
// or program's change since), it goes with that window's version.
export function send(action, onRefused) {
  const stamped = action.windowVersion === undefined;
  if (stamped) action.windowVersion = page.state ? page.state.windowVersion : 0;
  const behindOwn = page.actionsQueued > 0;
  ++page.actionsQueued;
  if (action.do === 'select') page.consolePane = 'tree';
  else if (action.do === 'rows') page.consolePane = 'list';
  else if (action.pane) page.consolePane = action.pane;
  const refused = (why) => { if (onRefused) onRefused(why); else status(why); };
  const run = () => {
    if (action.do !== 'focus') status('');
    if (stamped && behindOwn && page.state && page.ownWindowVersion === page.state.windowVersion)
      action.windowVersion = page.ownWindowVersion;
    return request('/api/action', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(action),
  }).then(async (response) => {
    const reply = await response.json().catch(() => ({ error: response.statusText }));
    if (reply.state && reply.version > page.version) page.apply(reply.version, reply.state);
    page.ownWindowVersion = reply.state ? reply.state.windowVersion : null;
    if (!response.ok) { refused(reply.error || response.statusText); return null; }
    return reply;
  }).catch((e) => { status('the console did not answer: ' + e); return null; })
    .finally(() => { --page.actionsQueued; }); };
  page.queue = page.queue.then(run, run);
  return page.queue;
}

export async function poll() {
  for (;;) {
    try {
      const response = await request('/api/state?since=' + page.version);
      if (!response.ok) {
        const reply = await response.json().catch(() => ({}));
        throw new Error(reply.error || response.status + ' ' + response.statusText);
      }
      const reply = await response.json();
      $('link').textContent = '';
      ended(false);
      if (reply.version > page.version) page.apply(reply.version, reply.state);
      else await new Promise((r) => setTimeout(r, 250));
    } catch (e) {
      // A console that is gone (its host ended) answers nothing at all; a refusal says why.
      if (e instanceof TypeError) ended(true);
      else $('link').textContent = 'not connected to the console: ' + e.message;
      await new Promise((r) => { wakePoll = r; setTimeout(r, 1000); });
      wakePoll = null;
    }
  }
}

// A newer state: kept, then drawn.
function apply(newVersion, newState) {
  page.version = newVersion;
  page.state = newState;
  const w = shownWindow();
  if (page.consolePane === null && w && w.selection) page.consolePane = w.selection.rows ? 'list' : 'tree';
  draw();
}

page.apply = apply;
