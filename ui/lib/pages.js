// The pages of a document window and the page modules behind them, in sidebar order.
// Every container exists at once; switching pages only changes which one is displayed.

export const PAGES = Object.freeze([
    { id: 'data-io', container: 'data-io-page', label: 'Data I/O', icon: 'datainout.svg', group: 'top',
      module: 'dataIOModule', renderer: 'renderDataIOPage', placeholder: 'Loading Data I/O...' },
    { id: 'modelling', container: 'modelling-page', label: 'Modelling', icon: 'modelling.svg', group: 'top',
      module: 'modellingModule', renderer: 'renderModellingPage', placeholder: 'Loading Modelling...' },
    { id: 'simulation', container: 'simulation-page', label: 'Simulation', icon: 'simulation.svg', group: 'top',
      module: 'simulationModule', renderer: 'renderSimulationPage', placeholder: 'Loading Simulation...' },
    { id: 'calibration', container: 'calibration-page', label: 'Calibration', icon: 'calibration.svg', group: 'top',
      module: 'calibrationModule', renderer: 'renderCalibrationPage', placeholder: '' },
    { id: 'sensitivity', container: 'sensitivity-page', label: 'Sensitivity', icon: 'sensitivity.svg', group: 'top',
      module: 'sensitivityModule', renderer: 'renderSensitivityPage', placeholder: '' },
    { id: 'uncertainty', container: 'uncertainty-page', label: 'Uncertainty', icon: 'uncertainty.svg', group: 'top',
      module: 'uncertaintyModule', renderer: 'renderUncertaintyPage', placeholder: '' },
    { id: 'documentation', container: 'documentation-page', label: 'Documentation', icon: 'documentation.svg',
      group: 'bottom', module: 'documentationModule', renderer: 'renderDocumentationPage',
      placeholder: 'Loading Documentation...' },
    { id: 'examples', container: 'examples-page', label: 'Examples', icon: 'examples.svg', group: 'bottom',
      module: 'examplesModule', renderer: 'renderExamplesPage', placeholder: '' },
].map((page) => Object.freeze(page)));

export const PAGE_IDS = Object.freeze(PAGES.map((p) => p.id));

export function pageById(id) {
    return PAGES.find((p) => p.id === id) ?? null;
}

// Page modules in the order the shell constructs them: the page global holding the
// class, the field of the application that keeps the instance, and its readiness key
// (null: the module has no readiness state).
export const PAGE_MODULES = Object.freeze([
    { className: 'DataIOModule', field: 'dataIOModule', readyKey: 'dataIO' },
    { className: 'ModellingModule', field: 'modellingModule', readyKey: 'modelling' },
    { className: 'SimulationModule', field: 'simulationModule', readyKey: 'simulation' },
    { className: 'CalibrationModule', field: 'calibrationModule', readyKey: 'calibration' },
    { className: 'SensitivityModule', field: 'sensitivityModule', readyKey: 'sensitivity' },
    { className: 'UncertaintyModule', field: 'uncertaintyModule', readyKey: 'uncertainty' },
    { className: 'DocumentationModule', field: 'documentationModule', readyKey: 'documentation' },
    { className: 'ExamplesModule', field: 'examplesModule', readyKey: 'examples' },
    { className: 'BotaniqImportModule', field: 'botaniqImportModule', readyKey: null },
].map((m) => Object.freeze(m)));

export const READINESS_KEYS = Object.freeze([
    'app', ...PAGE_MODULES.filter((m) => m.readyKey).map((m) => m.readyKey),
]);

// The 3D scene pop-up's submodel selector belongs to the pages that show model results.
export function shouldShowSubmodelSelectorForPage(page) {
    return !(page === 'modelling' || page === 'documentation' || page === 'examples');
}

export const INSPECTOR_MIN_WIDTH = 200;
export const INSPECTOR_MAX_WIDTH = 600;
export const INSPECTOR_FALLBACK_WIDTH = 250;

// The inspector sits at the right edge: its width is the distance from the pointer to
// that edge, kept inside the range in which both the inspector and the page stay usable.
export function inspectorWidthForPointer(windowWidth, pointerX) {
    const width = Math.round(Number(windowWidth) - Number(pointerX));
    if (!Number.isFinite(width)) return INSPECTOR_MIN_WIDTH;
    return Math.min(INSPECTOR_MAX_WIDTH, Math.max(INSPECTOR_MIN_WIDTH, width));
}
