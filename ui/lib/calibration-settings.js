// The calibration settings without a page: their defaults, the reading of typed numbers,
// the `calibration` and `calibrationUI` sections as saved and as loaded. The Calibration
// page holds the authoritative copy and hands the whole section to the back end.

export const STATIC_METHOD = 'Static calibration';
export const MOVING_WINDOW_METHOD = 'Moving window calibration';
export const METHODS = Object.freeze([STATIC_METHOD, MOVING_WINDOW_METHOD]);
export const OPTIMISER_TYPES = Object.freeze(['Simplex', 'ShuffledComplexEvolution']);
export const OPTIMISER_LABELS = Object.freeze({ Simplex: 'Simplex', ShuffledComplexEvolution: 'Shuffled Complex Evolution' });

// The keys of the `calibration` section, in the order they are written.
export const SECTION_KEYS = Object.freeze([
    'method', 'staticSettings', 'movingWindowSettings', 'optimiser', 'optimiserParameters',
    'objectiveVariables', 'optimiserVariables', 'stateModelComponents',
]);

export const defaultStaticSettings = () => ({ calculateConfidenceInformation: false });
export const defaultMovingWindowSettings = () => ({
    start: 0, period: 0, windowSize: 0, calculateConfidenceInformation: false, optimiserVariableInitialisation: 'bestValues',
});
export const defaultOptimiserSettings = () => ({
    Simplex: { accuracy: 1e-5, maxEvaluations: 1000 },
    ShuffledComplexEvolution: { accuracy: 1e-5, maxEvaluations: 1000, complexes: 2 },
});

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// A decimal number as typed ("1e-5", " 2.5 "); NaN for anything else, blank included.
export function parseDecimalText(text) {
    if (typeof text === 'number') return text;
    const s = String(text ?? '').trim();
    if (s === '') return NaN;
    return Number(s);
}

// A base-10 integer as parseInt reads it: leading digits count, the rest is ignored
// ("12.7" is 12, "3 windows" is 3).
export function parseIntegerText(text) {
    return Number.parseInt(String(text ?? '').trim(), 10);
}

export const isPositive = (value) => Number.isFinite(value) && value > 0;

// The accepted value of a typed accuracy, or null when the text is refused.
export function acceptedAccuracy(text) {
    const value = parseDecimalText(text);
    return isPositive(value) ? value : null;
}

// The accepted value of a typed count (max evaluations, complexes), or null.
export function acceptedCount(text) {
    const value = parseIntegerText(text);
    return isPositive(value) ? value : null;
}

export const normalizeMethod = (method) => (method === MOVING_WINDOW_METHOD ? MOVING_WINDOW_METHOD : STATIC_METHOD);
export const normalizeOptimiser = (type) => (OPTIMISER_TYPES.includes(type) ? type : 'Simplex');
export const normalizeInitialisation = (value) => (value === 'fixedValues' ? 'fixedValues' : 'bestValues');

// Anything but false enables a variable; records keep every other key they carry.
export function normalizeEnabledFlags(list) {
    if (!Array.isArray(list)) return [];
    return list.filter(isObject).map((record) => ({ ...record, enabled: record.enabled !== false }));
}

// The stored settings over the defaults: stored keys win, unknown stored keys stay.
export function loadedStaticSettings(stored) {
    return { ...defaultStaticSettings(), ...(isObject(stored) ? stored : {}) };
}

export function loadedMovingWindowSettings(stored) {
    const merged = { ...defaultMovingWindowSettings(), ...(isObject(stored) ? stored : {}) };
    merged.optimiserVariableInitialisation = normalizeInitialisation(merged.optimiserVariableInitialisation);
    return merged;
}

// Both optimiser blocks, each the default block overlaid with what was stored for it.
export function loadedOptimiserSettings(stored) {
    const defaults = defaultOptimiserSettings();
    const source = isObject(stored) ? stored : {};
    const result = {};
    for (const type of OPTIMISER_TYPES) result[type] = { ...defaults[type], ...(isObject(source[type]) ? source[type] : {}) };
    return result;
}

// The extra model components of a loaded workspace: `calibrationUI`'s map whenever that
// section has the key (null counts as empty), else the `calibration` section's, else none.
export function loadedStateModelComponents(data, uiData) {
    const pick = (map) => {
        const result = {};
        if (!isObject(map)) return result;
        for (const [name, on] of Object.entries(map)) if (on) result[name] = true;
        return result;
    };
    if (isObject(uiData) && Object.prototype.hasOwnProperty.call(uiData, 'stateModelComponents')) return pick(uiData.stateModelComponents);
    if (isObject(data) && Object.prototype.hasOwnProperty.call(data, 'stateModelComponents')) return pick(data.stateModelComponents);
    return {};
}

// Everything the page keeps of a loaded `calibration` section (null: the defaults).
export function loadedSettings(data) {
    const section = isObject(data) ? data : {};
    return {
        method: normalizeMethod(section.method),
        staticSettings: loadedStaticSettings(section.staticSettings),
        movingWindowSettings: loadedMovingWindowSettings(section.movingWindowSettings),
        optimiserType: normalizeOptimiser(section.optimiser),
        optimiserSettingsByType: loadedOptimiserSettings(section.optimiserParameters),
        objectiveVariables: normalizeEnabledFlags(section.objectiveVariables),
        optimiserVariables: normalizeEnabledFlags(section.optimiserVariables),
    };
}

// The `calibration` section from the page's state, its eight keys in order, each
// falling back to its default.
export function calibrationSection(state) {
    const s = state ?? {};
    const stateMap = {};
    for (const [name, on] of Object.entries(isObject(s.stateModelComponents) ? s.stateModelComponents : {})) if (on) stateMap[name] = true;
    return {
        method: normalizeMethod(s.method),
        staticSettings: structuredClone(isObject(s.staticSettings) ? s.staticSettings : defaultStaticSettings()),
        movingWindowSettings: structuredClone(isObject(s.movingWindowSettings) ? s.movingWindowSettings : defaultMovingWindowSettings()),
        optimiser: normalizeOptimiser(s.optimiserType),
        optimiserParameters: structuredClone(isObject(s.optimiserSettingsByType) ? s.optimiserSettingsByType : defaultOptimiserSettings()),
        objectiveVariables: structuredClone(normalizeEnabledFlags(s.objectiveVariables)),
        optimiserVariables: structuredClone(normalizeEnabledFlags(s.optimiserVariables)),
        stateModelComponents: stateMap,
    };
}

// The maximum number of evaluations of an optimiser block, 1 when it is not a number
// above 0: the static progress bar's full length.
export function maxEvaluationsOf(settingsByType, type) {
    const value = Number(settingsByType?.[normalizeOptimiser(type)]?.maxEvaluations);
    return isPositive(value) ? value : 1;
}
