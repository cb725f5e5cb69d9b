// Building the page's elements: elements from a tag and attributes, captions with their
// accelerators, the focus given to a field, a modal box and its title bar. Nothing here
// fetches anything (pictures.js does); this module imports none.

export function $(id) {
  return document.getElementById(id);
}

export function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class')
      e.className = v;
    else if (k === 'text')
      e.textContent = v;
    else if (k === 'style')
      e.style.cssText = v;  // through the CSSOM: the page allows no inline styles
    else if (k.startsWith('on'))
      e.addEventListener(k.slice(2), v);
    else
      e.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children)
    if (c !== null && c !== undefined) e.append(c);
  return e;
}

// A control given the focus; an edit's text is then selected, as in an edit tabbed into.
export function focusEdit(e) {
  if (!e) return;
  e.focus();
  if (e.tagName === 'INPUT' && e.select) e.select();
}

// A caption with its accelerator: "&Apply" shows "Apply" with the A underlined.
export function accelerated(caption) {
  const span = document.createElement('span');
  let key = '';
  for (let i = 0; i < caption.length; i++) {
    const c = caption[i];
    if (c === '&' && i + 1 < caption.length) {
      const next = caption[++i];
      if (next === '&') {
        span.append('&');
        continue;
      }
      if (!key) key = next.toLowerCase();
      span.append(el('u', { text: next }));
      continue;
    }
    span.append(c);
  }
  span.dataset.key = key;
  return span;
}
export function plain(caption) {
  return caption.replace(/&(.)/g, '$1');
}

// A modal box around content: the focus stays in it, Escape calls onEscape.
export function modal(label, content, onEscape) {
  const dialog = el('div', { role: 'dialog', 'aria-modal': 'true', 'aria-label': label }, content);
  const root = el('div', { class: 'modal' }, dialog);
  dialog.addEventListener('keydown', (e) => {
    if (e.key === 'Tab' && !e.ctrlKey) {  // the focus stays in the dialog
      const order = [...dialog.querySelectorAll(
                         '[tabindex]:not([tabindex="-1"]), button, input, select, textarea')]
                        .filter((x) => !x.disabled && x.offsetParent && x.tabIndex >= 0)
                        .sort((a, b) => (a.tabIndex || 1e6) - (b.tabIndex || 1e6));
      if (!order.length) return;
      const i = order.indexOf(document.activeElement);
      const next = order[(i + (e.shiftKey ? -1 : 1) + order.length) % order.length];
      focusEdit(next);
      e.preventDefault();
    } else if (e.key === 'Escape') {
      onEscape();
      e.preventDefault();
    }
  });
  return { root, dialog };
}

export function titleBar(caption, onClose) {
  return el('div', { class: 'dialog-title' }, el('span', { text: caption }), el('button', {
              type: 'button',
              class: 'close',
              'aria-label': 'Close',
              tabindex: '-1',
              text: '\u2715',
              onclick: onClose
            }));
}
