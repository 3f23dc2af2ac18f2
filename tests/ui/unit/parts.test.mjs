// The parts a long file of tests is split into: k/n is read strictly, and the n
// parts of a file together keep each of its tests exactly once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { inPart, parsePart } from '../../support/parts.mjs';

test('a part is k/n with 1 <= k <= n; none given is the whole file', () => {
    assert.deepEqual(parsePart(undefined), { part: 1, parts: 1 });
    assert.deepEqual(parsePart(''), { part: 1, parts: 1 });
    assert.deepEqual(parsePart('2/3'), { part: 2, parts: 3 });
    for (const bad of ['0/3', '4/3', '1/0', '3', '1/2/3', ' 1/2', '-1/2', 'a/b']) {
        assert.throws(() => parsePart(bad), /ARBORIX_TEST_PART/, bad);
    }
});

test('the parts of a file run each of its tests once, in the file\'s order', () => {
    const work = mkdtempSync(join(tmpdir(), 'arborix-parts-'));
    try {
        const file = join(work, 'seven.test.mjs');
        const parts = pathToFileURL(join(import.meta.dirname, '..', '..', 'support', 'parts.mjs')).href;
        writeFileSync(file, `import { inPart, test } from ${JSON.stringify(parts)};
            for (let i = 0; i < 7; i += 1) test(\`case \${i}\`, () => { console.log(\`ran \${i}\`); });
            console.log(\`suites \${inPart(['a', 'b', 'c', 'd']).join('')}\`);`);
        const ran = (part) => {
            const result = spawnSync(process.execPath, [file], {
                encoding: 'utf8', env: { ...process.env, ARBORIX_TEST_PART: part },
            });
            assert.equal(result.status, 0, result.stderr);
            return {
                tests: [...result.stdout.matchAll(/^ran (\d+)$/gm)].map((m) => Number(m[1])),
                suites: /^suites (\w*)$/m.exec(result.stdout)?.[1],
            };
        };
        assert.deepEqual(ran(''), { tests: [0, 1, 2, 3, 4, 5, 6], suites: 'abcd' });
        assert.deepEqual([ran('1/3'), ran('2/3'), ran('3/3')], [
            { tests: [0, 3, 6], suites: 'ad' },
            { tests: [1, 4], suites: 'b' },
            { tests: [2, 5], suites: 'c' },
        ]);
    } finally {
        rmSync(work, { recursive: true, force: true });
    }
});
