// The source and target component records of the analysis pages (Sensitivity and
// Uncertainty) without a page: their defaults and normalisation (on load, before every
// save and after each model refresh), the sections as saved, the run counts, the order
// the lists are shown in, which components a list may hold and how the lists follow
// the model's components, and which typed field texts are accepted.
//
// The pages keep their sections themselves and send them whole to the back end, so a
// record always carries every key, whatever its type: switching a distribution back
// and forth never loses the values typed for the other type.

import { sortedVariables, looksLikeGeometryOrLight } from './calibration-variables.js';
import { geometryComponentParts, isWritableGeometryField } from './geometry.js';

export const LOCAL_ANALYSIS = 'Local analysis';
export const MORRIS_SCREENING = 'Morris screening';
export const EXTENDED_FAST = 'Extended FAST';
export const SENSITIVITY_METHODS = Object.freeze([LOCAL_ANALYSIS, MORRIS_SCREENING, EXTENDED_FAST]);

export const DISTRIBUTION_TYPES = Object.freeze(['Uniform', 'Triangular', 'Normal']);
// Every record carries the type and all seven values.
export const DISTRIBUTION_VALUE_KEYS = Object.freeze([
    'uniformMinimum', 'uniformMaximum', 'triangularMinimum', 'triangularMode', 'triangularMaximum', 'normalMean', 'normalStdDev',
]);
export const DISTRIBUTION_KEYS = Object.freeze(['distributionType', ...DISTRIBUTION_VALUE_KEYS]);
// The fields shown for each type: [label, key].
export const DISTRIBUTION_FIELDS = Object.freeze({
    Uniform: Object.freeze([['Minimum', 'uniformMinimum'], ['Maximum', 'uniformMaximum']]),
    Triangular: Object.freeze([['Minimum', 'triangularMinimum'], ['Mode', 'triangularMode'], ['Maximum', 'triangularMaximum']]),
    Normal: Object.freeze([['Mean', 'normalMean'], ['Std dev', 'normalStdDev']]),
});

export const FIXED_VALUE_INTERVAL = 'Fixed value';
export const DATA_COLUMN_INTERVAL = 'Data I/O column';
export const INTERVAL_TYPES = Object.freeze([FIXED_VALUE_INTERVAL, DATA_COLUMN_INTERVAL]);
export const SCALING_TYPES = Object.freeze(['Component value', 'Component average value', 'Fixed value']);

export const SOURCE_CATEGORIES = Object.freeze(['parameters', 'derived', 'geometry']);
export const TARGET_CATEGORIES = Object.freeze(['algebraic', 'implicit', 'derived', 'geometry', 'light']);
export const CATEGORY_COLOURS = Object.freeze({
    parameters: '#FFA500', algebraic: '#6495ED', implicit: '#00CED1', derived: '#6CCC15', geometry: '#2DE2A6', light: '#FFD166',
});
export const UNKNOWN_COMPONENT_COLOUR = '#B8B8B8';

// What the lists say about a source the model calculates itself.
export const CALCULATED_TEXTS = Object.freeze({
    compute: Object.freeze({
        message: 'Component disabled because the model calculates this geometry property.',
        checkboxTitle: 'Disabled because the model calculates this property',
    }),
    initial: Object.freeze({
        message: 'Component disabled due to the presence of an initial equation.',
        checkboxTitle: 'Disabled due to initial equation',
    }),
});

export const DEFAULT_MORRIS = Object.freeze({ sampleSize: 10, resolution: 4, calculateInteractions: true });
export const DEFAULT_FAST = Object.freeze({ repetitionNumber: 1, frequency: 16, interferenceFactor: 4 });
export const DEFAULT_SIMULATION_NUMBER = 1000;

const list = (value) => (Array.isArray(value) ? value : []);
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// ---- numbers as stored and as typed ---------------------------------------------------

// A base-10 integer as parseInt reads it ("2.7" is 2, "abc" NaN).
export const parseInteger = (value) => Number.parseInt(String(value ?? '').trim(), 10);

// A stored float: parseFloat of its text, so "2.5" and 2.5 both count.
export const parseStoredFloat = (value) => Number.parseFloat(String(value ?? '').trim());

// A decimal as typed: the whole text must be a number ("1e-3", " 2.5 "); blank is NaN.
export function parseTypedDecimal(text) {
    if (typeof text === 'number') return text;
    const s = String(text ?? '').trim();
    return s === '' ? NaN : Number(s);
}

const integerAtLeast = (value, minimum, fallback) => {
    const n = parseInteger(value);
    return Number.isFinite(n) && n >= minimum ? n : fallback;
};

// A distribution value: 1.0 stands in for anything empty, missing or not finite.
export function distributionValue(value) {
    const n = parseStoredFloat(value);
    return Number.isFinite(n) ? n : 1.0;
}

