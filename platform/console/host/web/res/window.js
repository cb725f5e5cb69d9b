// The window as a whole: the one render pass, which draws a state part by part and closes the
// menus where a dialog or a busy console takes the input; the toolbar, the busy cover while a
// command runs and the note once the console has ended.
import {shownWindow, page} from './state.js';
import {$, el} from './dom.js';
import {send, sendCommand} from './net.js';
import {picture, image, showPicture} from './pictures.js';
import {status, hint} from './status.js';
import {drawTree, markTree, drawList, markList} from './panes.js';
import {closeMenus} from './menus.js';
import {drawDialogs} from './dialogs.js';

// The focus came to a pane: the console hears of it unless an action of the same event
// (a click that selects) tells it already.
function paneFocused(pane) {
  page.focusPane = pane;
  setTimeout(() => {
    if (page.focusPane === pane && page.consolePane !== pane && shownWindow() &&
        !(page.state.dialogs || []).length)
      send({ do: 'focus', pane });
  }, 0);
}

function changed(part, value) {
  const text = JSON.stringify(value);
  if (page.drawn[part] === text) return false;
  page.drawn[part] = text;
  return true;
}

export function render() {
  const w = shownWindow() || {};
  if (changed('caption', [w.caption, w.tree && w.tree.image])) {
    $('title').textContent = w.caption || 'Console';
    document.title = w.caption || 'Console';
    if (w.tree) showPicture($('title-icon'), picture('scope/16/' + w.tree.image));
  }
  if (changed('toolbar', w.toolbar)) drawToolbar(w.toolbar || []);
  // The tree and the rows are drawn anew only when they change; a selection that moves
  // changes the marks of the rows drawn (a redraw of 500 rows for a click took a second).
  if (changed('tree', w.tree)) drawTree(w);
  if (w.tree) markTree(w);
  const rows = (w.rows || []).map((r) => [r.image, r.texts]);
  if (changed('list', [w.columns, rows, w.multiSelect, page.sortColumn, page.sortDescending]))
    drawList(w);
  markList(w);
  const dialogs = page.state.dialogs || [];
  // A menu gives the focus back as it closes: first, so that a new dialog then takes it.
  if (dialogs.length) closeMenus();
  drawDialogs(dialogs);
  if (changed('notices', page.state.noticeCount) && page.state.notices && page.state.notices.length)
    status(page.state.notices[page.state.notices.length - 1]);
  drawBusy();
}

// While the console runs a command (a service start waits for the service), and while a
// command the page sent has no answer yet, the window takes no input: the mouse meets a
// cover with the busy cursor and the keys are dropped, so that nothing done meanwhile runs
// late. The status bar says what the console is busy with.
let busyCover = null;

function busyWith() {
  return (page.state && page.state.busy) || (page.commandsSent ? 'The command' : '');
}

export function drawBusy() {
  const busy = busyWith();
  if (!busy && busyCover.hidden) return;
  if (busy && page.openMenus.length) closeMenus();
  busyCover.hidden = !busy;
  document.body.classList.toggle('busy', !!busy);
  hint(busy ? busy + '\u2026 please wait' : page.notice);
}

// The console has gone (its host ended, or it cannot be reached): nothing in the window
// works any more, and the page says so. A later answer gives the window back.
let endedNote = null;

export function ended(gone) {
  if (gone === document.body.classList.contains('ended')) return;
  document.body.classList.toggle('ended', gone);
  endedNote.hidden = !gone;
  $('window').inert = gone || (page.state && (page.state.dialogs || []).length > 0);
  $('dialogs').inert = gone;
  if (gone) closeMenus();
  hint(gone ? 'The console has ended.' : page.notice);
}

function drawToolbar(buttons) {
  const bar = $('toolbar');
  bar.replaceChildren();
  for (const b of buttons) {
    if (b.hidden) continue;
    if (b.separator) {
      bar.append(el('span', { class: 'separator', role: 'separator' }));
      continue;
    }
    const content = b.picture ? image(picture(b.picture), { alt: '', width: 16, height: 16 }) :
                                document.createTextNode(b.text);
    bar.append(
        el('button', {
          type: 'button',
          class: b.picture ? '' : 'text',
          title: b.tooltip || b.text,
          'aria-label': b.text,
          disabled: !b.enabled,
          onclick: () => sendCommand({
            do: 'button',
            command: b.command,
            menu: b.kind === 'menubutton',
            pane: page.focusPane
          }),
        },
           content));
  }
}

// The panes' focus heard, the busy cover and the note of an ended console put in the page,
// and the keys dropped while either shows.
export function wireWindow() {
  $('scope').addEventListener('focus', () => paneFocused('tree'));
  $('list').addEventListener('focus', () => paneFocused('list'));
  busyCover = el('div', { id: 'busy', hidden: true });
  busyCover.addEventListener('contextmenu', (e) => e.preventDefault());
  document.body.append(busyCover);
  document.addEventListener('keydown', (e) => {
    if (!busyWith() && !document.body.classList.contains('ended')) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  }, true);
  endedNote = el('div', {
    id: 'ended',
    role: 'alert',
    hidden: true,
    text: 'The console has ended: this window no longer controls it.'
  });
  document.body.append(endedNote);
}
