// The shell of a document window: `ArborixApp`, one instance per window as
// `window.arborixApp`. It starts the window (is there a workspace to open?), builds the
// page modules, renders the application once, switches pages, owns the dirty flag and
// the inspector width shared by the pages, and offers the methods that the back end's
// menu scripts call. The document flows live in ./app/documents.js (loading, recent
// files), ./app/saving.js (saving, opening, the Botaniq import) and ./app/closing.js
// (closing the window, quitting).

import * as ipc from './ipc.js';
import { escapeHtml, jsArg } from './lib/escape.js';
import { mixin } from './lib/mixins.js';
import {
    PAGES, PAGE_MODULES, READINESS_KEYS, pageById, shouldShowSubmodelSelectorForPage,
    inspectorWidthForPointer, INSPECTOR_FALLBACK_WIDTH,
} from './lib/pages.js';
import { documentMethods } from './app/documents.js';
import { savingMethods } from './app/saving.js';
import { closingMethods } from './app/closing.js';
import { failureText } from './lib/workspace-document.js';

const LOG = '[ArborixApp]';

// Pages whose entry refreshes the analysis modules' inputs and model components.
const ANALYSIS_PAGES = {
    calibration: { module: 'calibrationModule', readyKey: 'calibration', refresh: 'refreshCalibrationModelComponents' },
    sensitivity: { module: 'sensitivityModule', readyKey: 'sensitivity', refresh: 'refreshSensitivityModelComponents' },
    uncertainty: { module: 'uncertaintyModule', readyKey: 'uncertainty', refresh: 'refreshUncertaintyModelComponents' },
};

function defaultInspectorWidth() {
    if (typeof document === 'undefined') return INSPECTOR_FALLBACK_WIDTH;
    const text = getComputedStyle(document.documentElement).getPropertyValue('--default-inspector-width');
    const width = parseInt(text, 10);
    return Number.isFinite(width) ? width : INSPECTOR_FALLBACK_WIDTH;
}

function logFailure(what, error) {
    console.error(`${LOG} ${what}:`, error);
}

export class ArborixApp {
    constructor() {
        this.currentPage = 'data-io';
        this.currentWorkspaceFile = null;
        this.isDirty = false;
        this.isShowingCloseDialog = false;
        this.isQuitRequested = false;
        this.isQuitShortcutActive = false;
        this.activeSavePromise = null;
        this.recentFiles = this.loadRecentFiles();
        this.inspectorPanelWidth = defaultInspectorWidth();
        this.isResizingInspector = false;
        for (const { field } of PAGE_MODULES) this[field] = null;
        this.moduleReadyStates = Object.fromEntries(READINESS_KEYS.map((key) => [key, false]));
        this.initializationEvents = new EventTarget();
        // The last entry of the Simulation page, until its refresh has run.
        this.simulationPageEntry = null;
        // Started, not awaited: the constructor returns at once. Kept for tests and the
        // boot benchmark, which wait for the window to have settled.
        this.startup = this.init();
    }

    // ---- start-up -----------------------------------------------------------------

    async init() {
        if (ipc.hasShell()) {
            this.listenForCloseRequests();
            if (typeof this.installQuitShortcut === 'function') this.installQuitShortcut();
        }

        // Only these three calls before the dialog decision, sent together: each is a
        // round trip to the back end that reads or updates memory.
        let pendingDocument = null;
        let pendingImport = null;
        if (ipc.hasShell()) {
            const [document, botaniqImport] = await Promise.all([
                ipc.invoke('get_document').catch((error) => {
                    logFailure('get_document failed', error);
                    return null;
                }),
                ipc.invoke('get_pending_botaniq_import').catch((error) => {
                    logFailure('get_pending_botaniq_import failed', error);
                    return null;
                }),
                this.updateRecentFilesMenu(),
            ]);
            if (document) {
                if (document.is_modified) this.isDirty = true;
                if (document.file_path && document.content) pendingDocument = document;
            }
            if (botaniqImport !== null && botaniqImport !== undefined) pendingImport = botaniqImport;
        }

        const dialog = window.workspaceLoadingDialog ?? null;
        let shown = false;
        if (pendingDocument || pendingImport) {
            if (dialog) {
                dialog.setSteps([...window.WORKSPACE_LOADING_DEFAULT_STEPS]);
                dialog.show('Opening workspace');
                shown = true;
            }
        } else {
            dialog?.hideStaticOverlay();
        }

        try {
            await this.startSession(pendingDocument, pendingImport);
        } catch (error) {
            logFailure('start-up failed', error);
        } finally {
            if (shown) dialog.hide();
        }
    }

