import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSerialWrites } from '../../../ui/lib/serial-writes.js';

// A write the test finishes by hand.
function manualWrite(log, name) {
    let finish;
    let fail;
    const task = () => {
        log.push(`start ${name}`);
        return new Promise((resolve, reject) => {
            finish = (value) => {
                log.push(`end ${name}`);
                resolve(value);
            };
            fail = reject;
        });
    };
    return { task, finish: (v) => finish(v), fail: (e) => fail(e) };
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

test('one write per key in flight; the newest queued write replaces older queued ones', async () => {
    const serialWrites = createSerialWrites();
    const log = [];
    const gate = serialWrites('parameter:k');
    const a = manualWrite(log, 'a');
    const b = manualWrite(log, 'b');
    const c = manualWrite(log, 'c');
    const pa = gate(a.task);
    const pb = gate(b.task);
    const pc = serialWrites('parameter:k')(c.task); // the same key from elsewhere
    await tick();
    assert.deepEqual(log, ['start a']); // b and c wait; a runs at once
    a.finish('A');
    assert.equal(await pa, 'A');
    await tick();
    assert.deepEqual(log, ['start a', 'end a', 'start c']); // b was replaced by c
    c.finish('C');
    assert.deepEqual(await Promise.all([pb, pc]), ['C', 'C']); // b settles with c
    assert.deepEqual(log, ['start a', 'end a', 'start c', 'end c']);
});

test('keys do not wait for each other, and a failure reaches the writes it covers', async () => {
    const serialWrites = createSerialWrites();
    const log = [];
    const x = manualWrite(log, 'x');
    const y = manualWrite(log, 'y');
    const z = manualWrite(log, 'z');
    const px = serialWrites('x')(x.task);
    const py = serialWrites('y')(y.task);
    await tick();
    assert.deepEqual(log, ['start x', 'start y']);
    const pz = serialWrites('x')(z.task);
    x.fail('disk full');
    await assert.rejects(px, (e) => e === 'disk full');
    await tick();
    z.fail('still full');
    await assert.rejects(pz, (e) => e === 'still full');
    y.finish(1);
    assert.equal(await py, 1);
    // after everything settled the key starts afresh, at once
    const w = manualWrite(log, 'w');
    const pw = serialWrites('x')(w.task);
    assert.equal(log.at(-1), 'start w');
    w.finish(2);
    assert.equal(await pw, 2);
});

test('a write that throws synchronously rejects and frees the key', async () => {
    const serialWrites = createSerialWrites();
    await assert.rejects(serialWrites('k')(() => { throw new Error('bad'); }), /bad/);
    assert.equal(await serialWrites('k')(() => 7), 7);
});
