// A snap-in's form: one maker per control type builds its element, the form keeps them up to
// date with the console's state and sends what the person does to them.
import {page} from './state.js';
import {el, focusEdit, accelerated, plain, modal, titleBar} from './dom.js';
import {send} from './net.js';
import {picture, image} from './pictures.js';

// The text of an edit or a memo as the console holds it (without the line end a memo ends in).
const textOf = (c) => (c.value || '').replace(/\r\n$/, '');

// The value the console holds for a control of the form.
function heldValue(dialogId, n) {
  const form = (page.state.dialogs || []).find((x) => x.id === dialogId);
  const control = form && [...walkControls(form.controls)].find((c) => c.n === n);
  return control ? textOf(control) : '';
}
function* walkControls(controls) {
  for (const c of controls || []) {
    yield c;
    yield* walkControls(c.children);
  }
}

// An input's property (value, checked) set to what the console holds, unless it has the focus.
const show = (input, key, value) => {
  if (document.activeElement !== input) input[key] = value;
};

// One maker per control type: each builds a control's element from the control and the form
// it is on (f: its dialog d, act, fieldId, nameOf, labelOf, elements and switchTab) and gives
// it with its input, the element that takes the focus and the person's input (null for none),
// and its update, which shows the control as the console's state has it now (the form shows
// and enables each control; an input's value is left alone while it has the focus). A type
// without a maker shows as an empty box.
const makers = {
  label(c, f) {
    const element = el('label', { for: c.for >= 0 ? f.fieldId(c.for) : null
    }, accelerated(c.caption));
    if (c.wrap) element.classList.add('wrap');
    return {
      element,
      input: null,
      update: (now) => element.classList.toggle('disabled', !now.enabled)
    };
  },
  edit(c, f) {
    const input = el('input', {
      id: f.fieldId(c.n),
      name: f.nameOf(c),
      type: c.password ? 'password' : 'text',
      tabindex: c.n + 1,
      'aria-label': f.labelOf(c),
      autocomplete: 'off',
      spellcheck: 'false'
    });
    input.addEventListener('input', () => f.act('set', { control: c.n, text: input.value }, input));
    return { element: input, input, update: (now) => show(input, 'value', textOf(now)) };
  },
  memo(c, f) {
    const input = el('textarea', {
      id: f.fieldId(c.n),
      name: f.nameOf(c),
      tabindex: c.n + 1,
      'aria-label': f.labelOf(c),
      spellcheck: 'false'
    });
    input.addEventListener('input', () => f.act('set', { control: c.n, text: input.value }, input));
    return { element: input, input, update: (now) => show(input, 'value', textOf(now)) };
  },
  combo(c, f) {
    if (!c.editable) {
      const input = el(
          'select',
          { id: f.fieldId(c.n), name: f.nameOf(c), tabindex: c.n + 1, 'aria-label': f.labelOf(c) });
      c.items.forEach((item, i) => input.append(el('option', { value: i, text: item })));
      input.addEventListener(
          'change', () => f.act('select', { control: c.n, index: Number(input.value) }));
      return {
        element: input,
        input,
        update: (now) =>
            show(input, 'value', now.editable ? (now.value || '') : String(now.itemIndex))
      };
    }
    const list = el('datalist', { id: f.fieldId(c.n) + '-items' });
    for (const item of c.items) list.append(el('option', { value: item }));
    const input = el('input', {
      id: f.fieldId(c.n),
      name: f.nameOf(c),
      tabindex: c.n + 1,
      'aria-label': f.labelOf(c),
      list: list.id,
      autocomplete: 'off',
      class: 'ctl combo',
      style: 'left:0;top:0;width:100%;height:100%'
    });
    input.addEventListener('input', () => {
      const at = c.items.indexOf(input.value);
      f.act(
          at >= 0 ? 'select' : 'set',
          at >= 0 ? { control: c.n, index: at } : { control: c.n, text: input.value }, input);
    });
    return {
      element: el('div', {}, input, list),
      input,
      update: (now) =>
          show(input, 'value', now.editable ? (now.value || '') : String(now.itemIndex))
    };
  },
  check: checkable,
  radio: checkable,
  button(c, f) {
    const input = el(
        'button',
        { type: 'button', name: f.nameOf(c), tabindex: c.n + 1, class: c.default ? 'default' : '' },
        accelerated(c.caption));
    input.addEventListener('click', () => f.act('click', { control: c.n }));
    return {
      element: input,
      input,
      update: (now) => input.classList.toggle('default', !!now.default)
    };
  },
  // The tab strip, one tab per sheet (a tab child of the control), and the frame.
  pages(c, f) {
    const tabs = el('div', { class: 'tabs', role: 'tablist' });
    for (const sheet of c.tabs) {
      const sheetControl = (c.children || []).find((x) => x.n === sheet);
      const t =
          el('button', { type: 'button', role: 'tab', tabindex: '-1' },
             accelerated(sheetControl ? sheetControl.caption : ''));
      t.addEventListener('click', () => f.act('tab', { control: sheet }));
      t.addEventListener('keydown', (k) => {
        const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[k.key];
        const to = k.key === 'Home' ? 0 :
            k.key === 'End'         ? c.tabs.length - 1 :
            step                    ? c.tabs.indexOf(sheet) + step :
                                      null;
        if (to === null || k.altKey || k.ctrlKey) return;
        k.preventDefault();
        f.switchTab(c.n, (to + c.tabs.length) % c.tabs.length, false);
      });
      t.dataset.sheet = sheet;
      tabs.append(t);
    }
    tabs.querySelector('[role="tab"]')?.setAttribute('tabindex', c.n + 1);
    const element = el('div', {}, tabs, el('div', { class: 'frame' }));
    // The active sheet's tab marked and in the tab order, and its sheet alone shown.
    const update = (now) => {
      for (const t of element.querySelectorAll('[role="tab"]')) {
        const on = Number(t.dataset.sheet) === now.active;
        t.setAttribute('aria-selected', on ? 'true' : 'false');
        t.tabIndex = on ? now.n + 1 : -1;
      }
      for (const sheet of now.children || []) {
        const sv = f.elements.get(sheet.n);
        if (sv) sv.element.hidden = sheet.n !== now.active;
      }
    };
    return { element, input: null, update };
  },
  tab(c) {
    return {
      element: el('div', { role: 'tabpanel', 'aria-label': plain(c.caption) }),
      input: null
    };
  },
  list(c, f) {
    const input = el('div', {
      role: 'listbox',
      'aria-label': f.labelOf(c),
      tabindex: c.n + 1,
      name: f.nameOf(c),
      id: f.fieldId(c.n)
    });
    const update = (now) => {
      input.replaceChildren(...(now.items || []).map((item, i) => {
        const li =
            el('div',
               { class: 'li', role: 'option', 'aria-selected': item.selected ? 'true' : 'false' },
               now.checkboxes ?
                   el('input',
                      { type: 'checkbox', tabindex: '-1', checked: item.checked, disabled: true }) :
                   null,
               item.caption);
        li.addEventListener(
            'click', () => now.enabled && f.act('select', { control: now.n, index: i }));
        return li;
      }));
    };
    return { element: input, input, update };
  },
  image(c, f) {
    return {
      element: el('div', {}, image(picture('form/' + f.d.id + '/' + c.n), { alt: c.icon || '' })),
      input: null
    };
  },
};

