// The steps of opening a workspace and where each one sits on the loading bar.
// Weights are relative: over the steps of one run they are normalised to 0..100 %,
// so with every step active they read as percentages.

export const WORKSPACE_LOADING_STEPS = Object.freeze([
    Object.freeze({ key: 'preparing', label: 'Preparing workspace', weight: 5 }),
    Object.freeze({ key: 'objects3d', label: 'Loading 3D object inputs', weight: 5 }),
    Object.freeze({ key: 'data', label: 'Loading data files', weight: 30 }),
    Object.freeze({ key: 'model', label: 'Loading model', weight: 10 }),
    Object.freeze({ key: 'simulation', label: 'Loading simulation', weight: 8 }),
    Object.freeze({ key: 'calibration', label: 'Loading calibration', weight: 6 }),
    Object.freeze({ key: 'sensitivity', label: 'Loading sensitivity', weight: 4 }),
    Object.freeze({ key: 'uncertainty', label: 'Loading uncertainty', weight: 4 }),
    Object.freeze({ key: 'components', label: 'Loading model components', weight: 8 }),
    Object.freeze({ key: 'views3d', label: 'Preparing 3D views', weight: 20 }),
]);

export const WORKSPACE_LOADING_DEFAULT_STEPS = Object.freeze(WORKSPACE_LOADING_STEPS.map((s) => s.key));

export function workspaceLoadingStepLabel(key) {
    return WORKSPACE_LOADING_STEPS.find((s) => s.key === key)?.label ?? '';
}

// Percentage of the bar at `done` of `total` inside step `key`, over the active steps
// (all steps when activeKeys is missing or empty). A step that is not active counts as
// complete (100), so a skipped or unknown step never pulls the bar backwards.
export function workspaceLoadingStepPercent(key, done = 0, total = 0, activeKeys = null) {
    const active = Array.isArray(activeKeys) && activeKeys.length > 0
        ? WORKSPACE_LOADING_STEPS.filter((s) => activeKeys.includes(s.key))
        : WORKSPACE_LOADING_STEPS;
    const totalWeight = active.reduce((sum, s) => sum + s.weight, 0);
    if (!(totalWeight > 0)) return 0;
    let before = 0;
    for (const step of active) {
        if (step.key === key) {
            const d = Number(done);
            const t = Number(total);
            const fraction = t > 0 && Number.isFinite(d) ? Math.min(1, Math.max(0, d / t)) : 0;
            const percent = ((before + step.weight * fraction) / totalWeight) * 100;
            return Math.min(100, Math.max(0, percent));
        }
        before += step.weight;
    }
    return 100;
}
