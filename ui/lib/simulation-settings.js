// The Simulation page's settings that need no page: the solver table and which solvers
// a model may use, solver parameters read back from the back end (which has spelled
// their keys in several ways over time), location ranges, decimal parsing and the
// geometry distance units.

export const SOLVERS = Object.freeze([
    { value: 'Algebraic', label: 'Algebraic', help: 'Use for models without differential or implicit variables.',
        params: [{ label: 'Step size', id: 'solver-param-algebraic-step', key: 'stepSize', default: 1.0, time: true }],
        command: 'sim_update_algebraic_params' },
    { value: 'Euler', label: 'Euler', help: 'Use only for debugging or simple checks; it is fast but low accuracy.',
        params: [{ label: 'Step size', id: 'solver-param-euler-step', key: 'stepSize', default: 1.0, time: true }],
        command: 'sim_update_euler_params' },
    { value: 'RK4Fixed', label: 'RK4 fixed step size',
        help: 'Use for non-stiff dynamic models when you want a predictable fixed step size.',
        params: [{ label: 'Step size', id: 'solver-param-rk4fixed-step', key: 'stepSize', default: 1.0, time: true }],
        command: 'sim_update_rk4_fixed_params' },
    { value: 'RK4Adaptive', label: 'RK4 adaptive step size',
        help: 'Use for most non-stiff dynamic models; it adjusts the step size for accuracy.',
        params: [
            { label: 'Maximum step size', id: 'solver-param-rk4adaptive-max', key: 'maxStepSize', default: 1.0, time: true },
            { label: 'Accuracy', id: 'solver-param-rk4adaptive-accuracy', key: 'accuracy', default: 1e-6, time: false },
        ],
        command: 'sim_update_rk4_adaptive_params' },
    { value: 'Bdf', label: 'BDF', help: 'Use for stiff dynamic models with fast and slow processes.',
        params: [
            { label: 'Relative tolerance', id: 'solver-param-bdf-rtol', key: 'rtol', default: 1e-6, time: false },
            { label: 'Absolute tolerance', id: 'solver-param-bdf-atol', key: 'atol', default: 1e-10, time: false },
        ],
        command: 'sim_update_bdf_params' },
    { value: 'Dae', label: 'DAE', help: 'Use for models with implicit variables and residual equations.',
        params: [
            { label: 'Relative tolerance', id: 'solver-param-dae-rtol', key: 'rtol', default: 1e-6, time: false },
            { label: 'Absolute tolerance', id: 'solver-param-dae-atol', key: 'atol', default: 1e-10, time: false },
        ],
        command: 'sim_update_dae_params' },
].map((s) => Object.freeze({ ...s, params: Object.freeze(s.params.map((p) => Object.freeze(p))) })));

export const UNKNOWN_SOLVER_HELP = 'Select the numerical method used to run the simulation.';

export function solverInfo(value) {
    return SOLVERS.find((s) => s.value === value) ?? null;
}

// Which solvers a model may use: implicit variables need DAE; differential variables
// any integrator; a purely algebraic model only the algebraic stepper.
export function solverOptionsFor({ hasDerived = false, hasImplicit = false } = {}) {
    if (hasImplicit) return ['Dae'];
    if (hasDerived) return ['RK4Adaptive', 'RK4Fixed', 'Euler', 'Bdf', 'Dae'];
    return ['Algebraic'];
}

// The solver a freshly loaded model must run with, or null when the stored one may stay.
// A model with derived variables loaded while "Algebraic" is stored would have no option
// selected: it gets the first solver it is offered.
export function forcedSolverFor(current, { hasDerived = false, hasImplicit = false } = {}) {
    if (hasImplicit) return current === 'Dae' ? null : 'Dae';
    if (!hasDerived) return current === 'Algebraic' ? null : 'Algebraic';
    const options = solverOptionsFor({ hasDerived, hasImplicit });
    return options.includes(current) ? null : options[0];
}

export function defaultSolverParameters() {
    return Object.fromEntries(SOLVERS.map((s) => [s.value, Object.fromEntries(s.params.map((p) => [p.key, p.default]))]));
}

