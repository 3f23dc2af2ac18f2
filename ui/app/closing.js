// ArborixApp's side of closing the window and quitting the application. The back end
// never closes a document window by itself: it asks the page (close button, File >
// Close, the next step of a quit), and the page asks about unsaved changes, saves when
// told to, and then closes the window or tells the back end that the quit is off.
// Methods mixed into ArborixApp.

import * as ipc from '../ipc.js';
import { runningRunsSentence } from '../lib/confirm-texts.js';
import { failureText } from '../lib/workspace-document.js';

const LOG = '[ArborixApp]';

function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
}

function isTextEntry(target) {
    if (!target || target.nodeType !== 1) return false;
    const tag = target.tagName.toLowerCase();
    return tag === 'input' || tag === 'textarea' || target.isContentEditable === true;
}

export const closingMethods = {
    // A close request runs to its end before the next one is taken: further requests
    // meanwhile are ignored (a quit request that arrives then still sets
    // isQuitRequested, and is answered when this close ends).
    async handleClose() {
        const label = ipc.currentWindowLabel() ?? 'unknown';
        if (this._closeRunning) return;
        // A close request reaches only a window that is still there.
        ipc.windowIsOpen();
        this._closeRunning = true;
        try {
            // A save started just before the close (Ctrl+S, then the close button) ends
            // first, so a workspace it made clean closes without a question.
            if (this.activeSavePromise) {
                try {
                    await this.activeSavePromise;
                } catch (error) {
                    console.error(`${LOG} the save before closing failed:`, error);
                }
            }
            if (this.isShowingCloseDialog) return;
            if (!this.isDirty) {
                await this.closeWindowNow('force_close_window', label);
                return;
            }
            await this.askAndClose(label);
        } finally {
            this._closeRunning = false;
        }
    },

    async askAndClose(label) {
        this.isShowingCloseDialog = true;
        try {
            let choice;
            try {
                choice = await this.showCustomCloseDialog();
            } catch (error) {
                console.error(`${LOG} the unsaved-changes question failed:`, error);
                await this.notifyQuitCancelled(label);
                return;
            }
            if (choice === 'dont_save') {
                this.markClean();
                await this.closeWindowNow('close_document_window', label);
            } else if (choice === 'save') {
                if (await this.saveBeforeClosing()) await this.closeWindowNow('close_document_window', label);
                else await this.notifyQuitCancelled(label);
            } else {
                await this.notifyQuitCancelled(label);
            }
        } finally {
            this.isShowingCloseDialog = false;
            // A quit still pending here was not answered by a close: the back end waits
            // for this window until it hears that the quit is off.
            if (this.isQuitRequested) await this.notifyQuitCancelled(label);
        }
    },

    // Saves for the close, straight through the commands: the one-save-at-a-time guard
    // of the menu's saves is not used, and a file chosen here is not added to the recent
    // files. Answers whether the workspace was saved.
    async saveBeforeClosing() {
        try {
            const content = await this.getWorkspaceContentForSave();
            if (this.currentWorkspaceFile) {
                const saved = await ipc.invoke('save_document', { content });
                if (saved === null || saved === undefined) return false;
            } else {
                const saved = await ipc.invoke('save_document_as', { content });
                if (!saved || !saved.file_path) return false;
                this.currentWorkspaceFile = saved.file_path;
            }
            this.markClean();
            return true;
        } catch (error) {
            console.error(`${LOG} the workspace could not be saved before closing:`, error);
            ipc.alert(`Failed to save workspace: ${failureText(error)}`);
            return false;
        }
    },

    // Closes the data preview windows, then asks the back end to close this window
    // (which goes on with a running quit). A failure keeps the window and ends the quit.
    async closeWindowNow(command, label) {
        await this.closePreviewWindows();
        try {
            await ipc.closeWindowWith(command);
            this.isQuitRequested = false;
        } catch (error) {
            console.error(`${LOG} ${command} failed:`, error);
            await this.notifyQuitCancelled(label);
        }
    },

    async closePreviewWindows() {
        if (!this.dataIOModule) return;
        try {
            await this.dataIOModule.closeAllPreviewWindows({ destroy: true });
        } catch (error) {
            console.error(`${LOG} the data preview windows could not be closed:`, error);
        }
    },

    async notifyQuitCancelled(windowLabel) {
        if (!this.isQuitRequested || !ipc.hasShell()) {
            this.isQuitRequested = false;
            return;
        }
        try {
            await ipc.invoke('cancel_quit_request', { windowLabel: windowLabel ?? null });
        } catch (error) {
            console.error(`${LOG} cancel_quit_request failed:`, error);
        } finally {
            this.isQuitRequested = false;
        }
    },

    // The kinds of run going on in this window, as its pages follow them. Closing the
    // window stops them (the back end stops a closing window's runs as their Stop
    // buttons do).
    runningRunKinds() {
        const flags = {
            simulation: this.simulationModule?.isSimulationRunning,
            calibration: this.calibrationModule?.isCalibrationRunning,
            sensitivity: this.sensitivityModule?.isSensitivityRunning,
            uncertainty: this.uncertaintyModule?.isUncertaintyRunning,
        };
        return Object.keys(flags).filter((kind) => flags[kind] === true);
    },

    // The unsaved-changes question: three answers, so an in-page modal rather than the
    // native two-button box; it also says which runs the close stops. Resolves to
    // "save", "dont_save" or "cancel".
    showCustomCloseDialog() {
        return new Promise((resolve) => {
            const overlay = element('div', 'close-dialog-overlay');
            const box = element('div', 'close-dialog');
            box.setAttribute('role', 'alertdialog');
            box.setAttribute('aria-modal', 'true');
            box.setAttribute('aria-labelledby', 'close-dialog-title');
            box.setAttribute('aria-describedby', 'close-dialog-text');
            const close = element('button', 'close-dialog-close', '\u00d7');
            close.setAttribute('aria-label', 'Close');
            const title = element('h2', 'close-dialog-title', 'Unsaved Changes');
            title.id = 'close-dialog-title';
            const text = element('p', 'close-dialog-text', 'You have unsaved changes. Do you want to save before closing?');
            text.id = 'close-dialog-text';
            const runs = runningRunsSentence(this.runningRunKinds());
            const runsText = runs === null ? null : element('p', 'close-dialog-text close-dialog-runs', runs);
            if (runsText) {
                runsText.id = 'close-dialog-runs';
                box.setAttribute('aria-describedby', 'close-dialog-text close-dialog-runs');
            }
            const actions = element('div', 'close-dialog-actions');
            const cancel = element('button', 'close-dialog-button', 'Cancel');
            const no = element('button', 'close-dialog-button', 'No');
            const yes = element('button', 'close-dialog-button primary', 'Yes');
            for (const button of [close, cancel, no, yes]) button.type = 'button';
            actions.append(cancel, no, yes);
            box.append(close, title, text, ...(runsText ? [runsText] : []), actions);
            overlay.append(box);

            let answered = false;
            const onKey = (event) => {
                if (event.key !== 'Escape') return;
                event.preventDefault();
                answer('cancel');
            };
            const answer = (choice) => {
                if (answered) return;
                answered = true;
                document.removeEventListener('keydown', onKey, true);
                overlay.remove();
                resolve(choice);
            };
            close.addEventListener('click', () => answer('cancel'));
            cancel.addEventListener('click', () => answer('cancel'));
            no.addEventListener('click', () => answer('dont_save'));
            yes.addEventListener('click', () => answer('save'));
            overlay.addEventListener('click', (event) => {
                if (event.target === overlay) answer('cancel');
            });
            document.addEventListener('keydown', onKey, true);
            document.body.append(overlay);
            yes.focus();
        });
    },

    // Ctrl+Q (Cmd+Q) typed in the page asks the back end for a graceful quit, unless
    // it is typed into a field, which gets the key. One request at a time however often
    // the key repeats.
    installQuitShortcut() {
        if (!ipc.hasShell() || this._quitShortcutInstalled) return;
        this._quitShortcutInstalled = true;
        window.addEventListener('keydown', (event) => {
            if (event.key !== 'q' && event.key !== 'Q') return;
            if (!event.ctrlKey && !event.metaKey) return;
            if (isTextEntry(event.target)) return;
            event.preventDefault();
            event.stopPropagation();
            if (this.isQuitShortcutActive) return;
            this.isQuitShortcutActive = true;
            ipc.invoke('request_app_quit')
                .catch((error) => console.error(`${LOG} request_app_quit failed:`, error))
                .finally(() => {
                    this.isQuitShortcutActive = false;
                });
        }, true);
    },
};
