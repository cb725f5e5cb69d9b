// The console's window in the browser: it draws the state the console publishes (a long
// poll) and sends what the person does as actions, one at a time, in order.
'use strict';

// The console's token comes in the fragment of the address it printed (#token=...), which
// no server is sent; the page keeps it in this tab's session storage (this origin only; it
// lasts through a reload), takes it out of the address bar and the history entry, and sends
// it in a header with every request. No cookie holds it: a browser sends a host's cookies
// to every port of the host.
const token = (() => {
  const given = /^#token=([0-9a-f]{32})$/.exec(location.hash);
  if (given) {
    sessionStorage.setItem('console-token', given[1]);
    history.replaceState(null, '', location.pathname + location.search);
  }
  return sessionStorage.getItem('console-token') || '';
})();
const $ = (id) => document.getElementById(id);
let state = null;
let version = 0;
let queue = Promise.resolve();
let anchorRow = -1;  // where a Shift selection starts
let focusRow = -1;
// The pane that has the focus, or had it last ('tree' or 'list'): the keys and the Action
// menu act on its selection. The console is told of it with the actions, or by itself.
let focusPane = 'tree';
let consolePane = null;  // the pane the console was last told of; null: as its state says
let localBox = null;     // a message box of the page's own, over a dialog
let sortColumn = -1, sortDescending = false;
const drawn = {};  // the parts last drawn, as JSON texts

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k === 'style') e.style.cssText = v;  // through the CSSOM: the page allows no inline styles
    else if (k === 'src' && tag === 'img') showPicture(e, v);
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children) if (c !== null && c !== undefined) e.append(c);
  return e;
}

// A request to the console: the token in its header, no cookies, nothing cached.
function request(path, options = {}) {
  return fetch(path, Object.assign({}, options, {
    credentials: 'omit',
    cache: 'no-store',
    headers: Object.assign({ 'X-Console-Token': token }, options.headers),
  }));
}

function picture(name) { return '/api/picture/' + name + '.png'; }

// Pictures come by script, with the token: an image shows the object URL of what its
// picture's path gave (each path fetched once; again after a failure).
const pictures = new Map();  // path -> the promise of an object URL
function showPicture(img, path) {
  img.dataset.picture = path;
  if (!pictures.has(path)) {
    pictures.set(path, request(path)
      .then((response) => { if (!response.ok) throw new Error(response.statusText); return response.blob(); })
      .then((blob) => URL.createObjectURL(blob))
      .catch((e) => { pictures.delete(path); throw e; }));
  }
  pictures.get(path).then((url) => { if (img.dataset.picture === path) img.src = url; }, () => {});
}

// A control given the focus; an edit's text is then selected, as in an edit tabbed into.
function focusEdit(e) {
  if (!e) return;
  e.focus();
  if (e.tagName === 'INPUT' && e.select) e.select();
}

// A caption with its accelerator: "&Apply" shows "Apply" with the A underlined.
function accelerated(caption) {
  const span = document.createElement('span');
  let key = '';
  for (let i = 0; i < caption.length; i++) {
    const c = caption[i];
    if (c === '&' && i + 1 < caption.length) {
      const next = caption[++i];
      if (next === '&') { span.append('&'); continue; }
      if (!key) key = next.toLowerCase();
      span.append(el('u', { text: next }));
      continue;
    }
    span.append(c);
  }
  span.dataset.key = key;
  return span;
}
const plain = (caption) => caption.replace(/&(.)/g, '$1');

// The status bar shows the last notice; a menu's item shows its hint there for as long as
// the menu is open.
let notice = '';
function status(text) { notice = text || ''; $('statusbar').textContent = notice; }
function hint(text) { $('statusbar').textContent = text || ''; }

// Actions go out one after the other, so that the console sees them in the person's order.
// Each names the window it was made on (the one drawn now): the console refuses one made
// on a window it has changed since. A refusal goes to onRefused when given, else to the
// status bar; the next action clears the status bar's notice.
function send(action, onRefused) {
  if (action.windowVersion === undefined) action.windowVersion = state ? state.windowVersion : 0;
  if (action.do === 'select') consolePane = 'tree';
  else if (action.do === 'rows') consolePane = 'list';
  else if (action.pane) consolePane = action.pane;
  const refused = (why) => { if (onRefused) onRefused(why); else status(why); };
  const run = () => { if (action.do !== 'focus') status(''); return request('/api/action', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(action),
  }).then(async (response) => {
    const reply = await response.json().catch(() => ({ error: response.statusText }));
    if (reply.state && reply.version > version) apply(reply.version, reply.state);
    if (!response.ok) { refused(reply.error || response.statusText); return null; }
    return reply;
  }).catch((e) => { status('the console did not answer: ' + e); return null; }); };
  queue = queue.then(run, run);
  return queue;
}

