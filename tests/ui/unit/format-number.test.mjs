import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatNumber, fixedNotationPath } from '../../../ui/lib/format-number.js';

// The page's locale is en-US in the tests (the page rig launches Chromium so; node
// is run with LANG unset or C, whose default is en-US too).
// The range and position fields' options.
const RANGE = { sigDigits: 6, maxDecimals: 2, minDecimals: 2, trimTrailingZeros: false };

const CASES = [
    // value, options, text
    [1234.5, undefined, '1234.5'],
    [1 / 3, undefined, '0.333333'],
    [0.0001, undefined, '1e-4'],
    [1.2345678901e10, undefined, '1.23456789e10'],
    [-0, undefined, '0'],
    [1 / 3, { sigDigits: 6, maxDecimals: 6 }, '0.333333'],
    [null, undefined, ''],
    [undefined, undefined, ''],
    [NaN, undefined, ''],
    ['abc', undefined, 'NaN'],
    ['2.5', undefined, '2.5'],
    [Infinity, undefined, 'Infinity'],
    [-Infinity, undefined, '-Infinity'],
    ['-Infinity', undefined, '-Infinity'],
    [Symbol('x'), undefined, 'NaN'],
    [{ valueOf() { throw new Error('no'); } }, undefined, 'NaN'],
    // the lower threshold is exclusive, the upper inclusive
    [1e-3, undefined, '0.001'],
    [9.99e-4, undefined, '9.99e-4'],
    [1e10, undefined, '1e10'],
    [9999999999, undefined, '9999999999'],
    [-2.5e-7, undefined, '-2.5e-7'],
    [1.25e-5, undefined, '1.25e-5'],
    [1e10, { trimTrailingZeros: false }, '1.000000000e10'],
    [1.5e10, { sigDigits: 0 }, '2e10'],
    [123456789, { upperThreshold: 1e6, sigDigits: 3 }, '1.23e8'],
    // zero is never scientific
    [0, undefined, '0'],
    [0, { lowerThreshold: 1 }, '0'],
    // a negative that rounds to zero in fixed notation loses its sign
    [-1e-9, { lowerThreshold: 0, sigDigits: 0 }, '0'],
    // ... and so does one that rounds to zero at the decimal limit, significant digits given
    [-1e-9, { lowerThreshold: 0 }, '0'],
    // fixed notation: decimals, significant digits, grouping, minimum decimals
    [2.123456789, { sigDigits: undefined, maxDecimals: 3 }, '2.123'],
    [1234567.891, { useGrouping: true }, '1,234,567.891'],
    [1.5, { minDecimals: 3, sigDigits: 0, trimTrailingZeros: false }, '1.500'],
    [1.5, { minDecimals: 3, sigDigits: 0 }, '1.5'],
    [1.5, { minDecimals: 3, trimTrailingZeros: false }, '1.500'],
    [1.5, { minDecimals: 9, maxDecimals: 2, trimTrailingZeros: false, sigDigits: 0 }, '1.50'],
    [2, { maxDecimals: 40, sigDigits: 0 }, '2'],
    [1 / 3, { maxDecimals: 2, sigDigits: 0 }, '0.33'],
    [1 / 3, { sigDigits: 40 }, '0.333333'],
    [1 / 3, { sigDigits: 40, maxDecimals: 20 }, '0.3333333333333333'],
    [100, { sigDigits: 1 }, '100'],
    [120, { sigDigits: 1 }, '100'],
    [0.5, { maxDecimals: 0, sigDigits: 0 }, '1'],
    // significant digits and decimals both limit: the one that keeps fewer digits rounds
    [0.0012345678, { sigDigits: 6, maxDecimals: 6 }, '0.001235'],
    [1234.56789, { sigDigits: 6, maxDecimals: 6 }, '1234.57'],
    [12.3456789, { sigDigits: 10, maxDecimals: 3 }, '12.346'],
    [1.2345678901e9, { sigDigits: 6, maxDecimals: 6 }, '1234570000'],
    [0.5, { sigDigits: 3, maxDecimals: 0 }, '1'],
    // the range and position fields: six significant digits, exactly two decimals
    ...[[10, '10.00'], [6.161037, '6.16'], [-0.25, '-0.25'], [1234567.891, '1234570.00'], [12345.678, '12345.70'],
        [0.0123456, '0.01'], [0, '0.00'], [-0, '0.00'], [-0.001, '0.00'], [99.9999, '100.00'], [2.005, '2.01'],
        [0.000123, '1.23000e-4'], [NaN, '']].map(([value, text]) => [value, RANGE, text]),
];

