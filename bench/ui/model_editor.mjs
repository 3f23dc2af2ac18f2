#!/usr/bin/env node
// The model editor on a generated 20,000-line model in Debian's Chromium: a keystroke's
// handling (the edit, the editor's change work, the page's change callback and the
// redraw), the debounced refresh (reading the whole text again and re-highlighting),
// the outline (rebuilt after an edit that adds or removes a submodel, and written whole),
// and a find with more than 10000 matches.
//
//   node bench/ui/model_editor.mjs [--keys N]
//
// Targets: keystroke <= 16 ms (95th percentile), refresh <= 150 ms, outline <= 30 ms,
// find with 10000+ matches <= 50 ms. Measured inside the page (no driver round trips),
// with a back end answering at once inside the page. On a busy machine the figures
// stretch with the load; the load average is printed.

import { loadavg } from 'node:os';
import { startRig } from '../../tests/ui/support/rig.mjs';
import { standIns } from '../../tests/ui/support/stand-ins-page.js';

const keys = Number(process.argv[process.argv.indexOf('--keys') + 1]) || 300;

// A model of the usual shape: submodel templates with declarations and equations,
// instances of them, and top-level code; 20,000 lines.
function generatedModel(lines = 20000) {
    const out = ["indepvar(t, h, 'Time')", "param(rate, 0.1_1/h, 'Shared rate')"];
    let template = 0;
    while (out.length < lines - 40) {
        const name = `Organ${template}`;
        out.push(`model(${name}, 'Organ number ${template}') {`);
        for (let i = 0; i < 20; i++) out.push(`  param(k${i}, ${i}.5_1/h, 'Rate constant ${i} of ${name}')`);
        for (let i = 0; i < 10; i++) out.push(`  dervar(mass${i}, 0.0_g, 'Mass pool ${i}')`);
        for (let i = 0; i < 10; i++) out.push(`  algvar(flux${i}, g/h, 'Flux ${i}')`);
        for (let i = 0; i < 10; i++) out.push(`  flux${i} = k${i} * mass${i} * rate // first-order loss`);
        for (let i = 0; i < 10; i++) out.push(`  mass${i} = deriv(-flux${i} + rate * geom.length)`);
        out.push('  if (t > 10) {', '    flux0 = flux0 * 0.5', '  }', '}');
        out.push(`model(organ${template}, ${name}, 'Instance ${template}')`);
        template++;
    }
    while (out.length < lines) out.push(`total = total + organ${out.length % template}.flux1 * rate`);
    return out.join('\n');
}

// A submodel added to the text and removed again, for the outline's rebuild.
const EXTRA_SUBMODEL = "model(Added, 'An added organ') {\n  param(q, 1.0_1/h, 'Rate')\n}\n";
const EXTRA_SUBMODEL_LINES = 3;

function instantShell() {
    let code = '';
    const answers = {
        get_document: () => null, get_pending_botaniq_import: () => null,
        set_model_code: (args) => { code = args.code; return []; },
        reset_model_code: (args) => { code = args.code; return []; },
        get_model_code: () => code,
        check_compiled_model_support: () => ({ available: true, reasonCode: 'ok', reason: 'ok', rustcVersion: 'bench' }),
    };
    window.__benchSetCode = (text) => { code = text; };
    const window_ = { label: 'document-bench', close: async () => {}, hide: async () => {}, show: async () => {},
        setFocus: async () => {}, setCursorIcon: async () => {}, startDragging: async () => {}, emit: async () => {} };
    window.__ARBORIX__ = {
        core: { invoke: async (name, args) => (answers[name] ? answers[name](args) : null) },
        event: { listen: () => () => {}, once: () => () => {}, emit: async () => {}, emitTo: async () => {} },
        window: { getCurrentWindow: () => window_, getByLabel: async () => null },
        dialog: {}, fs: {}, shell: {},
    };
}

const percentile = (values, p) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const median = (values) => percentile(values, 50);
const line = (what, value, target) => console.log(
    `${what.padEnd(58)} ${value.toFixed(2).padStart(9)} ms   target ${target} ms   ratio ${(value / target).toFixed(2)}`);

