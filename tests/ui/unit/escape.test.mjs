import { test } from 'node:test';
import assert from 'node:assert/strict';
import { escapeHtml, jsArg } from '../../../ui/lib/escape.js';

test('escapeHtml', () => {
    const cases = [
        [null, ''],
        [undefined, ''],
        ['', ''],
        [0, '0'],
        [false, 'false'],
        ['plain text', 'plain text'],
        ['<img src=x onerror="alert(1)">', '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
        ["O'Brien & Sons", 'O&#39;Brien &amp; Sons'],
        ['`tick`', '&#96;tick&#96;'],
        ['&amp;', '&amp;amp;'],
        ['weather \u00e9t\u00e9.csv', 'weather \u00e9t\u00e9.csv'],
    ];
    for (const [input, expected] of cases) assert.equal(escapeHtml(input), expected, String(input));
});

// What the browser does to an attribute value before it runs the handler: decode the
// five entities escapeHtml writes.
function decodeAttribute(text) {
    return text.replace(/&(amp|lt|gt|quot|#39|#96);/g, (_, name) => ({
        amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'", '#96': '`',
    })[name]);
}

test('jsArg writes one literal that survives the attribute', () => {
    const values = [
        'input-1', '', 'a "quoted" name', "it's", '</script><b>x</b>', 'line\nbreak', '\u2028\u2029',
        'back\\slash', 42, -0.5, true, null, ['a', 1], { id: 'x', n: [1, 2] },
    ];
    for (const value of values) {
        const attribute = jsArg(value);
        assert.doesNotMatch(attribute, /["<>]/, `raw markup character in ${attribute}`);
        const received = new Function(`return (${decodeAttribute(attribute)});`)();
        assert.deepEqual(received, value);
    }
    assert.equal(jsArg(undefined), 'undefined');
    assert.equal(jsArg(() => 1), 'undefined');
    const cyclic = {};
    cyclic.self = cyclic;
    assert.equal(jsArg(cyclic), 'undefined');
});
