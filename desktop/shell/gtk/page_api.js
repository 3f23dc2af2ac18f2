// The page API: injected by the shell at document start into every page
// served from arborix://app/, before the page's own scripts. It is the one
// way a page reaches the back end (desktop/shell/README.md lists it).
//
// Calls travel as messages to the shell's message handler, which answers
// each one with the JSON text of the result (parsed here) or an error text;
// events arrive through window.__ARBORIX_DELIVER__, which the
// shell calls with the event names and their JSON texts as arguments (never
// as script source). The shell writes the window's label, as a JSON string,
// in place of the placeholder below when it builds a view.
(() => {
    'use strict';
    if (Object.prototype.hasOwnProperty.call(window, '__ARBORIX__')) return;
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.arborix;
    if (!handler) return;
    const label = "@LABEL@";
    const post = handler.postMessage.bind(handler);

    // A failed call rejects with the error text itself, never an Error.
    const errorText = (error) => {
        if (typeof error === 'string') return error;
        if (error && typeof error.message === 'string') return error.message;
        return String(error);
    };
    const notJson = 'the answer is not JSON';
    const parseAnswer = (text) => {
        if (typeof text !== 'string') return Promise.reject(notJson);
        try {
            return JSON.parse(text);
        } catch (error) {
            return Promise.reject(notJson);
        }
    };
    const send = (message) => {
        try {
            return post(message).then(parseAnswer, (error) => Promise.reject(errorText(error)));
        } catch (error) {
            return Promise.reject(errorText(error));
        }
    };
    const jsonText = (value) => JSON.stringify(value === undefined ? null : value);

    // A byte body travels as Base64 text (typed arrays lose their type on the way).
    const base64 = (bytes) => {
        let binary = '';
        for (let at = 0; at < bytes.length; at += 0x8000)
            binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
        return btoa(binary);
    };
    const invoke = (command, args) => {
        const message = { cmd: String(command) };
        try {
            if (args instanceof ArrayBuffer) message.bytes64 = base64(new Uint8Array(args));
            else if (ArrayBuffer.isView(args))
                message.bytes64 = base64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
            else message.args = JSON.stringify(args === undefined || args === null ? {} : args);
        } catch (error) {
            return Promise.reject(errorText(error));
        }
        return send(message);
    };
    const operation = (name, args) => send({ cmd: name, args: JSON.stringify(args || {}) });

    // ---- events: listening is page-local
    const listeners = new Map();  // event name -> Set of { handler, once }
    const listen = (event, callback, once) => {
        const name = String(event);
        if (typeof callback !== 'function') throw new TypeError('an event handler must be a function');
        let set = listeners.get(name);
        if (!set) listeners.set(name, set = new Set());
        const entry = { callback, once };
        set.add(entry);
        return () => { set.delete(entry); };
    };
    const deliver = (meta, payloads) => {
        let list;
        try { list = JSON.parse(meta); } catch (error) { return 0; }
        list.forEach((item, index) => {
            const [name, target, source] = item;
            const set = listeners.get(name);
            if (!set || set.size === 0) return;
            let payload = null;
            try { payload = JSON.parse(payloads[String(index)]); } catch (error) { payload = null; }
            for (const entry of Array.from(set)) {
                if (entry.once) set.delete(entry);
                try {
                    entry.callback({ event: name, payload, target, source });
                } catch (error) {
                    console.error('[shell] event handler failed:', error);
                }
            }
        });
        return list.length;
    };
    const emit = (event, payload) =>
        send({ cmd: 'plugin:event|emit', event: String(event), args: jsonText(payload) });
    const emitTo = (target, event, payload) =>
        send({ cmd: 'plugin:event|emit_to', target: String(target), event: String(event), args: jsonText(payload) });

    // ---- windows
    const windowHandle = (name) => Object.freeze({
        label: name,
        close: () => operation('plugin:window|close', { label: name }),
        hide: () => operation('plugin:window|hide', { label: name }),
        show: () => operation('plugin:window|show', { label: name }),
        setFocus: () => operation('plugin:window|set_focus', { label: name }),
        setCursorIcon: (icon) => operation('plugin:window|set_cursor_icon', { label: name, value: String(icon) }),
        startDragging: () => operation('plugin:window|start_dragging', { label: name }),
        emit: (event, payload) => emit(event, payload),
    });
    const current = windowHandle(label);
    const getByLabel = (name) =>
        operation('plugin:window|get_all_windows', {}).then((labels) =>
            Array.isArray(labels) && labels.includes(String(name)) ? windowHandle(String(name)) : null);

    // ---- dialogs, files, the system
    const dialogOptions = (options) => {
        const out = {};
        if (options && typeof options === 'object') {
            if (options.title !== undefined) out.title = String(options.title);
            if (options.kind !== undefined) out.kind = String(options.kind);
        }
        return out;
    };
    const dialog = Object.freeze({
        open: (options = {}) => operation('plugin:dialog|open', {
            title: options.title, filters: options.filters, directory: Boolean(options.directory),
            defaultPath: options.defaultPath,
        }),
        save: (options = {}) => operation('plugin:dialog|save', {
            title: options.title, filters: options.filters, defaultPath: options.defaultPath,
        }),
        message: (text, options) =>
            operation('plugin:dialog|message', { message: String(text), ...dialogOptions(options) }),
        ask: (text, options) => operation('plugin:dialog|ask', { message: String(text), ...dialogOptions(options) }),
        confirm: (text, options) =>
            operation('plugin:dialog|confirm', { message: String(text), ...dialogOptions(options) }),
    });
    const fs = Object.freeze({
        readTextFile: (path) => operation('plugin:fs|read_text_file', { path: String(path) }),
        writeTextFile: (path, contents) =>
            operation('plugin:fs|write_text_file', { path: String(path), contents: String(contents) }),
    });
    const shell = Object.freeze({
        open: (address) => operation('plugin:shell|open', { path: String(address) }),
    });

    const api = Object.freeze({
        core: Object.freeze({ invoke }),
        event: Object.freeze({
            listen: (event, callback) => listen(event, callback, false),
            once: (event, callback) => listen(event, callback, true),
            emit,
            emitTo,
        }),
        window: Object.freeze({ getCurrentWindow: () => current, getByLabel }),
        dialog,
        fs,
        shell,
    });
    Object.defineProperty(window, '__ARBORIX__', { value: api, enumerable: false, configurable: false, writable: false });
    Object.defineProperty(window, '__ARBORIX_DELIVER__', { value: deliver, enumerable: false, configurable: false, writable: false });

    // The page's alert shows a native message without waiting; its confirm
    // asks natively and answers a promise.
    window.alert = (text) => { dialog.message(text === undefined ? '' : text).catch(() => {}); };
    window.confirm = (text) => dialog.confirm(text === undefined ? '' : text).catch(() => false);

    // Links to the web, mail or telephone that ask for a new window open with
    // the system; the page stays where it is.
    window.addEventListener('click', (event) => {
        if (event.defaultPrevented || event.button !== 0) return;
        const start = event.target;
        const link = start && typeof start.closest === 'function' ? start.closest('a[href]') : null;
        if (!link || link.target !== '_blank') return;
        const address = link.href;
        if (!/^(https?:\/\/|mailto:|tel:)/.test(address)) return;
        event.preventDefault();
        shell.open(address).catch((error) => console.error('[shell] cannot open', address, error));
    });
})();
