// The modal progress bar over a document window while a workspace is opened into it.
// Its markup is also static in index.html, so a window created to open a workspace
// shows it on the first frame; the dialog adopts that markup. Shows nest: the start-up
// and the load each show and hide it, and only the outermost pair mounts and unmounts.

import {
    WORKSPACE_LOADING_STEPS, WORKSPACE_LOADING_DEFAULT_STEPS,
    workspaceLoadingStepPercent, workspaceLoadingStepLabel,
} from './lib/loading-steps.js';

export { WORKSPACE_LOADING_STEPS, WORKSPACE_LOADING_DEFAULT_STEPS, workspaceLoadingStepPercent, workspaceLoadingStepLabel };

const DEFAULT_TITLE = 'Opening workspace';
const OVERLAY_ID = 'workspace-loading-overlay';
const NOTICE_ID = 'workspace-loading-notice';

function byId(id) {
    return typeof document === 'undefined' ? null : document.getElementById(id);
}

// A User Timing mark of the dialog's course (shown, each step, hidden), which the
// desktop benchmark reads to split the time of an opening by step.
function mark(name) {
    if (typeof performance !== 'undefined' && typeof performance.mark === 'function') performance.mark(name);
}

// The dialog's inner markup, the same as the static copy in index.html.
function buildDialog() {
    const dialog = document.createElement('div');
    dialog.className = 'workspace-loading-dialog';
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    dialog.setAttribute('aria-labelledby', 'workspace-loading-title');
    const title = document.createElement('h2');
    title.id = 'workspace-loading-title';
    title.className = 'workspace-loading-title';
    title.textContent = DEFAULT_TITLE;
    const bar = document.createElement('div');
    bar.className = 'workspace-loading-bar';
    const fill = document.createElement('div');
    fill.id = 'workspace-loading-fill';
    fill.className = 'progress-fill';
    const text = document.createElement('span');
    text.id = 'workspace-loading-text';
    text.className = 'progress-text';
    text.setAttribute('aria-live', 'polite');
    text.setAttribute('aria-atomic', 'true');
    bar.append(fill, text);
    const detail = document.createElement('div');
    detail.id = 'workspace-loading-detail';
    detail.className = 'workspace-loading-detail';
    dialog.append(title, bar, detail);
    return dialog;
}

export class WorkspaceLoadingDialog {
    constructor() {
        this.overlay = null;
        this.showCount = 0;
        this.activeKeys = null;
        this.currentStep = null;
        this.currentPercent = 0;
        this.currentLabel = DEFAULT_TITLE;
    }

    setSteps(keys) {
        this.activeKeys = Array.isArray(keys) && keys.length > 0 ? [...keys] : null;
    }

    isVisible() {
        return this.showCount > 0;
    }

    show(title) {
        this.showCount += 1;
        if (this.showCount > 1) {
            if (title) this.setTitle(title);
            return;
        }
        this.currentStep = null;
        this.currentPercent = 0;
        this.mount(title || DEFAULT_TITLE);
    }

    hide() {
        if (this.showCount === 0) return;
        this.showCount -= 1;
        if (this.showCount === 0) this.unmount();
    }

    // The static overlay that index.html revealed for a `document-` window, when the
    // window turned out to have nothing to open.
    hideStaticOverlay() {
        if (this.showCount > 0 || typeof document === 'undefined') return;
        byId(OVERLAY_ID)?.setAttribute('hidden', '');
    }

    // Shows the dialog around a task and takes it down whatever happens: a failed load
    // never leaves the window behind the modal.
    async run(title, task) {
        this.show(title);
        try {
            return await task(this);
        } finally {
            this.hide();
        }
    }

    beginStep(key, detail = '') {
        mark(`workspace-loading ${key}`);
        this.currentStep = key;
        this.setLabel(workspaceLoadingStepLabel(key));
        this.setDetail(detail);
        this.applyPercent(workspaceLoadingStepPercent(key, 0, 0, this.activeKeys));
    }

    setSubProgress(done, total, detail) {
        if (this.currentStep === null) return;
        if (detail !== undefined) this.setDetail(detail);
        this.applyPercent(workspaceLoadingStepPercent(this.currentStep, done, total, this.activeKeys));
    }

    setTitle(title) {
        const node = byId('workspace-loading-title');
        if (node) node.textContent = title;
    }

    setDetail(text) {
        const node = byId('workspace-loading-detail');
        if (node) node.textContent = text ?? '';
    }

