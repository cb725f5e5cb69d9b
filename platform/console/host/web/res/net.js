// The page's link to the console: the token, requests, the actions sent one at a time in
// order, and the long poll that brings each newer state. It knows no view: what it has to
// tell goes to the state's hooks (page.apply, onStatus, onLink, onEnded, onBusy).
import {page} from './state.js';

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
let token = '';
let wakePoll = null;  // ends the poll's pause after a failure

// The token taken, and taken again as a new one comes; then the poll runs for good.
export function connect() {
  takeToken();
  token = sessionStorage.getItem('console-token') || '';
  addEventListener('hashchange', () => {
    const given = takeToken();
    if (given === null) return;
    if (given !== token) {
      token = given;
      page.version = 0;  // another console's versions start anew
    }
    if (wakePoll) wakePoll();
  });
  poll();
}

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
  if (action.do === 'select')
    page.consolePane = 'tree';
  else if (action.do === 'rows')
    page.consolePane = 'list';
  else if (action.pane)
    page.consolePane = action.pane;
  const refused = (why) => {
    if (onRefused)
      onRefused(why);
    else
      page.onStatus(why);
  };
  const run = () => {
    if (action.do !== 'focus') page.onStatus('');
    if (stamped && behindOwn && page.state && page.ownWindowVersion === page.state.windowVersion)
      action.windowVersion = page.ownWindowVersion;
    return request('/api/action', {
             method: 'POST',
             headers: { 'Content-Type': 'application/json' },
             body: JSON.stringify(action),
           })
        .then(async (response) => {
          const reply = await response.json().catch(() => ({ error: response.statusText }));
          if (reply.state && reply.version > page.version) page.apply(reply.version, reply.state);
          page.ownWindowVersion = reply.state ? reply.state.windowVersion : null;
          if (!response.ok) {
            refused(reply.error || response.statusText);
            return null;
          }
          return reply;
        })
        .catch((e) => {
          page.onStatus('the console did not answer: ' + e);
          return null;
        })
        .finally(() => {
          --page.actionsQueued;
        });
  };
  page.queue = page.queue.then(run, run);
  return page.queue;
}

async function poll() {
  for (;;) {
    try {
      const response = await request('/api/state?since=' + page.version);
      if (!response.ok) {
        const reply = await response.json().catch(() => ({}));
        throw new Error(reply.error || response.status + ' ' + response.statusText);
      }
      const reply = await response.json();
      page.onLink('');
      page.onEnded(false);
      if (reply.version > page.version)
        page.apply(reply.version, reply.state);
      else
        await new Promise((r) => setTimeout(r, 250));
    } catch (e) {
      // A console that is gone (its host ended) answers nothing at all; a refusal says why.
      if (e instanceof TypeError)
        page.onEnded(true);
      else
        page.onLink('not connected to the console: ' + e.message);
      await new Promise((r) => {
        wakePoll = r;
        setTimeout(r, 1000);
      });
      wakePoll = null;
    }
  }
}

// A command: while it has no answer, the window takes no input (see window.js).
export function sendCommand(action) {
  page.commandsSent++;
  page.onBusy();
  return send(action).finally(() => {
    page.commandsSent--;
    page.onBusy();
  });
}
