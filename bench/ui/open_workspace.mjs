#!/usr/bin/env node
// Opening and saving a workspace in a document window, in Debian's Chromium.
//
//   node bench/ui/open_workspace.mjs [--runs N]
//
// The workspace: 20 data inputs, 10 dashboards holding 200 curves, a 300-line model.
// The back end answers at once, inside the page. The page modules are the bench's own
// (published before the page's scripts, so they stay whatever ui/ adds): they keep
// their sections and send one command per input and per dashboard, as the real ones
// do, so the figures are the document flows' own cost (reset, twelve steps under the
// loading dialog, recent files; key-by-key assembly of the document) plus that
// traffic. Pages that hold their data in heavier widgets add their own cost on top.
// Targets: load <= 200 ms, save assembly <= 50 ms.

import { loadavg } from 'node:os';
import { startRig } from '../../tests/ui/support/rig.mjs';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 20;

function workspace() {
    const inputs = Array.from({ length: 20 }, (_, i) => ({
        id: `input-${i + 1}`, name: `Station ${i + 1}`, type: 'text', filePath: `data/station_${i + 1}.csv`,
        headerRows: 2, delimiter: 'comma', decimal: 'point', timeColumn: 0,
        columns: Array.from({ length: 12 }, (_, c) => ({ name: `column ${c}`, unit: 'g.m^-2' })),
    }));
    const dashboards = Array.from({ length: 10 }, (_, d) => ({
        id: `dashboard-${d + 1}`, name: `Dashboard ${d + 1}`,
        items: Array.from({ length: 4 }, (_, k) => ({
            id: `item-${d}-${k}`, type: 'chart', title: `Chart ${k}`,
            curves: Array.from({ length: 5 }, (_, c) => ({
                id: `curve-${d}-${k}-${c}`, component: `plant[${c}].leaf.area`, colour: '#6CCC15', lineWidth: 2,
                axis: c % 2 === 0 ? 'left' : 'right', visible: true,
            })),
        })),
    }));
    const model = Array.from({ length: 300 }, (_, i) => `x${i} = ${i} * 0.5 + sin(t)`).join('\n');
    return {
        datainouts: { inputs, outputs: [{ id: 'output-1', name: 'Results', enabled: true, components: [] }] },
        modelling: { modelCode: model, modelScene: { objects: [] } },
        simulation: { solver: 'RK4Fixed', userParameterValues: Object.fromEntries(Array.from({ length: 100 }, (_, i) => [`p${i}`, i])) },
        calibration: null,
        calibrationUI: { stateModelComponents: {} },
        modellingUI: { modelSceneViewer: null },
        sensitivity: { method: 'Local analysis', sourceComponents: [], targetComponents: [] },
        uncertainty: { simulationNumber: 100, sourceComponents: [], targetComponents: [] },
        simulationUI: { chartsEnabled: true, chartPlotInterval: 0, shadowsEnabled: true, dashboards },
    };
}

