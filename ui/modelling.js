// The Modelling page: the window's model text in the model editor, every edit sent to
// the back end for parsing, the parse result (validity line, error list, error marks),
// the outline of the submodel definitions, the "Use compiled model" choice, the
// per-template shape settings, the 3D view's side of the page, and the workspace
// sections `modelling` and `modellingUI`. The back end holds the model; the page holds
// no parsed model of its own.

import * as ipc from './ipc.js';
import { escapeHtml, jsArg } from './lib/escape.js';
import {
    buildOutline, outlineItemIndexForLine, sortErrors, errorLineLabel, errorCopyText,
    compiledSupportFromAnswer, compiledSupportFromFailure, compiledWarningText,
} from './lib/model-text.js';
import * as shapeSettings from './lib/model-shapes.js';

const LOG = '[ModellingModule]';
const DEFAULT_MODEL_CODE = "indepvar(t, h, 'Time')";
const PARSE_DELAY_MS = 300;
const OUTLINE_DELAY_MS = 150;
const SCENE_WRITE_DELAY_MS = 150;
const SCENE_STRUCTURE_DELAY_MS = 120;
const COPIED_MS = 800;
const SHAPE_LABELS = Object.freeze(['None', 'Cuboid', 'Cylinder', 'Oval disk', 'Ellipsoid', 'Custom']);
const ANALYSIS_MODULES = ['simulationModule', 'calibrationModule', 'sensitivityModule', 'uncertaintyModule'];
const MODEL_CODE_WRITES = 'model-code';
const ACCESSIBLE_ROW_HINT = '. Press Enter to jump to this line. Press Command C or Control C to copy the full error.';

// One row of the outline. The row's place in the list says which item it opens.
function overviewRowHtml(item, index, count) {
    const closing = item.kind === 'top' && index === count - 1 && index > 0;
    const classes = ['overview-item', `overview-${item.kind}`];
    if (index === 0) classes.push('overview-first');
    if (closing) classes.push('overview-closing');
    const label = item.kind === 'submodel' ? item.name : 'Top-level code';
    return `<div class="${classes.join(' ')}" role="link" tabindex="0"`
        + ` title="${escapeHtml(label)}" aria-label="${escapeHtml(label)}"`
        + ' onclick="window.arborixApp.modellingModule.goToOverviewRow(this)">'
        + '<span class="overview-line"></span>'
        + (item.kind === 'submodel' ? `<span class="overview-tick"></span><span class="overview-name">${escapeHtml(item.name)}</span>` : '')
        + '</div>';
}

function failureMessage(error) {
    if (typeof error === 'string') return error;
    return error?.message ? String(error.message) : '';
}

function isPlainObject(value) {
    return value !== null && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype;
}