// ---- settings and records ---------------------------------------------------------------

export const normalizeSensitivityMethod = (method) => (SENSITIVITY_METHODS.includes(method) ? method : LOCAL_ANALYSIS);
export const normalizeDistributionType = (type) => (DISTRIBUTION_TYPES.includes(type) ? type : 'Uniform');

export function normalizeMorrisSettings(stored) {
    const s = isObject(stored) ? stored : {};
    return {
        sampleSize: integerAtLeast(s.sampleSize, 2, DEFAULT_MORRIS.sampleSize),
        resolution: integerAtLeast(s.resolution, 2, DEFAULT_MORRIS.resolution),
        calculateInteractions: s.calculateInteractions !== false,
    };
}

export function normalizeFastSettings(stored) {
    const s = isObject(stored) ? stored : {};
    return {
        repetitionNumber: integerAtLeast(s.repetitionNumber, 1, DEFAULT_FAST.repetitionNumber),
        frequency: integerAtLeast(s.frequency, 8, DEFAULT_FAST.frequency),
        interferenceFactor: integerAtLeast(s.interferenceFactor, 4, DEFAULT_FAST.interferenceFactor),
    };
}

export const normalizeSimulationNumber = (value) => integerAtLeast(value, 1, DEFAULT_SIMULATION_NUMBER);

export function defaultSourceRecord(name, enabled = true) {
    const record = { variableName: String(name ?? '').trim(), enabled: enabled !== false, distributionType: 'Uniform' };
    for (const key of DISTRIBUTION_VALUE_KEYS) record[key] = 1.0;
    return record;
}

export const defaultLocalAnalysisSettings = () => ({ scalingType: 'Component value', fixedValue: 1 });

// The target record; `localAnalysis` adds the scaling settings (the Sensitivity page's).
export function defaultTargetRecord(name, { localAnalysis = false } = {}) {
    const record = {
        variableName: String(name ?? '').trim(), enabled: true, intervalType: FIXED_VALUE_INTERVAL, interval: 1, inputId: '', columnIndex: null,
    };
    if (localAnalysis) record.localAnalysisSettings = defaultLocalAnalysisSettings();
    return record;
}

const trimmedName = (record) => (isObject(record) && typeof record.variableName === 'string' ? record.variableName.trim() : '');

// The stored source in its keys' order, or null when it has no name.
export function normalizeSourceRecord(record) {
    const name = trimmedName(record);
    if (name === '') return null;
    const result = { variableName: name, enabled: record.enabled !== false, distributionType: normalizeDistributionType(record.distributionType) };
    for (const key of DISTRIBUTION_VALUE_KEYS) result[key] = distributionValue(record[key]);
    return result;
}

export function normalizeColumnIndex(value) {
    if (value === null || value === undefined || value === '') return null;
    const n = parseInteger(value);
    return Number.isFinite(n) && n >= 0 ? n : null;
}

export function normalizeLocalAnalysisSettings(stored) {
    const s = isObject(stored) ? stored : {};
    const fixed = parseStoredFloat(s.fixedValue);
    return {
        scalingType: SCALING_TYPES.includes(s.scalingType) ? s.scalingType : 'Component value',
        fixedValue: Number.isFinite(fixed) && fixed !== 0 ? fixed : 1,
    };
}

// The stored target in its keys' order, or null when it has no name.
export function normalizeTargetRecord(record, { localAnalysis = false } = {}) {
    const name = trimmedName(record);
    if (name === '') return null;
    const interval = parseStoredFloat(record.interval);
    const result = {
        variableName: name,
        enabled: record.enabled !== false,
        intervalType: record.intervalType === DATA_COLUMN_INTERVAL ? DATA_COLUMN_INTERVAL : FIXED_VALUE_INTERVAL,
        interval: Number.isFinite(interval) && interval > 0 ? interval : 1,
        inputId: typeof record.inputId === 'string' ? record.inputId : '',
        columnIndex: normalizeColumnIndex(record.columnIndex),
    };
    if (localAnalysis) result.localAnalysisSettings = normalizeLocalAnalysisSettings(record.localAnalysisSettings);
    return result;
}

// A list normalised: nameless records dropped, a repeated name kept once (the first).
function normalizeList(records, normalize) {
    const seen = new Set();
    const result = [];
    for (const record of list(records)) {
        const r = normalize(record);
        if (!r || seen.has(r.variableName)) continue;
        seen.add(r.variableName);
        result.push(r);
    }
    return result;
}

export const normalizeSourceList = (records) => normalizeList(records, normalizeSourceRecord);
export const normalizeTargetList = (records, options = {}) => normalizeList(records, (r) => normalizeTargetRecord(r, options));

// ---- the sections -------------------------------------------------------------------