    async startSession(pendingDocument = null, pendingImport = null) {
        for (const { className, field, readyKey } of PAGE_MODULES) {
            const ModuleClass = globalThis[className];
            if (typeof ModuleClass !== 'function') continue;
            try {
                this[field] = new ModuleClass(this);
            } catch (error) {
                // A module that cannot be built is treated as absent: its page keeps the
                // placeholder and every other page still works.
                logFailure(`${className} could not be constructed`, error);
                continue;
            }
            if (readyKey) this.markModuleReady(readyKey);
        }

        // The back end holds a model for the window before anything asks for one.
        if (ipc.hasShell() && this.modellingModule) {
            try {
                await this.modellingModule.setCurrentModelCode(this.modellingModule.getDefaultModelCode());
            } catch (error) {
                logFailure('the default model could not be set', error);
            }
        }

        this.markModuleReady('app');
        // Once, before any workspace data: the load and the 3D pre-warm need the page
        // DOM, and a later render would discard what they built.
        this.render();

        // A window made to show a workspace or an import says so when that fails: the
        // user asked for it in another window and would otherwise see an empty one.
        if (pendingDocument) {
            try {
                await this.processWorkspaceData(pendingDocument.content, pendingDocument.file_path);
            } catch (error) {
                logFailure('the workspace could not be opened', error);
                ipc.alert(`Failed to open workspace: ${failureText(error)}`);
            }
        }
        if (pendingImport) {
            if (this.botaniqImportModule) {
                try {
                    await this.botaniqImportModule.importWorkspaceData(pendingImport);
                    if (this.currentPage === 'data-io') this.dataIOModule?.updateDataIOPageContent();
                } catch (error) {
                    logFailure('the Botaniq workspace could not be imported', error);
                    ipc.alert(`Failed to import Botaniq workspace: ${failureText(error)}`);
                }
            } else {
                console.error(`${LOG} a pending Botaniq import was dropped: the import module is not loaded`);
            }
        }
    }

    // The close button, File > Close and the quit sequence reach the page as events
    // whose payload is the label of the window that must act. The back end holds
    // them until the page says that it listens: a close pressed while the page was
    // still loading is then heard, not lost.
    async listenForCloseRequests() {
        const close = () => {
            if (typeof this.handleClose === 'function') return this.handleClose();
            console.error(`${LOG} a close request arrived before the close flow is loaded`);
            return undefined;
        };
        await Promise.all([
            ipc.listenForWindow('window-close', close),
            ipc.listenForWindow('menu-close', close),
            ipc.listenForWindow('app-quit-requested', async () => {
                this.isQuitRequested = true;
                await close();
            }),
        ]);
        await ipc.invoke('close_listener_ready').catch((error) => logFailure('close_listener_ready failed', error));
    }

    // ---- module readiness ---------------------------------------------------------

    markModuleReady(name) {
        this.moduleReadyStates[name] = true;
        this.initializationEvents.dispatchEvent(new Event(`${name}-ready`));
    }

    // Resolves when the module is ready. Never resolves for a module that is not
    // loaded: guard every call with the module's presence.
    waitForModule(name) {
        if (this.moduleReadyStates[name]) return Promise.resolve();
        return new Promise((resolve) => {
            this.initializationEvents.addEventListener(`${name}-ready`, () => resolve(), { once: true });
        });
    }