async function poll() {
  for (;;) {
    try {
      const response = await request('/api/state?since=' + version);
      if (!response.ok) {
        const reply = await response.json().catch(() => ({}));
        throw new Error(reply.error || response.status + ' ' + response.statusText);
      }
      const reply = await response.json();
      $('link').textContent = '';
      ended(false);
      if (reply.version > version) apply(reply.version, reply.state);
      else await new Promise((r) => setTimeout(r, 250));
    } catch (e) {
      // A console that is gone (its host ended) answers nothing at all; a refusal says why.
      if (e instanceof TypeError) ended(true);
      else $('link').textContent = 'not connected to the console: ' + e.message;
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
}

function apply(newVersion, newState) {
  version = newVersion;
  state = newState;
  const w = shownWindow();
  if (consolePane === null && w && w.selection) consolePane = w.selection.rows ? 'list' : 'tree';
  draw();
}

// The focus came to a pane: the console hears of it unless an action of the same event
// (a click that selects) tells it already.
function paneFocused(pane) {
  focusPane = pane;
  setTimeout(() => {
    if (focusPane === pane && consolePane !== pane && shownWindow() && !(state.dialogs || []).length)
      send({ do: 'focus', pane });
  }, 0);
}
$('scope').addEventListener('focus', () => paneFocused('tree'));
$('list').addEventListener('focus', () => paneFocused('list'));

function changed(part, value) {
  const text = JSON.stringify(value);
  if (drawn[part] === text) return false;
  drawn[part] = text;
  return true;
}

function draw() {
  const w = shownWindow() || {};
  if (changed('caption', [w.caption, w.tree && w.tree.image])) {
    $('title').textContent = w.caption || 'Console';
    document.title = w.caption || 'Console';
    if (w.tree) showPicture($('title-icon'), picture('scope/16/' + w.tree.image));
  }
  if (changed('toolbar', w.toolbar)) drawToolbar(w.toolbar || []);
  if (changed('tree', [w.tree, w.shown])) drawTree(w);
  if (changed('list', [w.columns, w.rows, w.multiSelect, sortColumn, sortDescending])) drawList(w);
  drawDialogs(state.dialogs || []);
  if (changed('notices', state.noticeCount) && state.notices && state.notices.length)
    status(state.notices[state.notices.length - 1]);
  drawBusy();
}

// While the console runs a command (a service start waits for the service), and while a
// command the page sent has no answer yet, the window takes no input: the mouse meets a
// cover with the busy cursor and the keys are dropped, so that nothing done meanwhile runs
// late. The status bar says what the console is busy with.
let commandsSent = 0;
const busyCover = el('div', { id: 'busy', hidden: true });
busyCover.addEventListener('contextmenu', (e) => e.preventDefault());
document.body.append(busyCover);

function busyWith() { return (state && state.busy) || (commandsSent ? 'The command' : ''); }

function drawBusy() {
  const busy = busyWith();
  if (!busy && busyCover.hidden) return;
  if (busy && openMenus.length) closeMenus();
  busyCover.hidden = !busy;
  document.body.classList.toggle('busy', !!busy);
  hint(busy ? busy + '\u2026 please wait' : notice);
}

function sendCommand(action) {
  commandsSent++;
  drawBusy();
  return send(action).finally(() => { commandsSent--; drawBusy(); });
}

document.addEventListener('keydown', (e) => {
  if (!busyWith() && !document.body.classList.contains('ended')) return;
  e.preventDefault();
  e.stopImmediatePropagation();
}, true);

// The console has gone (its host ended, or it cannot be reached): nothing in the window
// works any more, and the page says so. A later answer gives the window back.
const endedNote = el('div', { id: 'ended', role: 'alert', hidden: true,
  text: 'The console has ended: this window no longer controls it.' });
document.body.append(endedNote);

function ended(gone) {
  if (gone === document.body.classList.contains('ended')) return;
  document.body.classList.toggle('ended', gone);
  endedNote.hidden = !gone;
  $('window').inert = gone || (state && (state.dialogs || []).length > 0);
  $('dialogs').inert = gone;
  if (gone) closeMenus();
  hint(gone ? 'The console has ended.' : notice);
}

// The toolbar

function drawToolbar(buttons) {
  const bar = $('toolbar');
  bar.replaceChildren();
  for (const b of buttons) {
    if (b.hidden) continue;
    if (b.separator) { bar.append(el('span', { class: 'separator', role: 'separator' })); continue; }
    const content = b.picture ? el('img', { src: picture(b.picture), alt: '', width: 16, height: 16 })
                              : document.createTextNode(b.text);
    bar.append(el('button', {
      type: 'button', class: b.picture ? '' : 'text', title: b.tooltip || b.text,
      'aria-label': b.text, disabled: !b.enabled,
      onclick: () => sendCommand({ do: 'button', command: b.command, menu: b.kind === 'menubutton', pane: focusPane }),
    }, content));
  }
}

// The scope tree

function visibleItems() { return [...$('scope').querySelectorAll('[role="treeitem"]')].filter((e) => e.offsetParent); }

function drawTree(w) {
  const scope = $('scope');
  const hadFocus = scope.contains(document.activeElement) || document.activeElement === scope;
  scope.replaceChildren();
  if (!w.tree) return;
  const item = (node, level) => {
    const selected = node.id === w.shown;
    const li = el('div', {
      role: 'treeitem', 'aria-level': level, 'aria-selected': selected ? 'true' : 'false',
      'aria-expanded': node.expandable || node.children.length ? (node.open ? 'true' : 'false') : null,
      'aria-label': node.text, 'data-id': node.id,
    });
    const twisty = el('span', { class: 'twisty', 'aria-hidden': 'true',
      text: node.expandable || node.children.length ? (node.open ? '\u25bc' : '\u25b6') : '' });
    twisty.addEventListener('click', (e) => { e.stopPropagation(); send({ do: 'expand', item: node.id, open: !node.open }); });
    const row = el('div', { class: 'node' }, twisty,
      el('img', { src: picture('scope/16/' + (node.open ? node.openImage : node.image)), alt: '', width: 16, height: 16 }),
      el('span', { class: 'text', text: node.text, title: node.text }));
    row.addEventListener('click', () => { scope.focus(); if (!selected) send({ do: 'select', item: node.id }); });
    row.addEventListener('dblclick', () => send({ do: 'expand', item: node.id, open: !node.open }));
    row.addEventListener('contextmenu', async (e) => {
      e.preventDefault();
      scope.focus();
      if (!selected) await send({ do: 'select', item: node.id });
      openContextMenu(e.clientX, e.clientY, null, null, 'tree');
    });
    li.append(row);
    if (node.open && node.children.length) {
      const group = el('div', { role: 'group' });
      for (const child of node.children) group.append(item(child, level + 1));
      li.append(group);
    }
    return li;
  };
  scope.append(item(w.tree, 1));
  if (hadFocus) scope.focus();
}

// The splitter, dragged, sets the tree's width; the list keeps some room.
$('splitter').addEventListener('pointerdown', (e) => {
  if (e.button !== 0) return;
  const splitter = $('splitter'), scope = $('scope');
  const startX = e.clientX, startWidth = scope.getBoundingClientRect().width;
  splitter.setPointerCapture(e.pointerId);
  splitter.classList.add('dragging');
  document.body.classList.add('resizing');
  const move = (m) => {
    const most = $('panes').getBoundingClientRect().width - splitter.offsetWidth - 160;
    scope.style.width = Math.max(80, Math.min(most, startWidth + m.clientX - startX)) + 'px';
  };
  const end = () => {
    splitter.removeEventListener('pointermove', move);
    splitter.classList.remove('dragging');
    document.body.classList.remove('resizing');
  };
  splitter.addEventListener('pointermove', move);
  splitter.addEventListener('pointerup', end, { once: true });
  splitter.addEventListener('pointercancel', end, { once: true });
  e.preventDefault();
});

function findParent(node, id) {
  if (!node) return null;
  for (const c of node.children) { if (c.id === id) return node; const f = findParent(c, id); if (f) return f; }
  return null;
}

function findNode(node, id) {
  if (!node) return null;
  if (node.id === id) return node;
  for (const c of node.children) { const f = findNode(c, id); if (f) return f; }
  return null;
}

$('scope').addEventListener('keydown', (e) => {
  const w = shownWindow();
  if (!w || !w.tree) return;
  const items = visibleItems();
  const at = items.findIndex((i) => Number(i.dataset.id) === w.shown);
  const node = findNode(w.tree, w.shown);
  const go = (i) => { if (i >= 0 && i < items.length) send({ do: 'select', item: Number(items[i].dataset.id) }); };
  switch (e.key) {
    case 'ArrowDown': go(at + 1); break;
    case 'ArrowUp': go(at - 1); break;
    case 'Home': go(0); break;
    case 'End': go(items.length - 1); break;
    case 'ArrowRight': if (node && !node.open && (node.expandable || node.children.length)) send({ do: 'expand', item: node.id, open: true }); else go(at + 1); break;
    case 'ArrowLeft':
      if (node && node.open && (node.expandable || node.children.length)) send({ do: 'expand', item: node.id, open: false });
      else { const parent = findParent(w.tree, w.shown); if (parent) send({ do: 'select', item: parent.id }); }
      break;
    default: if (!verbKey(e)) return;
  }
  e.preventDefault();
});

// The result list

function drawList(w) {
  const list = $('list');
  list.setAttribute('aria-multiselectable', w.multiSelect ? 'true' : 'false');
  const head = el('tr', { role: 'row' });
  (w.columns || []).forEach((c, i) => {
    // The snap-in is asked to sort; the header shows no order, since the console cannot
    // tell whether the snap-in compared any rows.
    const th = el('th', { role: 'columnheader', style: 'width:' + columnWidth(c) + 'px;text-align:' + c.format, title: c.title }, c.title);
    th.addEventListener('click', () => {
      sortDescending = i === sortColumn ? !sortDescending : false;
      sortColumn = i;
      send({ do: 'sort', column: i, descending: sortDescending });
    });
    head.append(th);
  });
  $('list-head').replaceChildren(head);
  // Fixed columns: a long text ends in an ellipsis in its own column.
  list.style.width = (w.columns || []).reduce((sum, c) => sum + columnWidth(c), 0) + 'px';
  const body = $('list-body');
  body.replaceChildren();
  (w.rows || []).forEach((r, index) => {
    const tr = el('tr', { role: 'row', 'aria-selected': r.selected ? 'true' : 'false', 'aria-rowindex': index + 1,
      class: index === focusRow ? 'focus' : null, 'data-index': index });
    r.texts.forEach((t, c) => {
      const td = el('td', { role: 'gridcell' });
      if (c === 0) td.append(el('img', { src: picture('result/16/' + r.image), alt: '', width: 16, height: 16 }));
      td.append(t);
      td.title = t;
      tr.append(td);
    });
    tr.addEventListener('mousedown', (e) => { if (e.button === 0) clickRow(index, e); });
    // As Enter: the default verb (Properties) once the clicks' selection is made.
    tr.addEventListener('dblclick', () => queue.then(() => { if (!runDefault('list')) send({ do: 'open', row: index }); }));
    tr.addEventListener('contextmenu', async (e) => {
      e.preventDefault();
      $('list').focus();
      if (!r.selected) await selectRows([index], index);
      openContextMenu(e.clientX, e.clientY, null, null, 'list');
    });
    body.append(tr);
  });
}

function columnWidth(c) { return c.width > 0 ? c.width : 150; }

// The window shown; null before the first state, and while the console's first task has
// none behind its dialog yet (also for a moment after that dialog closed).
function shownWindow() { return (state && state.window) || null; }

function selectedRows() {
  const w = shownWindow();
  if (!w) return [];
  return (w.rows || []).map((r, i) => (r.selected ? i : -1)).filter((i) => i >= 0);
}

function selectRows(indexes, focus) {
  focusRow = focus;
  return send({ do: 'rows', indexes });
}

function clickRow(index, e) {
  const w = shownWindow();
  if (!w) return;
  $('list').focus();
  let rows = [index];
  if (w.multiSelect && e.shiftKey && anchorRow >= 0) {
    rows = [];
    for (let i = Math.min(anchorRow, index); i <= Math.max(anchorRow, index); i++) rows.push(i);
  } else if (w.multiSelect && (e.ctrlKey || e.metaKey)) {
    const now = selectedRows();
    rows = now.includes(index) ? now.filter((i) => i !== index) : [...now, index].sort((a, b) => a - b);
    anchorRow = index;
  } else {
    anchorRow = index;
  }
  selectRows(rows, index);
}

$('result').addEventListener('mousedown', (e) => {
  if (e.button === 0 && !e.target.closest('tr') && selectedRows().length) selectRows([], -1);
});
$('result').addEventListener('contextmenu', (e) => {
  if (e.target.closest('tr') || e.target.closest('th')) return;
  e.preventDefault();
  const open = () => openContextMenu(e.clientX, e.clientY, null, null, 'list');
  if (selectedRows().length) selectRows([], -1).then(open); else open();
});

$('list').addEventListener('keydown', (e) => {
  const w = shownWindow();
  if (!w) return;
  const count = (w.rows || []).length;
  const move = (to) => {
    if (to < 0 || to >= count) return;
    if (e.shiftKey && w.multiSelect && anchorRow >= 0) {
      const rows = [];
      for (let i = Math.min(anchorRow, to); i <= Math.max(anchorRow, to); i++) rows.push(i);
      selectRows(rows, to);
    } else { anchorRow = to; selectRows([to], to); }
  };
  const at = focusRow >= 0 ? focusRow : (selectedRows()[0] ?? -1);
  switch (e.key) {
    case 'ArrowDown': move(at + 1); break;
    case 'ArrowUp': move(Math.max(at - 1, 0)); break;
    case 'Home': move(0); break;
    case 'End': move(count - 1); break;
    case 'a': if (!(e.ctrlKey && w.multiSelect)) return; selectRows([...Array(count).keys()], at); break;
    default: if (!verbKey(e)) return;
  }
  e.preventDefault();
});

// The selection's default verb, Properties, where the selection offers it; false when not.
function runDefault(pane) {
  const verbs = (shownWindow() || {}).verbs || {};
  if (!verbs.properties || !verbs.properties.enabled || verbs.properties.hidden) return false;
  send({ do: 'verb', verb: 'properties', pane });
  return true;
}

// The standard verbs on their keys; true when the key was one.
function verbKey(e) {
  const w = shownWindow();
  if (!w) return false;
  const verbs = w.verbs || {};
  const can = (v) => verbs[v] && verbs[v].enabled && !verbs[v].hidden;
  const pane = e.currentTarget.id === 'list' ? 'list' : 'tree';
  if (e.key === 'Delete' && can('delete')) { send({ do: 'verb', verb: 'delete', pane }); return true; }
  if (e.key === 'F5' && can('refresh')) { send({ do: 'verb', verb: 'refresh', pane }); return true; }
  if (e.key === 'F2' && can('rename')) { rename(pane); return true; }
  if (e.key === 'Enter' && runDefault(pane)) return true;
  if (e.key === 'Enter' && !e.altKey && e.currentTarget.id === 'list' && focusRow >= 0) { send({ do: 'open', row: focusRow }); return true; }
  if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
    const r = e.currentTarget.getBoundingClientRect();
    openContextMenu(r.left + 40, r.top + 40, null, null, pane);
    return true;
  }
  return false;
}

document.addEventListener('keydown', (e) => {
  if (e.key === 'F5' && !document.querySelector('.modal')) e.preventDefault();
});

// Menus

let openMenus = [];
let menuReturn = null;

function closeMenus() {
  for (const m of openMenus) m.remove();
  openMenus = [];
  hint(notice);
  for (const b of document.querySelectorAll('#menubar > button')) b.setAttribute('aria-expanded', 'false');
  if (menuReturn) { menuReturn.focus(); menuReturn = null; }
}

// items: {caption, hint, enabled, checked, isDefault, run} or {separator} or {caption, items}.
// The item that has the focus (the mouse gives it too) shows its hint in the status bar.
// A submenu that does not fit right of its item (x) opens left of it (before left).
function showMenu(items, x, y, level, label, left) {
  while (openMenus.length > level) openMenus.pop().remove();
  const menu = el('div', { role: 'menu', 'aria-label': label, tabindex: '-1' });
  const entries = [];
  items.forEach((item) => {
    if (item.separator) { menu.append(el('div', { role: 'separator' })); return; }
    const disabled = item.items ? !item.items.length : !item.enabled;
    const entry = el('div', { role: 'menuitem', class: 'item' + (item.isDefault ? ' default' : ''),
      tabindex: '-1', 'aria-label': plain(item.caption), 'aria-disabled': disabled ? 'true' : null, 'aria-haspopup': item.items ? 'true' : null },
    item.checked ? el('span', { class: 'check', text: '\u2713' }) : null, accelerated(item.caption),
    item.items ? el('span', { class: 'arrow', text: '\u25b6' }) : null);
    const openSub = () => {
      if (!item.items || disabled) { while (openMenus.length > level + 1) openMenus.pop().remove(); return null; }
      const r = entry.getBoundingClientRect();
      return showMenu(item.items, r.right - 2, r.top - 3, level + 1, plain(item.caption), r.left + 2);
    };
    entry.addEventListener('focus', () => hint(item.hint));
    entry.addEventListener('mouseenter', () => { entry.focus(); openSub(); });
    entry.addEventListener('click', (e) => {
      e.stopPropagation();
      if (disabled) return;
      if (item.items) { const sub = openSub(); if (sub) sub.querySelector('[role="menuitem"]:not([aria-disabled])')?.focus(); return; }
      closeMenus();
      item.run();
    });
    entry.addEventListener('keydown', (e) => {
      const i = entries.indexOf(entry);
      const focusAt = (k) => entries[(k + entries.length) % entries.length].focus();
      if (e.key === 'ArrowDown') focusAt(i + 1);
      else if (e.key === 'ArrowUp') focusAt(i - 1);
      else if (e.key === 'ArrowRight' && item.items) { const sub = openSub(); sub?.querySelector('[role="menuitem"]')?.focus(); }
      else if (e.key === 'ArrowLeft' && level > 0) { openMenus.pop().remove(); openMenus[level - 1].querySelector(':focus-within, [role="menuitem"]')?.focus(); }
      else if (e.key === 'Enter' || e.key === ' ') entry.click();
      else if (e.key === 'Escape') closeMenus();
      else {
        const k = e.key.toLowerCase();
        const hit = entries.find((x) => x.querySelector('span')?.dataset.key === k);
        if (!hit) return;
        hit.click();
      }
      e.preventDefault();
      e.stopPropagation();
    });
    entries.push(entry);
    menu.append(entry);
  });
  $('menus').append(menu);
  const r = menu.getBoundingClientRect();
  if (left !== undefined && x + r.width > innerWidth - 2) x = left - r.width;
  menu.style.left = Math.max(0, Math.min(x, innerWidth - r.width - 2)) + 'px';
  menu.style.top = Math.max(0, Math.min(y, innerHeight - r.height - 2)) + 'px';
  openMenus.push(menu);
  return menu;
}

document.addEventListener('mousedown', (e) => { if (openMenus.length && !e.target.closest('[role="menu"]')) closeMenus(); }, true);

function rename(pane) {
  const w = shownWindow();
  if (!w) return;
  const rows = pane === 'list' ? selectedRows() : [];
  let current = '';
  if (rows.length) current = w.rows[rows[0]].texts[0];
  else { const n = findNode(w.tree, w.shown); current = n ? n.text : ''; }
  askText('Rename', 'New name:', current).then((text) => { if (text !== null) send({ do: 'verb', verb: 'rename', text, pane }); });
}

// The snap-in's items at their insertion points, then the standard verbs; each acts on the
// selection of the pane the menu was opened for.
function menuItems(entries, only, pane) {
  const verbs = shownWindow().verbs || {};
  const command = (e) => ({ caption: e.caption, hint: e.hint, enabled: e.enabled, checked: e.checked, isDefault: e.default,
    run: () => sendCommand({ do: 'command', command: e.command, pane }) });
  const at = (point) => entries.filter((e) => e.point === point).map((e) => (e.separator ? { separator: true } : command(e)));
  const verb = (v, caption, run) => (verbs[v] && !verbs[v].hidden
    ? [{ caption, enabled: verbs[v].enabled, run: run || (() => send({ do: 'verb', verb: v, pane })) }] : []);
  if (only === 'view') return [...at('view'), ...(at('view').length ? [{ separator: true }] : []), ...verb('refresh', '&Refresh')];
  const items = [...at('top')];
  const subs = [['&New', at('new')], ['All Tas&ks', at('task')], ['&View', at('view')]].filter(([, list]) => list.length)
    .map(([caption, list]) => ({ caption, items: list }));
  if (items.length && subs.length) items.push({ separator: true });
  items.push(...subs);
  const standard = [...verb('copy', '&Copy'), ...verb('paste', '&Paste'), ...verb('delete', '&Delete'),
    ...verb('rename', 'Rena&me', () => rename(pane)), ...verb('refresh', '&Refresh')];
  if (items.length && standard.length) items.push({ separator: true });
  items.push(...standard);
  const properties = verb('properties', 'P&roperties');
  if (items.length && properties.length) items.push({ separator: true });
  items.push(...properties);
  if (!items.length) items.push({ caption: '(empty)', enabled: false });
  return items;
}

// The menu of the selection of pane (the one that has the focus when not given). True when
// the menu shows: a failed request or no window shows none.
async function openContextMenu(x, y, only, label, pane) {
  menuReturn = document.activeElement;
  const of = pane || focusPane;
  const reply = await send({ do: 'menu', pane: of });
  if (!reply || !shownWindow()) return false;
  const menu = showMenu(menuItems(reply.menu || [], only, of), x, y, 0, label || 'Context menu');
  menu.querySelector('[role="menuitem"]:not([aria-disabled])')?.focus();
  return true;
}

for (const [id, only, label] of [['menu-action', null, 'Action'], ['menu-view', 'view', 'View']]) {
  const button = $(id);
  button.addEventListener('click', async () => {
    if (openMenus.length) { closeMenus(); return; }
    const r = button.getBoundingClientRect();
    if (await openContextMenu(r.left, r.bottom, only, label)) button.setAttribute('aria-expanded', 'true');
  });
  button.addEventListener('keydown', (e) => { if (e.key === 'ArrowDown') { button.click(); e.preventDefault(); } });
}

// Dialogs: the snap-in's forms, message boxes and popup menus, modal, the top one active.

const dialogViews = new Map(); // id -> {root, signature, update}

function drawDialogs(dialogs) {
  // A menu gives the focus back as it closes: first, so that a new dialog then takes it.
  if (dialogs.length) closeMenus();
  const ids = new Set(dialogs.map((d) => d.id));
  for (const [id, view] of dialogViews) if (!ids.has(id)) { view.root.remove(); dialogViews.delete(id); }
  dialogs.forEach((d, i) => {
    const top = i === dialogs.length - 1;
    let view = dialogViews.get(d.id);
    const signature = d.kind === 'form' ? structure(d.controls) : JSON.stringify(d);
    if (view && view.signature !== signature) { view.root.remove(); view = null; dialogViews.delete(d.id); }
    if (!view) {
      view = d.kind === 'form' ? formView(d) : d.kind === 'message' ? messageView(d) : popupView(d);
      view.signature = signature;
      dialogViews.set(d.id, view);
      $('dialogs').append(view.root);
      if (top) view.focusFirst();
    }
    view.root.inert = !top || localBox !== null;
    if (view.update) view.update(d);
  });
  $('window').inert = dialogs.length > 0 || localBox !== null;
}

// A message box of the page's own over the top dialog, for what that dialog refused; the
// focus goes back to field as it closes.
function refusalBox(caption, text, field) {
  const close = () => {
    localBox.root.remove();
    localBox = null;
    drawDialogs(state.dialogs || []);
    if (field) { field.focus(); if (field.setSelectionRange) field.setSelectionRange(field.value.length, field.value.length); }
  };
  text = text.charAt(0).toUpperCase() + text.slice(1);
  localBox = messageView({ caption, title: '', text, type: 'warning', buttons: [{ label: 'OK', result: 1 }], default: 1, escape: 1 }, close);
  $('dialogs').append(localBox.root);
  drawDialogs(state.dialogs || []);
  localBox.focusFirst();
}

function structure(controls) {
  return JSON.stringify((controls || []).map((c) => [c.n, c.type, structure(c.children)]));
}

function modal(label, content, onEscape) {
  const dialog = el('div', { role: 'dialog', 'aria-modal': 'true', 'aria-label': label }, content);
  const root = el('div', { class: 'modal' }, dialog);
  dialog.addEventListener('keydown', (e) => {
    if (e.key === 'Tab' && !e.ctrlKey) {  // the focus stays in the dialog
      const order = [...dialog.querySelectorAll('[tabindex]:not([tabindex="-1"]), button, input, select, textarea')]
        .filter((x) => !x.disabled && x.offsetParent && x.tabIndex >= 0)
        .sort((a, b) => (a.tabIndex || 1e6) - (b.tabIndex || 1e6));
      if (!order.length) return;
      const i = order.indexOf(document.activeElement);
      const next = order[(i + (e.shiftKey ? -1 : 1) + order.length) % order.length];
      focusEdit(next);
      e.preventDefault();
    } else if (e.key === 'Escape') { onEscape(); e.preventDefault(); }
  });
  return { root, dialog };
}

function titleBar(caption, onClose) {
  return el('div', { class: 'dialog-title' }, el('span', { text: caption }),
    el('button', { type: 'button', class: 'close', 'aria-label': 'Close', tabindex: '-1', text: '\u2715', onclick: onClose }));
}

// A message box button's label with an accelerator: its own, else its first letter where
// no other button of the box starts with it ("Yes" is Alt+Y).
function withAccelerator(label, buttons) {
  if (/&[^&]/.test(label) || !label) return label;
  const first = label[0].toLowerCase();
  const taken = buttons.some((b) => b.label !== label && plain(b.label).toLowerCase().startsWith(first));
  return taken ? label : '&' + label.replace(/&/g, '&&');
}

// A message box of the console's (answered there), or of the page's own (answer given).
function messageView(d, answer = (result) => send({ do: 'answer', dialog: d.id, result })) {
  const glyph = { warning: '!', error: '\u2715', information: 'i', confirmation: '?', custom: 'i' }[d.type] || 'i';
  const buttons = d.buttons.map((b) => el('button', { type: 'button', class: b.result === d.default ? 'default' : '',
    name: plain(b.label), onclick: () => answer(b.result) }, accelerated(withAccelerator(b.label, d.buttons))));
  const content = el('div', { class: 'message' },
    titleBar(d.caption, () => answer(d.escape)),
    el('div', { class: 'body' }, el('div', { class: 'icon ' + d.type, role: 'img', 'aria-label': d.type, text: glyph }),
      el('div', {}, d.title ? el('div', { class: 'heading', text: d.title }) : null, el('div', { class: 'text', text: d.text }))),
    el('div', { class: 'buttons' }, ...buttons));
  const { root, dialog } = modal(d.caption || d.title || 'Message', content, () => answer(d.escape));
  // A button's letter answers, with Alt or alone (the focus is on a button).
  dialog.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.key.length !== 1) return;
    const hit = buttons.find((b) => b.querySelector('span').dataset.key === e.key.toLowerCase());
    if (hit) { hit.click(); e.preventDefault(); }
  });
  const focusFirst = () => (buttons.find((b) => b.classList.contains('default')) || buttons[0])?.focus();
  return { root, focusFirst };
}

