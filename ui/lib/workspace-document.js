// The workspace document as the page assembles it for saving, the defaults of the
// sections whose page module is absent, the document built from a converted Botaniq
// workspace, and the list of recent files. No page needed: the page modules are
// handed in as plain objects.

// Top-level keys in the order they are written. The back end reads the first block;
// the `...UI` sections are the pages' own and are stored without being read.
export const WORKSPACE_KEYS = Object.freeze([
    'datainouts', 'modelling', 'simulation', 'calibration', 'calibrationUI', 'modellingUI',
    'sensitivity', 'uncertainty', 'simulationUI',
]);

// A fresh copy each time: the caller may change what it gets.
const DEFAULT_SECTIONS = {
    datainouts: () => ({ inputs: [] }),
    modelling: () => ({ modelCode: '' }),
    simulation: () => ({ userParameterValues: {}, userDerivedInitialValues: {}, inputVariableAssignments: {} }),
    calibration: () => ({
        method: 'Static calibration',
        staticSettings: { calculateConfidenceInformation: false },
        movingWindowSettings: {
            start: 0, period: 0, windowSize: 0, calculateConfidenceInformation: false,
            optimiserVariableInitialisation: 'bestValues',
        },
        optimiser: 'Simplex',
        optimiserParameters: {
            Simplex: { accuracy: 1e-5, maxEvaluations: 1000 },
            ShuffledComplexEvolution: { accuracy: 1e-5, maxEvaluations: 1000, complexes: 2 },
        },
        objectiveVariables: [],
        optimiserVariables: [],
    }),
    calibrationUI: () => ({ stateModelComponents: {} }),
    modellingUI: () => ({ modelSceneViewer: null }),
    sensitivity: () => ({
        method: 'Local analysis',
        morrisScreeningSettings: { sampleSize: 10, resolution: 4, calculateInteractions: true },
        extendedFASTSettings: { repetitionNumber: 1, frequency: 16, interferenceFactor: 4 },
        sourceComponents: [],
        targetComponents: [],
    }),
    uncertainty: () => ({ simulationNumber: 1000, sourceComponents: [], targetComponents: [] }),
    simulationUI: () => ({ chartsEnabled: true, chartPlotInterval: 0.0, shadowsEnabled: true, dashboards: [] }),
};

export function defaultSection(key) {
    const make = DEFAULT_SECTIONS[key];
    if (!make) throw new Error(`unknown workspace section: ${key}`);
    return make();
}

// Where each section comes from: the page module (by its field on the application)
// and the method that answers it.
const SECTION_SOURCES = {
    datainouts: ['dataIOModule', 'getInputData'],
    simulation: ['simulationModule', 'getSimulationData'],
    calibration: ['calibrationModule', 'getCalibrationData'],
    calibrationUI: ['calibrationModule', 'getCalibrationUIData'],
    modellingUI: ['modellingModule', 'getModellingUIData'],
    sensitivity: ['sensitivityModule', 'getSensitivityData'],
    uncertainty: ['uncertaintyModule', 'getUncertaintyData'],
    simulationUI: ['simulationModule', 'getSimulationUIData'],
};

// A module that is there but cannot answer its section fails the save: writing the
// defaults in its place would silently replace the user's data in the file.
async function readSection(modules, field, method, key) {
    const module = modules[field];
    if (typeof module[method] !== 'function') {
        throw new Error(`the ${key} section cannot be read: ${module.constructor?.name ?? field} has no ${method}()`);
    }
    const value = await module[method]();
    if (value === undefined) throw new Error(`the ${key} section cannot be read: ${method}() gave nothing`);
    return value;
}

// The workspace document, key by key in WORKSPACE_KEYS order, each section read when
// its key is reached; the model text is read first. `modules` holds the page modules
// by their field names (absent or null: the section's default). A failing getter
// rejects with its own error.
export async function assembleWorkspace(modules) {
    const modelling = modules.modellingModule ?? null;
    let modelCode = '';
    if (modelling) {
        if (typeof modelling.getCurrentModelCode !== 'function') {
            throw new Error('the model text cannot be read: the modelling module has no getCurrentModelCode()');
        }
        modelCode = (await modelling.getCurrentModelCode()) || '';
    }
    const workspace = {};
    for (const key of WORKSPACE_KEYS) {
        if (key === 'modelling') {
            if (!modelling) {
                workspace.modelling = defaultSection('modelling');
                continue;
            }
            const data = await readSection(modules, 'modellingModule', 'getModellingData', 'modelling');
            // The model text read above is the one saved, and it comes first.
            const { modelCode: ignored, ...rest } = data ?? {};
            workspace.modelling = { modelCode: String(modelCode), ...rest };
            continue;
        }
        const [field, method] = SECTION_SOURCES[key];
        workspace[key] = modules[field] ? await readSection(modules, field, method, key) : defaultSection(key);
    }
    return workspace;
}

// ---- Botaniq import --------------------------------------------------------------

function withId(record, id) {
    const copy = record !== null && typeof record === 'object' && !Array.isArray(record) ? { ...record } : {};
    copy.id = id;
    return copy;
}

// The workspace document made from a converted Botaniq workspace: inputs and outputs
// numbered from 1 in list order (any id they carry is replaced), the model text, and
// the sections as converted. The pages' own sections are left out, so every module
// starts from its defaults.
export function botaniqWorkspaceDocument(importData) {
    const data = importData ?? {};
    const list = (value) => (Array.isArray(value) ? value : []);
    const code = data.model && typeof data.model.code === 'string' ? data.model.code : '';
    const section = (value) => (value === undefined ? null : value);
    return {
        datainouts: {
            inputs: list(data.inputs).map((input, i) => withId(input, `input-${i + 1}`)),
            outputs: list(data.outputs).map((output, i) => withId(output, `output-${i + 1}`)),
        },
        modelling: { modelCode: code },
        simulation: data.simulation && typeof data.simulation === 'object' ? data.simulation : {},
        calibration: section(data.calibration),
        sensitivity: section(data.sensitivity),
        uncertainty: section(data.uncertainty),
    };
}

// ---- recent files ----------------------------------------------------------------

export const RECENT_FILES_LIMIT = 4;

// The list with `path` at the front, without duplicates, at most four entries. An
// empty path leaves the list as it was.
export function withRecentFile(list, path, limit = RECENT_FILES_LIMIT) {
    const files = Array.isArray(list) ? list : [];
    if (!path) return [...files];
    return [path, ...files.filter((p) => p !== path)].slice(0, limit);
}

export function withoutRecentFile(list, path) {
    return (Array.isArray(list) ? list : []).filter((p) => p !== path);
}

// The stored text of the list, read back as a list of distinct paths: anything
// unreadable or not a list gives an empty list (and says why), never a failure.
export function parseRecentFiles(text) {
    if (text === null || text === undefined) return { files: [], error: null };
    try {
        const list = JSON.parse(text);
        if (!Array.isArray(list)) return { files: [], error: 'not a list' };
        const paths = [...new Set(list.filter((p) => typeof p === 'string' && p !== ''))];
        return { files: paths.slice(0, RECENT_FILES_LIMIT), error: null };
    } catch (error) {
        return { files: [], error: String(error?.message ?? error) };
    }
}

// ---- messages --------------------------------------------------------------------

// The text of a failure, whether the shell's error text (a string) or an Error.
export function failureText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string' && error.message !== '') return error.message;
    return String(error);
}
