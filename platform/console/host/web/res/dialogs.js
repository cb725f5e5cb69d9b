// Dialogs: the snap-in's forms, message boxes and popup menus, modal, the top one active;
// also the page's own boxes (a refusal over a form, a text asked for Rename).
import {shownWindow, selectedRows, page, findNode} from './state.js';
import {$, el, focusEdit, accelerated, plain, modal, titleBar} from './dom.js';
import {send} from './net.js';
import {formView} from './form.js';


const dialogViews = new Map();  // id -> {root, signature, update, lastFocus}

// The dialogs drawn as the state has them (the menus are closed before, by the render pass).
export function drawDialogs(dialogs) {
  const hadDialogs = dialogViews.size > 0;
  const ids = new Set(dialogs.map((d) => d.id));
  for (const [id, view] of dialogViews)
    if (!ids.has(id)) {
      view.root.remove();
      dialogViews.delete(id);
    }
  dialogs.forEach((d, i) => {
    const top = i === dialogs.length - 1;
    let view = dialogViews.get(d.id);
    const signature = d.kind === 'form' ? structure(d.controls) : JSON.stringify(d);
    if (view && view.signature !== signature) {
      view.root.remove();
      view = null;
      dialogViews.delete(d.id);
    }
    if (!view) {
      view = d.kind === 'form' ? formView(d, refusalBox) :
          d.kind === 'message' ? messageView(d) :
                                 popupView(d);
      view.signature = signature;
      // What had the focus in it last, to have it back once a box over it is answered.
      const kept = view;
      view.root.addEventListener('focusin', (e) => {
        kept.lastFocus = e.target;
      });
      dialogViews.set(d.id, view);
      $('dialogs').append(view.root);
      if (top) view.focusFirst();
    }
    view.root.inert = !top || page.localBox !== null;
    if (view.update) view.update(d);
  });
  $('window').inert = dialogs.length > 0 || page.localBox !== null;
  // The last dialog gone, the focus goes back to the pane it was opened from, so that the
  // keys act there again.
  const lost = !document.activeElement || document.activeElement === document.body;
  if (hadDialogs && !dialogs.length && page.localBox === null && lost)
    $(page.focusPane === 'list' ? 'list' : 'scope').focus();
  // A box of the console's over a dialog answered (its element gone with the focus): the
  // focus goes back into the dialog now on top, where it was, so that its keys act again.
  if (dialogs.length && page.localBox === null && lost) {
    const top = dialogViews.get(dialogs[dialogs.length - 1].id);
    const back = top && top.lastFocus;
    if (back && back.isConnected && !back.disabled && back.offsetParent)
      back.focus();
    else if (top)
      top.focusFirst();
  }
}

// A message box of the page's own over the top dialog, for what that dialog refused; the
// focus goes back to field as it closes.
function refusalBox(caption, text, field) {
  const close = () => {
    page.localBox.root.remove();
    page.localBox = null;
    drawDialogs(page.state.dialogs || []);
    if (field) {
      field.focus();
      if (field.setSelectionRange) field.setSelectionRange(field.value.length, field.value.length);
    }
  };
  text = text.charAt(0).toUpperCase() + text.slice(1);
  page.localBox = messageView(
      {
        caption,
        title: '',
        text,
        type: 'warning',
        buttons: [{ label: 'OK', result: 1 }],
        default: 1,
        escape: 1
      },
      close);
  $('dialogs').append(page.localBox.root);
  drawDialogs(page.state.dialogs || []);
  page.localBox.focusFirst();
}

function structure(controls) {
  return JSON.stringify((controls || []).map((c) => [c.n, c.type, structure(c.children)]));
}

// A message box button's label with an accelerator: its own, else its first letter where
// no other button of the box starts with it ("Yes" is Alt+Y).
function withAccelerator(label, buttons) {
  if (/&[^&]/.test(label) || !label) return label;
  const first = label[0].toLowerCase();
  const taken =
      buttons.some((b) => b.label !== label && plain(b.label).toLowerCase().startsWith(first));
  return taken ? label : '&' + label.replace(/&/g, '&&');
}