function popupView(d) {
  const choose = (command) => send({ do: 'choose', dialog: d.id, command });
  const menu = el('div', { role: 'menu', 'aria-label': 'Menu', style: 'position:relative' });
  for (const item of d.items) {
    if (item.separator) { menu.append(el('div', { role: 'separator' })); continue; }
    menu.append(el('div', { role: 'menuitem', class: 'item', tabindex: '0', 'aria-disabled': item.enabled ? null : 'true',
      onclick: () => item.enabled && choose(item.command),
      onkeydown: (e) => { if (e.key === 'Enter' && item.enabled) choose(item.command); } }, accelerated(item.caption)));
  }
  const { root } = modal('Menu', menu, () => choose(0));
  root.addEventListener('mousedown', (e) => { if (e.target === root) choose(0); });
  return { root, focusFirst: () => menu.querySelector('[role="menuitem"]')?.focus() };
}

// The value the console holds for a control of the form.
function heldValue(dialogId, n) {
  const form = (state.dialogs || []).find((x) => x.id === dialogId);
  const control = form && [...walkControls(form.controls)].find((c) => c.n === n);
  return control ? (control.value || '').replace(/\r\n$/, '') : '';
}
function* walkControls(controls) {
  for (const c of controls || []) { yield c; yield* walkControls(c.children); }
}