    // A line the user should read while the opening goes on (another run writing to
    // a data file's folder); with `onCancel`, a Cancel button beside it, which calls
    // it once. The line stays until the next notice, clearNotice or the dialog's end.
    showNotice(text, { onCancel } = {}) {
        const dialog = (this.overlay ?? byId(OVERLAY_ID))?.querySelector('.workspace-loading-dialog');
        if (!dialog) return;
        let notice = byId(NOTICE_ID);
        if (!notice) {
            notice = document.createElement('div');
            notice.id = NOTICE_ID;
            notice.className = 'workspace-loading-notice';
            notice.setAttribute('role', 'status');
            const message = document.createElement('p');
            message.className = 'workspace-loading-notice-text';
            const cancel = document.createElement('button');
            cancel.type = 'button';
            cancel.id = 'workspace-loading-cancel';
            cancel.className = 'workspace-loading-cancel';
            cancel.textContent = 'Cancel';
            notice.append(message, cancel);
            dialog.append(notice);
        }
        notice.querySelector('.workspace-loading-notice-text').textContent = text ?? '';
        const cancel = notice.querySelector('.workspace-loading-cancel');
        cancel.hidden = !onCancel;
        cancel.disabled = false;
        cancel.onclick = onCancel
            ? () => {
                cancel.disabled = true;
                onCancel();
            }
            : null;
    }

    clearNotice() {
        byId(NOTICE_ID)?.remove();
    }

    mount(title) {
        if (typeof document === 'undefined' || !document.body) return;
        mark('workspace-loading shown');
        let overlay = byId(OVERLAY_ID);
        if (!overlay) {
            overlay = document.createElement('div');
            overlay.id = OVERLAY_ID;
            overlay.className = 'workspace-loading-overlay';
            overlay.append(buildDialog());
            document.body.append(overlay);
        } else if (!overlay.querySelector('.workspace-loading-dialog')) {
            overlay.append(buildDialog());
        }
        overlay.removeAttribute('hidden');
        this.overlay = overlay;
        this.setTitle(title);
        this.setDetail('');
        this.applyPercent(0);
        this.setLabel(DEFAULT_TITLE);
        // The overlay takes the pointer; inert keeps keyboard focus out of the page
        // modules while they are being filled.
        byId('app')?.setAttribute('inert', '');
    }

    unmount() {
        mark('workspace-loading hidden');
        this.clearNotice();
        this.currentStep = null;
        this.currentPercent = 0;
        this.activeKeys = null;
        byId('app')?.removeAttribute('inert');
        (this.overlay ?? byId(OVERLAY_ID))?.setAttribute('hidden', '');
        this.overlay = null;
    }

    // The bar never moves backwards.
    applyPercent(percent) {
        this.currentPercent = Math.max(this.currentPercent, Number(percent) || 0);
        const fill = byId('workspace-loading-fill');
        if (fill) fill.style.width = `${this.currentPercent}%`;
        this.updatePercentText();
    }

    // Label text: "{label} " then the animated dots and the percentage, the same shape
    // as the simulation progress bar. Rebuilt only when the label changes.
    setLabel(label) {
        this.currentLabel = label;
        const text = byId('workspace-loading-text');
        if (!text) return;
        if (text.dataset.label !== label) {
            const ellipsis = document.createElement('span');
            ellipsis.className = 'progress-ellipsis';
            ellipsis.setAttribute('aria-hidden', 'true');
            const dots = document.createElement('span');
            dots.className = 'progress-ellipsis-dots';
            dots.textContent = '...';
            ellipsis.append(dots);
            const percentage = document.createElement('span');
            percentage.className = 'progress-percentage';
            text.replaceChildren(document.createTextNode(`${label} `), ellipsis, percentage);
            text.dataset.label = label;
        }
        this.updatePercentText();
    }

    updatePercentText() {
        const text = byId('workspace-loading-text');
        if (!text) return;
        const rounded = Math.floor(this.currentPercent + 0.5);
        const percentage = text.querySelector('.progress-percentage');
        if (percentage) percentage.textContent = ` ${rounded} %`;
        const label = text.dataset.label ?? this.currentLabel ?? '';
        text.setAttribute('aria-label', `${label} ${rounded} percent`.trim());
    }
}

if (typeof window !== 'undefined') {
    Object.assign(window, {
        WORKSPACE_LOADING_STEPS,
        WORKSPACE_LOADING_DEFAULT_STEPS,
        workspaceLoadingStepPercent,
        workspaceLoadingStepLabel,
        WorkspaceLoadingDialog,
    });
    window.workspaceLoadingDialog = new WorkspaceLoadingDialog();
}