    // ---- rendering ----------------------------------------------------------------

    renderPageContent(page) {
        const module = this[page.module];
        if (!module) return page.placeholder ? `<div class="loading">${escapeHtml(page.placeholder)}</div>` : '<div class="loading"></div>';
        try {
            return module[page.renderer]() ?? '';
        } catch (error) {
            logFailure(`${page.renderer} failed`, error);
            return '<div class="loading"></div>';
        }
    }

    renderNavButton(page) {
        const active = page.id === this.currentPage ? ' active' : '';
        return `<button type="button" class="nav-item${active}" data-page="${escapeHtml(page.id)}"`
            + ` onclick="window.arborixApp.navigateTo(${jsArg(page.id)})">`
            + `<img src="/${escapeHtml(page.icon)}" alt="${escapeHtml(page.label)}">`
            + `<span class="nav-label">${escapeHtml(page.label)}</span></button>`;
    }

    renderApplicationMarkup() {
        const group = (name) => PAGES.filter((p) => p.group === name).map((p) => this.renderNavButton(p)).join('');
        const containers = PAGES.map((page) => {
            const display = page.id === this.currentPage ? 'block' : 'none';
            return `<div id="${escapeHtml(page.container)}" class="page-container" style="display: ${display};">`
                + `${this.renderPageContent(page)}</div>`;
        }).join('');
        return '<div class="app-container">'
            + '<aside class="sidebar"><nav class="sidebar-nav">'
            + `<div class="nav-group-top">${group('top')}</div>`
            + `<div class="nav-group-bottom">${group('bottom')}</div>`
            + '</nav></aside>'
            + `<main class="main-content"><div class="content-body">${containers}</div></main>`
            + '</div>';
    }

    render() {
        const root = document.getElementById('app');
        if (!root) return;
        root.innerHTML = this.renderApplicationMarkup();
        root.querySelector('.content-body')?.classList.add('no-padding');
        window.arborixApp = this;
        this.attachSidebarRest(root.querySelector('.sidebar'));
        this.initializeCurrentPagePanels();
        this.attachMenuMethods();
    }

    // A page chosen with the pointer closes the sidebar at once, and it stays closed until
    // the pointer has left it: otherwise the open sidebar, still under the pointer, would
    // keep covering the page's left side. Keyboard choices (detail 0) leave it open.
    attachSidebarRest(sidebar) {
        if (!sidebar) return;
        sidebar.addEventListener('click', (event) => {
            if (event.detail > 0 && event.target.closest('.nav-item')) sidebar.classList.add('sidebar-rested');
        });
        sidebar.addEventListener('pointerleave', () => sidebar.classList.remove('sidebar-rested'));
    }

    initializeCurrentPagePanels() {
        const page = this.currentPage;
        const run = (what, work) => {
            Promise.resolve().then(work).catch((error) => logFailure(what, error));
        };
        if (page === 'data-io' && this.dataIOModule) {
            run('the Data I/O page could not be initialised', async () => {
                await this.waitForModule('dataIO');
                await this.dataIOModule.initializeInspectorPanel();
                await this.dataIOModule.updateDataIOPageContent();
            });
            return;
        }
        const withInspector = { simulation: 'simulationModule', ...Object.fromEntries(
            Object.entries(ANALYSIS_PAGES).map(([id, a]) => [id, a.module])) };
        const field = withInspector[page];
        if (field && this[field]) {
            const readyKey = PAGE_MODULES.find((m) => m.field === field).readyKey;
            run(`the ${page} inspector could not be initialised`, async () => {
                await this.waitForModule(readyKey);
                await this[field].initializeInspectorPanel();
            });
        }
    }