function formView(d) {
  // What the form refuses is said over it; a field whose text it refused shows what the
  // console holds (what it held before).
  const act = (op, extra, field) => send(Object.assign({ do: 'form', dialog: d.id, op }, extra), (why) => {
    if (field && extra && extra.control !== undefined) field.value = heldValue(d.id, extra.control);
    refusalBox(d.caption, why, field);
  });
  const elements = new Map(); // control number -> {control, element, input}
  const labels = new Map();   // field number -> its label's caption
  const collect = (controls) => { for (const c of controls || []) { if (c.type === 'label' && c.for >= 0) labels.set(c.for, c.caption); collect(c.children); } };
  collect(d.controls);
  const fieldId = (n) => 'f' + d.id + '-' + n;
  const box = (c, e) => {
    e.classList.add('ctl', c.type);
    e.style.left = c.left + 'px'; e.style.top = c.top + 'px';
    e.style.width = c.width + 'px'; e.style.height = c.height + 'px';
    return e;
  };
  const nameOf = (c) => c.name || plain(c.caption);
  const labelOf = (c) => plain(labels.get(c.n) || c.caption || c.name).replace(/:$/, '');
  const make = (c) => {
    let e, input = null;
    const tab = c.n + 1;
    switch (c.type) {
      case 'label':
        e = el('label', { for: c.for >= 0 ? fieldId(c.for) : null }, accelerated(c.caption));
        if (c.wrap) e.classList.add('wrap');
        break;
      case 'edit':
        e = input = el('input', { id: fieldId(c.n), name: nameOf(c), type: c.password ? 'password' : 'text', tabindex: tab,
          'aria-label': labelOf(c), autocomplete: 'off', spellcheck: 'false' });
        input.addEventListener('input', () => act('set', { control: c.n, text: input.value }, input));
        break;
      case 'memo':
        e = input = el('textarea', { id: fieldId(c.n), name: nameOf(c), tabindex: tab, 'aria-label': labelOf(c), spellcheck: 'false' });
        input.addEventListener('input', () => act('set', { control: c.n, text: input.value }, input));
        break;
      case 'combo':
        if (c.editable) {
          const list = el('datalist', { id: fieldId(c.n) + '-items' });
          for (const item of c.items) list.append(el('option', { value: item }));
          e = el('div', {});
          input = el('input', { id: fieldId(c.n), name: nameOf(c), tabindex: tab, 'aria-label': labelOf(c),
            list: list.id, autocomplete: 'off', class: 'ctl combo', style: 'left:0;top:0;width:100%;height:100%' });
          input.addEventListener('input', () => {
            const at = c.items.indexOf(input.value);
            act(at >= 0 ? 'select' : 'set', at >= 0 ? { control: c.n, index: at } : { control: c.n, text: input.value }, input);
          });
          e.append(input, list);
        } else {
          e = input = el('select', { id: fieldId(c.n), name: nameOf(c), tabindex: tab, 'aria-label': labelOf(c) });
          c.items.forEach((item, i) => input.append(el('option', { value: i, text: item })));
          input.addEventListener('change', () => act('select', { control: c.n, index: Number(input.value) }));
        }
        break;
      case 'check':
      case 'radio':
        input = el('input', { id: fieldId(c.n), type: c.type === 'check' ? 'checkbox' : 'radio', name: nameOf(c), tabindex: tab });
        input.addEventListener('change', () => act('check', { control: c.n, checked: input.checked }));
        e = el('label', {}, input, accelerated(c.caption));
        break;
      case 'button':
        e = input = el('button', { type: 'button', name: nameOf(c), tabindex: tab, class: c.default ? 'default' : '' }, accelerated(c.caption));
        input.addEventListener('click', () => act('click', { control: c.n }));
        break;
      case 'pages': {
        const tabs = el('div', { class: 'tabs', role: 'tablist' });
        e = el('div', {}, tabs, el('div', { class: 'frame' }));
        break;
      }
      case 'tab':
        e = el('div', { role: 'tabpanel', 'aria-label': plain(c.caption) });
        break;
      case 'list':
        e = input = el('div', { role: 'listbox', 'aria-label': labelOf(c), tabindex: tab, name: nameOf(c), id: fieldId(c.n) });
        break;
      case 'image':
        e = el('div', {}, el('img', { src: picture('form/' + d.id + '/' + c.n), alt: c.icon || '' }));
        break;
      default:
        e = el('div', {});
    }
    box(c, e);
    if (c.name) e.dataset.name = c.name;
    elements.set(c.n, { control: c, element: e, input });
    for (const child of c.children || []) e.append(make(child));
    if (c.type === 'pages') {
      const tabs = e.querySelector('.tabs');
      for (const sheet of c.tabs) {
        const sheetControl = (c.children || []).find((x) => x.n === sheet);
        const t = el('button', { type: 'button', role: 'tab', tabindex: '-1' }, accelerated(sheetControl ? sheetControl.caption : ''));
        t.addEventListener('click', () => act('tab', { control: sheet }));
        t.addEventListener('keydown', (k) => {
          const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[k.key];
          const to = k.key === 'Home' ? 0 : k.key === 'End' ? c.tabs.length - 1 : step ? c.tabs.indexOf(sheet) + step : null;
          if (to === null || k.altKey || k.ctrlKey) return;
          k.preventDefault();
          switchTab(c.n, (to + c.tabs.length) % c.tabs.length, false);
        });
        t.dataset.sheet = sheet;
        tabs.append(t);
      }
      tabs.querySelector('[role="tab"]')?.setAttribute('tabindex', c.n + 1);
    }
    return e;
  };
  const client = el('div', { class: 'client', style: 'width:' + d.width + 'px;height:' + d.height + 'px' });
  for (const c of d.controls) client.append(make(c));
  const content = el('div', {}, titleBar(d.caption, () => act('close')), client);
  const { root, dialog } = modal(d.caption, content, () => act('key', { key: 'escape' }));
  // Another tab of the (first) page control: the focus goes to the tab on the strip, or to
  // the first field of the page shown when the keys came from inside it.
  const switchTab = (pagesControl, index, toField) => {
    const pages = elements.get(pagesControl);
    const sheet = pages.control.tabs[index];
    act('tab', { control: sheet }).then(() => {
      const tab = pages.element.querySelector('[role="tab"][data-sheet="' + sheet + '"]');
      const page = elements.get(sheet)?.element;
      const fields = page ? [...page.querySelectorAll('input, textarea, select, button, [role="listbox"]')]
        .filter((x) => !x.disabled && x.tabIndex > 0).sort((a, b) => a.tabIndex - b.tabIndex) : [];
      focusEdit(toField && fields.length ? fields[0] : tab);
    });
  };
  dialog.addEventListener('keydown', (e) => {
    const t = e.target;
    const turn = e.ctrlKey && !e.altKey && ({ Tab: e.shiftKey ? -1 : 1, PageDown: 1, PageUp: -1 }[e.key]);
    if (turn) {
      const pages = [...elements.values()].find((v) => v.control.type === 'pages');
      if (!pages) return;
      const tabs = pages.control.tabs;
      switchTab(pages.control.n, (tabs.indexOf(pages.control.active) + turn + tabs.length) % tabs.length,
        !t.closest('[role="tablist"]'));
      e.preventDefault();
      return;
    }
    if (e.key === 'Enter' && !e.altKey && t.tagName !== 'TEXTAREA' && t.tagName !== 'BUTTON') { act('key', { key: 'enter' }); e.preventDefault(); return; }
    if (e.altKey && e.key.length === 1) {
      const key = e.key.toLowerCase();
      for (const { control, element, input } of elements.values()) {
        const span = element.querySelector(':scope > span, :scope > label > span') || (element.tagName === 'LABEL' ? element.querySelector('span') : null);
        if (!span || span.dataset.key !== key || !control.enabled) continue;
        if (control.type === 'button') input.click();
        else if (control.type === 'label' && control.for >= 0) focusEdit(elements.get(control.for)?.input);
        else if (input) focusEdit(input);
        e.preventDefault();
        return;
      }
    }
  });
  const update = (form) => {
    const walk = (controls, shown) => {
      for (const c of controls || []) {
        const view = elements.get(c.n);
        if (!view) continue;
        const { element, input } = view;
        view.control = c;
        const visible = c.visible && shown;
        element.style.display = c.visible ? '' : 'none';
        if (input) {
          input.disabled = !c.enabled;
          if (document.activeElement !== input) {
            if (c.type === 'edit' || c.type === 'memo') input.value = (c.value || '').replace(/\r\n$/, '');
            else if (c.type === 'combo') input.value = c.editable ? (c.value || '') : String(c.itemIndex);
            else if (c.type === 'check' || c.type === 'radio') input.checked = c.value === '1';
          }
          if (c.type === 'button') input.classList.toggle('default', !!c.default);
          if (c.type === 'list') {
            input.replaceChildren(...(c.items || []).map((item, i) => {
              const li = el('div', { class: 'li', role: 'option', 'aria-selected': item.selected ? 'true' : 'false' },
                c.checkboxes ? el('input', { type: 'checkbox', tabindex: '-1', checked: item.checked, disabled: true }) : null, item.caption);
              li.addEventListener('click', () => c.enabled && act('select', { control: c.n, index: i }));
              return li;
            }));
          }
        } else if (c.type === 'label' || c.type === 'check' || c.type === 'radio') {
          element.classList.toggle('disabled', !c.enabled);
        }
        if (c.type === 'pages') {
          for (const t of element.querySelectorAll('[role="tab"]')) {
            const on = Number(t.dataset.sheet) === c.active;
            t.setAttribute('aria-selected', on ? 'true' : 'false');
            t.tabIndex = on ? c.n + 1 : -1;
          }
          for (const sheet of c.children || []) {
            const sv = elements.get(sheet.n);
            if (sv) sv.element.hidden = sheet.n !== c.active;
          }
        }
        walk(c.children, visible);
      }
    };
    walk(form.controls, true);
  };
  // The first field of the page shown (a sheet's tabs are reached with Shift+Tab).
  const focusFirst = () => {
    const order = [...dialog.querySelectorAll('input, textarea, select, button:not(.close):not([role="tab"]), [role="listbox"]')]
      .filter((x) => !x.disabled && x.tabIndex > 0)
      .sort((a, b) => a.tabIndex - b.tabIndex);
    setTimeout(() => {
      focusEdit(order.find((x) => x.offsetParent) || order[0]);
    }, 0);
  };
  return { root, update, focusFirst };
}

// A text asked of the person (a new name for Rename).
function askText(caption, label, value) {
  return new Promise((resolve) => {
    const input = el('input', { type: 'text', name: 'text', 'aria-label': plain(label), value });
    const done = (text) => { root.remove(); $('window').inert = false; resolve(text); };
    const content = el('div', {}, titleBar(caption, () => done(null)),
      el('form', { class: 'prompt', onsubmit: (e) => { e.preventDefault(); done(input.value); } },
        el('label', {}, label, input),
        el('div', { class: 'buttons' }, el('button', { type: 'submit', text: 'OK' }),
          el('button', { type: 'button', text: 'Cancel', onclick: () => done(null) }))));
    const { root } = modal(caption, content, () => done(null));
    $('dialogs').append(root);
    $('window').inert = true;
    focusEdit(input);
  });
}

poll();
