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
// formatting with it. Inspectors and tables format thousands of values per refresh,
// so where the page's locale writes numbers as plain ASCII with a "." (checked once per
// option set against the formatter itself), the digits come from toPrecision/toFixed.
// Those round the exact binary value, while the formatter rounds the shortest decimal
// that reads back as the value (894.2185 is a tie for it, half away from zero, though
// the double lies just below): the two can differ only when the digit after the last
// one kept is a 5, and those values go to the formatter. Grouping, minimum decimals
// and other locales always use the formatter.
const formatters = new Map();
const recent = []; // the last few entries, found without building a key

const PROBES = [-1234.56789, 0.000123456, 987654321.5, 2.5, -0.5, 1 / 3, 0.1 + 0.2, 1e-7, 123456.0000005];

function clampInteger(value, low, high) {
    const n = Math.trunc(Number(value));
    if (!Number.isFinite(n)) return undefined;
    return Math.min(high, Math.max(low, n));
}

// "1.234e+5" and "1.5e-7" as plain decimals.
function plainDecimal(text) {
    const e = text.indexOf('e');
    if (e < 0) return text;
    const exponent = Number(text.slice(e + 1));
    const digits = text.slice(0, e).replace('.', '');
    const point = 1 + exponent; // position of the decimal point in `digits`
    if (point <= 0) return `0.${'0'.repeat(-point)}${digits}`;
    if (point >= digits.length) return digits + '0'.repeat(point - digits.length);
    return `${digits.slice(0, point)}.${digits.slice(point)}`;
}

function stripZeros(text) {
    if (text.indexOf('.') < 0) return text;
    let end = text.length;
    while (text.charCodeAt(end - 1) === 48 /* 0 */) end--;
    if (text.charCodeAt(end - 1) === 46 /* . */) end--;
    return text.slice(0, end);
}

// Magnitudes below which d decimals stay within 15 significant digits.
const FIXED_LIMIT = Array.from({ length: 21 }, (_, d) => (d <= 15 ? 10 ** (15 - d) : 0));

// The last digit of a toPrecision/toFixed text, exponent aside.
function lastDigit(text) {
    const e = text.indexOf('e');
    return text.charCodeAt((e < 0 ? text.length : e) - 1);
}

// What the formatter writes for the option set, for locales that write plain ASCII
// decimals; null where only the formatter can tell (a possible tie, or out of range).
function quickFixed(n, entry) {
    const magnitude = Math.abs(n);
    if (!(magnitude < 1e21)) return null;
    // Up to 15 significant digits the binary value's own digits never show: beyond,
    // the exact value's digits ("0.10000000000000001") would differ from the shortest.
    let text = null;
    if (entry.sigDigits !== undefined) {
        if (entry.sigDigits > 15) return null;
        // Both limits hold: the significant digits unless they reach past the last
        // decimal allowed, which then rounds instead.
        const bySignificant = magnitude.toPrecision(entry.sigDigits);
        const e = bySignificant.indexOf('e');
        const exponent = e < 0 ? Math.floor(Math.log10(Number(bySignificant))) : Number(bySignificant.slice(e + 1));
        if (magnitude === 0 || entry.sigDigits - 1 - exponent <= entry.maxDecimals) {
            if (lastDigit(magnitude.toPrecision(entry.sigDigits + 1)) === 53 /* 5 */) return null;
            text = plainDecimal(bySignificant);
        }
    }
    if (text === null) {
        if (!(magnitude < FIXED_LIMIT[entry.maxDecimals])) return null;
        if (lastDigit(magnitude.toFixed(entry.maxDecimals + 1)) === 53 /* 5 */) return null;
        text = magnitude.toFixed(entry.maxDecimals);
    }
    text = stripZeros(text);
    return n < 0 || Object.is(n, -0) ? `-${text}` : text;
}

