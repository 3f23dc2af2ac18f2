// A Chart.js plug-in for every chart of the window ("arborixConstantRange"): an
// automatic y axis over a series that hardly changes would magnify its rounding noise
// to the full height; such an axis is widened to 5 % of the value's magnitude on each
// side of its middle. Only the axis limits change, never the data. Loaded right after
// Chart.js by every page that draws charts.

const LARGEST = Number.MAX_VALUE;

// The limits of an automatic axis after the data limits min and max; null when they
// stay as they are.
export function constantRangeLimits(min, max) {
    if (!Number.isFinite(min) || !Number.isFinite(max) || max < min) return null;
    const magnitude = Math.max(Math.abs(min), Math.abs(max));
    const width = max - min;
    if (magnitude === 0 || width > 1e-6 * magnitude) return null;
    const midpoint = min / 2 + max / 2;
    const padding = 0.05 * magnitude;
    const lower = Math.max(-LARGEST, midpoint - padding);
    const upper = Math.min(LARGEST, midpoint + padding);
    return { min: Math.min(min, lower), max: Math.max(max, upper) };
}

const isFixed = (value) => value !== null && value !== undefined;

export const constantRangePlugin = {
    id: 'arborixConstantRange',
    afterDataLimits(chart, args) {
        const scale = args?.scale;
        if (!scale || scale.type !== 'linear' || scale.axis !== 'y') return;
        const options = scale.options ?? {};
        if (isFixed(options.min) || isFixed(options.max)) return;
        const limits = constantRangeLimits(scale.min, scale.max);
        if (!limits) return;
        scale.min = limits.min;
        scale.max = limits.max;
    },
};

if (typeof globalThis.Chart?.register === 'function' && !globalThis.Chart.registry?.plugins?.get?.('arborixConstantRange')) {
    globalThis.Chart.register(constantRangePlugin);
}
