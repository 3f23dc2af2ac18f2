// The Modelling page as its page tests open it: a model that uses every kind of
// declaration, a fake back end that keeps the window's model text and answers parse
// errors per text, and helpers that reach the page's CodeMirror editor.

import { runTimers } from './rig.mjs';

export { runTimers };

export const MODEL = [
    "indepvar(t, h, 'Time')", // 1
    "param(k, 0.5, 'Rate <b>per</b> day')", // 2
    "model(Leaf, 'A leaf') {", // 3
    "  dervar(area, 0, 'Leaf area')", // 4
    '  area = k * geom.length', // 5
    '}', // 6
    "model(leaf, Leaf, 'The leaf')", // 7
    'x = leaf.area // a comment', // 8
    "inputvar(temp, degC, 'Air')", // 9
    "algvar(y, m, 'Y')", // 10
    "const(c, 2, 'C')", // 11
    "implvar(z, 1, 'Z')", // 12
    's = "text"', // 13
].join('\n');

// The back end as the page sees it: the window's text, errors per text, the support
// check. `errorsFor(code)` answers the parse errors of a text.
export function modelBackEnd(shell, { code = MODEL, errorsFor = () => [], support = { available: true, reasonCode: 'ok', reason: 'ok', rustcVersion: 'rustc 1.80.0' } } = {}) {
    const state = { code };
    shell.command('get_model_code', () => state.code);
    shell.command('set_model_code', ({ code: text }) => {
        state.code = text;
        return errorsFor(text);
    });
    shell.command('reset_model_code', ({ code: text }) => {
        state.code = text;
        return errorsFor(text);
    });
    shell.command('check_compiled_model_support', () => support);
    shell.command('set_model_scene', () => null);
    shell.command('debug_dump_model_state', () => ({ componentCount: 3 }));
    return state;
}

export async function openModelling(session, options = {}) {
    await session.reset();
    const state = modelBackEnd(session.shell, options);
    const page = await session.openWindow('document-m');
    await session.settled(page);
    // the window started with the default model; the model under test replaces it
    state.code = options.code ?? MODEL;
    await page.click('.nav-item[data-page="modelling"]');
    await page.waitForFunction(() => window.arborixApp.modellingModule.modelEditor?.editor
        && !window.arborixApp.modellingModule.editorStarting);
    // Off the sidebar, which widens over the page while the pointer or the focus is on it.
    await page.mouse.move(900, 700);
    await page.evaluate(() => window.arborixApp.modellingModule.modelEditor.editor.focus());
    await page.waitForFunction(() => document.querySelector('.sidebar').getBoundingClientRect().width < 100);
    return { page, state };
}

// Settles the editor: the start-up parse, the refresh and the outline are due within a
// second of the page's clock; then the parse they started has ended.
export async function quiet(page) {
    await runTimers(page, 1000);
    await page.waitForFunction(() => {
        const m = window.arborixApp.modellingModule;
        return m.parseTimeout === null && m.activeParse === null;
    });
}

export const editorCall = (page, fn, arg) => page.evaluate(([source, a]) => {
    const cm = window.arborixApp.modellingModule.modelEditor.editor;
    // eslint-disable-next-line no-new-func
    return new Function('cm', 'arg', `return (${source})(cm, arg);`)(cm, a);
}, [fn.toString(), arg]);

export async function clickIntoEditor(page, line, ch) {
    await editorCall(page, (cm, [l, c]) => {
        cm.focus();
        cm.setCursor({ line: l, ch: c });
    }, [line, ch]);
}
