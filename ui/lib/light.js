// The light settings of the model scene that need no page: the default light scene,
// the drivers as they are created, the solver choice among the machine's GPU adapters,
// the ray budget and its estimate per light event, and the classification of radiation
// units, asked once per unit text.

export const LIGHT_SCENE_SCHEMA = 9;
// The scene's value for "computed on a GPU", as the back end reads it.
export const GPU_SOLVER = 'wgpu';
export const MAX_RAY_BUDGET = 4294967295;
// Rays traced per budgeted ray: one primary sample per sky and sun direction.
const RAYS_PER_SAMPLE = 47;
const MIN_SAMPLES_PER_OBJECT = 64;

export function defaultLightSettings() {
    return { solver: GPU_SOLVER, gpuPreference: null, randomSeed: 0, globalRayCount: 50000, updateInterval: 0.1 };
}

export function defaultLightScene() {
    return {
        schemaVersion: LIGHT_SCENE_SCHEMA,
        displayDistanceUnit: 'cm',
        camera: { position: [4, -6, 3], target: [0, 0, 0.75] },
        nodes: {},
        radiationSchema: 'par400700PhotonV1',
        skyDistributionProfile: 'isotropicSkyV1',
        skyDiscretizationProfile: 'turtle46V1',
        environmentalDriver: { mode: 'disabled' },
        lightSettings: defaultLightSettings(),
    };
}

// The scene the light settings edit: the model's scene when it is of the current
// schema, else the default.
export function lightEditorScene(scene) {
    return scene && typeof scene === 'object' && scene.schemaVersion === LIGHT_SCENE_SCHEMA ? scene : defaultLightScene();
}

export function lightSettingsOf(scene) {
    return { ...defaultLightSettings(), ...(scene?.lightSettings ?? {}) };
}

export function makeDriver(mode, binding = null) {
    if (mode === 'dataIo') {
        return {
            mode: 'dataIo',
            binding: { inputId: binding?.inputId ?? '', columnIndex: binding?.columnIndex ?? 0, interpolation: 'linear' },
            solarPositionProfile: 'solarPositionSpaV1', decompositionProfile: 'erbs1982V1', conversionProfile: 'outdoorSunlight2_04',
        };
    }
    if (mode === 'clearSky') {
        return {
            mode: 'clearSky', solarPositionProfile: 'solarPositionSpaV1', haurwitzProfile: 'haurwitzV1',
            decompositionProfile: 'erbs1982V1', conversionProfile: 'outdoorSunlight2_04',
        };
    }
    return { mode: 'disabled' };
}

// ---- shapes and participating objects -------------------------------------------------------

export function isUsableShape(shape) {
    if (typeof shape === 'string') return shape !== '' && shape !== 'none';
    return Boolean(shape && typeof shape === 'object' && (shape.mesh || shape.custom));
}

// A scene object that takes part in the light computation: active, intercepting light,
// with a shape.
export function isLightInterceptingNode(node) {
    return Boolean(node) && node.active !== false && node.interceptLight === true && isUsableShape(node.shape);
}

export function participatingLightObjectCount(scene) {
    const nodes = scene?.nodes && typeof scene.nodes === 'object' ? Object.values(scene.nodes) : [];
    return nodes.filter(isLightInterceptingNode).length;
}

// ---- rays --------------------------------------------------------------------------------

export function isValidRayBudget(value) {
    return Number.isInteger(value) && value >= 1 && value <= MAX_RAY_BUDGET;
}

// A ray budget typed by the user: an integer 1..4294967295 written as such, else null.
export function parseRayBudget(text) {
    const s = String(text ?? '').trim();
    if (!/^\d+$/.test(s)) return null;
    const n = Number(s);
    return isValidRayBudget(n) ? n : null;
}

// Rays traced per light event; null when the budget is not valid. Each object gets at
// least 64 samples, whatever the budget.
export function estimateRaysPerLightEvent(budget, objects) {
    if (!isValidRayBudget(budget)) return null;
    if (!(objects > 0)) return 0;
    return Math.max(budget, MIN_SAMPLES_PER_OBJECT * objects) * RAYS_PER_SAMPLE;
}

