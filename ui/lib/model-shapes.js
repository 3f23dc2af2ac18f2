// Template shape settings: every instance of a submodel template takes its 3D shape,
// colour and light interaction from its template's entry in the map `modelShapes`. The
// PAR optics form a closed budget: absorptance, reflectance and transmittance sum to 1
// and one of them is calculated from the other two.
//
// Every change is a function (map, templateName, ...args) -> {shapes, result}: `shapes`
// is the new map (null when nothing changed), `result` the operation's own answer. The
// Modelling page is the one writer and keeps the map.

export const SHAPE_LABELS = Object.freeze(['None', 'Cuboid', 'Cylinder', 'Oval disk', 'Ellipsoid', 'Custom']);
export const OPTICAL_COEFFICIENTS = Object.freeze(['absorptance', 'transmittance', 'reflectance']);
export const INTERACTION = 'surfaceLayerV1';
const BUDGET_TOLERANCE = 1e-6;
const CUSTOM_PREFIX = 'custom:';

export const MESSAGES = Object.freeze({
    notEditable: 'Select an editable optical coefficient.',
    notANumber: 'Optical coefficients must be finite values from 0 to 1.',
    overBudget: 'The editable coefficients exceed the PAR budget of 1.',
    invalidBudget: 'The PAR optical budget is invalid.',
});

export function defaultShapeColour(shape) {
    if (shape === 'Cylinder') return [0.36, 0.22, 0.1];
    if (shape === 'Oval disk') return [0.18, 0.62, 0.2];
    return [0.35, 0.65, 0.25];
}

export function defaultOpticalProperties() {
    return {
        interaction: INTERACTION,
        bands: [{ band: 'PAR', absorptance: 0.85, reflectance: 0.1, transmittance: 0.05, calculatedCoefficient: 'reflectance' }],
    };
}

export function defaultModelShapeSettings() {
    return {
        shape: 'None',
        interceptLight: false,
        material: { color: defaultShapeColour('None') },
        opticalProperties: defaultOpticalProperties(),
    };
}

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)
    && (Object.getPrototypeOf(v) === Object.prototype || Object.getPrototypeOf(v) === null);
const isUnit = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0 && v <= 1;
const copy = (v) => JSON.parse(JSON.stringify(v));

export function normalizeColour(color) {
    return Array.isArray(color) && color.length === 3 && color.every(isUnit) ? [...color] : null;
}

// The one band kept, with its four keys; anything else on the band is dropped.
export function normalizeOpticalProperties(properties) {
    if (!isPlainObject(properties) || properties.interaction !== INTERACTION) return null;
    if (!Array.isArray(properties.bands) || properties.bands.length !== 1) return null;
    const band = properties.bands[0];
    if (!isPlainObject(band) || band.band !== 'PAR') return null;
    const { absorptance, reflectance, transmittance } = band;
    if (![absorptance, reflectance, transmittance].every(isUnit)) return null;
    if (Math.abs(absorptance + reflectance + transmittance - 1) > BUDGET_TOLERANCE) return null;
    const calculated = OPTICAL_COEFFICIENTS.includes(band.calculatedCoefficient) ? band.calculatedCoefficient : 'reflectance';
    return { interaction: INTERACTION, bands: [{ band: 'PAR', absorptance, reflectance, transmittance, calculatedCoefficient: calculated }] };
}

export function normalizeModelShapeEntry(settings) {
    if (!isPlainObject(settings) || !SHAPE_LABELS.includes(settings.shape)) return null;
    const entry = { shape: settings.shape };
    if (settings.shape === 'Custom') {
        if (typeof settings.customObjectInputId !== 'string' || settings.customObjectInputId.trim() === '') return null;
        entry.customObjectInputId = settings.customObjectInputId;
    }
    if (typeof settings.interceptLight !== 'boolean') return null;
    entry.interceptLight = settings.interceptLight;
    const color = isPlainObject(settings.material) ? normalizeColour(settings.material.color) : null;
    if (!color) return null;
    entry.material = { color };
    const optics = normalizeOpticalProperties(settings.opticalProperties);
    if (!optics) return null;
    entry.opticalProperties = optics;
    return entry;
}

export function normalizeModelShapes(map) {
    const out = {};
    if (!isPlainObject(map)) return out;
    for (const [name, settings] of Object.entries(map)) {
        if (String(name).trim() === '') continue;
        const entry = normalizeModelShapeEntry(settings);
        if (entry) out[name] = entry;
    }
    return out;
}

export function getModelShapeSettings(map, templateName) {
    const entry = isPlainObject(map) && typeof templateName === 'string' && Object.hasOwn(map, templateName)
        ? normalizeModelShapeEntry(map[templateName]) : null;
    return entry ?? defaultModelShapeSettings();
}

export function getModelShapeOptions() {
    return [...SHAPE_LABELS];
}

// ---- changes -------------------------------------------------------------------------------

function storeEntry(map, templateName, entry) {
    const shapes = normalizeModelShapes(map);
    const normal = normalizeModelShapeEntry(entry);
    if (typeof templateName !== 'string' || templateName.trim() === '' || !normal) return { shapes: null, stored: false };
    const current = shapes[templateName] ?? defaultModelShapeSettings();
    if (JSON.stringify(current) === JSON.stringify(normal)) return { shapes: null, stored: false, same: true };
    shapes[templateName] = normal;
    return { shapes, stored: true };
}

