// The console's window in the browser: it draws the state the console publishes (a long
// poll) and sends what the person does as actions, one at a time, in order. Here the parts
// are wired: their events, the hooks through which the link to the console reports, and the
// poll; the modules do nothing as they load. They import one way, each only from those
// before it (scripts/page-imports checks that no circle comes back):
//   state.js    the page's state, the questions asked of the window, the link's hooks
//   dom.js      elements, captions with accelerators, a modal box
//   net.js      the token, the requests, the actions in order, the poll (state's hooks)
//   pictures.js pictures fetched with the token
//   status.js   the status bar
//   form.js     a snap-in's form, one maker and update per control type
//   dialogs.js  the dialogs on top of the window, the page's own boxes, Rename
//   menus.js    the context menu and the menu bar
//   panes.js    the tree and the list: drawn, and their mouse and keys
//   window.js   the render pass, the toolbar, the busy cover, the ended note
import {page, keep} from './state.js';
import {connect, send} from './net.js';
import {status} from './status.js';
import {render, drawBusy, ended, wireWindow} from './window.js';
import {wirePanes} from './panes.js';
import {showMenu, wireMenus} from './menus.js';

page.apply = (version, state) => {
  keep(version, state);
  render();
};
page.onStatus = status;
page.onLink = (text) => {
  document.getElementById('link').textContent = text;
};
page.onEnded = ended;
page.onBusy = drawBusy;

wireMenus();
wirePanes();
wireWindow();

// For checks run in the page from outside (the browser test): the state object and the
// calls they make, under one name.
window.consolePage = {
  page,
  send,
  status,
  showMenu
};

connect();