// A ray count: a plain integer below 1000, else {coefficient, exponent}, the
// coefficient to three significant digits ("1.50", 6 for 1,500,000).
export function rayCountParts(count) {
    if (count === null || count === undefined || count === '') return null;
    const n = Number(count);
    if (!Number.isFinite(n)) return null;
    if (Math.abs(n) < 1000) return { plain: String(Math.round(n)) };
    // toPrecision rounds the exact value, so 9,995,000 becomes 1.00e+7, not 9.99.
    // Exponential form for every magnitude of 1000 or more.
    const [coefficient, exponent] = n.toPrecision(3).split('e');
    return { coefficient, exponent: Number(exponent) };
}

// The count as markup: "1.50 × 10<sup>6</sup>"; "n/a" for no count.
export function formatLightRayCount(count) {
    const parts = rayCountParts(count);
    if (!parts) return 'n/a';
    if (parts.plain !== undefined) return parts.plain;
    return `${parts.coefficient} × 10<sup>${parts.exponent}</sup>`;
}

// ---- the solver select -------------------------------------------------------------------

// Adapter names as offered: trimmed, empty ones and repeats (any case) dropped.
export function normaliseGpuAdapters(names) {
    const seen = new Set();
    const out = [];
    for (const raw of Array.isArray(names) ? names : []) {
        const name = String(raw ?? '').trim();
        const key = name.toLowerCase();
        if (name === '' || seen.has(key)) continue;
        seen.add(key);
        out.push(name);
    }
    return out;
}

export function lightSolverOptions(adapters) {
    return [{ value: 'cpu', label: 'CPU' }, ...adapters.map((name, i) => ({ value: `gpu:${i}`, label: `GPU (${name})` }))];
}

// The option the scene's settings select: the adapter the preference names (the first
// when none matches or none is preferred) for a GPU scene; CPU otherwise.
export function selectedLightSolver(settings, adapters) {
    if (settings?.solver !== GPU_SOLVER || adapters.length === 0) return 'cpu';
    const preference = String(settings.gpuPreference ?? '').toLowerCase();
    if (preference === '') return 'gpu:0';
    const index = adapters.findIndex((a) => a.toLowerCase().includes(preference));
    return `gpu:${index < 0 ? 0 : index}`;
}

// The light settings after a choice in the select; null when the choice is not valid.
export function lightSettingsForSolverChoice(settings, choice, adapters) {
    const { cpuFallback, ...rest } = settings ?? {};
    if (choice === 'cpu') return { ...rest, solver: 'cpu', gpuPreference: null };
    const m = /^gpu:(\d+)$/.exec(String(choice ?? ''));
    if (!m || Number(m[1]) >= adapters.length) return null;
    return { ...rest, solver: GPU_SOLVER, gpuPreference: adapters[Number(m[1])] };
}

// ---- radiation columns -------------------------------------------------------------------

export const COMPATIBLE_RADIATION_CLASSES = Object.freeze(['globalPpfd', 'globalHorizontalIrradiance']);

// One classification per unit text for the life of the window: the request in flight is
// shared by every column of that unit; a failed one is forgotten (and counts as not
// compatible), so the next look asks again.
export function createUnitClassifier(classify) {
    const cache = new Map();
    return function classifyUnit(unit) {
        let answer = cache.get(unit);
        if (!answer) {
            answer = Promise.resolve().then(() => classify(unit)).catch(() => {
                cache.delete(unit);
                return null;
            });
            cache.set(unit, answer);
        }
        return answer;
    };
}

// The columns of an input whose unit is a global radiation, in column order.
export async function compatibleColumns(input, classifyUnit) {
    const titles = Array.isArray(input?.columnTitles) ? input.columnTitles : [];
    const units = Array.isArray(input?.columnUnits) ? input.columnUnits : [];
    const count = Math.max(titles.length, units.length);
    const candidates = [];
    for (let index = 0; index < count; index += 1) {
        const unit = String(units[index] ?? '').trim();
        if (unit !== '') candidates.push({ index, unit });
    }
    const classes = await Promise.all(candidates.map((c) => classifyUnit(c.unit)));
    return candidates
        .map((c, i) => ({ ...c, quantity: classes[i] }))
        .filter((c) => COMPATIBLE_RADIATION_CLASSES.includes(c.quantity))
        .map((c) => ({ index: c.index, name: titles[c.index] ? String(titles[c.index]) : `Column ${c.index + 1}`, unit: c.unit, quantity: c.quantity }));
}