function baseEntry(map, templateName) {
    return copy(getModelShapeSettings(map, templateName));
}

export function setModelShape(map, templateName, selection) {
    let shape;
    let inputId = null;
    if (typeof selection === 'string' && selection.startsWith(CUSTOM_PREFIX)) {
        shape = 'Custom';
        inputId = selection.slice(CUSTOM_PREFIX.length);
        if (inputId.trim() === '') return { shapes: null, result: false };
    } else if (SHAPE_LABELS.includes(selection) && selection !== 'Custom') {
        shape = selection;
    } else {
        return { shapes: null, result: false };
    }
    const existing = isPlainObject(map) ? normalizeModelShapeEntry(map[templateName]) : null;
    const base = existing ?? defaultModelShapeSettings();
    const entry = {
        shape,
        ...(inputId !== null ? { customObjectInputId: inputId } : {}),
        interceptLight: base.interceptLight,
        material: existing ? base.material : { color: defaultShapeColour(shape) },
        opticalProperties: base.opticalProperties,
    };
    if (base.shape === shape && (shape !== 'Custom' || base.customObjectInputId === inputId)) {
        return { shapes: null, result: false };
    }
    const { shapes, stored } = storeEntry(map, templateName, entry);
    return { shapes, result: stored };
}

export function setModelShapeInterceptLight(map, templateName, flag) {
    const entry = baseEntry(map, templateName);
    entry.interceptLight = flag === true;
    const { shapes, stored } = storeEntry(map, templateName, entry);
    return { shapes, result: stored };
}

export function setModelShapeMaterial(map, templateName, partial) {
    const entry = baseEntry(map, templateName);
    entry.material = { ...entry.material, ...(isPlainObject(partial) ? partial : {}) };
    const { shapes, stored } = storeEntry(map, templateName, entry);
    return { shapes, result: stored };
}

export function setModelShapeCalculatedCoefficient(map, templateName, coefficient) {
    if (!OPTICAL_COEFFICIENTS.includes(coefficient)) return { shapes: null, result: false };
    const entry = baseEntry(map, templateName);
    entry.opticalProperties.bands[0].calculatedCoefficient = coefficient;
    const { shapes, stored, same } = storeEntry(map, templateName, entry);
    return { shapes, result: stored || same === true };
}

export function setModelShapeOpticalProperties(map, templateName, properties) {
    const optics = normalizeOpticalProperties(properties);
    if (!optics) return { shapes: null, result: false };
    const entry = baseEntry(map, templateName);
    entry.opticalProperties = optics;
    const { shapes, stored, same } = storeEntry(map, templateName, entry);
    return { shapes, result: stored || same === true };
}

const roundSignificant = (value) => Number(value.toPrecision(12));

// Validates one slider or field edit without storing it.
export function calculateModelShapeOpticalEdit(properties, coefficient, rawValue) {
    const optics = normalizeOpticalProperties(properties);
    const band = optics?.bands[0];
    if (!optics || !OPTICAL_COEFFICIENTS.includes(coefficient) || coefficient === band.calculatedCoefficient) {
        return { valid: false, message: MESSAGES.notEditable };
    }
    const text = typeof rawValue === 'number' ? String(rawValue) : String(rawValue ?? '').trim();
    const value = text === '' ? NaN : Number(text);
    if (!isUnit(value)) return { valid: false, message: MESSAGES.notANumber };
    const other = OPTICAL_COEFFICIENTS.find((c) => c !== coefficient && c !== band.calculatedCoefficient);
    let calculated = roundSignificant(1 - value - band[other]);
    // what is left of the budget after binary rounding (1 - 0.9 - 0.1) is no overdraft
    if (calculated < 0 && calculated > -1e-12) calculated = 0;
    if (calculated > 1 && calculated < 1 + 1e-12) calculated = 1;
    if (!(calculated >= 0 && calculated <= 1)) return { valid: false, message: MESSAGES.overBudget };
    const next = copy(optics);
    next.bands[0][coefficient] = value;
    next.bands[0][band.calculatedCoefficient] = calculated;
    return { valid: true, opticalProperties: next };
}

export function setModelShapeOpticalCoefficient(map, templateName, coefficient, rawValue) {
    const entry = baseEntry(map, templateName);
    const edit = calculateModelShapeOpticalEdit(entry.opticalProperties, coefficient, rawValue);
    if (!edit.valid) return { shapes: null, result: edit };
    entry.opticalProperties = edit.opticalProperties;
    if (!normalizeModelShapeEntry(entry)) return { shapes: null, result: { valid: false, message: MESSAGES.invalidBudget } };
    const { shapes } = storeEntry(map, templateName, entry);
    return { shapes, result: edit };
}

// The highest value an editable coefficient's slider may take: what the other editable
// one leaves of the budget, rounded down to the slider's two decimals.
export function opticalSliderLimit(properties, coefficient) {
    const optics = normalizeOpticalProperties(properties);
    if (!optics) return 0;
    const band = optics.bands[0];
    const other = OPTICAL_COEFFICIENTS.find((c) => c !== coefficient && c !== band.calculatedCoefficient);
    if (!other || coefficient === band.calculatedCoefficient) return 0;
    const limit = Math.min(1, Math.max(0, 1 - band[other]));
    return Math.floor((limit + 1e-12) * 100) / 100;
}