const rig = await startRig();
try {
    const session = await rig.newSession({ viewport: { width: 1600, height: 1000 } });
    const others = Object.fromEntries(['DataIOModule', 'SimulationModule', 'CalibrationModule', 'SensitivityModule',
        'UncertaintyModule', 'DocumentationModule', 'ExamplesModule', 'BotaniqImportModule'].map((c) => [c, {}]));
    let cdp = null;
    const page = await session.openWindow('document-bench', {
        shell: false, before: [instantShell, standIns(others)],
        // the renderer's main-thread processor time, which other work on the machine
        // does not stretch the way it stretches the wall clock
        prepare: async (p) => {
            cdp = await session.context.newCDPSession(p);
            await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
        },
    });
    const threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;
    await page.waitForFunction(() => window.arborixApp !== undefined);
    await page.evaluate(() => window.arborixApp.startup);
    const text = generatedModel();
    await page.evaluate((t) => window.__benchSetCode(t), text);
    await page.evaluate(() => window.arborixApp.navigateTo('modelling'));
    await page.waitForFunction(() => window.arborixApp.modellingModule.modelEditor?.editor
        && !window.arborixApp.modellingModule.editorStarting);
    await page.waitForTimeout(1500);

    const figures = await page.evaluate(async ({ keyCount, EXTRA_SUBMODEL, EXTRA_SUBMODEL_LINES }) => {
        const modelling = window.arborixApp.modellingModule;
        const editor = modelling.modelEditor;
        const cm = editor.editor;
        const layout = () => cm.getWrapperElement().getBoundingClientRect();
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

        // Keystrokes at three places: the top, the middle and the end of the text.
        const keystrokes = [];
        for (const line of [10, Math.floor(cm.lineCount() / 2), cm.lineCount() - 5]) {
            cm.focus();
            cm.setCursor({ line, ch: cm.getLine(line).length });
            cm.scrollIntoView(null, 100);
            await frame();
            for (let i = 0; i < keyCount / 3; i++) {
                const start = performance.now();
                cm.replaceSelection(i % 10 === 9 ? ' ' : 'x', 'end', '+input');
                layout();
                keystrokes.push(performance.now() - start);
                if (i % 20 === 19) await frame();
            }
        }
        clearTimeout(editor.changeTimeout);
        modelling.cancelPendingParse();

        const time = async (work, repeat = 5) => {
            const values = [];
            for (let i = 0; i < repeat; i++) {
                await frame();
                const start = performance.now();
                await work();
                layout();
                values.push(performance.now() - start);
            }
            return values;
        };
        cm.setCursor({ line: Math.floor(cm.lineCount() / 2), ch: 0 });
        const refresh = await time(() => editor.refreshAfterChange());
        // The editor highlights the lines after an edit in the background, in slices
        // between frames: that work is waited for, not counted as the outline's.
        const highlighted = async () => {
            for (let i = 0; i < 250 && cm.doc.highlightFrontier < cm.display.viewTo; i++) {
                await new Promise((resolve) => setTimeout(resolve, 20));
            }
        };
        // The rebuild that follows an edit changing the outline: a submodel added near the
        // top, then removed again (every row after it moves by one). The edit itself, and
        // the editor's redraw of it, happen before the timing starts.
        const outlineEdit = async (i) => {
            if (i % 2 === 0) cm.replaceRange(EXTRA_SUBMODEL, { line: 2, ch: 0 });
            else cm.replaceRange('', { line: 2, ch: 0 }, { line: 2 + EXTRA_SUBMODEL_LINES, ch: 0 });
            clearTimeout(editor.changeTimeout);
            modelling.cancelPendingParse();
            clearTimeout(modelling.overviewTimeout);
            layout();
            await highlighted();
        };
        const outline = [];
        for (let i = 0; i < 6; i++) {
            await outlineEdit(i);
            outline.push(...await time(() => modelling.rebuildOverview(), 1));
        }
        // every row written, as when another model is opened
        const outlineWhole = await time(() => {
            modelling.byId('modelling-overview-tree').replaceChildren();
            modelling.rebuildOverview();
        });
        cm.execCommand('find');
        const find = [];
        for (let i = 0; i < 5; i++) {
            editor.findBar.setQuery('');
            layout();
            await frame();
            const start = performance.now();
            editor.findBar.setQuery('rate');
            layout();
            find.push(performance.now() - start);
        }
        return { keystrokes, refresh, outline, outlineWhole, find, matches: editor.findBar.element.querySelector('.model-find-count').textContent,
            lines: cm.lineCount() };
    }, { keyCount: keys, EXTRA_SUBMODEL, EXTRA_SUBMODEL_LINES });

    // Processor time per operation: a batch run in the page between two readings.
    const processor = {};
    const batches = {
        keystroke: [100, `(() => { const cm = window.arborixApp.modellingModule.modelEditor.editor;
            cm.setCursor({ line: Math.floor(cm.lineCount() / 2), ch: 3 });
            for (let i = 0; i < 100; i++) { cm.replaceSelection('y', 'end', '+input'); cm.getWrapperElement().getBoundingClientRect(); }
            clearTimeout(window.arborixApp.modellingModule.modelEditor.changeTimeout);
            window.arborixApp.modellingModule.cancelPendingParse(); })()`],
        refresh: [5, `(() => { for (let i = 0; i < 5; i++) { window.arborixApp.modellingModule.modelEditor.refreshAfterChange();
            window.arborixApp.modellingModule.modelEditor.editor.getWrapperElement().getBoundingClientRect(); } })()`],
    };
    for (const [name, [count, script]] of Object.entries(batches)) {
        await page.waitForTimeout(200);
        const start = await threadTime();
        await page.evaluate(script);
        processor[name] = ((await threadTime()) - start) / count;
    }
    // The outline after an edit that adds or removes a submodel: only the rebuild is timed.
    let outlineTime = 0;
    for (let i = 0; i < 6; i++) {
        await page.evaluate(({ i, extra, extraLines }) => {
            const m = window.arborixApp.modellingModule;
            const cm = m.modelEditor.editor;
            if (i % 2 === 0) cm.replaceRange(extra, { line: 2, ch: 0 });
            else cm.replaceRange('', { line: 2, ch: 0 }, { line: 2 + extraLines, ch: 0 });
            clearTimeout(m.modelEditor.changeTimeout);
            m.cancelPendingParse();
            clearTimeout(m.overviewTimeout);
            cm.getWrapperElement().getBoundingClientRect();
        }, { i, extra: EXTRA_SUBMODEL, extraLines: EXTRA_SUBMODEL_LINES });
        await page.waitForFunction(() => {
            const cm = window.arborixApp.modellingModule.modelEditor.editor;
            return cm.doc.highlightFrontier >= cm.display.viewTo;
        }, null, { polling: 20, timeout: 5000 }).catch(() => {});
        await page.waitForTimeout(50);
        const start = await threadTime();
        await page.evaluate(() => {
            const m = window.arborixApp.modellingModule;
            m.rebuildOverview();
            m.modelEditor.editor.getWrapperElement().getBoundingClientRect();
        });
        outlineTime += (await threadTime()) - start;
    }
    processor.outline = outlineTime / 6;
    // A find starts from a cleared bar: only the search itself is timed.
    let findTime = 0;
    for (let i = 0; i < 5; i++) {
        await page.evaluate(() => {
            const bar = window.arborixApp.modellingModule.modelEditor.findBar;
            bar.setQuery('');
            bar.cm.getWrapperElement().getBoundingClientRect();
        });
        await page.waitForTimeout(50);
        const start = await threadTime();
        await page.evaluate(() => {
            const bar = window.arborixApp.modellingModule.modelEditor.findBar;
            bar.setQuery('rate');
            bar.cm.getWrapperElement().getBoundingClientRect();
        });
        findTime += (await threadTime()) - start;
    }
    processor.find = findTime / 5;

    console.log(`model editor, ${figures.lines} lines, ${figures.keystrokes.length} keystrokes; load average ${loadavg()[0].toFixed(1)}`);
    line('keystroke handling, 95th percentile', percentile(figures.keystrokes, 95), 16);
    line('keystroke handling, median', median(figures.keystrokes), 16);
    line('debounced refresh (read, re-highlight), median of 5', median(figures.refresh), 150);
    line('outline rebuild after an edit adding/removing a submodel, median of 6', median(figures.outline), 30);
    line('outline written whole (another model opened), median of 5', median(figures.outlineWhole), 30);
    line(`find "rate" (${figures.matches}), median of 5`, median(figures.find), 50);
    line('keystroke, renderer processor time (mean of 100)', processor.keystroke, 16);
    line('debounced refresh, renderer processor time (mean of 5)', processor.refresh, 150);
    line('outline rebuild after an edit, renderer processor time (mean of 6)', processor.outline, 30);
    line('find, renderer processor time (mean of 5)', processor.find, 50);
    await session.close();
} finally {
    await rig.close();
}
