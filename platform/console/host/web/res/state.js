// The page's one state object (what it last drew of the console's state, and what the page
// keeps of its own between events), the questions asked of the window drawn, and the hooks
// through which the link to the console reports (main.js sets them). This module imports none.
// What the page holds, in one object: the console's state as last drawn, and the page's own
// (the selection's anchor, the pane with the focus, the open menus, the notice shown).
export const page = {
  state: null,
  version: 0,
  queue: Promise.resolve(),
  actionsQueued: 0,        // actions of this page sent or waiting to be sent, without an answer yet
  ownWindowVersion: null,  // the window's version as the last answer to this page's action left it
  // The hooks the link to the console calls (main.js sets them):
  // apply(version, state): a newer state, kept and drawn; a check run in the page may put
  // another in its place to hold states back.
  apply: null,
  onStatus: null,  // (text): a notice for the status bar (empty: none)
  onLink: null,    // (text): what is wrong with the link to the console (empty: nothing)
  onEnded: null,   // (gone): whether the console has ended
  onBusy: null,    // (): a command sent or answered: the window takes input or not
  anchorRow: -1,   // where a Shift selection starts
  focusRow: -1,
  // The pane that has the focus, or had it last ('tree' or 'list'): the keys and the Action
  // menu act on its selection. The console is told of it with the actions, or by itself.
  focusPane: 'tree',
  consolePane: null,  // the pane the console was last told of; null: as its state says
  localBox: null,     // a message box of the page's own, over a dialog
  sortColumn: -1,
  sortDescending: false,
  drawn: {},  // the parts last drawn, as JSON texts
  // The status bar shows the last notice; a menu's item shows its hint there for as long
  // as the menu is open.
  notice: '',
  commandsSent: 0,  // commands sent that have no answer yet
  openMenus: [],
  menuReturn: null,  // what has the focus back when the menus close
};

// The window shown; null before the first state, and while the console's first task has
// none behind its dialog yet (also for a moment after that dialog closed).
export function shownWindow() {
  return (page.state && page.state.window) || null;
}

export function selectedRows() {
  const w = shownWindow();
  if (!w) return [];
  return (w.rows || []).map((r, i) => (r.selected ? i : -1)).filter((i) => i >= 0);
}


// A newer state: kept. The pane the console was last told of is, until the page tells it of
// one, the pane its state's selection is in.
export function keep(newVersion, newState) {
  page.version = newVersion;
  page.state = newState;
  const w = shownWindow();
  if (page.consolePane === null && w && w.selection)
    page.consolePane = w.selection.rows ? 'list' : 'tree';
}

export function findParent(node, id) {
  if (!node) return null;
  for (const c of node.children) {
    if (c.id === id) return node;
    const f = findParent(c, id);
    if (f) return f;
  }
  return null;
}

export function findNode(node, id) {
  if (!node) return null;
  if (node.id === id) return node;
  for (const c of node.children) {
    const f = findNode(c, id);
    if (f) return f;
  }
  return null;
}
