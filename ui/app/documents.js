// ArborixApp's document flows: loading a workspace into the page modules under the
// loading dialog, resetting them, and the recent files. Methods mixed into ArborixApp.

import * as ipc from '../ipc.js';
import { PAGE_IDS } from '../lib/pages.js';
import { parseRecentFiles, withRecentFile, withoutRecentFile } from '../lib/workspace-document.js';

const LOG = '[ArborixApp]';
const RECENT_FILES_KEY = 'arborix_recent_files';

function targetPageOf(page) {
    return PAGE_IDS.includes(page) ? page : 'data-io';
}

export const documentMethods = {
    // ---- recent files ---------------------------------------------------------------

    // The browser storage is shared by every window; a window reads it when it starts
    // and writes its own list back when it changes it.
    loadRecentFiles() {
        let text = null;
        try {
            text = globalThis.localStorage?.getItem(RECENT_FILES_KEY) ?? null;
        } catch (error) {
            console.error(`${LOG} the recent files could not be read:`, error);
            return [];
        }
        const { files, error } = parseRecentFiles(text);
        if (error) console.error(`${LOG} the stored recent files are unreadable: ${error}`);
        return files;
    },

    saveRecentFiles() {
        try {
            globalThis.localStorage?.setItem(RECENT_FILES_KEY, JSON.stringify(this.recentFiles));
        } catch (error) {
            console.error(`${LOG} the recent files could not be stored:`, error);
        }
    },

    addToRecentFiles(filePath) {
        if (!filePath) return;
        this.recentFiles = withRecentFile(this.recentFiles, filePath);
        this.saveRecentFiles();
        this.updateRecentFilesMenu();
    },

    // A path that could not be opened leaves the list (and the menu).
    removeFromRecentFiles(filePath) {
        this.recentFiles = withoutRecentFile(this.recentFiles, filePath);
        this.saveRecentFiles();
        this.updateRecentFilesMenu();
    },

    async updateRecentFilesMenu() {
        if (!ipc.hasShell()) return;
        try {
            await ipc.invoke('update_recent_files_menu', { recentFiles: this.recentFiles });
        } catch (error) {
            console.error(`${LOG} update_recent_files_menu failed:`, error);
        }
    },

    // ---- loading a workspace --------------------------------------------------------

    // The one entry for loading a workspace into the window. The dialog is taken down
    // whatever happens; a failure reaches the caller.
    async processWorkspaceData(workspaceData, filePath) {
        const dialog = globalThis.workspaceLoadingDialog ?? null;
        if (!dialog) return this.loadWorkspaceData(workspaceData, filePath, null);
        return dialog.run('Opening workspace', (progress) => this.loadWorkspaceData(workspaceData, filePath, progress));
    },

    // Strictly sequential: the model is loaded before the analyses, which check their
    // saved variables against the model active in the back end.
    async loadWorkspaceData(workspaceData, filePath, progress) {
        const data = workspaceData ?? {};
        const step = (key, detail) => progress?.beginStep(key, detail);
        const sub = (done, total, detail) => progress?.setSubProgress(done, total, detail);
        const targetPage = targetPageOf(this.currentPage);

        // Begun now, awaited by the editor start in the model step: the compiler probe
        // runs while the workspace is reset and its data read. (Loading the 3D modules
        // this early too was measured and did not pay: compiling them on the page's
        // thread held up the answers of the steps before.)
        const supportCheck = data.modelling ? this.modellingModule?.beginEditorSupportCheck?.() ?? null : null;
        // The 3D pre-warm's files, fetched while the steps before it wait on the back end.
        if (ipc.hasShell()) globalThis.preloadArborix3DModules?.();

        step('preparing');
        await this.resetWorkspace({ targetPage });
        this.currentWorkspaceFile = filePath ?? null;

        if (this.dataIOModule) {
            const section = data.datainouts ?? {};
            await this.dataIOModule.loadInputData({ inputs: section.inputs ?? [], outputs: section.outputs ?? [] });
            await this.dataIOModule.loadFileContentForInputs({
                onObjectInputs: () => step('objects3d'),
                onProgress: (done, total, name) => {
                    if (progress && progress.currentStep !== 'data') step('data');
                    sub(done, total, name ? `${name} (${done + 1}/${total})` : '');
                },
                onNotice: (line, { cancel } = {}) => {
                    if (line === null) progress?.clearNotice();
                    else progress?.showNotice(line, { onCancel: cancel });
                },
            });
            step('data');
            sub(1, 1);
            await this.dataIOModule.validateInputFilePaths();
        }

        step('model');
        let modelLoaded = false;
        if (this.modellingModule && data.modelling) {
            modelLoaded = Boolean(await this.modellingModule.loadFromWorkspaceData(data.modelling, data.modellingUI ?? null,
                { supportCheck }));
        }
        step('simulation');
        if (this.simulationModule && data.simulation) {
            await this.simulationModule.loadSimulationData(data.simulation, data.simulationUI);
        }
        step('calibration');
        if (this.calibrationModule) {
            await this.calibrationModule.loadCalibrationData(data.calibration ?? null, data.calibrationUI ?? null);
        }
        step('sensitivity');
        if (this.sensitivityModule) await this.sensitivityModule.loadSensitivityData(data.sensitivity ?? null);
        step('uncertainty');
        if (this.uncertaintyModule) await this.uncertaintyModule.loadUncertaintyData(data.uncertainty ?? null);

        step('components');
        if (modelLoaded) {
            if (this.simulationModule) {
                await this.waitForModule('simulation');
                await this.simulationModule.loadModelComponents();
            }
            if (this.calibrationModule) await this.calibrationModule.refreshCalibrationModelComponents();
            if (this.sensitivityModule) await this.sensitivityModule.refreshSensitivityModelComponents();
            if (this.uncertaintyModule) await this.uncertaintyModule.refreshUncertaintyModelComponents();
        }

        if (this.dataIOModule) {
            this.dataIOModule.currentInput = null;
            if (targetPage === 'data-io') this.dataIOModule.updateDataIOPageContent();
        }
        this.markClean();
        if (filePath) this.addToRecentFiles(filePath);

        step('views3d');
        await this.prewarm3DViews(progress);
        sub(1, 1);
    },

    // Builds the 3D views before their first use. Nothing here may stop a workspace
    // from opening: every failure is logged and the load goes on.
    async prewarm3DViews(progress) {
        if (!ipc.hasShell() || typeof globalThis.loadArborix3DModules !== 'function') return;
        if (!document.querySelector('.app-container')) return;
        const sub = (done, detail) => progress?.setSubProgress(done, 3, detail);
        sub(0, '3D modules');
        try {
            await globalThis.loadArborix3DModules();
        } catch (error) {
            console.error(`${LOG} the 3D modules could not be loaded:`, error);
            return;
        }
        sub(1, 'Model editor 3D view');
        try {
            await this.modellingModule?.initializeModelSceneViewer();
        } catch (error) {
            console.error(`${LOG} the model editor's 3D view could not be prepared:`, error);
        }
        sub(2, 'Simulation dashboards');
        try {
            await this.simulationModule?.prewarmDashboards();
        } catch (error) {
            console.error(`${LOG} the dashboards could not be prepared:`, error);
        }
        sub(3, '');
    },

    async resetWorkspace(options = {}) {
        const targetPage = targetPageOf(options?.targetPage);
        this.currentPage = targetPage;
        this.setSubmodelSelectorModuleVisibility(targetPage);
        if (this.dataIOModule) await this.dataIOModule.resetInputData();
        if (this.simulationModule) await this.simulationModule.resetSimulationData();
        if (this.modellingModule) await this.modellingModule.resetModellingData();
        if (this.calibrationModule) await this.calibrationModule.resetCalibrationData();
        if (this.sensitivityModule) await this.sensitivityModule.resetSensitivityData();
        if (this.uncertaintyModule) await this.uncertaintyModule.resetUncertaintyData();
        this.isDirty = false;
    },
};