// In the page, before its scripts: the back end (answers at once; arguments cross the
// boundary as JSON text, as they do to the real shell) and the page modules.
function benchPage() {
    const windowHandle = { label: 'document-bench', close: async () => {}, hide: async () => {}, show: async () => {},
        setFocus: async () => {}, setCursorIcon: async () => {}, startDragging: async () => {}, emit: async () => {} };
    window.__ARBORIX__ = {
        core: {
            invoke: async (name, args) => {
                JSON.parse(JSON.stringify(args ?? {}));
                if (name === 'save_document') return { file_path: '/bench/crop.arbx', content: {}, is_modified: false };
                if (name === 'set_model_code') return [];
                return null;
            },
        },
        event: { listen: async () => () => {}, once: async () => () => {}, emit: async () => {}, emitTo: async () => {} },
        window: { getCurrentWindow: () => windowHandle, getByLabel: async () => null },
        dialog: { message: async () => {} }, fs: {}, shell: {},
    };
    const invoke = (name, args) => window.__ARBORIX__.core.invoke(name, args);
    const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
    const keep = (name, value) => Object.defineProperty(window, name, { configurable: true, get: () => value, set: () => {} });

    keep('DataIOModule', class {
        constructor(app) { this.app = app; this.inputs = []; this.outputs = []; this.currentInput = null; }
        renderDataIOPage() { return '<div class="bench-dataio"></div>'; }
        initializeInspectorPanel() {}
        updateDataIOPageContent() {}
        closeAllPreviewWindows() {}
        async getAvailableTextInputs() { return this.inputs; }
        async resetInputData() { this.inputs = []; this.outputs = []; await invoke('dataio_reset', {}); }
        async loadInputData({ inputs, outputs }) {
            this.inputs = copy(inputs);
            this.outputs = copy(outputs);
            await invoke('dataio_set_outputs', { outputs: this.outputs });
        }
        async loadFileContentForInputs({ onProgress }) {
            for (let i = 0; i < this.inputs.length; i++) {
                onProgress(i, this.inputs.length, this.inputs[i].filePath);
                await invoke('dataio_load_input', { input: this.inputs[i] });
            }
        }
        async validateInputFilePaths() { await invoke('dataio_validate_paths', {}); }
        async getInputData() { return { inputs: copy(this.inputs), outputs: copy(this.outputs) }; }
    });
    keep('ModellingModule', class {
        constructor(app) { this.app = app; this.code = ''; this.data = {}; this.modelEditor = null; }
        renderModellingPage() { return '<div class="bench-modelling"></div>'; }
        getDefaultModelCode() { return ''; }
        async setCurrentModelCode(code) { this.code = code; return invoke('set_model_code', { modelCode: code }); }
        async getCurrentModelCode() { return this.code; }
        setPageActive() {}
        isEditorReady() { return true; }
        getEditor() { return null; }
        async resetModellingData() { this.code = ''; this.data = {}; }
        async loadFromWorkspaceData(modelling) {
            const { modelCode, ...rest } = modelling;
            this.data = copy(rest);
            await this.setCurrentModelCode(modelCode ?? '');
            return Boolean(modelCode);
        }
        async getModellingData() { return copy(this.data); }
        getModellingUIData() { return { modelSceneViewer: null }; }
    });
    keep('SimulationModule', class {
        constructor(app) { this.app = app; this.data = {}; this.ui = {}; this.modelComponents = null; }
        renderSimulationPage() { return '<div class="bench-simulation"></div>'; }
        initializeInspectorPanel() {}
        setPageActive() {}
        async resetSimulationData() { this.data = {}; this.ui = {}; }
        async loadSimulationData(simulation, simulationUI) {
            this.data = copy(simulation);
            this.ui = copy(simulationUI ?? {});
            await invoke('sim_load_workspace', { simulation: this.data });
            for (const dashboard of this.ui.dashboards ?? []) await invoke('sim_register_dashboard', { id: dashboard.id });
        }
        async loadModelComponents() { this.modelComponents = await invoke('extract_model_variables', {}); }
        async getSimulationData() { return copy(this.data); }
        getSimulationUIData() { return copy(this.ui); }
    });
    const analysis = (name, section, prefix) => class {
        constructor(app) { this.app = app; this.section = null; this.modelComponents = null; }
        [`render${name}Page`]() { return ''; }
        initializeInspectorPanel() {}
        async refreshAvailableInputs() {}
        async [`reset${name}Data`]() { this.section = null; }
        async [`load${name}Data`](data) { this.section = copy(data); await invoke(`${prefix}_load_workspace`, { workspace: this.section }); }
        async [`refresh${name}ModelComponents`]() { this.modelComponents = await invoke('extract_model_variables', {}); }
        [`get${name}Data`]() { return copy(this.section ?? {}); }
        [`get${name}UIData`]() { return { stateModelComponents: {} }; }
    };
    keep('CalibrationModule', analysis('Calibration', 'calibration', 'cal'));
    keep('SensitivityModule', analysis('Sensitivity', 'sensitivity', 'sens'));
    keep('UncertaintyModule', analysis('Uncertainty', 'uncertainty', 'unc'));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (what, value, target) => console.log(
    `${what.padEnd(52)} ${value.toFixed(2).padStart(9)} ms   target ${target} ms   ratio ${(value / target).toFixed(2)}`);

const rig = await startRig();
try {
    const session = await rig.newSession();
    const page = await session.openWindow('document-bench', { before: [benchPage], shell: false });
    await page.waitForFunction(() => window.arborixApp !== undefined);
    await page.evaluate(() => window.arborixApp.startup);
    const figures = await page.evaluate(async ([data, count]) => {
        const app = window.arborixApp;
        const load = [];
        const save = [];
        const saveWhole = [];
        for (let i = 0; i < count + 2; i++) {
            const start = performance.now();
            await app.processWorkspaceData(JSON.parse(JSON.stringify(data)), '/bench/crop.arbx');
            const loaded = performance.now();
            const content = await app.getWorkspaceContentForSave();
            const assembled = performance.now();
            app.markDirty();
            await app.handleSave();
            const saved = performance.now();
            if (!content.simulationUI.dashboards.length || app.isDirty) throw new Error('the bench workspace did not round-trip');
            if (i >= 2) { // the first two warm the page's code
                load.push(loaded - start);
                save.push(assembled - loaded);
                saveWhole.push(saved - assembled);
            }
        }
        return { load, save, saveWhole };
    }, [workspace(), runs]);
    console.log(`open_workspace: ${runs} runs, load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
    line('load: 20 inputs, 10 dashboards, 200 curves (median)', median(figures.load), 200);
    line('save assembly (median)', median(figures.save), 50);
    line('File > Save end to end, back end at once (median)', median(figures.saveWhole), 50);
    await session.close();
} finally {
    await rig.close();
}
