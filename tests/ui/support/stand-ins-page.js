// Stand-in page modules for tests of the shell: classes with the methods the shell
// calls on each page module, every call written to the fake shell's in-page log as
// "{Class}.{method}". Installed before the page's scripts, as page globals, the way
// the real page modules publish themselves.
//
//   session.openWindow(label, { before: [standIns({ DataIOModule: { markup: '<input>' } })] })
//
// Per class: markup (the rendered page), values { method: answer }, failing
// { method: message } (the call rejects with an Error of that message), invokes
// { method: command } (the call answers that fake-shell command, which a test can hold),
// fields { name: value }. Only the classes named are installed; the others stay as the
// page makes them (the real module where ui/ has one). A stand-in keeps its global: the
// real module's file, which publishes its class later, does not replace it.
//
// withoutModules(names) keeps page modules absent (their pages show placeholders),
// also those that ui/ has; noPageModules() keeps all of them absent.

export const PAGE_MODULE_CONTRACT = {
    DataIOModule: {
        renderer: 'renderDataIOPage',
        methods: ['initializeInspectorPanel', 'updateDataIOPageContent', 'closeAllPreviewWindows',
            'getAvailableTextInputs', 'getInputData', 'loadInputData', 'loadFileContentForInputs',
            'validateInputFilePaths', 'resetInputData'],
        fields: { currentInput: null },
        values: { getAvailableTextInputs: [] },
    },
    ModellingModule: {
        renderer: 'renderModellingPage',
        methods: ['getDefaultModelCode', 'setCurrentModelCode', 'getCurrentModelCode', 'setPageActive',
            'isEditorReady', 'initializeModellingEditor', 'getEditor', 'getModellingData', 'getModellingUIData',
            'beginEditorSupportCheck', 'loadFromWorkspaceData', 'initializeModelSceneViewer', 'resetModellingData'],
        fields: { modelEditor: null },
        values: { getDefaultModelCode: 'default model', getCurrentModelCode: '', isEditorReady: false, loadFromWorkspaceData: true },
    },
    SimulationModule: {
        renderer: 'renderSimulationPage',
        methods: ['initializeInspectorPanel', 'setPageActive', 'loadModelComponents', 'updateInspectorOnly',
            'sendSettingsToWindow', 'getSimulationData', 'getSimulationUIData', 'loadSimulationData',
            'prewarmDashboards', 'resetSimulationData'],
        fields: { modelComponentsNeedUpdate: false, modelComponents: null, selectedModelComponent: null, inputs: null },
        values: {},
    },
    CalibrationModule: {
        renderer: 'renderCalibrationPage',
        methods: ['initializeInspectorPanel', 'refreshAvailableInputs', 'refreshCalibrationModelComponents',
            'getCalibrationData', 'getCalibrationUIData', 'loadCalibrationData', 'resetCalibrationData'],
        fields: { modelComponentsNeedUpdate: false, modelComponents: null },
        values: {},
    },
    SensitivityModule: {
        renderer: 'renderSensitivityPage',
        methods: ['initializeInspectorPanel', 'refreshAvailableInputs', 'refreshSensitivityModelComponents',
            'getSensitivityData', 'loadSensitivityData', 'resetSensitivityData'],
        fields: { modelComponentsNeedUpdate: false, modelComponents: null },
        values: {},
    },
    UncertaintyModule: {
        renderer: 'renderUncertaintyPage',
        methods: ['initializeInspectorPanel', 'refreshAvailableInputs', 'refreshUncertaintyModelComponents',
            'getUncertaintyData', 'loadUncertaintyData', 'resetUncertaintyData'],
        fields: { modelComponentsNeedUpdate: false, modelComponents: null },
        values: {},
    },
    DocumentationModule: {
        renderer: 'renderDocumentationPage',
        methods: ['captureScroll', 'restoreCurrentEntry', 'queueEntry', 'showFindBar', 'findNext', 'findPrevious'],
        fields: {},
        values: {},
    },
    ExamplesModule: {
        renderer: 'renderExamplesPage',
        methods: ['setPageActive'],
        fields: {},
        values: {},
    },
    BotaniqImportModule: {
        renderer: null,
        methods: ['importWorkspaceData'],
        fields: {},
        values: {},
    },
};

// The page half: runs in the page with the contract and the test's configuration.
export function installStandIns({ contract, config }) {
    const mark = (name) => {
        (window.__standInLog ??= []).push(name);
        window.__fakeShell?.mark(name);
    };
    for (const [className, options] of Object.entries(config)) {
        const shape = contract[className];
        const values = { ...shape.values, ...(options.values ?? {}) };
        const failing = options.failing ?? {};
        const invokes = options.invokes ?? {};
        const StandIn = class {
            constructor(app) {
                this.app = app;
                Object.assign(this, JSON.parse(JSON.stringify({ ...shape.fields, ...(options.fields ?? {}) })));
                mark(`${className}.constructor`);
            }
        };
        Object.defineProperty(StandIn, 'name', { value: className });
        const answer = (method, args) => {
            mark(`${className}.${method}`);
            (window.__standInCalls ??= []).push({ name: `${className}.${method}`, args: JSON.parse(JSON.stringify(args)) });
            if (failing[method] !== undefined) return Promise.reject(new Error(failing[method]));
            if (invokes[method] !== undefined) return window.__ARBORIX__.core.invoke(invokes[method], { args });
            return values[method];
        };
        for (const method of shape.methods) {
            StandIn.prototype[method] = function standInMethod(...args) {
                // The default model text goes to the back end as the real module does.
                if (className === 'ModellingModule' && method === 'setCurrentModelCode') {
                    mark(`${className}.${method}`);
                    return window.__ARBORIX__.core.invoke('set_model_code', { modelCode: args[0] });
                }
                return answer(method, args);
            };
        }
        if (shape.renderer) {
            StandIn.prototype[shape.renderer] = function render() {
                mark(`${className}.${shape.renderer}`);
                return options.markup ?? `<div class="stand-in">${className}</div>`;
            };
        }
        keepGlobal(className, StandIn);
    }
}

// A page global that the page's own scripts cannot replace: their assignment is
// ignored, so the test decides which class (or none) the shell finds.
function keepGlobal(name, value) {
    Object.defineProperty(window, name, { configurable: true, get: () => value, set: () => {} });
}

export function installAbsentModules({ names }) {
    for (const name of names) {
        Object.defineProperty(window, name, { configurable: true, get: () => undefined, set: () => {} });
    }
}

// The init script for Session.openWindow's `before`.
export function standIns(config) {
    return `(() => { ${keepGlobal.toString()}; (${installStandIns.toString()})(${JSON.stringify({ contract: PAGE_MODULE_CONTRACT, config })}); })();`;
}

export function withoutModules(names) {
    return `(${installAbsentModules.toString()})(${JSON.stringify({ names })});`;
}

export function noPageModules() {
    return withoutModules(Object.keys(PAGE_MODULE_CONTRACT));
}
