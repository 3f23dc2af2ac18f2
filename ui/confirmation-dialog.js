// The in-page yes/no question (delete this?, replace that example?). One dialog at a
// time; every text is set as plain text, never as markup, since item names come from
// the user's files. Answers with a promise: true when confirmed, false otherwise.

import {
    resolveConfirmOptions, DELETE_QUESTIONS, deleteQuestionOptions, overwriteExampleOptions,
} from './lib/confirm-texts.js';

const REMOVE_DELAY_MS = 200; // lets the overlay fade out
const FOCUS_DELAY_MS = 100;

function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
}

export class ConfirmationDialog {
    constructor() {
        this.currentDialog = null;
    }

    show(options = {}) {
        const o = resolveConfirmOptions(options);
        this.hide();

        const overlay = element('div', 'confirmation-dialog-overlay');
        const box = element('div', o.variant === 'neutral' ? 'confirmation-dialog neutral' : 'confirmation-dialog');
        box.setAttribute('role', 'alertdialog');
        box.setAttribute('aria-modal', 'true');

        const header = element('div', 'confirmation-dialog-header');
        const title = element('h2', 'confirmation-dialog-title', o.title);
        title.id = `confirmation-dialog-title-${Date.now()}`;
        box.setAttribute('aria-labelledby', title.id);
        const close = element('button', 'confirmation-dialog-close', '\u00d7');
        close.type = 'button';
        close.setAttribute('aria-label', 'Close');
        header.append(title, close);

        const body = element('div', 'confirmation-dialog-body');
        body.append(element('div', 'confirmation-dialog-question', o.question));
        body.append(element('div', o.emphasizeItem ? 'confirmation-dialog-item' : 'confirmation-dialog-item regular', o.item));
        if (o.irreversible) body.append(element('div', 'confirmation-dialog-irreversible', 'This cannot be undone.'));
        const actions = element('div', 'confirmation-dialog-actions');
        const cancel = element('button', 'confirmation-dialog-button cancel', o.cancelText);
        const confirm = element('button', 'confirmation-dialog-button confirm', o.confirmText);
        cancel.type = 'button';
        confirm.type = 'button';
        actions.append(cancel, confirm);
        body.append(actions);
        box.append(header, body);
        overlay.append(box);

        return new Promise((resolve) => {
            const dialog = { overlay, keyListener: null, resolve, answered: false, removed: false };
            dialog.keyListener = (event) => {
                if (event.key === 'Escape') this.answer(dialog, false);
            };
            close.addEventListener('click', () => this.answer(dialog, false));
            cancel.addEventListener('click', () => this.answer(dialog, false));
            confirm.addEventListener('click', () => this.answer(dialog, true));
            overlay.addEventListener('click', (event) => {
                if (event.target === overlay) this.answer(dialog, false);
            });
            document.addEventListener('keydown', dialog.keyListener);
            document.body.appendChild(overlay);
            this.currentDialog = dialog;
            // Enter or Space without a choice cancels.
            setTimeout(() => {
                if (this.currentDialog === dialog && !dialog.removed) cancel.focus();
            }, FOCUS_DELAY_MS);
        });
    }

    // Every answer takes down its own dialog, never a newer one shown meanwhile.
    answer(dialog, value) {
        if (dialog.answered) return;
        dialog.answered = true;
        this.remove(dialog);
        dialog.resolve(value);
    }

    hide() {
        const dialog = this.currentDialog;
        if (!dialog) return;
        // A dialog taken down before it was answered (code replaced it) answers false.
        if (!dialog.answered) {
            dialog.answered = true;
            dialog.resolve(false);
        }
        this.remove(dialog);
    }

    remove(dialog) {
        if (dialog.removed) return;
        dialog.removed = true;
        // The old dialog stops listening at once: a key meant for the next dialog must
        // not reach it. Its overlay stays a moment for the fade, without taking clicks.
        document.removeEventListener('keydown', dialog.keyListener);
        dialog.overlay.classList.add('closing');
        setTimeout(() => {
            dialog.overlay.remove();
            if (this.currentDialog === dialog) this.currentDialog = null;
        }, REMOVE_DELAY_MS);
    }

    confirmOverwriteExample(exampleName, modifiedFiles = []) {
        return this.show(overwriteExampleOptions(exampleName, modifiedFiles));
    }
}

for (const method of Object.keys(DELETE_QUESTIONS)) {
    ConfirmationDialog.prototype[method] = function confirmDelete(itemName) {
        return this.show(deleteQuestionOptions(method, itemName));
    };
}

if (typeof window !== 'undefined') {
    window.ConfirmationDialog = ConfirmationDialog;
    window.confirmationDialog = new ConfirmationDialog();
}