// A check box or a radio button: the box in a label with the caption.
function checkable(c, f) {
  const input = el('input', {
    id: f.fieldId(c.n),
    type: c.type === 'check' ? 'checkbox' : 'radio',
    name: f.nameOf(c),
    tabindex: c.n + 1
  });
  input.addEventListener('change', () => f.act('check', { control: c.n, checked: input.checked }));
  return {
    element: el('label', {}, input, accelerated(c.caption)),
    input,
    update: (now) => show(input, 'checked', now.value === '1')
  };
}

// The view of a form: refused(caption, why, field) says over it what the form refused.
export function formView(d, refused) {
  // A field whose text the form refused shows what the console holds (what it held before).
  const act = (op, extra, field) =>
      send(Object.assign({ do: 'form', dialog: d.id, op }, extra), (why) => {
        if (field && extra && extra.control !== undefined)
          field.value = heldValue(d.id, extra.control);
        refused(d.caption, why, field);
      });
  const elements = new Map();  // control number -> {control, element, input}
  const labels = new Map();    // field number -> its label's caption
  const collect = (controls) => {
    for (const c of controls || []) {
      if (c.type === 'label' && c.for >= 0) labels.set(c.for, c.caption);
      collect(c.children);
    }
  };
  collect(d.controls);
  const fieldId = (n) => 'f' + d.id + '-' + n;
  const box = (c, e) => {
    e.classList.add('ctl', c.type);
    e.style.left = c.left + 'px';
    e.style.top = c.top + 'px';
    e.style.width = c.width + 'px';
    e.style.height = c.height + 'px';
    return e;
  };
  const nameOf = (c) => c.name || plain(c.caption);
  const labelOf = (c) => plain(labels.get(c.n) || c.caption || c.name).replace(/:$/, '');
  // The form as the makers see it; switchTab comes below.
  const f = { d, act, fieldId, nameOf, labelOf, elements, switchTab: null };
  const make = (c) => {
    const maker = makers[c.type];
    const { element: e, input, update } =
        maker ? maker(c, f) : { element: el('div', {}), input: null };
    box(c, e);
    if (c.name) e.dataset.name = c.name;
    elements.set(c.n, { control: c, element: e, input, update });
    for (const child of c.children || []) e.append(make(child));
    return e;
  };
  const client =
      el('div', { class: 'client', style: 'width:' + d.width + 'px;height:' + d.height + 'px' });
  for (const c of d.controls) client.append(make(c));
  const content = el('div', {}, titleBar(d.caption, () => act('close')), client);
  const { root, dialog } = modal(d.caption, content, () => act('key', { key: 'escape' }));
  // Another tab of the (first) page control: the focus goes to the tab on the strip, or to
  // the first field of the page shown when the keys came from inside it.
  const switchTab = f.switchTab = (pagesControl, index, toField) => {
    const pages = elements.get(pagesControl);
    const sheet = pages.control.tabs[index];
    act('tab', { control: sheet }).then(() => {
      const tab = pages.element.querySelector('[role="tab"][data-sheet="' + sheet + '"]');
      const shown = elements.get(sheet)?.element;
      const fields = shown ?
          [...shown.querySelectorAll('input, textarea, select, button, [role="listbox"]')]
              .filter((x) => !x.disabled && x.tabIndex > 0)
              .sort((a, b) => a.tabIndex - b.tabIndex) :
          [];
      focusEdit(toField && fields.length ? fields[0] : tab);
    });
  };
  dialog.addEventListener('keydown', (e) => {
    const t = e.target;
    const turn =
        e.ctrlKey && !e.altKey && ({ Tab: e.shiftKey ? -1 : 1, PageDown: 1, PageUp: -1 }[e.key]);
    if (turn) {
      const pages = [...elements.values()].find((v) => v.control.type === 'pages');
      if (!pages) return;
      const tabs = pages.control.tabs;
      switchTab(
          pages.control.n, (tabs.indexOf(pages.control.active) + turn + tabs.length) % tabs.length,
          !t.closest('[role="tablist"]'));
      e.preventDefault();
      return;
    }
    if (e.key === 'Enter' && !e.altKey && t.tagName !== 'TEXTAREA' && t.tagName !== 'BUTTON') {
      act('key', { key: 'enter' });
      e.preventDefault();
      return;
    }
    if (e.altKey && e.key.length === 1) {
      const key = e.key.toLowerCase();
      for (const { control, element, input } of elements.values()) {
        const span = element.querySelector(':scope > span, :scope > label > span') ||
            (element.tagName === 'LABEL' ? element.querySelector('span') : null);
        if (!span || span.dataset.key !== key || !control.enabled) continue;
        if (control.type === 'button')
          input.click();
        else if (control.type === 'label' && control.for >= 0)
          focusEdit(elements.get(control.for)?.input);
        else if (input)
          focusEdit(input);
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
        const { element, input, update } = view;
        view.control = c;
        const visible = c.visible && shown;
        element.style.display = c.visible ? '' : 'none';
        if (input) input.disabled = !c.enabled;
        if (update) update(c);
        walk(c.children, visible);
      }
    };
    walk(form.controls, true);
  };
  // The first field of the page shown (a sheet's tabs are reached with Shift+Tab).
  const focusFirst = () => {
    const order =
        [...dialog.querySelectorAll(
             'input, textarea, select, button:not(.close):not([role="tab"]), [role="listbox"]')]
            .filter((x) => !x.disabled && x.tabIndex > 0)
            .sort((a, b) => a.tabIndex - b.tabIndex);
    setTimeout(() => {
      focusEdit(order.find((x) => x.offsetParent) || order[0]);
    }, 0);
  };
  return { root, update, focusFirst };
}