test('formatNumber answers the expected text', async (t) => {
    for (const [value, options, expected] of CASES) {
        await t.test(`${String(typeof value === 'symbol' ? 'symbol' : value)} ${JSON.stringify(options) ?? ''}`, () => {
            assert.equal(formatNumber(value, options), expected);
        });
    }
});

test('formatNumber never throws on odd options', () => {
    for (const options of [{ sigDigits: 500 }, { sigDigits: -3 }, { maxDecimals: NaN }, { maxDecimals: -1 },
        { minDecimals: 50 }, { lowerThreshold: NaN }, { sigDigits: 'x' }, {}]) {
        for (const value of [0, 1e-12, 0.5, 123.456, 1e300, -7]) {
            assert.equal(typeof formatNumber(value, options), 'string', JSON.stringify({ value, options }));
        }
    }
});

// The decimal separator follows the page's language. Trailing zeros are trimmed after
// that separator only: in German "1.230" is one thousand two hundred and thirty.
test('formatNumber follows the locale of the page', async () => {
    const { execFileSync } = await import('node:child_process');
    const script = `
        import { formatNumber } from ${JSON.stringify(new URL('../../../ui/lib/format-number.js', import.meta.url).href)};
        console.log(JSON.stringify([
            formatNumber(1234.5, { useGrouping: true }),
            formatNumber(1230, { useGrouping: true, sigDigits: 0 }),
            formatNumber(2.50, { sigDigits: 0, minDecimals: 2 }),
            formatNumber(1.5e-7),
        ]));`;
    const out = execFileSync(process.execPath, ['--input-type=module', '-e', script], {
        env: { ...process.env, LC_ALL: 'de_DE.UTF-8', LANG: 'de_DE.UTF-8' },
    });
    assert.deepEqual(JSON.parse(out), ['1.234,5', '1.230', '2,5', '1.5e-7']);
});

// The digits of fixed notation come from toPrecision/toFixed where the locale allows;
// Intl's formatter is the independent reference they must agree with, value by value.
test('fixed notation agrees with the page\'s number formatter', () => {
    const optionSets = [
        undefined,
        { sigDigits: 6, maxDecimals: 6 },
        { sigDigits: 0, maxDecimals: 3 },
        { sigDigits: 1 },
        { sigDigits: 21, upperThreshold: 1e30 },
        { sigDigits: 0, maxDecimals: 0 },
        { sigDigits: 0, maxDecimals: 20, lowerThreshold: 0 },
        { sigDigits: 15, lowerThreshold: 0, upperThreshold: Infinity },
        { sigDigits: 17, lowerThreshold: 0, upperThreshold: Infinity },
        { sigDigits: 0, maxDecimals: 6, upperThreshold: 1e20 },
        { sigDigits: 0, maxDecimals: 12, upperThreshold: 1e20 },
    ];
    let seed = 12345;
    const random = () => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return seed / 2147483648;
    };
    const values = [0, -0, 0.5, 1.5, 2.5, -2.5, 0.125, 1.005, 2.675, 1e-7, 999999.9999995, 0.1 + 0.2, 123456789.987654321];
    for (let i = 0; i < 3000; i++) values.push((random() - 0.5) * 10 ** Math.floor(random() * 30 - 12));
    for (let i = 0; i < 200; i++) values.push(Math.round(random() * 1e6) / 1000 + 0.0005); // halfway cases
    for (const options of optionSets) {
        const o = { sigDigits: 10, maxDecimals: 6, lowerThreshold: 1e-3, upperThreshold: 1e10, ...options };
        const intlOptions = { useGrouping: false, maximumFractionDigits: o.maxDecimals };
        // Both limits hold; the one that keeps fewer digits rounds.
        if (o.sigDigits > 0) Object.assign(intlOptions, { maximumSignificantDigits: o.sigDigits, roundingPriority: 'lessPrecision' });
        const reference = new Intl.NumberFormat(undefined, intlOptions);
        for (const value of values) {
            const magnitude = Math.abs(value);
            if (magnitude !== 0 && (magnitude < o.lowerThreshold || magnitude >= o.upperThreshold)) continue;
            let expected = reference.format(value);
            if (expected.includes('.')) expected = expected.replace(/\.?0+$/, '');
            if (expected === '-0') expected = '0';
            assert.equal(formatNumber(value, options), expected, `${value} ${JSON.stringify(options)}`);
        }
    }
    // the comparison above covered the fast way, where it is taken
    assert.deepEqual(optionSets.map(fixedNotationPath), ['digits', 'digits', 'digits', 'digits', 'formatter', 'digits',
        'formatter', 'digits', 'formatter', 'digits', 'digits']);
    assert.equal(fixedNotationPath({ useGrouping: true }), 'formatter');
    assert.equal(fixedNotationPath({ minDecimals: 2 }), 'formatter');
});
