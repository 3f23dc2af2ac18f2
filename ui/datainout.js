// The Data I/O page of a document window: its data inputs (text files read as time
// series, 3D object files used as custom shapes) and its outputs (files the runs
// write). The back end holds the records per window; this module keeps only interface
// state and fetches what it shows at every render.

import * as ipc from './ipc.js';
import { mixin } from './lib/mixins.js';
import { inspectorPanel } from './datainout/side-panel.js';
import { workspaceSection } from './datainout/workspace.js';
import { textInputs } from './datainout/text-inputs.js';
import { objectInputs } from './datainout/object-inputs.js';
import { outputDefinitions } from './datainout/outputs.js';
import { previewWindows } from './datainout/preview.js';
import { outputTrees } from './datainout/output-trees.js';

function defaultInspectorWidth() {
    const text = getComputedStyle(document.documentElement).getPropertyValue('--default-inspector-width');
    const width = parseInt(text, 10);
    return Number.isFinite(width) ? width : 250;
}

export class DataIOModule {
    constructor(app) {
        this.app = app;
        this.inspectorPanelWidth = defaultInspectorWidth();
        this.isResizingInspector = false;
        this.lastSelectedInput = null;
        this.lastSelectedOutput = null;
        this.currentInput = null;
        this.inputTypeMenu = null;
        this.outputTypeMenu = null;
        this.editingTitle = null;
        this.editingUnit = null;
        this._selectedColumnMap = new Map();
        this._inputViewModeMap = new Map();
        this._parseDebounceTimers = new Map();
        this._tabulatorInstances = new Map();
        this._parseErrors = new Map();
        this._keyboardHandler = null;
        this.activePreviewInputId = null;
        this.objectPreview = null;
        this.objectPreviewViews = new Map();
        this.objectPreviewPointKinds = new Map();
        this.objectPreviewCameraStates = new Map();
        this.objectPreviewAttachmentPoints = new Map();
        this.objectPointUpdatePromises = new Map();
        this.objectPointPickMode = null;
        this.expandedOutputIndexedFamilies = new Map();
        this.simulationModelComponentsRefreshPromise = null;
        this.renderToken = 0;
        this.filePathResizeObserver = typeof ResizeObserver === 'function'
            ? new ResizeObserver((entries) => entries.forEach((e) => this.measureFilePathField(e.target)))
            : null;
        this.registerPreviewListeners();
    }

    // The write path of every input command: through the simulation inspector's gate
    // when the page has one (its initialised-model preview goes stale around the
    // write), else straight to the back end.
    writeInput(command, args = {}) {
        const simulation = this.app?.simulationModule;
        if (simulation && typeof simulation.persistInspectorConfiguration === 'function') {
            return simulation.persistInspectorConfiguration(command, args);
        }
        return ipc.invoke(command, args);
    }

    // A keystroke-driven write (a pattern, a title, a unit): one in flight per input
    // and setting, the newest value replacing a queued older one.
    writeInputSerially(key, command, args) {
        return ipc.serialWrites(`dataio:${key}`)(() => this.writeInput(command, args));
    }

    markDirty() {
        this.app?.markDirty?.();
    }

    logFailure(what, error) {
        console.error(`[Data I/O] ${what}:`, error);
    }
}

mixin(DataIOModule, inspectorPanel, workspaceSection, textInputs, objectInputs, outputDefinitions, previewWindows, outputTrees);

window.DataIOModule = DataIOModule;