// A message box of the console's (answered there), or of the page's own (answer given).
function messageView(d, answer = (result) => send({ do: 'answer', dialog: d.id, result })) {
  const glyph = { warning: '!',
                  error: '\u2715',
                  information: 'i',
                  confirmation: '?',
                  custom: 'i' }[d.type] ||
      'i';
  const buttons = d.buttons.map(
      (b) =>
          el('button', {
            type: 'button',
            class: b.result === d.default ? 'default' : '',
            name: plain(b.label),
            onclick: () => answer(b.result)
          },
             accelerated(withAccelerator(b.label, d.buttons))));
  const content =
      el('div', { class: 'message' }, titleBar(d.caption, () => answer(d.escape)),
         el('div', { class: 'body' },
            el('div', { class: 'icon ' + d.type, role: 'img', 'aria-label': d.type, text: glyph }),
            el('div', {}, d.title ? el('div', { class: 'heading', text: d.title }) : null,
               el('div', { class: 'text', text: d.text }))),
         el('div', { class: 'buttons' }, ...buttons));
  const { root, dialog } =
      modal(d.caption || d.title || 'Message', content, () => answer(d.escape));
  // A button's letter answers, with Alt or alone (the focus is on a button).
  dialog.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.key.length !== 1) return;
    const hit = buttons.find((b) => b.querySelector('span').dataset.key === e.key.toLowerCase());
    if (hit) {
      hit.click();
      e.preventDefault();
    }
  });
  const focusFirst = () =>
      (buttons.find((b) => b.classList.contains('default')) || buttons[0])?.focus();
  return { root, focusFirst };
}

function popupView(d) {
  const choose = (command) => send({ do: 'choose', dialog: d.id, command });
  const menu = el('div', { role: 'menu', 'aria-label': 'Menu', style: 'position:relative' });
  for (const item of d.items) {
    if (item.separator) {
      menu.append(el('div', { role: 'separator' }));
      continue;
    }
    menu.append(
        el('div', {
          role: 'menuitem',
          class: 'item',
          tabindex: '0',
          'aria-disabled': item.enabled ? null : 'true',
          onclick: () => item.enabled && choose(item.command),
          onkeydown: (e) => {
            if (e.key === 'Enter' && item.enabled) choose(item.command);
          }
        },
           accelerated(item.caption)));
  }
  const { root } = modal('Menu', menu, () => choose(0));
  root.addEventListener('mousedown', (e) => {
    if (e.target === root) choose(0);
  });
  return { root, focusFirst: () => menu.querySelector('[role="menuitem"]')?.focus() };
}


// A text asked of the person (a new name for Rename).
export function askText(caption, label, value) {
  return new Promise((resolve) => {
    const input = el('input', { type: 'text', name: 'text', 'aria-label': plain(label), value });
    const done = (text) => {
      root.remove();
      $('window').inert = false;
      resolve(text);
    };
    const content =
        el('div', {}, titleBar(caption, () => done(null)),
           el('form', {
             class: 'prompt',
             onsubmit: (e) => {
               e.preventDefault();
               done(input.value);
             }
           },
              el('label', {}, label, input),
              el('div', { class: 'buttons' }, el('button', { type: 'submit', text: 'OK' }),
                 el('button', { type: 'button', text: 'Cancel', onclick: () => done(null) }))));
    const { root } = modal(caption, content, () => done(null));
    $('dialogs').append(root);
    $('window').inert = true;
    focusEdit(input);
  });
}

// The new name goes with the window Rename was asked on (made: a menu's, else the one drawn
// now): a window changed while the name is typed refuses it rather than renaming what is
// selected there.
export function rename(pane, made) {
  const w = shownWindow();
  if (!w) return;
  const windowVersion = made !== undefined ? made : (page.state ? page.state.windowVersion : 0);
  const rows = pane === 'list' ? selectedRows() : [];
  let current = '';
  if (rows.length)
    current = w.rows[rows[0]].texts[0];
  else {
    const n = findNode(w.tree, w.shown);
    current = n ? n.text : '';
  }
  askText('Rename', 'New name:', current).then((text) => {
    if (text !== null) send({ do: 'verb', verb: 'rename', text, pane, windowVersion });
  });
}