    // Menu entry points the back end's scripts call; attached after each render and
    // only with the shell, so a menu script that arrives earlier finds nothing to call.
    attachMenuMethods() {
        if (!ipc.hasShell()) return;
        const flow = (name) => (...args) => {
            if (typeof this[name] !== 'function') {
                console.error(`${LOG} ${name} is not available`);
                return Promise.resolve();
            }
            return this[name](...args);
        };
        this.newWindow = () => ipc.invoke('create_new_window').catch((error) => {
            logFailure('create_new_window failed', error);
        });
        this.importBotaniqWorkspace = flow('startBotaniqImport');
        if (typeof this.saveDocument !== 'function') this.saveDocument = flow('handleSave');
        if (typeof this.saveDocumentAs !== 'function') this.saveDocumentAs = flow('handleSaveAs');
        if (typeof this.openDocument !== 'function') this.openDocument = flow('handleOpen');
    }

    // ---- navigation ---------------------------------------------------------------

    navigateTo(page) {
        const target = pageById(page);
        if (!target) {
            console.error(`${LOG} unknown page: ${page}`);
            return;
        }
        const previous = this.currentPage;
        const entering = page !== previous;

        if (previous === 'data-io' && page !== 'data-io') this.callModule('dataIOModule', 'closeAllPreviewWindows');
        if (page !== 'data-io' && this.dataIOModule?.currentInput) this.dataIOModule.currentInput = null;
        if (previous === 'documentation' && page !== 'documentation') this.callModule('documentationModule', 'captureScroll');

        for (const p of PAGES) {
            const container = document.getElementById(p.container);
            if (container) container.style.display = p.id === page ? 'block' : 'none';
        }
        for (const button of document.querySelectorAll('.nav-item')) {
            button.classList.toggle('active', button.dataset.page === page);
        }

        if (entering) this.enterPage(page);
        this.currentPage = page;

        if (page === 'documentation') this.callModule('documentationModule', 'restoreCurrentEntry');

        this.setSubmodelSelectorModuleVisibility(page);
        this.callModule('modellingModule', 'setPageActive', page === 'modelling');
        this.callModule('simulationModule', 'setPageActive', page === 'simulation');
        this.callModule('examplesModule', 'setPageActive', page === 'examples');

        if (page === 'modelling' && this.modellingModule) {
            const modelling = this.modellingModule;
            try {
                if (!modelling.isEditorReady()) {
                    modelling.initializeModellingEditor();
                } else {
                    // Two frames: the editor measures itself once its page is displayed.
                    requestAnimationFrame(() => requestAnimationFrame(() => {
                        modelling.getEditor()?.editor?.refresh();
                    }));
                }
            } catch (error) {
                logFailure('the model editor could not be prepared', error);
            }
        }
    }

    // A synchronous call into a page module that may be absent; a failure is logged.
    callModule(field, method, ...args) {
        const module = this[field];
        if (!module || typeof module[method] !== 'function') return undefined;
        try {
            const result = module[method](...args);
            if (result && typeof result.catch === 'function') {
                result.catch((error) => logFailure(`${method} failed`, error));
            }
            return result;
        } catch (error) {
            logFailure(`${method} failed`, error);
            return undefined;
        }
    }

    async currentModelCode() {
        if (!this.modellingModule) return '';
        return (await this.modellingModule.getCurrentModelCode()) ?? '';
    }

    // Page-entry refreshes run in the background; the switch itself is synchronous.
    enterPage(page) {
        const background = (what, work) => {
            work().catch((error) => logFailure(what, error));
        };
        if (page === 'data-io') {
            this.callModule('dataIOModule', 'updateDataIOPageContent');
        } else if (page === 'simulation') {
            // The sun is asked for once, at the end of the entry: the refresh forgets any
            // answer asked for before it.
            this.callModule('simulationModule', 'holdDashboardSun');
            this.simulationPageEntry = this.refreshSimulationPage()
                .catch((error) => logFailure('the simulation page could not be refreshed', error))
                .finally(() => this.callModule('simulationModule', 'releaseDashboardSun'));
        } else if (ANALYSIS_PAGES[page]) {
            const { module: field, readyKey, refresh } = ANALYSIS_PAGES[page];
            if (!this[field]) return;
            background(`the ${page} page could not be refreshed`, async () => {
                await this.waitForModule(readyKey);
                const module = this[field];
                module.initializeInspectorPanel();
                if (page === 'calibration' && typeof module.updateCalibrationWindowToggleVisibility === 'function') {
                    module.updateCalibrationWindowToggleVisibility();
                }
                await module.refreshAvailableInputs();
                const code = await this.currentModelCode();
                if (!String(code).trim()) return;
                if (module.modelComponentsNeedUpdate) {
                    await module[refresh]();
                    module.modelComponentsNeedUpdate = false;
                } else if (!module.modelComponents) {
                    await module[refresh]();
                }
            });
        }
    }

