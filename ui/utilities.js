// Shared helpers of every window: number texts, committing a pending edit before a
// save, and the escaping helpers every page's markup goes through. Also published as
// the page global `ArborixUtils` for inline handlers and the auxiliary windows.

import { formatNumber } from './lib/format-number.js';
import { escapeHtml, jsArg } from './lib/escape.js';

export { formatNumber, escapeHtml, jsArg };

const INLINE_COMMIT_HANDLERS = [
    ['onchange', 'change'],
    ['onblur', 'blur'],
    ['oninput', 'input'],
];

// A save reads the page modules' data; an edit still sitting in the focused field has
// not reached its module yet. This completes it first and answers whether anything was
// committed. The field keeps the focus. A failure of the field's own update propagates,
// so the save that asked for the commit is abandoned rather than saving stale data.
export async function commitActiveFormControl(documentRef) {
    const doc = documentRef ?? globalThis.document;
    const element = doc?.activeElement;
    if (!element) return false;
    const tag = element.tagName?.toLowerCase();
    if (tag !== 'input' && tag !== 'textarea' && tag !== 'select') return false;

    if (typeof element.commitPendingEdit === 'function') {
        await element.commitPendingEdit();
        return true;
    }
    for (const [property, type] of INLINE_COMMIT_HANDLERS) {
        const handler = element[property];
        if (typeof handler === 'function') {
            const view = doc.defaultView ?? globalThis;
            const EventClass = type === 'blur' ? view.FocusEvent : view.Event;
            await handler.call(element, new EventClass(type, { bubbles: false, cancelable: false }));
            return true;
        }
    }
    if (typeof element.dispatchEvent === 'function') {
        element.dispatchEvent(new (doc.defaultView ?? globalThis).Event('change', { bubbles: true }));
        return true;
    }
    return false;
}

const utilities = { formatNumber, commitActiveFormControl, escapeHtml, jsArg };

// An existing ArborixUtils (a window that loaded another helper first) is extended.
if (typeof window !== 'undefined') {
    window.ArborixUtils = Object.assign(window.ArborixUtils ?? {}, utilities);
}

export default utilities;
