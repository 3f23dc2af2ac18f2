// The rig's own checks catch what a person would see: each fixture page has one fault,
// and looksRight must name it; a page without faults passes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRig, until } from '../support/rig.mjs';
import { looksRight } from '../support/looks-right.mjs';

let rig;
let session;
before(async () => {
    rig = await startRig();
    session = await rig.newSession({ viewport: { width: 400, height: 300 } });
});
after(async () => {
    await session?.close();
    await rig?.close();
});

const STYLE = '<style>body{margin:0;font:14px sans-serif;background:#4B4B4B;color:#fff}'
    + '.box{position:absolute;left:20px;top:20px;width:120px;height:60px;background:#6CCC15}</style>';

async function fixture(name, body, { script = '', policy = true, head = '' } = {}) {
    rig.server.addFixture(`/test-${name}.html`, `<!DOCTYPE html><html><head>${head}${STYLE}</head><body>${body}`
        + `${script ? `<script>${script}</script>` : ''}</body></html>`, { policy });
    const page = await session.openWindow(`fixture-${name}`, { path: `/test-${name}.html` });
    await session.frames(page);
    return page;
}

const DRAW_2D = "const c=document.getElementById('c').getContext('2d');c.fillStyle='#6CCC15';c.fillRect(10,10,40,40);";
const DRAW_GL = "const gl=document.getElementById('c').getContext('webgl2',{preserveDrawingBuffer:true});"
    + 'gl.enable(gl.SCISSOR_TEST);gl.scissor(0,0,50,50);gl.clearColor(0.42,0.8,0.08,1);gl.clear(gl.COLOR_BUFFER_BIT);';

test('a page without faults passes every check', async () => {
    for (const draw of [DRAW_2D, DRAW_GL]) {
        const page = await fixture(`clean-${draw === DRAW_2D ? '2d' : 'gl'}`,
            '<div class="box" id="b"><span id="t">Fits</span></div><canvas id="c" width="100" height="100" style="position:absolute;left:200px;top:20px"></canvas>',
            { script: draw });
        await looksRight(page, {
            session, screenshot: 'rig-clean',
            visible: ['#b', '#t', '#c'], uncovered: ['#b'], canvases: ['#c'], unclipped: ['#t'],
            colours: [{ selector: '#b', colour: '#6CCC15', at: [100, 50] }],
        });
        await page.close();
    }
});

test('each fault is named', async () => {
    const cases = [
        ['hidden', '<div class="box" id="b" style="display:none"></div>', '', { visible: ['#b'] }, /#b: not displayed/],
        ['missing', '<div class="box"></div>', '', { visible: ['#nothing'] }, /#nothing: not on the page/],
        ['transparent', '<div class="box" id="b" style="opacity:0"></div>', '', { visible: ['#b'] }, /#b: transparent/],
        ['offscreen', '<div class="box" id="b" style="left:-500px"></div>', '', { visible: ['#b'] }, /#b: outside the window/],
        ['covered', '<div class="box" id="b"></div><div id="cover" style="position:fixed;inset:0"></div>', '',
            { uncovered: ['#b'] }, /#b: covered by div#cover/],
        ['blank-canvas', '<canvas id="c" width="100" height="100" style="background:#fff"></canvas>', '',
            { canvases: ['#c'] }, /#c: the canvas is blank \(one colour, #FFFFFF\)/],
        ['blank-webgl', '<canvas id="c" width="100" height="100"></canvas>',
            "const gl=document.getElementById('c').getContext('webgl2');gl.clearColor(0,0,0,1);gl.clear(gl.COLOR_BUFFER_BIT);",
            { canvases: ['#c'] }, /#c: the canvas is blank/],
        ['colour', '<div class="box" id="b" style="background:#F6510C"></div>', '',
            { colours: [{ selector: '#b', colour: '#6CCC15' }] }, /#b: shows #F6510C where #6CCC15 is expected/],
        ['clipped', '<div class="box"><span id="t" style="display:block;white-space:nowrap;overflow:hidden">'
            + 'A label far too long for its box</span></div>', '', { unclipped: ['#t'] }, /#t "A label far too long for its box": text clipped, its own box/],
        ['clipped-by-parent', '<div class="box" style="overflow:hidden"><span id="t" style="white-space:nowrap">'
            + 'A label far too long for its box</span></div>', '', { unclipped: ['#t'] }, /an ancestor \(div\.box\) hides part of it/],
        ['console', '<div class="box"></div>', "console.error('[Module] failed to load');", {}, /console error: \[Module\] failed to load/],
        ['exception', '<div class="box"></div>', 'null.property;', {}, /console error: uncaught: Cannot read properties of null/],
    ];
    for (const [name, body, script, checks, message] of cases) {
        const page = await fixture(name, body, { script });
        await assert.rejects(looksRight(page, { session, ...checks }), message, name);
        await page.close();
    }
});

test('an expected console error can be allowed by its pattern', async () => {
    const page = await fixture('allowed', '<div class="box"></div>', { script: "console.error('[ArborixApp] get_document failed: x');" });
    await looksRight(page, { session, allowConsole: [/get_document failed/] });
    await page.close();
});

test('a request that leaves the origin is caught, with or without a policy', async () => {
    const before = session.offOriginRequests().length;
    const page = await fixture('remote', '<img id="i" src="http://remote.invalid/logo.png">', { policy: false });
    await until(() => session.offOriginRequests().length > before, 'the request');
    assert.deepEqual(session.offOriginRequests().slice(before), ['http://remote.invalid/logo.png']);
    await assert.rejects(looksRight(page, { session }), /console error: Failed to load resource/);
    await page.close();
    // under the pages' policy the browser refuses it before it is sent, and says so
    const guarded = await fixture('remote-policy', '<img id="i" src="http://remote.invalid/logo.png">',
        { head: '<meta http-equiv="Content-Security-Policy" content="default-src \'self\'">' });
    await assert.rejects(looksRight(guarded, { session }), /console error: .*(Refused|violates)/);
    await guarded.close();
});
