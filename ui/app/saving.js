// ArborixApp's saving and opening: the workspace document assembled from the page
// modules, one save at a time, File > Open, Open Recent, the Botaniq import from the
// menu, and the window's modified state as the back end sees it. Methods mixed into
// ArborixApp.

import * as ipc from '../ipc.js';
import { assembleWorkspace, failureText } from '../lib/workspace-document.js';

const LOG = '[ArborixApp]';

function commitActiveFormControl() {
    const commit = globalThis.ArborixUtils?.commitActiveFormControl;
    return typeof commit === 'function' ? commit(document) : Promise.resolve(false);
}

export const savingMethods = {
    // ---- the document's modified state ----------------------------------------------

    // The back end decides from its own flag whether File > Open may reuse this window
    // and whether a window may close without a question; it learns of the page's edits
    // only from here. Sent when the flag changes, one write at a time, latest wins.
    reportDocumentModified(modified) {
        if (!ipc.hasShell() || this.reportedModified === modified) return;
        this.reportedModified = modified;
        ipc.serialWrites('document-modified')(() => ipc.invoke('set_document_modified', { modified }))
            .catch((error) => {
                // Unknown again: the next change of the flag is sent whatever it is.
                if (this.reportedModified === modified) this.reportedModified = undefined;
                console.error(`${LOG} set_document_modified failed:`, error);
            });
    },

    // ---- saving -------------------------------------------------------------------

    // The workspace document of this window. A pending edit in the focused field is
    // completed first; when that fails, nothing is read and the failure propagates.
    async getWorkspaceContentForSave() {
        await commitActiveFormControl();
        return assembleWorkspace(this);
    },

    // One save at a time: a request while a save runs starts nothing and ends when the
    // running save ends.
    runSaveOperation(operation) {
        if (this.activeSavePromise) return this.activeSavePromise;
        const promise = Promise.resolve().then(operation);
        this.activeSavePromise = promise;
        const clear = () => {
            if (this.activeSavePromise === promise) this.activeSavePromise = null;
        };
        promise.then(clear, clear).catch(() => {});
        return promise;
    },

    handleSave() {
        return this.runSaveOperation(() => this.performSave());
    },

    handleSaveAs() {
        return this.runSaveOperation(() => this.performSaveAs());
    },

    reportSaveFailure(error) {
        console.error(`${LOG} the workspace could not be saved:`, error);
        ipc.alert(`Failed to save workspace: ${failureText(error)}`);
    },

    async performSave() {
        if (!this.currentWorkspaceFile) {
            await this.performSaveAs();
            return;
        }
        try {
            const content = await this.getWorkspaceContentForSave();
            const saved = await ipc.invoke('save_document', { content });
            if (saved !== null && saved !== undefined) this.markClean();
        } catch (error) {
            this.reportSaveFailure(error);
        }
    },

    async performSaveAs() {
        if (!ipc.hasShell()) return;
        try {
            const content = await this.getWorkspaceContentForSave();
            const saved = await ipc.invoke('save_document_as', { content });
            if (saved && saved.file_path) {
                this.currentWorkspaceFile = saved.file_path;
                this.markClean();
                this.addToRecentFiles(saved.file_path);
            }
        } catch (error) {
            this.reportSaveFailure(error);
        }
    },

    // ---- opening ------------------------------------------------------------------

    reportOpenFailure(error) {
        console.error(`${LOG} the workspace could not be opened:`, error);
        ipc.alert(`Failed to open workspace: ${failureText(error)}`);
    },

    // File > Open. The back end shows the dialog and answers the document only when it
    // was loaded into this window (else another window shows it).
    async handleOpen() {
        if (!ipc.hasShell()) return;
        try {
            const opened = await ipc.invoke('load_workspace_file', { filePath: null, showDialog: true });
            if (opened && opened.file_path && opened.content) {
                await this.processWorkspaceData(opened.content, opened.file_path);
            }
        } catch (error) {
            this.reportOpenFailure(error);
        }
    },

    // File > Open Recent, one at a time. A path that cannot be opened, or whose load
    // fails, leaves the list.
    async openRecentFile(filePath) {
        if (this._openingRecentFile) return;
        this._openingRecentFile = true;
        try {
            if (ipc.hasShell()) {
                const opened = await ipc.invoke('load_workspace_file', { filePath, showDialog: false });
                if (opened && opened.file_path && opened.content) {
                    await this.processWorkspaceData(opened.content, opened.file_path);
                }
            }
        } catch (error) {
            this.removeFromRecentFiles(filePath);
            this.reportOpenFailure(error);
        } finally {
            this._openingRecentFile = false;
        }
    },

    // ---- Botaniq import -----------------------------------------------------------

    // File > Import > Botaniq..., after the back end's file dialog. The back end loads
    // the converted workspace into this window when the window may be reused; else it
    // opens a new window, which picks the data up when it starts.
    async startBotaniqImport(filePath) {
        try {
            const result = await ipc.invoke('import_botaniq_workspace', { filePath });
            if (result?.target !== 'current') return;
            if (!this.botaniqImportModule) throw new Error('the Botaniq import module is not loaded');
            await this.botaniqImportModule.importWorkspaceData(result.data);
            if (this.currentPage === 'data-io') this.dataIOModule?.updateDataIOPageContent();
        } catch (error) {
            console.error(`${LOG} the Botaniq workspace could not be imported:`, error);
            ipc.alert(`Failed to import Botaniq workspace: ${failureText(error)}`);
        }
    },
};
