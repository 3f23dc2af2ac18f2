// The Simulation page's 3D item methods over a small module stand-in: which viewers get
// the sun, and the submodel selector's snapshot when 3D items are selected and left.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { view3DItemMethods } from '../../../ui/simulation/view3d-items.js';

const SUN = { visible: true, directNormalPar: 500, sceneToSun: [0, 0, 1] };

function pageWith(items) {
    const viewers = new Map();
    const page = {
        ...view3DItemMethods,
        shadowsEnabled: true,
        currentPosition: 4,
        currentDashboard: 'dashboard-1',
        pageActive: true,
        selectedItemId: null,
        selected: [],
        hiddenObjectPaths: [],
        dirty: 0,
        log: [],
        findDashboardItem: (id) => items.find((i) => i.id === id) ?? null,
        findDashboardIdForItem: (id) => items.find((i) => i.id === id)?.dashboard ?? null,
        getSelectedSubmodelObjectPaths() { return [...this.selected]; },
        setSelectedSubmodelObjects(paths, options) { this.selected = [...paths]; this.log.push(['select', paths, options.expandPath]); },
        clearSelectedSubmodelObject() { this.selected = []; this.log.push(['clear']); },
        updateInspectorOnly() {},
        notifySceneWindow(reason) { this.log.push(['pop-up', reason]); },
        markDirty() { this.dirty += 1; },
        logFailure() {},
    };
    page.initializeView3DItemState();
    for (const item of items) {
        const viewer = {
            active: item.active !== false, disposed: false, sun: 'unset', hidden: null, highlight: null,
            setScientificSunState(s) { this.sun = s; }, setHiddenObjectPaths(p) { this.hidden = [...p]; },
            selectPaths(p) { this.highlight = [...p]; }, setSelectionEnabled() {},
        };
        viewers.set(item.id, viewer);
        page.dashboardSceneViewers.set(item.id, { viewer, dashboardId: item.dashboard, host: null });
    }
    return { page, viewers };
}

test('the sun reaches only active viewers of 3D items while shadows are on', () => {
    const { page, viewers } = pageWith([
        { id: 'a', type: '3d-view', dashboard: 'dashboard-1' },
        { id: 'b', type: '3d-view', dashboard: 'dashboard-1', active: false },
        { id: 'c', type: 'chart', dashboard: 'dashboard-1' },
    ]);
    page.applyDashboardSunToViewers(SUN);
    assert.deepEqual([...viewers.values()].map((v) => v.sun), [SUN, null, null]);
    page.shadowsEnabled = false;
    page.applyDashboardSunToViewers(SUN);
    assert.equal(viewers.get('a').sun, null, 'no sun without shadows');
    assert.equal(page.hasActiveShadowViewers(), false);
});

test('the selector: saved on entering the 3D items, each item\'s hidden objects shown, restored on leaving', () => {
    const items = [
        { id: 'one', type: '3d-view', dashboard: 'dashboard-1', viewer3d: { hiddenObjectPaths: ['plant.leaf[1]'] } },
        { id: 'two', type: '3d-view', dashboard: 'dashboard-1', viewer3d: { hiddenObjectPaths: [] } },
        { id: 'chart', type: 'chart', dashboard: 'dashboard-1' },
    ];
    const { page, viewers } = pageWith(items);
    page.selected = ['plant.stem', 'plant.leaf[0]'];
    page.hiddenObjectPaths = ['plant.root'];

    page.selectedItemId = 'one';
    page.handle3DItemSelectionChange(true, false);
    assert.deepEqual([page.selected, page.hiddenObjectPaths, viewers.get('one').hidden], [[], ['plant.leaf[1]'], ['plant.leaf[1]']]);
    assert.deepEqual(page.log.at(-1), ['pop-up', 'dashboard-item-visibility-sync']);

    // Hiding in the selector is copied into the selected item, once.
    page.hiddenObjectPaths = ['plant.leaf[1]', 'plant.stem'];
    page.copyHiddenPathsToSelected3DItem();
    page.copyHiddenPathsToSelected3DItem();
    assert.deepEqual(items[0].viewer3d.hiddenObjectPaths, ['plant.leaf[1]', 'plant.stem']);
    assert.deepEqual(viewers.get('one').hidden, ['plant.leaf[1]', 'plant.stem']);
    assert.equal(page.dirty, 1, 'an unchanged list does not dirty');

    // From one 3D item to the next: the first snapshot stays.
    page.selectedItemId = 'two';
    page.handle3DItemSelectionChange(true, true);
    assert.deepEqual(page.hiddenObjectPaths, []);
    page.selectedItemId = 'chart';
    page.handle3DItemSelectionChange(false, true);
    assert.deepEqual([page.selected, page.hiddenObjectPaths, page.selector3DSnapshot], [['plant.stem', 'plant.leaf[0]'], ['plant.root'], null]);
    assert.deepEqual(page.log.find((e) => e[0] === 'select'), ['select', ['plant.stem', 'plant.leaf[0]'], 'plant.leaf[0]'], 'the last path is expanded');

    // A selection on another dashboard's item is not copied; a load drops the snapshot.
    items[1].dashboard = 'dashboard-2';
    page.selectedItemId = 'two';
    page.handle3DItemSelectionChange(true, false);
    page.hiddenObjectPaths = ['plant.stem'];
    page.copyHiddenPathsToSelected3DItem();
    assert.deepEqual(items[1].viewer3d.hiddenObjectPaths, []);
    page.discard3DSelectorState();
    page.selectedItemId = null;
    page.handle3DItemSelectionChange(false, true);
    assert.deepEqual(page.hiddenObjectPaths, ['plant.stem'], 'nothing to restore after a load');
});

test('highlights: kept for a viewer that does not exist yet, cleared by null or an empty list', () => {
    const { page, viewers } = pageWith([{ id: 'a', type: '3d-view', dashboard: 'dashboard-1' }]);
    page.setDashboard3DItemHighlight('a', ['plant.stem', '', 3]);
    assert.deepEqual(viewers.get('a').highlight, ['plant.stem']);
    page.setDashboard3DItemHighlight('later', ['plant.leaf[0]']);
    assert.deepEqual(page.dashboardItemHighlights.get('later'), ['plant.leaf[0]']);
    page.setDashboard3DItemHighlight('a', null);
    assert.deepEqual(viewers.get('a').highlight, []);
    assert.equal(page.dashboardItemHighlights.has('a'), false);
});