const snake = (key) => key.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);
const SOLVER_KEYS = {
    Algebraic: ['Algebraic', 'algebraic'],
    Euler: ['Euler', 'euler'],
    RK4Fixed: ['RK4Fixed', 'rk4_fixed', 'rk4fixed'],
    RK4Adaptive: ['RK4Adaptive', 'rk4_adaptive', 'rk4adaptive'],
    Bdf: ['Bdf', 'bdf'],
    Dae: ['Dae', 'dae'],
};

function finite(value) {
    if (value === null || value === undefined || value === '') return null;
    const n = Number(value);
    return Number.isFinite(n) ? n : null;
}

// Parameters of the back end merged over the defaults; a value is read under its
// camelCase or snake_case key, inside a solver entry spelled as the back end writes it
// or in lower or snake case. What does not read as a finite number keeps its default.
export function mergeSolverParameters(raw) {
    const merged = defaultSolverParameters();
    const source = raw && typeof raw === 'object' ? raw : {};
    for (const solver of SOLVERS) {
        const entry = SOLVER_KEYS[solver.value].map((k) => source[k]).find((v) => v && typeof v === 'object');
        if (!entry) continue;
        for (const p of solver.params) {
            const value = finite(entry[p.key] ?? entry[snake(p.key)]);
            if (value !== null) merged[solver.value][p.key] = value;
        }
    }
    return merged;
}

export function solverSettingsFrom(solver, rawParameters) {
    return {
        solver: typeof solver === 'string' && solver !== '' ? solver : 'Algebraic',
        parameters: mergeSolverParameters(rawParameters),
    };
}

// ---- texts -----------------------------------------------------------------------------

// A decimal at the start of the text ("12abc" is 12, "1e-3" is 0.001); NaN when none.
export function parseDecimal(text) {
    const m = /^\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?/.exec(String(text ?? ''));
    return m ? Number(m[0]) : NaN;
}

export function parseInteger(text) {
    const m = /^\s*[-+]?\d+/.exec(String(text ?? ''));
    return m ? Number(m[0]) : NaN;
}

// ---- location ---------------------------------------------------------------------------

export const LOCATION_RANGES = Object.freeze({
    latitude: [-90, 90],
    longitude: [-180, 180],
    altitude: [-Infinity, Infinity],
});

// A location field's text: {ok: true, value} (null: unset) or {ok: false}.
export function parseLocationValue(kind, text) {
    const s = String(text ?? '').trim();
    if (s === '') return { ok: true, value: null };
    const value = parseDecimal(s);
    const [low, high] = LOCATION_RANGES[kind];
    if (!Number.isFinite(value) || value < low || value > high) return { ok: false };
    return { ok: true, value };
}

// A stored location value: valid or unset.
export function storedLocationValue(kind, value) {
    if (value === null || value === undefined || value === '') return null;
    const n = Number(value);
    const [low, high] = LOCATION_RANGES[kind];
    return Number.isFinite(n) && n >= low && n <= high ? n : null;
}

// ---- unit fields -----------------------------------------------------------------------

// Pixels kept free at the right of a field for its unit suffix.
export function unitSuffixSpace(unitText) {
    return Math.min(Math.max(7 * String(unitText ?? '').length + 18, 34), 76);
}

// ---- geometry distance units -------------------------------------------------------------

export const DISTANCE_UNITS = Object.freeze([
    Object.freeze({ key: 'm', label: 'm', factor: 1 }),
    Object.freeze({ key: 'cm', label: 'cm', factor: 100 }),
    Object.freeze({ key: 'mm', label: 'mm', factor: 1000 }),
]);

export function isDistanceUnit(unit) {
    return DISTANCE_UNITS.some((u) => u.key === unit);
}

export function effectiveDistanceUnit(chosen, sceneUnit) {
    if (isDistanceUnit(chosen)) return chosen;
    if (isDistanceUnit(sceneUnit)) return sceneUnit;
    return 'cm';
}

function factorOf(unit) {
    return DISTANCE_UNITS.find((u) => u.key === unit)?.factor ?? 1;
}

export function metresToDisplayDistance(value, unit, power = 1) {
    return Number(value) * factorOf(unit) ** power;
}

export function displayDistanceToMetres(value, unit, power = 1) {
    return Number(value) / factorOf(unit) ** power;
}

export function geometryUnitForPower(unit, power = 1) {
    return power === 1 ? unit : `${unit}^${power}`;
}
