// The menus: the context menu of a pane's selection (the snap-in's items, then the
// standard verbs), its submenus, and the menu bar's Action and View.
import {shownWindow, page} from './state.js';
import {$, el, accelerated, plain} from './dom.js';
import {send, sendCommand} from './net.js';
import {hint} from './status.js';
import {rename} from './dialogs.js';

export function closeMenus() {
  for (const m of page.openMenus) m.remove();
  page.openMenus = [];
  hint(page.notice);
  for (const b of document.querySelectorAll('#menubar > button'))
    b.setAttribute('aria-expanded', 'false');
  if (page.menuReturn) {
    page.menuReturn.focus();
    page.menuReturn = null;
  }
}

// items: {caption, hint, enabled, checked, isDefault, run} or {separator} or {caption, items}.
// The item that has the focus (the mouse gives it too) shows its hint in the status bar.
// A submenu that does not fit right of its item (x) opens left of it (before left).
export function showMenu(items, x, y, level, label, left) {
  while (page.openMenus.length > level) page.openMenus.pop().remove();
  const menu = el('div', { role: 'menu', 'aria-label': label, tabindex: '-1' });
  const entries = [];
  items.forEach((item) => {
    if (item.separator) {
      menu.append(el('div', { role: 'separator' }));
      return;
    }
    const disabled = item.items ? !item.items.length : !item.enabled;
    const entry =
        el('div', {
          role: 'menuitem',
          class: 'item' + (item.isDefault ? ' default' : ''),
          tabindex: '-1',
          'aria-label': plain(item.caption),
          'aria-disabled': disabled ? 'true' : null,
          'aria-haspopup': item.items ? 'true' : null
        },
           item.checked ? el('span', { class: 'check', text: '\u2713' }) : null,
           accelerated(item.caption),
           item.items ? el('span', { class: 'arrow', text: '\u25b6' }) : null);
    const openSub = () => {
      if (!item.items || disabled) {
        while (page.openMenus.length > level + 1) page.openMenus.pop().remove();
        return null;
      }
      const r = entry.getBoundingClientRect();
      return showMenu(
          item.items, r.right - 2, r.top - 3, level + 1, plain(item.caption), r.left + 2);
    };
    entry.addEventListener('focus', () => hint(item.hint));
    entry.addEventListener('mouseenter', () => {
      entry.focus();
      openSub();
    });
    entry.addEventListener('click', (e) => {
      e.stopPropagation();
      if (disabled) return;
      if (item.items) {
        const sub = openSub();
        if (sub) sub.querySelector('[role="menuitem"]:not([aria-disabled])')?.focus();
        return;
      }
      closeMenus();
      item.run();
    });
    entry.addEventListener('keydown', (e) => {
      const i = entries.indexOf(entry);
      const focusAt = (k) => entries[(k + entries.length) % entries.length].focus();
      if (e.key === 'ArrowDown')
        focusAt(i + 1);
      else if (e.key === 'ArrowUp')
        focusAt(i - 1);
      else if (e.key === 'ArrowRight' && item.items) {
        const sub = openSub();
        sub?.querySelector('[role="menuitem"]')?.focus();
      } else if (e.key === 'ArrowLeft' && level > 0) {
        page.openMenus.pop().remove();
        page.openMenus[level - 1].querySelector(':focus-within, [role="menuitem"]')?.focus();
      } else if (e.key === 'Enter' || e.key === ' ')
        entry.click();
      else if (e.key === 'Escape')
        closeMenus();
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
  page.openMenus.push(menu);
  return menu;
}


// The snap-in's items at their insertion points, then the standard verbs; each acts on the
// selection of the pane the menu was opened for, in the window it was opened on (made, that
// window's version): a window changed while the menu is open (another page's click, another
// program's change) refuses the item, which would act on the selection there.
function menuItems(entries, only, pane, made) {
  const verbs = shownWindow().verbs || {};
  const command = (e) => ({
    caption: e.caption,
    hint: e.hint,
    enabled: e.enabled,
    checked: e.checked,
    isDefault: e.default,
    run: () => sendCommand({ do: 'command', command: e.command, pane, windowVersion: made })
  });
  const at = (point) => entries.filter((e) => e.point === point)
                            .map((e) => (e.separator ? { separator: true } : command(e)));
  const verb = (v, caption, run) =>
      (verbs[v] && !verbs[v].hidden ? [{
        caption,
        enabled: verbs[v].enabled,
        run: run || (() => send({ do: 'verb', verb: v, pane, windowVersion: made }))
      }] :
                                      []);
  if (only === 'view')
    return [
      ...at('view'), ...(at('view').length ? [{ separator: true }] : []),
      ...verb('refresh', '&Refresh')
    ];
  const items = [...at('top')];
  const subs = [['&New', at('new')], ['All Tas&ks', at('task')], ['&View', at('view')]]
                   .filter(([, list]) => list.length)
                   .map(([caption, list]) => ({ caption, items: list }));
  if (items.length && subs.length) items.push({ separator: true });
  items.push(...subs);
  const standard = [
    ...verb('copy', '&Copy'), ...verb('paste', '&Paste'), ...verb('delete', '&Delete'),
    ...verb('rename', 'Rena&me', () => rename(pane, made)), ...verb('refresh', '&Refresh')
  ];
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
export async function openContextMenu(x, y, only, label, pane) {
  page.menuReturn = document.activeElement;
  const of = pane || page.focusPane;
  const reply = await send({ do: 'menu', pane: of });
  if (!reply || !shownWindow()) return false;
  const made = reply.state ? reply.state.windowVersion : page.state.windowVersion;
  const menu =
      showMenu(menuItems(reply.menu || [], only, of, made), x, y, 0, label || 'Context menu');
  menu.querySelector('[role="menuitem"]:not([aria-disabled])')?.focus();
  return true;
}

// The menu bar's buttons, and the mouse elsewhere closing the menus.
export function wireMenus() {
  document.addEventListener('mousedown', (e) => {
    if (page.openMenus.length && !e.target.closest('[role="menu"]')) closeMenus();
  }, true);
  for (const [id, only, label] of [
           ['menu-action', null, 'Action'], ['menu-view', 'view', 'View']]) {
    const button = $(id);
    button.addEventListener('click', async () => {
      if (page.openMenus.length) {
        closeMenus();
        return;
      }
      const r = button.getBoundingClientRect();
      if (await openContextMenu(r.left, r.bottom, only, label))
        button.setAttribute('aria-expanded', 'true');
    });
    button.addEventListener('keydown', (e) => {
      if (e.key === 'ArrowDown') {
        button.click();
        e.preventDefault();
      }
    });
  }
}