    async refreshSimulationPage() {
        const simulation = this.simulationModule;
        if (this.dataIOModule && simulation) {
            const inputs = await this.dataIOModule.getAvailableTextInputs();
            if (typeof simulation.refreshLightDataIoInputs === 'function') {
                await simulation.refreshLightDataIoInputs(inputs);
            } else {
                simulation.inputs = inputs;
            }
        }
        const code = await this.currentModelCode();
        if (!simulation) return;
        if (String(code).trim()) {
            if (simulation.modelComponentsNeedUpdate) {
                await simulation.loadModelComponents();
                simulation.modelComponentsNeedUpdate = false;
            } else if (!simulation.modelComponents) {
                await simulation.loadModelComponents();
            }
            if (simulation.selectedModelComponent) simulation.updateInspectorOnly();
        }
        if (typeof simulation.refreshDashboardSceneViewers === 'function') {
            await simulation.refreshDashboardSceneViewers();
        }
    }

    openDocumentation(pageId, anchorId) {
        if (!this.documentationModule) return;
        this.documentationModule.queueEntry(pageId, anchorId);
        this.navigateTo('documentation');
    }

    shouldShowSubmodelSelectorForPage(page) {
        return shouldShowSubmodelSelectorForPage(page);
    }

    setSubmodelSelectorModuleVisibility(page) {
        if (!ipc.hasShell()) return;
        ipc.invoke('set_simulation_3d_scene_module_visible', { visible: this.shouldShowSubmodelSelectorForPage(page) })
            .catch((error) => logFailure('set_simulation_3d_scene_module_visible failed', error));
    }

    // ---- dirty flag ---------------------------------------------------------------

    // The back end keeps a flag of its own (it decides whether a window may be reused
    // or closed without a question), so every change of this one is reported.
    markDirty() {
        this.isDirty = true;
        this.reportDocumentModified(true);
    }

    markClean() {
        this.isDirty = false;
        this.reportDocumentModified(false);
    }

    // ---- shared inspector width -----------------------------------------------------

    updateInspectorPanelWidth(width) {
        this.inspectorPanelWidth = width;
        document.documentElement.style.setProperty('--inspector-width', `${width}px`);
    }

    startResizeInspector(event) {
        this.isResizingInspector = true;
        event.preventDefault();
        const body = document.body;
        const saved = { userSelect: body.style.userSelect, cursor: body.style.cursor };
        body.style.userSelect = 'none';
        body.style.cursor = 'col-resize';
        const move = (moveEvent) => {
            if (!this.isResizingInspector) return;
            moveEvent.preventDefault();
            this.updateInspectorPanelWidth(inspectorWidthForPointer(window.innerWidth, moveEvent.clientX));
        };
        const up = () => {
            this.isResizingInspector = false;
            body.style.userSelect = saved.userSelect;
            body.style.cursor = saved.cursor;
            document.removeEventListener('mousemove', move);
            document.removeEventListener('mouseup', up);
        };
        document.addEventListener('mousemove', move);
        document.addEventListener('mouseup', up);
    }
}

mixin(ArborixApp, documentMethods, savingMethods, closingMethods);

if (typeof window !== 'undefined') {
    window.ArborixApp = ArborixApp;
    const start = () => {
        // `window.arborixApp` is set by the first render, not here: until then the back
        // end's menu scripts find nothing and do nothing.
        void new ArborixApp();
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
    else start();
}
