import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatNumber } from '../../../ui/lib/format-number.js';

// The page's locale is en-US in the tests (the page rig launches Chromium so; node
// is run with LANG unset or C, whose default is en-US too).
const CASES = [
    // value, options, text
    [1234.5, undefined, '1234.5'],
    [1 / 3, undefined, '0.3333333333'],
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
    // ... while significant digits, when given, decide the rounding over the decimals
    [-1e-9, { lowerThreshold: 0 }, '-0.000000001'],
    // fixed notation: decimals, significant digits, grouping, minimum decimals
    [2.123456789, { sigDigits: undefined, maxDecimals: 3 }, '2.123'],
    [1234567.891, { useGrouping: true }, '1,234,567.891'],
    [1.5, { minDecimals: 3, sigDigits: 0, trimTrailingZeros: false }, '1.500'],
    [1.5, { minDecimals: 3, sigDigits: 0 }, '1.5'],
    [1.5, { minDecimals: 3, trimTrailingZeros: false }, '1.5'],
    [1.5, { minDecimals: 9, maxDecimals: 2, trimTrailingZeros: false, sigDigits: 0 }, '1.50'],
    [2, { maxDecimals: 40, sigDigits: 0 }, '2'],
    [1 / 3, { maxDecimals: 2, sigDigits: 0 }, '0.33'],
    [1 / 3, { sigDigits: 40 }, '0.3333333333333333'],
    [100, { sigDigits: 1 }, '100'],
    [120, { sigDigits: 1 }, '100'],
    [0.5, { maxDecimals: 0, sigDigits: 0 }, '1'],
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
