// The page half of the fake desktop shell. Installed before any page script (as the
// real shell injects its interface at document start), it offers the same page
// interface, `window.__ARBORIX__`, and forwards every command, dialog, file and window
// operation to the test's FakeShell in Node through one binding. Events between
// windows travel over a BroadcastChannel, so several pages of one browser context
// behave as the windows of one application.
//
// The surface is the page API of desktop/shell/README.md.
//
// This function is serialised into the page: it may use nothing from its module.

export function installFakeShell({ label, binding, channelName }) {
    const send = (message) => window[binding](message);
    const listeners = new Map(); // event name -> Map(id -> handler)
    let nextListenerId = 1;
    const log = []; // in-page log, in call order: { kind, name, args? }

    // Answers from Node come as { ok: value } or { error: text }; the shell rejects with
    // the error text as a string.
    async function request(message) {
        const answer = await send(message);
        if (answer && Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
        return answer ? answer.ok : undefined;
    }

    // Every listener gets { event, payload, target, source }: target the label the
    // event was addressed to (null: every window), source the sending window's label
    // (null: the back end).
    function deliver(event, payload, target = null, source = null) {
        const handlers = listeners.get(event);
        if (!handlers) return;
        for (const handler of [...handlers.values()]) {
            try {
                handler({ event, payload, target, source });
            } catch (error) {
                console.error(`[fake shell] listener of ${event} failed:`, error);
            }
        }
    }

    const channel = new BroadcastChannel(channelName);
    channel.onmessage = ({ data }) => {
        if (data.target === null || data.target === label) deliver(data.event, data.payload, data.target, data.source);
    };

    function broadcast(event, payload, target) {
        const value = payload === undefined ? null : payload;
        channel.postMessage({ event, payload: value, target, source: label });
        // A BroadcastChannel does not echo to its sender; an event to all windows or to
        // this window also reaches this window's own listeners.
        if (target === null || target === label) deliver(event, value, target, label);
        send({ type: 'emitted', event, payload: value, target }).catch(() => {});
    }

    function addListener(event, handler, once) {
        const id = nextListenerId++;
        if (!listeners.has(event)) listeners.set(event, new Map());
        const wrapped = once
            ? (record) => {
                listeners.get(event)?.delete(id);
                handler(record);
            }
            : handler;
        listeners.get(event).set(id, wrapped);
        // Listening is page-local; the unlisten function comes back at once.
        return () => {
            listeners.get(event)?.delete(id);
        };
    }

    function windowHandle(windowLabel) {
        const op = (name) => (...args) => request({ type: 'window', label: windowLabel, op: name, args });
        return {
            label: windowLabel,
            close: op('close'),
            hide: op('hide'),
            show: op('show'),
            setFocus: op('setFocus'),
            setCursorIcon: op('setCursorIcon'),
            startDragging: op('startDragging'),
            emit: (event, payload) => Promise.resolve(broadcast(event, payload, null)),
        };
    }

    const dialog = (kind) => (...args) => request({ type: 'dialog', kind, args });

    window.__ARBORIX__ = {
        core: {
            invoke(name, args) {
                const sent = args === undefined ? {} : args;
                log.push({ kind: 'invoke', name, args: sent });
                return request({ type: 'invoke', name, args: sent });
            },
        },
        event: {
            listen: (event, handler) => addListener(event, handler, false),
            once: (event, handler) => addListener(event, handler, true),
            emit: (event, payload) => Promise.resolve(broadcast(event, payload, null)),
            emitTo: (target, event, payload) => Promise.resolve(broadcast(event, payload, target)),
        },
        window: {
            getCurrentWindow: () => windowHandle(label),
            getByLabel: async (other) => ((await request({ type: 'getByLabel', label: other })) ? windowHandle(other) : null),
        },
        dialog: {
            open: dialog('open'),
            save: dialog('save'),
            message: dialog('message'),
            ask: dialog('ask'),
            confirm: dialog('confirm'),
        },
        fs: {
            readTextFile: (path) => request({ type: 'fs', op: 'readTextFile', path }),
            writeTextFile: (path, text) => request({ type: 'fs', op: 'writeTextFile', path, text }),
        },
        shell: {
            open: (url) => request({ type: 'open', url }),
        },
    };

    // The shell's dialog plug-in: alert shows a native box and returns at once;
    // confirm answers later, as a promise.
    window.alert = (text) => {
        window.__ARBORIX__.dialog.message(String(text)).catch(() => {});
    };
    window.confirm = (text) => window.__ARBORIX__.dialog.confirm(String(text));

    // What the test drives from Node.
    window.__fakeShell = {
        label,
        log,
        deliver,
        mark(name) {
            log.push({ kind: 'mark', name });
        },
        // Lets the page's pending work run a few tasks on (tasks of a message channel,
        // which no test clock holds), then sends one message through the shell's binding:
        // its answer comes after every command the page sent before it.
        async flush() {
            for (let i = 0; i < 3; i += 1) {
                await new Promise((resolve) => {
                    const channel = new MessageChannel();
                    channel.port1.onmessage = () => resolve();
                    channel.port2.postMessage(null);
                });
            }
            return send({ type: 'flush' });
        },
    };
}
