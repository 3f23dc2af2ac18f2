// Tick arithmetic shared by the charts: an even tick step (1, 2, 5 or 10 times a power of
// ten), axes aligned to that step, and the labels of logarithmic axes, which name only
// the powers of ten.

// The smallest of 1, 2, 5, 10 times 10^e that is at least r; null for r not above 0.
export function niceStep(r) {
    if (!(typeof r === 'number' && Number.isFinite(r) && r > 0)) return null;
    const e = Math.floor(Math.log10(r));
    const base = 10 ** e;
    const f = r / base;
    const fraction = f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10;
    return fraction * base;
}

// The step that puts at most n ticks over [a, b]; null when no step makes sense.
export function getEvenTickStep(a, b, n) {
    if (!Number.isFinite(a) || !Number.isFinite(b) || !(n >= 2)) return null;
    const width = Math.abs(b - a);
    if (width === 0) return null;
    return niceStep(width / (n - 1));
}

// An axis from `lower` to `upper` widened to whole steps, or null (automatic ticks).
export function alignedAxis(lower, upper, n = 6) {
    if (!Number.isFinite(lower) || !Number.isFinite(upper)) return null;
    const step = getEvenTickStep(lower, upper, n);
    if (step === null) return null;
    const zero = (v) => (Object.is(v, -0) ? 0 : v);
    return { min: zero(Math.floor(lower / step) * step), max: zero(Math.ceil(upper / step) * step), stepSize: step };
}

// The label of a logarithmic tick: only powers of ten are named; values at or above
// `largeFrom` and below 1e-4 in exponential notation with one decimal ("1.0e+5").
export function powerOfTenLabel(value, largeFrom = 100000) {
    if (!(typeof value === 'number' && Number.isFinite(value) && value > 0)) return '';
    const exponent = Math.log10(value);
    if (Math.abs(exponent - Math.round(exponent)) >= 1e-6) return '';
    if (value >= largeFrom || value < 0.0001) return value.toExponential(1);
    return String(Number(value.toPrecision(12)));
}

// The labels of a logarithmic axis's ticks (their values in order). Powers of ten alone
// say little when the data stay within one decade (an axis from 800 to 2500 would read
// only "1000"), so the labels go down a list of choices until at least two ticks are
// named: the powers of ten; the values with a leading digit 1, 2 or 5; any whole leading
// digit; leading digits in halves (1.5, 2, 2.5), then in fifths (1.2, 1.4); every tick. Numbers as `powerOfTenLabel` writes them, and the same for the other
// steps ("2000", "5.0e+5"); an unnamed tick gets ''.
export function logTickLabels(values, largeFrom = 100000) {
    const valid = (v) => typeof v === 'number' && Number.isFinite(v) && v > 0;
    const leading = (v) => Number((v / 10 ** Math.floor(Math.log10(v) + 1e-9)).toPrecision(6));
    const choices = [
        (v) => leading(v) === 1,
        (v) => [1, 2, 5].includes(leading(v)),
        (v) => Number.isInteger(leading(v)),
        (v) => Number.isInteger(Number((leading(v) * 2).toPrecision(6))),
        (v) => Number.isInteger(Number((leading(v) * 5).toPrecision(6))),
        () => true,
    ];
    const list = Array.isArray(values) ? values : [];
    const named = choices.find((keep) => list.filter((v) => valid(v) && keep(v)).length >= 2) ?? choices.at(-1);
    return list.map((v) => {
        if (!valid(v) || !named(v)) return '';
        if (v >= largeFrom || v < 0.0001) return v.toExponential(1);
        return String(Number(v.toPrecision(12)));
    });
}

// A tick callback for a logarithmic axis (Chart.js hands it the value, its index and all
// ticks of the axis).
export const logTickCallback = (largeFrom = 100000) => (value, index, ticks) => (Array.isArray(ticks) && ticks.length > 0
    ? logTickLabels(ticks.map((t) => Number(t.value)), largeFrom)[index] ?? ''
    : powerOfTenLabel(Number(value), largeFrom));
