// Workspaces of the older product Botaniq: the back end reads and converts the file;
// this module turns the converted data into a workspace document and loads it like an
// opened file, as an untitled workspace with unsaved changes.

import { botaniqWorkspaceDocument } from './lib/workspace-document.js';

const LOG = '[BotaniqImport]';

export class BotaniqImportModule {
    constructor(app) {
        this.app = app;
    }

    // Resolves when the load has ended; a failure of the load reaches the caller.
    async importWorkspaceData(importData) {
        const warnings = Array.isArray(importData?.warnings) ? importData.warnings : [];
        for (const warning of warnings) console.warn(`${LOG} ${warning}`);
        await this.app.processWorkspaceData(botaniqWorkspaceDocument(importData), null);
        // The workspace has no file yet, and the back end holds it as modified: saving
        // asks for a name and closing asks whether to save.
        this.app.markDirty();
    }
}

if (typeof window !== 'undefined') window.BotaniqImportModule = BotaniqImportModule;