// The Sensitivity page's section as saved and sent, keys in order.
export function sensitivitySection(state = {}) {
    return {
        method: normalizeSensitivityMethod(state.method),
        morrisScreeningSettings: normalizeMorrisSettings(state.morrisScreeningSettings),
        extendedFASTSettings: normalizeFastSettings(state.extendedFASTSettings),
        sourceComponents: normalizeSourceList(state.sourceComponents),
        targetComponents: normalizeTargetList(state.targetComponents, { localAnalysis: true }),
    };
}

// The Uncertainty page's section as saved and sent, keys in order.
export function uncertaintySection(state = {}) {
    return {
        simulationNumber: normalizeSimulationNumber(state.simulationNumber),
        sourceComponents: normalizeSourceList(state.sourceComponents),
        targetComponents: normalizeTargetList(state.targetComponents),
    };
}

// ---- run counts ---------------------------------------------------------------------

export const countedSources = (sources) => list(sources).filter((r) => isObject(r) && r.enabled !== false && trimmedName(r) !== '').length;

// The simulations a sensitivity run makes, shown until the back end reports its own.
export function sensitivityRunCount(method, sources, morris = DEFAULT_MORRIS, fast = DEFAULT_FAST) {
    const n = countedSources(sources);
    const m = normalizeSensitivityMethod(method);
    if (m === LOCAL_ANALYSIS) return 2 * n + 1;
    if (m === MORRIS_SCREENING) {
        const r = Math.max(2, Number(morris?.sampleSize) || 0);
        if (morris?.calculateInteractions === false) return r * (n + 1);
        return n % 2 === 0 ? r * n * n : r * (n * n + 1);
    }
    const repetitions = Math.max(1, Number(fast?.repetitionNumber) || 0);
    const interference = Math.max(4, Number(fast?.interferenceFactor) || 0);
    const frequency = Math.max(8, Number(fast?.frequency) || 0);
    return n * repetitions * (2 * interference * frequency + 1);
}

// The uncertainty run's simulations: the back end's total when positive, else the
// configured number when it is a positive integer, else the default.
export function uncertaintyRunCount(reportedTotal, simulationNumber) {
    if (Number.isFinite(reportedTotal) && reportedTotal > 0) return Math.floor(reportedTotal);
    return Number.isInteger(simulationNumber) && simulationNumber >= 1 ? simulationNumber : DEFAULT_SIMULATION_NUMBER;
}

// The total shown: a positive total reported by the back end wins, floored.
export function effectiveRunTotal(reportedTotal, configured) {
    return Number.isFinite(reportedTotal) && reportedTotal > 0 ? Math.floor(reportedTotal) : configured;
}

// ---- components of the model -------------------------------------------------------

// 'initial' or 'compute' when the model calculates the component itself, else null.
export function calculatedKind(component) {
    if (component?.has_initial_equation === true) return 'initial';
    if (component?.has_compute_equation === true) return 'compute';
    return null;
}

// The component of the first category (of `categories`, in order) that holds the name:
// {key, component}, or null.
export function findComponent(lists, name, categories = [...TARGET_CATEGORIES, 'parameters']) {
    if (!lists) return null;
    for (const key of categories) {
        const component = list(lists[key]).find((c) => c && c.name === name);
        if (component) return { key, component };
    }
    return null;
}

const ALL_CATEGORIES = Object.freeze(['parameters', 'algebraic', 'implicit', 'derived', 'geometry', 'light']);
export const colourOfComponent = (lists, name) => CATEGORY_COLOURS[findComponent(lists, name, ALL_CATEGORIES)?.key] ?? UNKNOWN_COMPONENT_COLOUR;
export const unitOfComponent = (lists, name) => String(findComponent(lists, name, ALL_CATEGORIES)?.component.unit ?? '');

// Rows in display order: by category, in the model's order, the records the model knows;
// then the rest in insertion order. Answers [{record, index}].
export const displayOrder = (records, lists, categories) => sortedVariables(list(records), lists, categories);

// The enabled names in display order (enabled, non-blank, calculated sources left out).
export function enabledNames(records, lists, categories, { excludeCalculated = false } = {}) {
    return displayOrder(records, lists, categories)
        .filter(({ record }) => record && record.enabled !== false && trimmedName(record) !== '')
        .filter(({ record }) => !excludeCalculated || !calculatedKind(findComponent(lists, record.variableName, categories)?.component))
        .map(({ record }) => record.variableName.trim());
}

