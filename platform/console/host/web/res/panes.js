// The two panes: the scope tree (with the splitter) and the result list, their mouse and
// keys, and the standard verbs on their keys.
import {shownWindow, selectedRows, page, findNode, findParent} from './state.js';
import {$, el} from './dom.js';
import {send} from './net.js';
import {picture, image} from './pictures.js';
import {openContextMenu} from './menus.js';
import {rename} from './dialogs.js';

function visibleItems() {
  return [...$('scope').querySelectorAll('[role="treeitem"]')].filter((e) => e.offsetParent);
}

export function drawTree(w) {
  const scope = $('scope');
  const hadFocus = scope.contains(document.activeElement) || document.activeElement === scope;
  scope.replaceChildren();
  if (!w.tree) return;
  // Whether the node is the one shown now (the mark is kept up to date without a redraw).
  const isShown = (node) => node.id === (shownWindow() || {}).shown;
  const item = (node, level) => {
    const li = el('div', {
      role: 'treeitem',
      'aria-level': level,
      'aria-selected': node.id === w.shown ? 'true' : 'false',
      'aria-expanded': node.expandable || node.children.length ? (node.open ? 'true' : 'false') :
                                                                 null,
      'aria-label': node.text,
      'data-id': node.id,
    });
    const twisty = el('span', {
      class: 'twisty',
      'aria-hidden': 'true',
      text: node.expandable || node.children.length ? (node.open ? '\u25bc' : '\u25b6') : ''
    });
    twisty.addEventListener('click', (e) => {
      e.stopPropagation();
      send({ do: 'expand', item: node.id, open: !node.open });
    });
    const row =
        el('div', { class: 'node' }, twisty,
           image(
               picture('scope/16/' + (node.open ? node.openImage : node.image)),
               { alt: '', width: 16, height: 16 }),
           el('span', { class: 'text', text: node.text, title: node.text }));
    row.addEventListener('click', () => {
      scope.focus();
      if (!isShown(node)) send({ do: 'select', item: node.id });
    });
    row.addEventListener('dblclick', () => send({ do: 'expand', item: node.id, open: !node.open }));
    row.addEventListener('contextmenu', async (e) => {
      e.preventDefault();
      scope.focus();
      if (!isShown(node)) await send({ do: 'select', item: node.id });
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

// The item shown marked in the tree drawn (another item shown: two marks change, no
// redraw), and scrolled into sight when it is another one than before.
let treeShown = null;
export function markTree(w) {
  const scope = $('scope');
  let shown = null;
  for (const e of scope.querySelectorAll('[role="treeitem"][aria-selected="true"]'))
    if (Number(e.dataset.id) !== w.shown) e.setAttribute('aria-selected', 'false');
  if (w.shown) shown = scope.querySelector('[role="treeitem"][data-id="' + Number(w.shown) + '"]');
  if (shown) shown.setAttribute('aria-selected', 'true');
  if (shown && w.shown !== treeShown)
    shown.querySelector(':scope > .node').scrollIntoView({ block: 'nearest', inline: 'nearest' });
  treeShown = w.shown;
}

// The splitter, dragged, sets the tree's width; the list keeps some room.
function wireSplitter() {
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
}

function treeKeys(e) {
  const w = shownWindow();
  if (!w || !w.tree) return;
  const items = visibleItems();
  const at = items.findIndex((i) => Number(i.dataset.id) === w.shown);
  const node = findNode(w.tree, w.shown);
  const go = (i) => {
    if (i >= 0 && i < items.length) send({ do: 'select', item: Number(items[i].dataset.id) });
  };
  switch (e.key) {
    case 'ArrowDown': go(at + 1); break;
    case 'ArrowUp': go(at - 1); break;
    case 'Home': go(0); break;
    case 'End': go(items.length - 1); break;
    case 'ArrowRight':
      if (node && !node.open && (node.expandable || node.children.length))
        send({ do: 'expand', item: node.id, open: true });
      else
        go(at + 1);
      break;
    case 'ArrowLeft':
      if (node && node.open && (node.expandable || node.children.length))
        send({ do: 'expand', item: node.id, open: false });
      else {
        const parent = findParent(w.tree, w.shown);
        if (parent) send({ do: 'select', item: parent.id });
      }
      break;
    default:
      if (!verbKey(e)) return;
  }
  e.preventDefault();
}

// The result list

export function drawList(w) {
  const list = $('list');
  list.setAttribute('aria-multiselectable', w.multiSelect ? 'true' : 'false');
  const head = el('tr', { role: 'row' });
  (w.columns || []).forEach((c, i) => {
    // The snap-in is asked to sort; the header shows no order, since the console cannot
    // tell whether the snap-in compared any rows.
    const th =
        el('th', {
          role: 'columnheader',
          style: 'width:' + columnWidth(c) + 'px;text-align:' + c.format,
          title: c.title
        },
           c.title);
    th.addEventListener('click', () => {
      page.sortDescending = i === page.sortColumn ? !page.sortDescending : false;
      page.sortColumn = i;
      send({ do: 'sort', column: i, descending: page.sortDescending });
    });
    head.append(th);
  });
  $('list-head').replaceChildren(head);
  // Fixed columns: a long text ends in an ellipsis in its own column.
  list.style.width = (w.columns || []).reduce((sum, c) => sum + columnWidth(c), 0) + 'px';
  // Other rows (deleted, added, another item's): the focus frame goes to the selection, or
  // nowhere, and no longer marks the row that now has the place of the one it was on.
  const selected = (w.rows || []).findIndex((r) => r.selected);
  page.focusRow = selected;
  page.anchorRow = selected;
  listMarks = [];
  listScrolled = -1;
  const rows = (w.rows || []).map((r, index) => {
    const tr = el(
        'tr',
        { role: 'row', 'aria-selected': 'false', 'aria-rowindex': index + 1, 'data-index': index });
    r.texts.forEach((t, c) => {
      const td = el('td', { role: 'gridcell', title: t });
      if (c === 0)
        td.append(image(picture('result/16/' + r.image), { alt: '', width: 16, height: 16 }));
      td.append(t);
      tr.append(td);
    });
    return tr;
  });
  $('list-body').replaceChildren(...rows);
}

// The rows' marks: selected, and the focus frame; only the rows whose marks changed are
// touched (a click or a key changes two rows, not the 500 drawn). The focus frame (or the
// first row selected) is scrolled into sight when it moved.
let listMarks = [];
let listScrolled = -1;
export function markList(w) {
  const body = $('list-body');
  const rows = w.rows || [];
  if (!rows.some((r) => r.selected)) {
    page.focusRow = -1;
    page.anchorRow = -1;
  }
  for (let i = 0; i < rows.length && i < body.children.length; i++) {
    const mark = (rows[i].selected ? 1 : 0) | (i === page.focusRow ? 2 : 0);
    if (listMarks[i] === mark) continue;
    listMarks[i] = mark;
    const tr = body.children[i];
    tr.setAttribute('aria-selected', mark & 1 ? 'true' : 'false');
    tr.classList.toggle('focus', (mark & 2) !== 0);
  }
  const target = page.focusRow >= 0 ? page.focusRow : rows.findIndex((r) => r.selected);
  if (target >= 0 && target !== listScrolled && body.children[target])
    body.children[target].scrollIntoView({ block: 'nearest', inline: 'nearest' });
  listScrolled = target;
}

// The rows' mouse, on the list's body for all rows: what a row does is read when it is
// clicked, from the window drawn then.
function rowOf(e) {
  const tr = e.target.closest('#list-body > tr');
  return tr ? Number(tr.dataset.index) : -1;
}
function rowMouse() {
  $('list-body').addEventListener('mousedown', (e) => {
    const index = rowOf(e);
    if (e.button === 0 && index >= 0) clickRow(index, e);
  });
  // As Enter: the default verb (Properties) once the clicks' selection is made.
  $('list-body').addEventListener('dblclick', (e) => {
    const index = rowOf(e);
    if (index >= 0)
      page.queue.then(() => {
        if (!runDefault('list')) send({ do: 'open', row: index });
      });
  });
  $('list-body').addEventListener('contextmenu', async (e) => {
    const index = rowOf(e);
    if (index < 0) return;
    e.preventDefault();
    $('list').focus();
    const r = ((shownWindow() || {}).rows || [])[index];
    if (r && !r.selected) await selectRows([index], index);
    openContextMenu(e.clientX, e.clientY, null, null, 'list');
  });
  // The list's room below the rows: a click there selects none.
  $('result').addEventListener('mousedown', (e) => {
    if (e.button === 0 && !e.target.closest('tr') && selectedRows().length) selectRows([], -1);
  });
  $('result').addEventListener('contextmenu', (e) => {
    if (e.target.closest('tr') || e.target.closest('th')) return;
    e.preventDefault();
    const open = () => openContextMenu(e.clientX, e.clientY, null, null, 'list');
    if (selectedRows().length)
      selectRows([], -1).then(open);
    else
      open();
  });
}

function columnWidth(c) {
  return c.width > 0 ? c.width : 150;
}

function selectRows(indexes, focus) {
  page.focusRow = focus;
  return send({ do: 'rows', indexes });
}

function clickRow(index, e) {
  const w = shownWindow();
  if (!w) return;
  $('list').focus();
  let rows = [index];
  if (w.multiSelect && e.shiftKey && page.anchorRow >= 0) {
    rows = [];
    for (let i = Math.min(page.anchorRow, index); i <= Math.max(page.anchorRow, index); i++)
      rows.push(i);
  } else if (w.multiSelect && (e.ctrlKey || e.metaKey)) {
    const now = selectedRows();
    rows = now.includes(index) ? now.filter((i) => i !== index) :
                                 [...now, index].sort((a, b) => a - b);
    page.anchorRow = index;
  } else {
    page.anchorRow = index;
  }
  selectRows(rows, index);
}

function listKeys(e) {
  const w = shownWindow();
  if (!w) return;
  const count = (w.rows || []).length;
  const move = (to) => {
    if (to < 0 || to >= count) return;
    if (e.shiftKey && w.multiSelect && page.anchorRow >= 0) {
      const rows = [];
      for (let i = Math.min(page.anchorRow, to); i <= Math.max(page.anchorRow, to); i++)
        rows.push(i);
      selectRows(rows, to);
    } else {
      page.anchorRow = to;
      selectRows([to], to);
    }
  };
  const at = page.focusRow >= 0 ? page.focusRow : (selectedRows()[0] ?? -1);
  switch (e.key) {
    case 'ArrowDown': move(at + 1); break;
    case 'ArrowUp': move(Math.max(at - 1, 0)); break;
    case 'Home': move(0); break;
    case 'End': move(count - 1); break;
    case 'a':
      if (!(e.ctrlKey && w.multiSelect)) return;
      selectRows([...Array(count).keys()], at);
      break;
    default:
      if (!verbKey(e)) return;
  }
  e.preventDefault();
}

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
  if (e.key === 'Delete' && can('delete')) {
    send({ do: 'verb', verb: 'delete', pane });
    return true;
  }
  if (e.key === 'F5' && can('refresh')) {
    send({ do: 'verb', verb: 'refresh', pane });
    return true;
  }
  if (e.key === 'F2' && can('rename')) {
    rename(pane);
    return true;
  }
  if (e.key === 'Enter' && runDefault(pane)) return true;
  if (e.key === 'Enter' && !e.altKey && e.currentTarget.id === 'list' && page.focusRow >= 0) {
    send({ do: 'open', row: page.focusRow });
    return true;
  }
  if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
    const r = e.currentTarget.getBoundingClientRect();
    openContextMenu(r.left + 40, r.top + 40, null, null, pane);
    return true;
  }
  return false;
}

// The panes' mouse and keys; F5 reloads no page while the window has no dialog.
export function wirePanes() {
  wireSplitter();
  $('scope').addEventListener('keydown', treeKeys);
  rowMouse();
  $('list').addEventListener('keydown', listKeys);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'F5' && !document.querySelector('.modal')) e.preventDefault();
  });
}
