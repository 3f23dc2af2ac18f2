// The rig's own checks catch what a person would see: each fixture page has one fault,
// and looksRight must name it; a page without faults passes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRig, until, waitUntilStill } from '../support/rig.mjs';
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

// A box under a half-black overlay that is on its way out, beside an endless spinner.
// The page's time moves only when a check asks what is moving: the first look at
// document.getAnimations() lets the way out finish (`settle`), so a check that shoots at
// once sees the box darkened, whatever the machine's load, and one that waits sees it
// clear.
const LEAVING_STYLE = '<style>.confirmation-dialog-overlay{position:fixed;inset:0;background:rgba(0,0,0,.5)}'
    + '.fading{transition:opacity 600s linear}.fading.closing{opacity:0}'
    + '#spin{position:absolute;left:200px;top:20px;width:20px;height:20px;background:#fff;animation:spin 1s linear infinite}'
    + '@keyframes spin{to{transform:rotate(360deg)}}</style>';

test('the pixels are judged once the page is still: a fade under way or an overlay leaving is waited for', async () => {
    // fading: fades out, then takes itself away when the fade ends; leaving: stays drawn
    // until a timer takes it away
    for (const [name, overlayClass] of [['fading', 'confirmation-dialog-overlay fading'], ['leaving', 'confirmation-dialog-overlay']]) {
        const page = await fixture(`still-${name}`, `<div class="box" id="b"></div><div id="spin"></div><div class="${overlayClass}" id="o"></div>`,
            { head: LEAVING_STYLE, script: "const o=document.getElementById('o');o.addEventListener('transitionend',()=>o.remove());" });
        await page.evaluate(() => document.getElementById('o').classList.add('closing'));
        if (name === 'fading') await page.waitForFunction(() => getComputedStyle(document.getElementById('o')).opacity < 1);
        await page.evaluate((kind) => {
            const settle = kind === 'fading'
                ? () => document.getElementById('o').getAnimations().forEach((animation) => animation.finish())
                : () => document.getElementById('o').remove();
            const look = document.getAnimations.bind(document);
            document.getAnimations = () => {
                document.getAnimations = look;
                setTimeout(settle);
                return look();
            };
        }, name);
        await looksRight(page, { session, screenshot: `rig-still-${name}`, colours: [{ selector: '#b', colour: '#6CCC15', at: [100, 50] }] });
        assert.equal(await page.$('#o'), null, `${name}: gone before the check looked`);
        await page.close();
    }
});

test('an overlay that never leaves is named', async () => {
    const page = await fixture('stuck', '<div class="box"></div><div class="confirmation-dialog-overlay closing"></div>', { head: LEAVING_STYLE });
    await assert.rejects(waitUntilStill(page, { timeout: 500 }), /did not come to rest: \.confirmation-dialog-overlay\.closing still on the page/);
    await page.close();
});
