#!/usr/bin/env node
// The Data I/O page's data table with a large input, in Debian's Chromium.
//
//   node bench/ui/data_table.mjs [--rows N] [--runs N]
//
// One text input of 1,000,000 rows x 5 columns (and its raw text). The back end
// answers inside the page. What the page itself does with the real shell is counted:
// every argument is turned into JSON text (the shell sends text), every answer is read
// from JSON text (the shell delivers text); the back end's side of both is not.
// Measured: from the parse answer to the table's first rows on screen (the parse result
// stored, rows built for the first page, the table drawn), and a page-down in the table
// (scroll to the next rows drawn, one frame). Targets: shown <= 1.5 s, page-down <= 50 ms.

import { loadavg } from 'node:os';
import { startRig } from '../../tests/ui/support/rig.mjs';

const arg = (name, fallback) => (process.argv.includes(name) ? Number(process.argv[process.argv.indexOf(name) + 1]) : fallback);
const rows = arg('--rows', 1_000_000);
const runs = arg('--runs', 3);

// In the page, before its scripts: a back end holding one input.
function benchPage(rowCount) {
    const columns = Array.from({ length: 5 }, (_, c) => Float64Array.from({ length: rowCount }, (_, r) => (c === 0 ? r * 0.25 : Math.sin(r / 1000 + c) * 100 + c)));
    const plain = columns.map((c) => Array.from(c));
    const raw = `time,a,b,c,d\n${'0.25,1.5,2.5,3.5,4.5\n'.repeat(rowCount)}`;
    const input = {
        id: 'input-1', name: 'Large', inputType: 'textFile', filePath: '/bench/large.csv', rawFileContent: raw,
        formatSettings: { headerRows: 1, delimiter: 'Comma (,)', decimalSeparator: 'Point (.)', extractTitles: true, extractTitlesRow: 1, extractUnits: false, extractUnitsRow: 1 },
        timeSettings: { independentVariableColumnIndex: 0, dateColumnEnabled: false, dateColumnIndex: 1, dateFormat: 'dd/MM/yyyy', timeColumnEnabled: false, timeColumnIndex: 1, timeFormat: 'HH:mm:ss', decimalTime: 0, decimalTimeUnit: 's' },
        columnTitles: [], columnUnits: [],
    };
    const answerTexts = new Map(); // the back end's JSON, made before the clock runs
    const across = (name, value) => {
        if (value === undefined || value === null) return null;
        const text = name === 'parse_csv_input_rust' ? (answerTexts.get(name) ?? answerTexts.set(name, JSON.stringify(value)).get(name)) : JSON.stringify(value);
        return JSON.parse(text);
    };
    window.__bench = { parseAnswered: 0 };
    const handlers = {
        dataio_get_inputs: () => [input],
        dataio_get_outputs: () => [],
        dataio_get_input: () => input,
        parse_csv_input_rust: () => ({ columns: plain, columnTitles: ['time', 'a', 'b', 'c', 'd'], columnUnits: ['d', 'g', 'g', 'g', 'g'], rowCount, columnCount: 5 }),
        dataio_update_input_parsed_columns: (args) => {
            input.parsedColumns = args.parsedColumns;
            input.columnTitles = args.columnTitles;
            input.columnUnits = args.columnUnits;
            return null;
        },
        set_model_code: () => [],
    };
    const windowHandle = { label: 'document-bench', close: async () => {}, hide: async () => {}, show: async () => {},
        setFocus: async () => {}, setCursorIcon: async () => {}, startDragging: async () => {}, emit: async () => {} };
    window.__ARBORIX__ = {
        core: {
            invoke: async (name, args) => {
                JSON.stringify(args ?? {});
                const answer = across(name, handlers[name] ? handlers[name](args) : null);
                if (name === 'parse_csv_input_rust') window.__bench.parseAnswered = performance.now();
                return answer;
            },
        },
        event: { listen: async () => () => {}, once: async () => () => {}, emit: async () => {}, emitTo: async () => {} },
        window: { getCurrentWindow: () => windowHandle, getByLabel: async () => null },
        dialog: { message: async () => {} }, fs: {}, shell: {},
    };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (what, value, target) => console.log(
    `${what.padEnd(52)} ${value.toFixed(2).padStart(9)} ms   target ${target} ms   ratio ${(value / target).toFixed(2)}`);

const rig = await startRig();
try {
    const session = await rig.newSession({ viewport: { width: 1400, height: 900 } });
    const page = await session.openWindow('document-bench', { before: [`(${benchPage})(${rows});`], shell: false });
    await page.waitForFunction(() => window.arborixApp !== undefined);
    await page.evaluate(() => window.arborixApp.startup);
    await page.evaluate(() => window.arborixApp.dataIOModule.selectInput('input-1'));
    const figures = await page.evaluate(async (count) => {
        const module = window.arborixApp.dataIOModule;
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
        const shown = [];
        const pageDown = [];
        for (let i = 0; i < count; i++) {
            document.getElementById('data-table-input-1').innerHTML = '';
            await module.parseInputFile('input-1', { notify: false });
            const container = document.getElementById('data-table-input-1');
            while (!container.querySelector('.tabulator-row')) await frame();
            await frame();
            shown.push(performance.now() - window.__bench.parseAnswered);
        }
        const holder = document.querySelector('#data-table-input-1 .tabulator-tableholder');
        for (let k = 0; k < 30; k++) {
            const start = performance.now();
            holder.scrollTop += holder.clientHeight;
            await frame(); // the scroll is handled before the frame's callbacks run
            pageDown.push(performance.now() - start);
        }
        const lastRow = [...holder.querySelectorAll('.tabulator-row')].at(-1)?.textContent ?? '';
        return { shown, pageDown, scrolled: holder.scrollTop, lastRow };
    }, runs);
    if (!(figures.scrolled > 0) || !figures.lastRow) throw new Error('the table did not scroll');
    console.log(`data_table: ${rows} rows x 5 columns, ${runs} runs, load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
    line('parse answer to rows on screen (median)', median(figures.shown), 1500);
    line('page-down to the next rows drawn (median of 30)', median(figures.pageDown), 50);
    await session.close();
} finally {
    await rig.close();
}
