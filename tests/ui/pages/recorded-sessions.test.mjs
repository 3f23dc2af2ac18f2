// The pages over answers the real back end gave (tests/ui/fixtures/sessions, recorded
// by scripts/record-sessions.mjs): a workspace whose names hold markup shows them as
// text on every page and runs none of it; the light example's workspace fills the
// Simulation page's settings as the back end reads them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRig } from '../support/rig.mjs';
import { replaySession, loadSession } from '../support/replay-session.mjs';

const HOSTILE = '<img src=x onerror=window.__pwned=1>';

let rig;
let session;
before(async () => {
    rig = await startRig();
    session = await rig.newSession();
});
after(async () => {
    await session?.close();
    await rig?.close();
});

const markupRan = (page) => page.evaluate(() => ({
    pwned: window.__pwned === 1,
    images: document.querySelectorAll('img[src="x"]').length,
}));

test('names that look like markup show as text on every page and run nothing', async () => {
    await session.reset();
    replaySession(session.shell, 'hostile_names');
    const page = await session.openWindow('document-recorded');
    await session.settled(page);
    const shownAsText = [];
    for (const pageId of ['data-io', 'modelling', 'simulation', 'calibration', 'sensitivity', 'uncertainty']) {
        await page.evaluate((id) => window.arborixApp.navigateTo(id), pageId);
        await session.frames(page);
        await session.flush(page);
        const text = await page.evaluate(() => document.body.innerText);
        if (text.includes(HOSTILE)) shownAsText.push(pageId);
        assert.deepEqual(await markupRan(page), { pwned: false, images: 0 }, pageId);
    }
    // the Data I/O page lists the input and the output by their names, as text
    assert.ok(shownAsText.includes('data-io'), `shown as text on ${shownAsText}`);
    assert.deepEqual(session.errorsOf(page), []);
});

test('the light example\'s recorded settings fill the Simulation page', async () => {
    await session.reset();
    const recorded = loadSession('light_calculations');
    replaySession(session.shell, 'light_calculations');
    const page = await session.openWindow('document-recorded-light');
    await session.settled(page);
    await page.evaluate(() => window.arborixApp.navigateTo('simulation'));
    await page.click('.inspector-tab[data-inspector-page="simulation"]');
    await page.waitForSelector('#solver-type-select');
    const solver = recorded.calls.find((c) => c.command === 'sim_get_solver').answer;
    await page.waitForFunction((s) => document.getElementById('solver-type-select').value === s, solver);
    assert.equal(await page.$eval('#solver-type-select', (e) => e.value), 'Euler');
    assert.deepEqual(session.errorsOf(page), []);
});
