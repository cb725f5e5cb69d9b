// The status bar: it shows the last notice; a menu's item shows its hint there for as long
// as the menu is open, and the busy cover what the console is busy with.
import {page} from './state.js';
import {$} from './dom.js';

export function status(text) {
  page.notice = text || '';
  $('statusbar').textContent = page.notice;
}
export function hint(text) {
  $('statusbar').textContent = text || '';
}
