// Numbers as the user sees them, the same on every page: fixed notation in the page's
// locale between the two thresholds, compact scientific notation outside them.
// Never fails: any input gives a text.

export const FORMAT_NUMBER_DEFAULTS = Object.freeze({
    lowerThreshold: 1e-3, // non-zero magnitudes below it are scientific (exclusive)
    upperThreshold: 1e10, // magnitudes from it upward are scientific
    sigDigits: 10,
    maxDecimals: 6,
    minDecimals: undefined,
    useGrouping: false,
    trimTrailingZeros: true,
});

// One formatter per option set: building an Intl.NumberFormat costs far more than
// formatting with it, and the inspectors format thousands of values per refresh.
const formatters = new Map();

function clampInteger(value, low, high) {
    const n = Math.trunc(Number(value));
    if (!Number.isFinite(n)) return undefined;
    return Math.min(high, Math.max(low, n));
}

function fixedFormatter(maxDecimals, minDecimals, sigDigits, useGrouping) {
    const key = `${maxDecimals}|${minDecimals}|${sigDigits}|${useGrouping}`;
    let entry = formatters.get(key);
    if (entry === undefined) {
        const options = { useGrouping, maximumFractionDigits: maxDecimals ?? 6 };
        if (minDecimals !== undefined) {
            options.minimumFractionDigits = Math.min(minDecimals, options.maximumFractionDigits);
        }
        if (sigDigits !== undefined) options.maximumSignificantDigits = sigDigits;
        const format = new Intl.NumberFormat(undefined, options);
        // Trailing zeros are trimmed after the locale's decimal separator only, so a
        // grouping "." of another locale is never mistaken for a decimal point.
        const separator = format.formatToParts(1.5).find((p) => p.type === 'decimal')?.value ?? '.';
        entry = { format, separator };
        formatters.set(key, entry);
    }
    return entry;
}

function trimDecimals(text, separator) {
    const at = text.lastIndexOf(separator);
    if (at < 0) return text;
    let end = text.length;
    while (end > at + 1 && text.charCodeAt(end - 1) === 48 /* 0 */) end--;
    if (end === at + 1) end = at;
    return end === text.length ? text : text.slice(0, end);
}

function scientific(n, sigDigits, trim) {
    // toExponential takes 0..100 fraction digits.
    const digits = Math.min(101, Math.max(1, clampInteger(sigDigits, 1, 101) ?? 1));
    let text = n.toExponential(digits - 1);
    const e = text.indexOf('e');
    let mantissa = text.slice(0, e);
    let exponent = text.slice(e + 1);
    if (exponent.charCodeAt(0) === 43 /* + */) exponent = exponent.slice(1);
    if (trim) mantissa = trimDecimals(mantissa, '.');
    return `${mantissa}e${exponent}`;
}

export function formatNumber(value, options) {
    if (value === null || value === undefined) return '';
    let n = value;
    if (typeof n !== 'number') {
        try {
            n = Number(value);
        } catch {
            n = NaN; // a symbol, or an object whose conversion throws
        }
        if (!Number.isFinite(n)) return String(n);
    } else if (!Number.isFinite(n)) {
        return Number.isNaN(n) ? '' : String(n);
    }

    const o = options ? { ...FORMAT_NUMBER_DEFAULTS, ...options } : FORMAT_NUMBER_DEFAULTS;
    const magnitude = Math.abs(n);
    if (magnitude !== 0 && (magnitude < o.lowerThreshold || magnitude >= o.upperThreshold)) {
        return scientific(n, o.sigDigits, o.trimTrailingZeros);
    }

    const maxDecimals = clampInteger(o.maxDecimals, 0, 20);
    const minDecimals = o.minDecimals === undefined || o.minDecimals === null
        ? undefined
        : clampInteger(o.minDecimals, 0, 20);
    const sigDigits = typeof o.sigDigits === 'number' && o.sigDigits > 0
        ? clampInteger(o.sigDigits, 1, 21)
        : undefined;
    const { format, separator } = fixedFormatter(maxDecimals, minDecimals, sigDigits, Boolean(o.useGrouping));
    let text = format.format(n);
    if (o.trimTrailingZeros) text = trimDecimals(text, separator);
    return text === '-0' ? '0' : text;
}
