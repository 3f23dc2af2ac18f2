// The document window's side of the data preview windows: opening, hiding and closing
// them, answering their requests and sending them the selected column of an input.

import * as ipc from '../ipc.js';
import { previewDataMessage, previewWindowLabel } from '../lib/dataio-rules.js';

const OPEN_DATA_DELAY_MS = 75;

export const previewWindows = {
    previewLabel(inputId) {
        return previewWindowLabel(ipc.currentWindowLabel(), inputId);
    },

    registerPreviewListeners() {
        if (!ipc.hasShell()) return;
        // The preview's own close button tells this window; a preview that went any other
        // way (the window manager's close) is reported by the back end to every window,
        // by its label, which names this window and the input.
        ipc.listen('preview-window-closed', (payload) => this.previewWindowGone(payload?.inputId));
        ipc.listen('data-preview-window-closed', (payload) => {
            const label = payload?.previewWindowLabel;
            const prefix = this.previewLabel('');
            if (typeof label !== 'string' || !label.startsWith(prefix)) return;
            this.previewWindowGone(label.slice(prefix.length));
        });
        ipc.listen('preview-request-data', (payload) => {
            if (!payload?.inputId) return;
            this.sendPreviewDataToWindow(payload.inputId, false, 'initial-request');
        });
        ipc.listen('preview-change-column', (payload) => {
            if (!payload?.inputId || typeof payload.columnIndex !== 'number') return;
            this.selectColumn(payload.inputId, payload.columnIndex);
        });
    },

    previewWindowGone(inputId) {
        if (!inputId) return;
        this.viewButton(inputId)?.classList.remove('active');
        if (this.activePreviewInputId === inputId) this.activePreviewInputId = null;
    },

    viewButton(inputId) {
        return [...document.querySelectorAll('.dataio-view-button')].find((b) => b.dataset.inputId === inputId) ?? null;
    },

    async sendPreviewDataToWindow(inputId, preserveViewState, reason) {
        if (!ipc.hasShell()) return;
        const input = await this.getInput(inputId);
        const message = previewDataMessage(input, this._selectedColumnMap.get(inputId), preserveViewState, reason);
        if (!message) return;
        try {
            await ipc.emitTo(this.previewLabel(inputId), 'preview-data-update', message);
        } catch (error) {
            this.logFailure(`sending data to the preview of ${inputId} failed`, error);
        }
    },

    async togglePreview(inputId) {
        const button = this.viewButton(inputId);
        if (!button) return;
        if (button.classList.contains('active')) {
            await this.closePreviewWindow({ inputId });
            return;
        }
        if (this.activePreviewInputId) await this.closePreviewWindow({ inputId: this.activePreviewInputId });
        button.classList.add('active');
        try {
            await ipc.invoke('open_data_preview_window', { inputId });
        } catch (error) {
            this.logFailure(`opening the preview of ${inputId} failed`, error);
            button.classList.remove('active');
            return;
        }
        this.activePreviewInputId = inputId;
        setTimeout(() => this.sendPreviewDataToWindow(inputId, false, 'toggle-open'), OPEN_DATA_DELAY_MS);
    },

    async closePreviewWindow({ inputId = null, destroy = false } = {}) {
        const id = inputId ?? this.activePreviewInputId;
        if (!id) return;
        this.viewButton(id)?.classList.remove('active');
        const label = this.previewLabel(id);
        try {
            const handle = await ipc.windowByLabel(label);
            if (handle) await (destroy ? handle.close() : handle.hide());
        } catch (error) {
            this.logFailure(`closing the preview window ${label} failed`, error);
        }
        if (this.activePreviewInputId === id) this.activePreviewInputId = null;
    },

    async closeAllPreviewWindows({ destroy = false } = {}) {
        const ids = new Set((await this.getAvailableInputs()).map((i) => i.id));
        if (this.activePreviewInputId) ids.add(this.activePreviewInputId);
        for (const inputId of ids) await this.closePreviewWindow({ inputId, destroy });
    },
};