// Whether a list of `categories` may hold the name.
//   writable(component): the geometry component's writability (sources only)
//   geometryResolving: the scene is still being resolved, so an unknown geometry or
//     light name may yet appear
export function isAllowedComponent(lists, name, categories, { source = false, writable = (c) => c?.writable !== false, geometryResolving = false } = {}) {
    for (const key of categories) {
        const component = list(lists?.[key]).find((c) => c && c.name === name);
        if (!component) continue;
        if (source && key === 'geometry' && !writable(component)) continue;
        return true;
    }
    const known = ALL_CATEGORIES.some((key) => list(lists?.[key]).some((c) => c && c.name === name));
    if (known || !geometryResolving || !looksLikeGeometryOrLight(name)) return false;
    const isLight = name.includes('.light.') || name.startsWith('light.');
    const category = isLight ? 'light' : 'geometry';
    if (!categories.includes(category)) return false;
    return !(source && category === 'geometry' && !isWritableGeometryField(geometryComponentParts(name)?.field ?? ''));
}

// The lists after the model's components changed: nameless, repeated and no longer
// allowed records dropped; sources the model calculates kept but disabled.
//   options: {writable, geometryResolving, localAnalysis}
// Answers {sources, targets, changed, sourcesChanged}.
export function reconcileComponents(sources, targets, lists, options = {}) {
    const allowed = (name, categories, source) => isAllowedComponent(lists, name, categories, { ...options, source });
    const seenSources = new Set();
    const nextSources = [];
    for (const record of list(sources)) {
        const r = normalizeSourceRecord(record);
        if (!r || seenSources.has(r.variableName) || !allowed(r.variableName, SOURCE_CATEGORIES, true)) continue;
        seenSources.add(r.variableName);
        const calculated = calculatedKind(findComponent(lists, r.variableName, SOURCE_CATEGORIES)?.component);
        r.enabled = r.enabled && !calculated;
        nextSources.push(r);
    }
    const seenTargets = new Set();
    const nextTargets = [];
    for (const record of list(targets)) {
        const r = normalizeTargetRecord(record, { localAnalysis: options.localAnalysis === true });
        if (!r || seenTargets.has(r.variableName) || !allowed(r.variableName, TARGET_CATEGORIES, false)) continue;
        seenTargets.add(r.variableName);
        nextTargets.push(r);
    }
    const sourceKey = (r) => JSON.stringify([r?.variableName, r?.enabled !== false, ...DISTRIBUTION_KEYS.map((k) => r?.[k])]);
    const sourcesChanged = nextSources.length !== list(sources).length
        || nextSources.some((r, i) => sourceKey(r) !== sourceKey(sources[i]));
    const targetKey = (r) => JSON.stringify(r);
    const targetsChanged = nextTargets.length !== list(targets).length
        || nextTargets.some((r, i) => targetKey(r) !== targetKey(targets[i]));
    return { sources: nextSources, targets: nextTargets, changed: sourcesChanged || targetsChanged, sourcesChanged };
}

// A stored selection {type, index, variableName} looked up in its list: by index, else
// by name (with the index corrected); null when neither finds it.
export function resolveSelection(selection, records) {
    if (!selection) return null;
    const rows = list(records);
    const name = selection.variableName;
    const at = rows[selection.index];
    if (at && (name === undefined || at.variableName === name)) return { ...selection, variableName: at.variableName };
    const found = rows.findIndex((r) => r?.variableName === name);
    return found >= 0 ? { ...selection, index: found, variableName: rows[found].variableName } : null;
}

// ---- typed fields -------------------------------------------------------------------

// The rules of the inspector's fields: what a typed text stores.
//   returns {ok: true, value} or {ok: false}
const FIELD_RULES = Object.freeze({
    distribution: { kind: 'decimal', accept: Number.isFinite, onEmpty: 1.0 },
    interval: { kind: 'decimal', accept: (v) => Number.isFinite(v) && v > 0 },
    fixedValue: { kind: 'decimal', accept: (v) => Number.isFinite(v) && v !== 0 },
    sampleSize: { kind: 'integer', minimum: 2 },
    resolution: { kind: 'integer', minimum: 2 },
    repetitionNumber: { kind: 'integer', minimum: 1 },
    frequency: { kind: 'integer', minimum: 8 },
    interferenceFactor: { kind: 'integer', minimum: 4 },
    simulationNumber: { kind: 'integer', minimum: 1 },
});
export const FIELD_NAMES = Object.freeze(Object.keys(FIELD_RULES));

export function acceptFieldText(field, text) {
    const rule = FIELD_RULES[field];
    if (!rule) return { ok: false };
    const blank = String(text ?? '').trim() === '';
    if (blank) return rule.onEmpty !== undefined ? { ok: true, value: rule.onEmpty } : { ok: false };
    if (rule.kind === 'integer') {
        const n = parseInteger(text);
        return Number.isFinite(n) && n >= rule.minimum ? { ok: true, value: n } : { ok: false };
    }
    const v = parseTypedDecimal(text);
    return rule.accept(v) ? { ok: true, value: v } : { ok: false };
}
