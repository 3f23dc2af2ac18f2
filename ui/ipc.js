// The front end's one door to the desktop shell. The shell injects its page interface
// as the global `window.__ARBORIX__` before any page script runs (its surface is
// described in desktop/shell/README.md); no other module touches that global, so a
// change of the shell's surface is a change of this file.
// Without the shell (a page opened in a plain browser) hasShell() is false and every
// call below rejects or does nothing, which callers guard against.

import { createSerialWrites } from './lib/serial-writes.js';

const NO_SHELL = 'The desktop shell is not available';

function shell() {
    return globalThis.__ARBORIX__ ?? null;
}

export function hasShell() {
    return shell() !== null;
}

// ---- commands ---------------------------------------------------------------------

function rawInvoke(name, args) {
    const s = shell();
    if (!s) return Promise.reject(NO_SHELL);
    try {
        return Promise.resolve(s.core.invoke(name, args));
    } catch (error) {
        return Promise.reject(String(error?.message ?? error));
    }
}

// Once the page has asked the back end to close its window: a promise of whether the
// window goes (true) or stays (false, the close command failed); null before.
let windowClosing = null;

// A back-end command by name with its camelCase argument object. Answers the command's
// JSON value; a failure rejects with the error text (a string). A call still waiting
// when its window goes is answered by nobody (the view settles it without an answer):
// once the page has asked to close its window, a failure waits for the close, and
// when the window goes the call ends there, never settling, so that no caller reports
// the going window as a failed command. A close that fails lets the failures through.
export function invoke(name, args = {}) {
    return rawInvoke(name, args).catch((error) => {
        if (!windowClosing) throw error;
        return windowClosing.then((gone) => {
            if (gone) return new Promise(() => {});
            throw error;
        });
    });
}

// Asks the back end to close this window with one of the close commands
// (`force_close_window`, `close_document_window`); answers as invoke does. From now
// on the page knows that its window goes (see invoke).
export function closeWindowWith(command, args = {}) {
    const answer = rawInvoke(command, args);
    const closing = answer.then(() => true, () => false);
    windowClosing = closing;
    answer.catch(() => {
        if (windowClosing === closing) windowClosing = null;
    });
    return answer;
}

// The window is known to be there (a close request for it reached its page, which the
// back end sends only to a window it has not destroyed): calls fail as usual again.
export function windowIsOpen() {
    windowClosing = null;
}

const serialGates = createSerialWrites();

// The write gate of one key (e.g. `parameter:${name}`): one write per key reaches the
// back end at a time, in order; a newer queued write replaces an older queued one,
// whose caller settles with the newer write's outcome.
//   await serialWrites(`parameter:${name}`)(() => invoke('sim_set_parameter_value', {...}))
export function serialWrites(key) {
    return serialGates(key);
}

// ---- events -----------------------------------------------------------------------

// The shell calls listeners with the record {event, payload, target, source}: target
// the label the event was addressed to (null: every window), source the sending
// window's label (null: the back end). Handlers here get the payload first and the
// whole record second.
function deliver(handler) {
    return (record) => handler(record?.payload ?? null, record);
}

// Listen to an event; answers a promise of the function that stops listening (listening
// is page-local: stopping only stops the handler).
export async function listen(event, handler) {
    const s = shell();
    if (!s) return () => {};
    return await s.event.listen(event, deliver(handler));
}

export async function once(event, handler) {
    const s = shell();
    if (!s) return () => {};
    return await s.event.once(event, deliver(handler));
}

// Whether a payload is addressed to this window: its `windowLabel`, or the payload
// itself when the event carries only a label (the close and quit requests).
export function isForWindow(payload, label) {
    if (label === null || label === undefined) return false;
    if (typeof payload === 'string') return payload === label;
    return payload !== null && typeof payload === 'object' && payload.windowLabel === label;
}

// Listen to a back-end event about document windows and hear only this window's:
// every window receives every such event, and each acts on its own label alone.
export function listenForWindow(event, handler) {
    const label = currentWindowLabel();
    return listen(event, (payload, record) => {
        if (isForWindow(payload, label)) handler(payload, record);
    });
}

export function emit(event, payload) {
    const s = shell();
    return s ? Promise.resolve(s.event.emit(event, payload)) : Promise.reject(NO_SHELL);
}

export function emitTo(label, event, payload) {
    const s = shell();
    return s ? Promise.resolve(s.event.emitTo(label, event, payload)) : Promise.reject(NO_SHELL);
}

// ---- windows ----------------------------------------------------------------------

function currentWindow() {
    return shell()?.window.getCurrentWindow() ?? null;
}

// This window's label (`main`, `document-…`, an auxiliary window's), or null without
// the shell.
export function currentWindowLabel() {
    return currentWindow()?.label ?? null;
}

function windowCall(operation, ...args) {
    const w = currentWindow();
    return w ? Promise.resolve(w[operation](...args)) : Promise.reject(NO_SHELL);
}

export const closeCurrentWindow = () => windowCall('close');
export const hideCurrentWindow = () => windowCall('hide');
export const showCurrentWindow = () => windowCall('show');
export const focusCurrentWindow = () => windowCall('setFocus');
export const setCursorIcon = (icon) => windowCall('setCursorIcon', icon);
export const startDraggingCurrentWindow = () => windowCall('startDragging');
export const emitFromCurrentWindow = (event, payload) => windowCall('emit', event, payload);

// Another window by label: answers the shell's handle ({label, close, hide, show, …})
// or null when no such window is open.
export async function windowByLabel(label) {
    const s = shell();
    if (!s) return null;
    return (await s.window.getByLabel(label)) ?? null;
}

// ---- dialogs and files -------------------------------------------------------------

function dialog(operation, ...args) {
    const s = shell();
    return s ? Promise.resolve(s.dialog[operation](...args)) : Promise.reject(NO_SHELL);
}

// The native file dialogs: a path, or null when the user cancelled.
export const openFileDialog = (options = {}) => dialog('open', options);
export const saveFileDialog = (options = {}) => dialog('save', options);

// A native message box; it does not wait for the user.
export function alert(text, options = {}) {
    dialog('message', String(text), options).catch((error) => {
        console.error('[ipc] message dialog failed:', error);
    });
}

// The native OK/Cancel and Yes/No questions answer later: always await them.
export const confirm = (text, options = {}) => dialog('confirm', String(text), options).then(Boolean);
export const ask = (text, options = {}) => dialog('ask', String(text), options).then(Boolean);

// Text of a file the user has just picked in a file dialog (the shell refuses others).
export function readTextFile(path) {
    const s = shell();
    return s ? Promise.resolve(s.fs.readTextFile(path)) : Promise.reject(NO_SHELL);
}

export function writeTextFile(path, text) {
    const s = shell();
    return s ? Promise.resolve(s.fs.writeTextFile(path, text)) : Promise.reject(NO_SHELL);
}

// A web, mail or telephone address in the system's default application.
export function openUrl(url) {
    const s = shell();
    return s ? Promise.resolve(s.shell.open(url)) : Promise.reject(NO_SHELL);
}