function nextFrame() {
    return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

// The template shape settings are normalised and changed by their store
// (lib/model-shapes.js, also the page global `ModelShapeSettings` for windows that read
// the map without this page).
globalThis.ModelShapeSettings = shapeSettings;

function shapeStore() {
    return globalThis.ModelShapeSettings ?? shapeSettings;
}

function normaliseModelShapes(map) {
    const store = shapeStore();
    if (store && typeof store.normalizeModelShapes === 'function') return store.normalizeModelShapes(map);
    const out = {};
    if (!isPlainObject(map)) return out;
    for (const [name, settings] of Object.entries(map)) {
        if (String(name).trim() === '' || !isPlainObject(settings) || !SHAPE_LABELS.includes(settings.shape)) continue;
        out[name] = JSON.parse(JSON.stringify(settings));
    }
    return out;
}

export class ModellingModule {
    constructor(app) {
        this.app = app;
        this.modelEditor = null;
        this.parseTimeout = null;
        this.pendingParseCode = null;
        this.activeParse = null;
        this.isLoadingWorkspace = false;
        this.useCompiledModel = false;
        this.compiledModelSupport = {
            checked: false, available: false, reasonCode: 'checking',
            reason: 'Checking compiled model prerequisites...', rustcVersion: null,
        };
        this.modellingMainContentView = 'Equations';
        this.modelScene = null;
        this.modellingUI = null;
        this.modelShapes = {};
        this.modelSceneViewer = null;
        this.modelSceneInitializing = null;
        this.modelScenePersistTimeout = null;
        this.pendingSceneStructureCode = null;
        this.pendingSceneStructureParse = null;
        this.sceneStructureParseTimeout = null;
        this.sceneStructureWaiters = [];
        this.overviewItems = [];
        // the markup of the rows shown, in their order
        this.overviewRows = [];
        this.overviewTimeout = null;
        this.overviewFrame = null;
        this.activeOverviewIndex = -1;
        this.selectedErrorItem = null;
        this.errorCopyMenu = null;
        this.errors = [];
        this.editorStarting = false;
        this.parseRequest = 0;

        this.installDocumentListeners();
        this.supportCheck = this.checkCompiledModelSupport();
    }

    // ---- markup -----------------------------------------------------------------------

    renderModellingPage() {
        const equations = this.modellingMainContentView !== '3D';
        const active = (on) => (on ? ' active' : '');
        const sceneButton = (label, icon, attribute, action, isActive) => `<button type="button" class="model-scene-tool${active(isActive)}"`
            + ` title="${escapeHtml(label)}" aria-label="${escapeHtml(label)}" ${attribute}="${escapeHtml(action)}"`
            + ` onclick="window.arborixApp.modellingModule.handleModelSceneToolbarAction(${jsArg(action)})">`
            + `<img src="/${icon}" alt="" aria-hidden="true"></button>`;
        setTimeout(() => this.updateMainContentView(), 0);
        return `<div class="modelling-page">
<div class="modelling-toolbar">
  <div class="modelling-toolbar-row">
    <button type="button" id="modelling-main-view-equations" class="modelling-view-button${active(equations)}" onclick="window.arborixApp.modellingModule.setModellingMainContentView('Equations')">Equations</button>
    <button type="button" id="modelling-main-view-3d" class="modelling-view-button${active(!equations)}" onclick="window.arborixApp.modellingModule.setModellingMainContentView('3D')">3D structure</button>
  </div>
  <div id="modelling-toolbar-secondary-row" class="modelling-toolbar-row${equations ? ' equations-active' : ''}">
    <div id="modelling-success-panel" class="modelling-success-panel">
      <div id="modelling-validity-message" class="modelling-validity-message" aria-live="polite">
        <span id="modelling-validity-icon" class="modelling-validity-icon">\u2713</span>
        <span id="modelling-validity-text" class="modelling-validity-text">Model is valid</span>
      </div>
      <div class="modelling-compiled">
        <span class="modelling-compiled-label">Use compiled model</span>
        <div class="modelling-toggle" role="group" aria-label="Use compiled model">
          <button type="button" id="modelling-use-compiled-yes" onclick="window.arborixApp.modellingModule.setUseCompiledModel(true)">Yes</button>
          <button type="button" id="modelling-use-compiled-no" onclick="window.arborixApp.modellingModule.setUseCompiledModel(false)">No</button>
        </div>
        <span id="modelling-compile-warning" class="modelling-compile-warning" role="img" hidden>!</span>
      </div>
    </div>
    <div id="model-scene-toolbar-controls" class="model-scene-toolbar-controls">
      ${sceneButton('Full view', 'full-view.svg', 'data-model-scene-layout', 'layout:full', true)}
      ${sceneButton('Quad view', 'quad-view.svg', 'data-model-scene-layout', 'layout:quad', false)}
      <span class="model-scene-separator"></span>
      ${sceneButton('Move', 'move.svg', 'data-model-scene-action', 'translate', true)}
      ${sceneButton('Rotate', 'rotate.svg', 'data-model-scene-action', 'rotate', false)}
      ${sceneButton('Scale', 'scale.svg', 'data-model-scene-action', 'scale', false)}
      ${sceneButton('Frame scene', 'frame-scene.svg', 'data-model-scene-action', 'frame', false)}
      <span class="model-scene-separator"></span>
      ${sceneButton('Solid', 'solid.svg', 'data-model-scene-render-mode', 'render:solid', true)}
      ${sceneButton('Wireframe', 'wireframe.svg', 'data-model-scene-render-mode', 'render:wireframe', false)}
    </div>
  </div>
</div>
<div id="modelling-main-content-panel-equations" class="modelling-main-content-panel${active(equations)}">
  <div id="modelling-equations-layout" class="modelling-equations-layout no-overview">
    <div id="modelling-editor-container" class="modelling-editor-container"><div class="loading">Loading editor...</div></div>
    <div id="modelling-overview-panel" class="modelling-overview-panel">
      <div class="inspector-resize-handle" onmousedown="window.arborixApp.startResizeInspector(event)"></div>
      <div class="modelling-overview-header">Overview</div>
      <nav id="modelling-overview-tree" class="modelling-overview-tree" aria-label="Submodel overview"></nav>
    </div>
  </div>
  <div id="modelling-error-panel" class="modelling-error-panel" hidden>
    <div class="modelling-error-header">
      <h3>Model Errors</h3>
      <div class="modelling-error-actions" role="group" aria-label="Model error debug actions">
        <button type="button" class="modelling-error-reset" onclick="window.arborixApp.modellingModule.resetModelFromEditor()">Reset</button>
        <button type="button" class="modelling-error-dump" onclick="window.arborixApp.modellingModule.dumpModelState()">Dump</button>
      </div>
    </div>
    <div id="error-list" class="error-list"></div>
  </div>
</div>
<div id="modelling-main-content-panel-3d" class="modelling-main-content-panel${active(!equations)}"></div>
</div>`;
    }

    byId(id) {
        return document.getElementById(id);
    }

    setModellingMainContentView(view) {
        const next = view === '3D' ? '3D' : 'Equations';
        if (next === this.modellingMainContentView) return;
        this.modellingMainContentView = next;
        this.updateMainContentView();
    }

    updateMainContentView() {
        const equations = this.modellingMainContentView !== '3D';
        this.byId('modelling-main-view-equations')?.classList.toggle('active', equations);
        this.byId('modelling-main-view-3d')?.classList.toggle('active', !equations);
        this.byId('modelling-main-content-panel-equations')?.classList.toggle('active', equations);
        this.byId('modelling-main-content-panel-3d')?.classList.toggle('active', !equations);
        this.byId('modelling-toolbar-secondary-row')?.classList.toggle('equations-active', equations);
        this.refreshCompiledToggle();
        if (equations) {
            requestAnimationFrame(() => this.modelEditor?.editor?.refresh());
            this.modelSceneViewer?.setActive?.(false);
        } else if (!this.modelSceneViewer) {
            this.initializeModelSceneViewer();
        } else {
            this.modelSceneViewer.setActive?.(this.app?.currentPage === 'modelling');
        }
    }

    setPageActive(active) {
        if (active && this.modellingMainContentView === '3D') this.modelSceneViewer?.setActive?.(true);
        else if (!active) this.modelSceneViewer?.setActive?.(false);
    }

    // ---- the editor -------------------------------------------------------------------

    isEditorReady() {
        return this.modelEditor !== null;
    }

    getEditor() {
        return this.modelEditor;
    }

    // `supportCheck`: a check of compiled-model support that the caller began for this
    // start (beginEditorSupportCheck), awaited in place of a new one.
    async initializeModellingEditor({ supportCheck = null } = {}) {
        if (this.editorStarting) return;
        this.editorStarting = true;
        const container = this.byId('modelling-editor-container');
        try {
            await (supportCheck ?? this.checkCompiledModelSupport());
            if (this.modelEditor) {
                this.modelEditor.destroy();
                this.modelEditor = null;
            }
            if (!container) return;
            container.innerHTML = '';
            while (!globalThis.ModelEditor) await nextFrame();
            const editor = new globalThis.ModelEditor();
            editor.setModelShapes(this.modelShapes);
            const code = await this.readModelCode();
            editor.onErrorLineHover = (line) => this.highlightErrorRowForLine(line);
            editor.initialize(container, code, (text) => {
                if (this.isLoadingWorkspace) return;
                this.app?.markDirty?.();
                this.scheduleParse(text);
                this.scheduleOverview();
            });
            this.modelEditor = editor;
            this.wireOverview();
            this.highlightErrorLines();
            if (code.trim() !== '') {
                await nextFrame();
                await nextFrame();
                this.scheduleParse(code);
                editor.updateVariables(code);
                editor.rehighlight();
                editor.editor?.refresh();
                requestAnimationFrame(() => editor.editor?.refresh());
            }
        } catch (error) {
            console.error(`${LOG} the editor could not be started:`, error);
            if (container) container.textContent = `Failed to load editor: ${failureMessage(error)}`;
        } finally {
            this.editorStarting = false;
        }
    }

    editorText() {
        return this.modelEditor?.getContent() ?? '';
    }

    // The editor's lines, read from its document without joining them into one text.
    editorLines() {
        return this.modelEditor?.getLines() ?? [];
    }

    // Replaces the editor's text without treating it as an edit.
    showTextInEditor(code) {
        if (!this.modelEditor) return;
        const wasLoading = this.isLoadingWorkspace;
        this.isLoadingWorkspace = true;
        try {
            this.modelEditor.setContent(code);
        } finally {
            this.isLoadingWorkspace = wasLoading;
        }
        this.scheduleOverview(0);
    }

    // ---- the model text in the back end ------------------------------------------------

    getDefaultModelCode() {
        return DEFAULT_MODEL_CODE;
    }

    async readModelCode() {
        if (!ipc.hasShell()) return '';
        try {
            const code = await ipc.invoke('get_model_code');
            return typeof code === 'string' ? code : '';
        } catch (error) {
            console.error(`${LOG} get_model_code failed:`, error);
            return '';
        }
    }

    // The text the back end holds, once any edit still waiting for its parse has
    // reached it: a save or a run right after a keystroke gets the last keystroke.
    async getCurrentModelCode() {
        await this.flushPendingParse();
        return this.readModelCode();
    }

    // One write of the text at a time, in order; a newer queued text replaces an older
    // one, so an older text never reaches the back end after a newer one.
    writeModelCode(command, code) {
        return ipc.serialWrites(MODEL_CODE_WRITES)(() => ipc.invoke(command, { code }));
    }

    async setCurrentModelCode(code) {
        if (!ipc.hasShell()) return [];
        const errors = await this.writeModelCode('set_model_code', String(code ?? ''));
        return Array.isArray(errors) ? errors : [];
    }

    scheduleParse(code) {
        clearTimeout(this.parseTimeout);
        this.pendingParseCode = code;
        this.parseTimeout = setTimeout(() => {
            this.parseTimeout = null;
            this.runPendingParse();
        }, PARSE_DELAY_MS);
    }

    cancelPendingParse() {
        clearTimeout(this.parseTimeout);
        this.parseTimeout = null;
        this.pendingParseCode = null;
    }

    runPendingParse() {
        const code = this.pendingParseCode;
        this.pendingParseCode = null;
        if (code === null) return Promise.resolve();
        const parse = this.parseAndShow('set_model_code', code, 'model-code-parse');
        this.activeParse = parse;
        parse.finally(() => {
            if (this.activeParse === parse) this.activeParse = null;
        });
        return parse;
    }

    async flushPendingParse() {
        if (this.parseTimeout !== null) {
            clearTimeout(this.parseTimeout);
            this.parseTimeout = null;
            await this.runPendingParse();
        } else if (this.activeParse) {
            await this.activeParse;
        }
    }

    // Sends the text, shows the errors (or the one communication error), tells the
    // other pages; answers the errors.
    async parseAndShow(command, code, reason) {
        if (!ipc.hasShell()) return [];
        const request = ++this.parseRequest;
        let errors;
        let answered = false;
        try {
            const answer = await this.writeModelCode(command, code);
            errors = Array.isArray(answer) ? answer : [];
            answered = true;
        } catch (error) {
            errors = [{ line: 1, message: `Backend communication error: ${failureMessage(error) || 'Unknown error'}` }];
        }
        // A newer parse has been sent since: its answer is the one to show.
        if (request === this.parseRequest) {
            this.showErrors(errors);
            if (answered && errors.length === 0) this.refreshTopology();
        }
        this.notifyModelComponentsChanged();
        if (answered) this.syncSimulationSubmodels(reason);
        return errors;
    }

    async parseModelImmediately(code, { reset = false } = {}) {
        this.cancelPendingParse();
        return this.parseAndShow(reset ? 'reset_model_code' : 'set_model_code', code,
            reset ? 'model-code-reset' : 'model-code-parse-immediate');
    }

    notifyModelComponentsChanged() {
        for (const field of ANALYSIS_MODULES) {
            const module = this.app?.[field];
            if (module) module.modelComponentsNeedUpdate = true;
        }
    }

    syncSimulationSubmodels(reason) {
        this.app?.callModule?.('simulationModule', 'syncSimulationSubmodelPopupFromParsedModel', { reason });
    }

    // ---- errors -----------------------------------------------------------------------

    showErrors(errors) {
        this.errors = sortErrors(errors);
        const invalid = this.errors.length > 0;
        const message = this.byId('modelling-validity-message');
        message?.classList.toggle('invalid', invalid);
        const icon = this.byId('modelling-validity-icon');
        if (icon) icon.textContent = invalid ? '\u2715' : '\u2713';
        const text = this.byId('modelling-validity-text');
        if (text) text.textContent = invalid ? 'Model is invalid' : 'Model is valid';
        const panel = this.byId('modelling-success-panel');
        if (panel) panel.hidden = false;

        this.closeErrorCopyMenu();
        this.selectErrorItem(null);
        const list = this.byId('error-list');
        if (list) {
            list.innerHTML = this.errors.map((error, index) => {
                const copy = errorCopyText(error);
                return `<div class="error-item" role="button" tabindex="0" data-error-index="${index}"`
                    + ` data-line="${escapeHtml(errorLineLabel(error).slice(5, -1))}"`
                    + ` aria-label="${escapeHtml(copy + ACCESSIBLE_ROW_HINT)}">`
                    + `<strong>${escapeHtml(errorLineLabel(error))}</strong> ${escapeHtml(String(error?.message ?? ''))}</div>`;
            }).join('');
            for (const row of list.querySelectorAll('.error-item')) this.wireErrorRow(row);
        }
        const errorPanel = this.byId('modelling-error-panel');
        if (errorPanel) errorPanel.hidden = !invalid;
        this.highlightErrorLines();
    }

    highlightErrorLines() {
        this.modelEditor?.highlightErrorLines(this.errors);
    }

    errorOfRow(row) {
        return this.errors[Number(row?.dataset.errorIndex)] ?? null;
    }

    wireErrorRow(row) {
        row.addEventListener('click', () => {
            this.selectErrorItem(row);
            this.modelEditor?.jumpToLine(Number(row.dataset.line));
        });
        row.addEventListener('focus', () => this.selectErrorItem(row));
        row.addEventListener('keydown', (event) => {
            if (event.key === 'Enter' || event.key === ' ') {
                event.preventDefault();
                this.selectErrorItem(row);
                this.modelEditor?.jumpToLine(Number(row.dataset.line));
            }
        });
        row.addEventListener('contextmenu', (event) => {
            event.preventDefault();
            this.selectErrorItem(row);
            row.focus();
            this.openErrorCopyMenu(row, event.clientX, event.clientY);
        });
    }

    selectErrorItem(row) {
        this.selectedErrorItem?.classList.remove('selected');
        this.selectedErrorItem = row;
        row?.classList.add('selected');
    }

    highlightErrorRowForLine(line) {
        const list = this.byId('error-list');
        if (!list) return;
        let target = null;
        for (const row of list.querySelectorAll('.error-item')) {
            const on = line !== null && Number(row.dataset.line) === line && target === null;
            row.classList.toggle('error-item-highlighted', on);
            if (on) target = row;
        }
        target?.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
    }

    openErrorCopyMenu(row, x, y) {
        this.closeErrorCopyMenu();
        const menu = document.createElement('div');
        menu.className = 'error-copy-menu';
        menu.setAttribute('role', 'menu');
        menu.innerHTML = '<button type="button" role="menuitem">Copy error and line</button>';
        menu.querySelector('button').addEventListener('click', async () => {
            await this.copyErrorRow(row);
            this.closeErrorCopyMenu();
        });
        document.body.appendChild(menu);
        const rect = menu.getBoundingClientRect();
        const left = Math.max(8, Math.min(x, window.innerWidth - rect.width - 8));
        const top = Math.max(8, Math.min(y, window.innerHeight - rect.height - 8));
        menu.style.left = `${left}px`;
        menu.style.top = `${top}px`;
        this.errorCopyMenu = menu;
    }

    closeErrorCopyMenu() {
        this.errorCopyMenu?.remove();
        this.errorCopyMenu = null;
    }

    // The asynchronous clipboard where the page may use it, else a hidden text area and
    // the browser's copy command.
    async copyErrorRow(row) {
        const error = this.errorOfRow(row);
        if (!error) return false;
        const text = errorCopyText(error);
        let copied = false;
        if (window.isSecureContext && navigator.clipboard?.writeText) {
            try {
                await navigator.clipboard.writeText(text);
                copied = true;
            } catch {
                copied = false;
            }
        }
        if (!copied) {
            const area = document.createElement('textarea');
            area.value = text;
            area.readOnly = true;
            area.style.position = 'fixed';
            area.style.opacity = '0';
            document.body.appendChild(area);
            area.select();
            try {
                copied = document.execCommand('copy');
            } catch {
                copied = false;
            }
            area.remove();
            row.focus();
        }
        row.classList.add('copied');
        setTimeout(() => row.classList.remove('copied'), COPIED_MS);
        return copied;
    }

    // Text the user selected, or an editable field with a selection, takes precedence
    // over the selected row.
    userTextSelectionTakesPrecedence() {
        const active = document.activeElement;
        if (active && (active.tagName === 'TEXTAREA' || active.tagName === 'INPUT')
            && active.selectionStart !== active.selectionEnd) return true;
        if (this.modelEditor?.editor?.hasFocus() && this.modelEditor.editor.somethingSelected()) return true;
        const selection = window.getSelection?.();
        return Boolean(selection && !selection.isCollapsed && String(selection).length > 0);
    }

    installDocumentListeners() {
        if (typeof document === 'undefined') return;
        document.addEventListener('copy', (event) => {
            const selection = window.getSelection?.();
            const list = this.byId('error-list');
            if (selection && !selection.isCollapsed && list?.contains(selection.anchorNode)) {
                const row = selection.anchorNode.parentElement?.closest('.error-item');
                if (row) {
                    this.selectErrorItem(row);
                    event.clipboardData?.setData('text/plain', errorCopyText(this.errorOfRow(row)));
                    event.preventDefault();
                    return;
                }
            }
            if (!this.selectedErrorItem || this.userTextSelectionTakesPrecedence()) return;
            const error = this.errorOfRow(this.selectedErrorItem);
            if (!error) return;
            event.clipboardData?.setData('text/plain', errorCopyText(error));
            event.preventDefault();
        }, true);
        document.addEventListener('mousedown', (event) => {
            if (this.errorCopyMenu && !this.errorCopyMenu.contains(event.target)) {
                this.closeErrorCopyMenu();
            }
            const list = this.byId('error-list');
            if (this.selectedErrorItem && !list?.contains(event.target) && !this.errorCopyMenu?.contains(event.target)) {
                this.selectErrorItem(null);
            }
        });
        document.addEventListener('keydown', (event) => {
            if (event.key === 'Escape') this.closeErrorCopyMenu();
            const copyKey = (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'c';
            if (copyKey && this.selectedErrorItem && !this.userTextSelectionTakesPrecedence()) {
                event.preventDefault();
                this.copyErrorRow(this.selectedErrorItem);
            }
        }, true);
    }

    async resetModelFromEditor() {
        const code = this.editorText();
        const errors = await this.parseModelImmediately(code, { reset: true });
        this.modelEditor?.updateVariables(code);
        this.highlightErrorLines();
        this.modelEditor?.rehighlight();
        return errors;
    }

    async dumpModelState() {
        const code = this.editorText();
        let answer;
        try {
            answer = await ipc.invoke('debug_dump_model_state');
        } catch (error) {
            answer = failureMessage(error);
        }
        console.log(`${LOG} dump`, { code, length: code.length, variables: this.modelEditor?.variables ?? null, backEnd: answer });
        return answer;
    }

    // ---- the outline --------------------------------------------------------------------

    wireOverview() {
        const cm = this.modelEditor?.editor;
        if (!cm) return;
        const schedule = () => {
            if (this.overviewFrame !== null) return;
            this.overviewFrame = requestAnimationFrame(() => {
                this.overviewFrame = null;
                this.updateActiveOverviewItem();
            });
        };
        cm.on('scroll', schedule);
        cm.on('cursorActivity', schedule);
        this.rebuildOverview();
    }

    scheduleOverview(delay = OUTLINE_DELAY_MS) {
        clearTimeout(this.overviewTimeout);
        this.overviewTimeout = setTimeout(() => {
            this.overviewTimeout = null;
            this.rebuildOverview();
        }, delay);
    }

    rebuildOverview() {
        const items = buildOutline(this.editorLines());
        const hadSubmodels = this.overviewItems.some((i) => i.kind === 'submodel');
        const hasSubmodels = items.some((i) => i.kind === 'submodel');
        this.overviewItems = items;
        const tree = this.byId('modelling-overview-tree');
        if (tree) this.writeOverviewRows(tree, items.map((item, index) => overviewRowHtml(item, index, items.length)));
        const layout = this.byId('modelling-equations-layout');
        if (layout) {
            const before = layout.classList.contains('no-overview');
            layout.classList.toggle('no-overview', !hasSubmodels);
            if (before === hasSubmodels || hadSubmodels !== hasSubmodels) this.modelEditor?.editor?.refresh();
        }
        this.updateActiveOverviewItem();
    }

    // Writes only the rows that differ from those shown. A row's markup does not hold its
    // place in the list, so an edit that adds or removes a submodel (or renames one)
    // writes that row alone, and typing that leaves the outline as it was writes nothing.
    writeOverviewRows(tree, rows) {
        const shown = tree.childElementCount === this.overviewRows.length ? this.overviewRows : [];
        if (shown.length === 0) tree.replaceChildren();
        let head = 0;
        const most = Math.min(shown.length, rows.length);
        while (head < most && shown[head] === rows[head]) head++;
        let tail = 0;
        while (tail < most - head && shown[shown.length - 1 - tail] === rows[rows.length - 1 - tail]) tail++;
        const removed = shown.length - head - tail;
        const added = rows.slice(head, rows.length - tail);
        this.overviewRows = rows;
        if (removed === 0 && added.length === 0) return;
        for (let i = 0; i < removed; i++) tree.children[head].remove();
        const next = tree.children[head] ?? null;
        if (next) next.insertAdjacentHTML('beforebegin', added.join(''));
        else tree.insertAdjacentHTML('beforeend', added.join(''));
        // the active row may have been replaced
        this.activeOverviewIndex = -1;
    }

    goToOverviewRow(row) {
        this.goToOverviewItem(Array.prototype.indexOf.call(row.parentElement?.children ?? [], row));
    }

    goToOverviewItem(index) {
        const item = this.overviewItems[index];
        const cm = this.modelEditor?.editor;
        if (!item || !cm) return;
        cm.setCursor({ line: item.line, ch: 0 });
        cm.scrollTo(null, cm.heightAtLine(item.line, 'local'));
        cm.focus();
    }

    updateActiveOverviewItem() {
        const cm = this.modelEditor?.editor;
        const tree = this.byId('modelling-overview-tree');
        if (!cm || !tree || this.overviewItems.length === 0) return;
        const cursorLine = cm.getCursor().line;
        const info = cm.getScrollInfo();
        const topLine = cm.lineAtHeight(info.top, 'local');
        const bottomLine = cm.lineAtHeight(info.top + info.clientHeight, 'local');
        let index;
        if (cursorLine >= topLine && cursorLine <= bottomLine) {
            index = outlineItemIndexForLine(this.overviewItems, cursorLine);
        } else if (info.top > 0 && info.top + info.clientHeight >= info.height - 1) {
            index = this.overviewItems.length - 1;
        } else {
            index = outlineItemIndexForLine(this.overviewItems, topLine);
        }
        if (index === this.activeOverviewIndex) return;
        this.activeOverviewIndex = index;
        const row = tree.children[index];
        for (const other of tree.querySelectorAll('.overview-item.active')) {
            if (other === row) continue;
            other.classList.remove('active');
            other.removeAttribute('aria-current');
        }
        if (row) {
            row.classList.add('active');
            row.setAttribute('aria-current', 'location');
            row.scrollIntoView({ block: 'nearest' });
        }
    }

    // ---- compiled models ------------------------------------------------------------------

    async checkCompiledModelSupport() {
        if (!ipc.hasShell()) {
            this.compiledModelSupport = {
                checked: true, available: false, reasonCode: 'desktop_only',
                reason: 'Compiled model checks are available only in the desktop app.', rustcVersion: null,
            };
            this.refreshCompiledToggle();
            return this.compiledModelSupport;
        }
        this.compiledModelSupport = { ...this.compiledModelSupport, checked: false };
        this.refreshCompiledToggle();
        try {
            this.compiledModelSupport = compiledSupportFromAnswer(await ipc.invoke('check_compiled_model_support'));
        } catch (error) {
            this.compiledModelSupport = compiledSupportFromFailure(error);
        }
        this.refreshCompiledToggle();
        return this.compiledModelSupport;
    }

    compiledModelsSupported() {
        return this.compiledModelSupport.checked && this.compiledModelSupport.available === true;
    }

    getUseCompiledModel() {
        return this.useCompiledModel === true && this.compiledModelsSupported();
    }

    setUseCompiledModel(value) {
        if (value === true && !this.compiledModelsSupported()) {
            this.useCompiledModel = false;
            this.refreshCompiledToggle();
            return;
        }
        const next = value === true;
        const changed = next !== this.useCompiledModel;
        this.useCompiledModel = next;
        this.refreshCompiledToggle();
        if (changed && !this.isLoadingWorkspace) this.app?.markDirty?.();
    }

    refreshCompiledToggle() {
        const yes = this.byId('modelling-use-compiled-yes');
        const no = this.byId('modelling-use-compiled-no');
        const warning = this.byId('modelling-compile-warning');
        const supported = this.compiledModelsSupported();
        if (yes) {
            yes.classList.toggle('disabled', !supported);
            yes.disabled = !supported;
            yes.classList.toggle('active', this.getUseCompiledModel());
        }
        no?.classList.toggle('active', !this.getUseCompiledModel());
        if (warning) {
            const show = this.compiledModelSupport.checked && this.compiledModelSupport.available !== true;
            warning.hidden = !show;
            const text = show ? compiledWarningText(this.compiledModelSupport) : '';
            warning.title = text;
            warning.setAttribute('aria-label', text);
        }
    }

    // ---- display names ------------------------------------------------------------------

    modelDisplayContext() {
        return globalThis.ArborixModelDisplay?.forOwner(this) ?? null;
    }

    displayModelPath(path) {
        const context = this.modelDisplayContext();
        return context ? context.format(path) : path;
    }

    displaySubmodelLabel(path) {
        const context = this.modelDisplayContext();
        if (context && typeof path === 'string') return context.label(path);
        const text = String(path ?? '');
        return text.slice(text.lastIndexOf('.') + 1);
    }

    // ---- template shapes ------------------------------------------------------------------

    getModelShapeOptions() {
        return [...SHAPE_LABELS];
    }

    getModelShapeSettings(templateName) {
        const store = shapeStore();
        if (store?.getModelShapeSettings) return store.getModelShapeSettings(this.modelShapes, templateName);
        const entry = this.modelShapes[templateName];
        return entry ? JSON.parse(JSON.stringify(entry)) : { shape: 'None', interceptLight: false };
    }

    // Every change goes through the store, which answers the new map (or null for no
    // change) and the operation's own answer.
    changeModelShapes(operation, templateName, ...args) {
        const store = shapeStore();
        if (!store || typeof store[operation] !== 'function') {
            console.warn(`${LOG} ${operation} is not available yet`);
            return false;
        }
        const { shapes, result } = store[operation](this.modelShapes, templateName, ...args) ?? {};
        if (shapes) {
            this.modelShapes = shapes;
            this.modelEditor?.setModelShapes(this.modelShapes);
            if (templateName !== undefined) {
                this.modelSceneViewer?.setTemplateShapeSettings?.(templateName, this.getModelShapeSettings(templateName));
            }
            if (!this.isLoadingWorkspace) this.app?.markDirty?.();
        }
        return result;
    }

    setModelShape(templateName, selection) {
        return this.changeModelShapes('setModelShape', templateName, selection);
    }

    setModelShapeInterceptLight(templateName, flag) {
        return this.changeModelShapes('setModelShapeInterceptLight', templateName, flag);
    }

    setModelShapeMaterial(templateName, material) {
        return this.changeModelShapes('setModelShapeMaterial', templateName, material);
    }

    setModelShapeCalculatedCoefficient(templateName, coefficient) {
        return this.changeModelShapes('setModelShapeCalculatedCoefficient', templateName, coefficient);
    }

    setModelShapeOpticalProperties(templateName, properties) {
        return this.changeModelShapes('setModelShapeOpticalProperties', templateName, properties);
    }

    setModelShapeOpticalCoefficient(templateName, coefficient, rawValue) {
        return this.changeModelShapes('setModelShapeOpticalCoefficient', templateName, coefficient, rawValue);
    }

    calculateModelShapeOpticalEdit(properties, coefficient, rawValue) {
        const store = shapeStore();
        if (!store?.calculateModelShapeOpticalEdit) return { valid: false, message: 'Select an editable optical coefficient.' };
        return store.calculateModelShapeOpticalEdit(properties, coefficient, rawValue);
    }

    // ---- the 3D view ----------------------------------------------------------------------
    // The viewer and its modules arrive with the scene viewer; until then these keep the
    // stored scene and do what needs no viewer.

    initializeModelSceneViewer() {
        if (this.modelSceneViewer) {
            this.modelSceneViewer.setActive?.(this.modellingMainContentView === '3D' && this.app?.currentPage === 'modelling');
            return Promise.resolve(this.modelSceneViewer);
        }
        if (this.modelSceneInitializing) return this.modelSceneInitializing;
        const load = globalThis.loadArborix3DModules;
        if (typeof load !== 'function') return Promise.resolve(null);
        this.modelSceneInitializing = (async () => {
            const panel = this.byId('modelling-main-content-panel-3d');
            try {
                const modules = await load();
                const Viewer = modules?.ModelSceneViewer;
                if (!Viewer) return null;
                const viewer = new Viewer(this, panel, this.modelScene, this.modellingUI?.modelSceneViewer ?? null);
                await viewer.initialize?.();
                this.modelSceneViewer = viewer;
                this.modelScene = viewer.getSceneData?.() ?? this.modelScene;
                this.modellingUI = this.buildModellingUI();
                viewer.setActive?.(this.modellingMainContentView === '3D' && this.app?.currentPage === 'modelling');
                return viewer;
            } catch (error) {
                console.error(`${LOG} the 3D viewer could not be started:`, error);
                if (panel) panel.textContent = `Failed to initialize 3D viewer: ${failureMessage(error)}`;
                return null;
            } finally {
                this.modelSceneInitializing = null;
            }
        })();
        return this.modelSceneInitializing;
    }

    async handleModelSceneToolbarAction(action) {
        const viewer = await this.initializeModelSceneViewer();
        viewer?.handleToolbarAction?.(action);
    }

    commitModelSceneChange() {
        if (!this.modelSceneViewer) return;
        this.modelScene = this.modelSceneViewer.getSceneData?.() ?? this.modelScene;
        this.app?.markDirty?.();
        clearTimeout(this.modelScenePersistTimeout);
        this.modelScenePersistTimeout = setTimeout(() => {
            this.modelScenePersistTimeout = null;
            this.persistModelScene();
        }, SCENE_WRITE_DELAY_MS);
        this.app?.callModule?.('simulationModule', 'refreshSimulation3DSceneFromModel', { reason: 'model-scene-change' });
    }

    commitModellingUIChange() {
        this.modellingUI = this.buildModellingUI();
        if (!this.isLoadingWorkspace) this.app?.markDirty?.();
    }

    buildModellingUI() {
        const state = this.modelSceneViewer?.getViewerUIData?.() ?? this.modellingUI?.modelSceneViewer ?? null;
        return { modelSceneViewer: state };
    }

    async writeModelScene(scene) {
        const simulation = this.app?.simulationModule;
        if (simulation && typeof simulation.persistInspectorConfiguration === 'function') {
            return simulation.persistInspectorConfiguration('set_model_scene', { scene });
        }
        return ipc.invoke('set_model_scene', { scene });
    }

    async persistModelScene() {
        if (this.modelSceneViewer?.getSceneData) this.modelScene = this.modelSceneViewer.getSceneData();
        if (this.modelScene === null || this.modelScene === undefined || !ipc.hasShell()) return;
        try {
            await this.writeModelScene(this.modelScene);
        } catch (error) {
            console.error(`${LOG} set_model_scene failed:`, error);
        }
    }

    // The viewer's structure edits wait for this before they select what they added.
    refreshTopology() {
        const viewer = this.modelSceneViewer;
        if (!viewer || typeof viewer.reconcileTopology !== 'function') return Promise.resolve();
        const refresh = (async () => {
            try {
                await viewer.reconcileTopology();
                if (viewer.disposed) return;
                viewer.rebuildScene?.();
                this.modelScene = viewer.getSceneData?.() ?? this.modelScene;
                this.app?.callModule?.('simulationModule', 'refreshSimulation3DSceneFromModel', { reason: 'topology-refresh' });
            } catch (error) {
                console.error(`${LOG} the scene topology could not be refreshed:`, error);
            }
        })();
        this.topologyRefreshing = refresh;
        return refresh;
    }

    applyModelCodeFromSceneStructure(code) {
        const text = String(code ?? '');
        this.showTextInEditor(text);
        this.app?.markDirty?.();
        this.pendingSceneStructureCode = text;
        clearTimeout(this.sceneStructureParseTimeout);
        if (!this.pendingSceneStructureParse) {
            this.pendingSceneStructureParse = new Promise((resolve) => {
                this.sceneStructureWaiters.push(resolve);
            });
        }
        const promise = this.pendingSceneStructureParse;
        this.sceneStructureParseTimeout = setTimeout(async () => {
            this.sceneStructureParseTimeout = null;
            const latest = this.pendingSceneStructureCode;
            const waiters = this.sceneStructureWaiters;
            this.sceneStructureWaiters = [];
            this.pendingSceneStructureParse = null;
            this.pendingSceneStructureCode = null;
            const errors = await this.parseModelImmediately(latest);
            this.modelEditor?.updateVariables(latest);
            this.highlightErrorLines();
            waiters.forEach((resolve) => resolve(errors));
        }, SCENE_STRUCTURE_DELAY_MS);
        return promise;
    }

    cancelSceneStructureParse() {
        clearTimeout(this.sceneStructureParseTimeout);
        this.sceneStructureParseTimeout = null;
        const waiters = this.sceneStructureWaiters;
        this.sceneStructureWaiters = [];
        this.pendingSceneStructureParse = null;
        this.pendingSceneStructureCode = null;
        waiters.forEach((resolve) => resolve([]));
    }

    disposeViewer() {
        clearTimeout(this.modelScenePersistTimeout);
        this.modelScenePersistTimeout = null;
        try {
            this.modelSceneViewer?.dispose?.();
        } catch (error) {
            console.error(`${LOG} the 3D viewer could not be disposed:`, error);
        }
        this.modelSceneViewer = null;
        const panel = this.byId('modelling-main-content-panel-3d');
        if (panel) panel.innerHTML = '';
    }

    // ---- workspace sections -------------------------------------------------------------

    getModellingData() {
        const scene = this.modelSceneViewer?.getSceneData?.() ?? this.modelScene ?? null;
        return {
            useCompiledModel: this.useCompiledModel === true,
            modelShapes: JSON.parse(JSON.stringify(this.modelShapes)),
            modelScene: scene,
        };
    }

    getModellingUIData() {
        const state = this.modelSceneViewer?.getViewerUIData?.() ?? this.modellingUI?.modelSceneViewer ?? null;
        return { modelSceneViewer: state };
    }

    editorNeedsStart() {
        if (!this.modelEditor) return true;
        const container = this.byId('modelling-editor-container');
        return Boolean(container && container.textContent.trim() === 'Loading editor...');
    }

    // A workspace load that will start the editor begins the editor's compiled-model
    // check at its outset and hands it to loadFromWorkspaceData: the probe (a compiler
    // run) then runs while the load resets and reads its data instead of after them.
    // Null when the editor is already running (the load only replaces its text).
    beginEditorSupportCheck() {
        return this.editorNeedsStart() ? this.checkCompiledModelSupport() : null;
    }

    // `supportCheck`: from beginEditorSupportCheck, for the editor start of this load.
    async loadFromWorkspaceData(modellingData, modellingUIData, { supportCheck = null } = {}) {
        if (!modellingData) return false;
        const code = typeof modellingData.modelCode === 'string' && modellingData.modelCode.trim() !== ''
            ? modellingData.modelCode : DEFAULT_MODEL_CODE;
        this.isLoadingWorkspace = true;
        let loaded = false;
        let errors = [];
        try {
            this.useCompiledModel = modellingData.useCompiledModel === true;
            this.modelScene = modellingData.modelScene ?? null;
            this.modellingUI = modellingUIData ?? null;
            this.modelShapes = normaliseModelShapes(modellingData.modelShapes);
            this.modelEditor?.setModelShapes(this.modelShapes);
            this.disposeViewer();
            this.cancelPendingParse();
            this.cancelSceneStructureParse();
            ++this.parseRequest; // an answer still on its way belongs to the old text
            if (ipc.hasShell()) {
                // A scene the back end refuses must not keep the file's model out of it:
                // the window would hold the default model and a save would overwrite the file's.
                if (this.modelScene !== null) {
                    try {
                        await this.writeModelScene(this.modelScene);
                    } catch (error) {
                        console.error(`${LOG} the workspace's model scene could not be loaded:`, error);
                    }
                }
                try {
                    const answer = await this.writeModelCode('set_model_code', code);
                    errors = Array.isArray(answer) ? answer : [];
                    loaded = true;
                } catch (error) {
                    console.error(`${LOG} the workspace model could not be loaded:`, error);
                    loaded = false;
                }
            }
            if (this.editorNeedsStart()) {
                await this.initializeModellingEditor({ supportCheck });
            } else {
                this.modelEditor.setContent(code);
                this.scheduleOverview(0);
            }
        } finally {
            this.isLoadingWorkspace = false;
            this.refreshCompiledToggle();
        }
        if (loaded) {
            this.showErrors(errors);
            if (errors.length === 0) this.refreshTopology();
            this.notifyModelComponentsChanged();
        } else {
            this.showErrors([]);
        }
        if (this.modelScene !== null && ipc.hasShell()) {
            try {
                await this.writeModelScene(this.modelScene);
            } catch (error) {
                console.error(`${LOG} set_model_scene failed:`, error);
            }
        }
        if (loaded) this.app?.callModule?.('simulationModule', 'refreshDashboardSceneViewers');
        return loaded;
    }

    async resetModellingData() {
        this.useCompiledModel = false;
        this.modelScene = null;
        this.modellingUI = null;
        this.modelShapes = {};
        this.modelEditor?.setModelShapes(this.modelShapes);
        this.disposeViewer();
        this.cancelSceneStructureParse();
        this.refreshCompiledToggle();
        this.isLoadingWorkspace = true;
        try {
            const errors = await this.parseModelImmediately(DEFAULT_MODEL_CODE, { reset: true });
            if (this.modelEditor) {
                this.modelEditor.setContent(DEFAULT_MODEL_CODE);
                this.modelEditor.updateVariables(DEFAULT_MODEL_CODE);
                this.modelEditor.highlightErrorLines(errors);
                this.modelEditor.editor?.refresh();
            }
            this.scheduleOverview(0);
        } finally {
            this.isLoadingWorkspace = false;
        }
    }
}

if (typeof window !== 'undefined') {
    window.ModellingModule = ModellingModule;
}
