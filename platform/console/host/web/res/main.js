// The console's window in the browser: it draws the state the console publishes (a long
// poll) and sends what the person does as actions, one at a time, in order. The modules
// wire their parts of the window as they load; this one starts the poll.
import { page } from './state.js';
import { poll, send } from './net.js';
import { status } from './window.js';
import './panes.js';
import { showMenu } from './menus.js';
import './dialogs.js';

// For checks run in the page from outside (the browser test): the state object and the
// calls they make, under one name.
window.consolePage = { page, send, status, showMenu };

poll();
