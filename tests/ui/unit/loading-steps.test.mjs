import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    WORKSPACE_LOADING_STEPS, WORKSPACE_LOADING_DEFAULT_STEPS,
    workspaceLoadingStepPercent as percent, workspaceLoadingStepLabel,
} from '../../../ui/lib/loading-steps.js';

const close = (actual, expected) => assert.ok(Math.abs(actual - expected) < 1e-9, `${actual} is not ${expected}`);

test('with every step active, each step starts at its published percentage', () => {
    const starts = {
        preparing: 0, objects3d: 5, data: 10, model: 40, simulation: 50,
        calibration: 58, sensitivity: 64, uncertainty: 68, components: 72, views3d: 80,
    };
    assert.deepEqual(WORKSPACE_LOADING_DEFAULT_STEPS, Object.keys(starts));
    for (const [key, start] of Object.entries(starts)) {
        close(percent(key), start);
        close(percent(key, 0, 5, null), start);
        close(percent(key, 0, 5, []), start);
    }
    close(percent('views3d', 3, 3), 100);
});

test('sub-progress stays inside its own step', () => {
    const cases = [
        // key, done, total, expected
        ['data', 1, 2, 25],
        ['data', 2, 3, 30],
        ['data', 5, 2, 40], // done above total: the step's end
        ['data', -1, 2, 10], // below 0: its start
        ['data', 1, 0, 10], // no total: its start
        ['model', 1, 1, 50],
        ['views3d', 1, 2, 90],
    ];
    for (const [key, done, total, expected] of cases) close(percent(key, done, total), expected);
    const halfway = percent('data', 1, 2);
    assert.ok(halfway > percent('data') && halfway < percent('model'));
});

test('percentages never fall in step order', () => {
    let last = -1;
    for (const key of WORKSPACE_LOADING_DEFAULT_STEPS) {
        for (const [done, total] of [[0, 1], [1, 2], [1, 1]]) {
            const p = percent(key, done, total);
            assert.ok(p >= last, `${key} ${done}/${total}: ${p} < ${last}`);
            last = p;
        }
    }
});

test('a subset of steps spans 0 to 100 % over itself', () => {
    const subset = ['model', 'simulation', 'views3d']; // weights 10, 8, 20 of 38
    close(percent('model', 0, 0, subset), 0);
    close(percent('simulation', 0, 0, subset), (10 / 38) * 100);
    close(percent('views3d', 0, 0, subset), (18 / 38) * 100);
    close(percent('views3d', 1, 1, subset), 100);
    // the order of the keys given does not matter: steps keep the table's order
    close(percent('simulation', 0, 0, ['views3d', 'simulation', 'model']), (10 / 38) * 100);
    // a step outside the subset, or no step at all, counts as complete
    close(percent('data', 0, 0, subset), 100);
    close(percent('nothing'), 100);
    close(percent('nothing', 0, 0, ['nothing']), 0); // no active weight
});

test('labels', () => {
    assert.equal(workspaceLoadingStepLabel('data'), 'Loading data files');
    assert.equal(workspaceLoadingStepLabel('views3d'), 'Preparing 3D views');
    assert.equal(workspaceLoadingStepLabel('nothing'), '');
    assert.equal(WORKSPACE_LOADING_STEPS.length, WORKSPACE_LOADING_DEFAULT_STEPS.length);
});