function fixedFormatter(maxDecimals, minDecimals, sigDigits, useGrouping) {
    for (const entry of recent) {
        if (entry.maxDecimals === maxDecimals && entry.minDecimals === minDecimals
            && entry.sigDigits === sigDigits && entry.useGrouping === useGrouping) return entry;
    }
    const key = `${maxDecimals}|${minDecimals}|${sigDigits}|${useGrouping}`;
    let entry = formatters.get(key);
    if (entry === undefined) {
        const options = { useGrouping, maximumFractionDigits: maxDecimals };
        // With significant digits both limits hold: the one that keeps fewer digits
        // rounds. The formatter then never adds decimals, so the minimum is padded
        // after it (`padDecimals`).
        const padTo = minDecimals === undefined ? 0 : Math.min(minDecimals, maxDecimals);
        if (sigDigits !== undefined) {
            options.maximumSignificantDigits = sigDigits;
            options.roundingPriority = 'lessPrecision';
        } else if (minDecimals !== undefined) {
            options.minimumFractionDigits = padTo;
        }
        const format = new Intl.NumberFormat(undefined, options);
        // Trailing zeros are trimmed after the locale's decimal separator only, so a
        // grouping "." of another locale is never mistaken for a decimal point.
        const separator = format.formatToParts(1.5).find((p) => p.type === 'decimal')?.value ?? '.';
        const zero = format.formatToParts(0).find((p) => p.type === 'integer')?.value ?? '0';
        entry = {
            format, separator, zero, maxDecimals, minDecimals, sigDigits, useGrouping, quick: false,
            padTo: sigDigits === undefined ? 0 : padTo,
        };
        entry.quick = minDecimals === undefined && !useGrouping && (sigDigits ?? 0) <= 15 && maxDecimals <= 15
            && PROBES.every((probe) => {
                const quick = quickFixed(probe, entry);
                return quick === null || quick === format.format(probe);
            });
        formatters.set(key, entry);
    }
    recent.unshift(entry);
    if (recent.length > 4) recent.pop();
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

// The option set's minimum of decimals after the locale's separator, added as zeros.
function padDecimals(text, entry) {
    const at = text.lastIndexOf(entry.separator);
    const have = at < 0 ? 0 : text.length - at - entry.separator.length;
    if (have >= entry.padTo) return text;
    return (at < 0 ? text + entry.separator : text) + entry.zero.repeat(entry.padTo - have);
}

function scientific(n, sigDigits, trim) {
    // toExponential takes 0..100 fraction digits.
    const digits = Math.min(101, Math.max(1, clampInteger(sigDigits, 1, 101) ?? 1));
    const text = n.toExponential(digits - 1);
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

    // The options merged over the defaults: a key that is present wins, even when it
    // holds undefined (sigDigits: undefined turns significant digits off).
    let { lowerThreshold, upperThreshold, sigDigits, maxDecimals, minDecimals, useGrouping, trimTrailingZeros } = FORMAT_NUMBER_DEFAULTS;
    if (options !== null && typeof options === 'object') {
        if ('lowerThreshold' in options) lowerThreshold = options.lowerThreshold;
        if ('upperThreshold' in options) upperThreshold = options.upperThreshold;
        if ('sigDigits' in options) sigDigits = options.sigDigits;
        if ('maxDecimals' in options) maxDecimals = options.maxDecimals;
        if ('minDecimals' in options) minDecimals = options.minDecimals;
        if ('useGrouping' in options) useGrouping = options.useGrouping;
        if ('trimTrailingZeros' in options) trimTrailingZeros = options.trimTrailingZeros;
    }

    const magnitude = Math.abs(n);
    if (magnitude !== 0 && (magnitude < lowerThreshold || magnitude >= upperThreshold)) {
        return scientific(n, sigDigits, trimTrailingZeros);
    }

    const entry = fixedFormatter(
        clampInteger(maxDecimals, 0, 20) ?? FORMAT_NUMBER_DEFAULTS.maxDecimals,
        minDecimals === undefined || minDecimals === null ? undefined : clampInteger(minDecimals, 0, 20),
        typeof sigDigits === 'number' && sigDigits > 0 ? clampInteger(sigDigits, 1, 21) : undefined,
        Boolean(useGrouping),
    );
    let text = (entry.quick ? quickFixed(n, entry) : null) ?? entry.format.format(n);
    if (entry.padTo > 0) text = padDecimals(text, entry);
    if (trimTrailingZeros) text = trimDecimals(text, entry.separator);
    // A negative that rounds to zero loses its sign ("-0", "-0.00").
    if (text.charCodeAt(0) === 45 /* - */ && [...text.slice(1)].every((c) => c === entry.zero || entry.separator.includes(c))) {
        return text.slice(1);
    }
    return text;
}

// Which way fixed notation is written for an option set in this page's locale:
// 'digits' (toPrecision/toFixed, checked against the formatter) or 'formatter'.
export function fixedNotationPath(options) {
    const o = { ...FORMAT_NUMBER_DEFAULTS, ...(options ?? {}) };
    const entry = fixedFormatter(
        clampInteger(o.maxDecimals, 0, 20) ?? FORMAT_NUMBER_DEFAULTS.maxDecimals,
        o.minDecimals === undefined || o.minDecimals === null ? undefined : clampInteger(o.minDecimals, 0, 20),
        typeof o.sigDigits === 'number' && o.sigDigits > 0 ? clampInteger(o.sigDigits, 1, 21) : undefined,
        Boolean(o.useGrouping),
    );
    return entry.quick ? 'digits' : 'formatter';
}
