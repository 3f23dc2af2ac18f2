// The overview strip under a zoomable chart: dragging the window's edges or body
// changes the shown range, a click outside the window centres it there. The click a
// browser sends after a drag's mouse-up is ignored, or every drag would end with a jump.
const HANDLE_HIT_PX = 4.5;
const CLICK_GUARD_MS = 10;
const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

// zoom(): the page's DomainNavigator; ensureDomain(): makes its domain current before a
// gesture; setRange(start, stop): shows that range. Answers a function that detaches.
export function attachOverviewStrip(strip, { zoom, ensureDomain, setRange }) {
    const canvas = strip.canvas;
    let clickGuardUntil = 0;
    const geometry = (event) => {
        const box = canvas.getBoundingClientRect();
        const a = strip.chartArea;
        const z = zoom();
        const px = ((event.clientX - box.left) / (box.width || 1)) * canvas.clientWidth;
        const span = z.domainMax - z.domainMin || 1;
        const toValue = (x) => z.domainMin + ((x - a.left) / (a.right - a.left || 1)) * span;
        const toPixel = (v) => a.left + ((v - z.domainMin) / span) * (a.right - a.left);
        return { px, value: Math.min(z.domainMax, Math.max(z.domainMin, toValue(px))), toPixel };
    };
    const hitOf = (g) => {
        const z = zoom();
        return z.overviewHit(g.px, g.toPixel(z.start), g.toPixel(z.stop), HANDLE_HIT_PX);
    };
    const down = (event) => {
        if (event.button !== 0 || !strip.chartArea) return;
        ensureDomain();
        const g = geometry(event);
        const z = zoom();
        const hit = hitOf(g);
        if (hit === 'outside') return;
        const origin = { start: z.start, stop: z.stop };
        const grab = g.value;
        let moved = false;
        // The drag's cursor stays while the pointer leaves the strip.
        const setCursor = (cursor) => {
            for (const el of [document.documentElement, document.body, canvas]) if (el) el.style.cursor = cursor;
        };
        setCursor(hit === 'move' ? 'move' : 'col-resize');
        const move = (e) => {
            moved = true;
            const next = z.overviewDrag(hit, geometry(e).value, origin, grab);
            setRange(next.start, next.stop);
        };
        const up = () => {
            document.removeEventListener('mousemove', move);
            document.removeEventListener('mouseup', up);
            setCursor('');
            if (moved) clickGuardUntil = now() + CLICK_GUARD_MS;
        };
        document.addEventListener('mousemove', move);
        document.addEventListener('mouseup', up);
        event.preventDefault();
    };
    const click = (event) => {
        if (now() < clickGuardUntil || !strip.chartArea) return;
        ensureDomain();
        const g = geometry(event);
        if (hitOf(g) !== 'outside') return;
        const next = zoom().centreOn(g.value);
        setRange(next.start, next.stop);
    };
    const hover = (event) => {
        if (!strip.chartArea) return;
        const hit = hitOf(geometry(event));
        canvas.style.cursor = hit === 'start' || hit === 'stop' ? 'col-resize' : (hit === 'move' ? 'move' : 'pointer');
    };
    canvas.addEventListener('mousedown', down);
    canvas.addEventListener('click', click);
    canvas.addEventListener('mousemove', hover);
    return () => {
        canvas.removeEventListener('mousedown', down);
        canvas.removeEventListener('click', click);
        canvas.removeEventListener('mousemove', hover);
    };
}

// Chart.js plugins drawing what the gestures above and the drag-to-zoom of a main chart
// show; `key` names the chart property the page keeps the state in.

// The band a drag over a main chart selects: chart[key] = { startPixel, currentPixel }.
export function makeDragBandPlugin(id, key) {
    return {
        id,
        afterDatasetsDraw(chart) {
            const s = chart[key];
            const a = chart.chartArea;
            if (!s || !a) return;
            const left = Math.min(s.startPixel, s.currentPixel);
            const width = Math.abs(s.currentPixel - s.startPixel);
            const { ctx } = chart;
            ctx.save();
            ctx.fillStyle = 'rgba(128, 128, 128, 0.25)';
            ctx.strokeStyle = 'rgba(128, 128, 128, 0.4)';
            ctx.lineWidth = 1;
            ctx.fillRect(left, a.top, width, a.bottom - a.top);
            ctx.strokeRect(left, a.top, width, a.bottom - a.top);
            ctx.restore();
        },
    };
}

// The shown range between pixels x0 and x1 of chart area `a`: lines along its top
// and bottom edges and a handle at each end.
export function drawShownRange(ctx, a, x0, x1, handleColour = 'rgba(200, 200, 200, 0.9)') {
    ctx.save();
    ctx.strokeStyle = 'rgba(180, 180, 180, 0.8)';
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(x0, a.top + 0.5);
    ctx.lineTo(x1, a.top + 0.5);
    ctx.moveTo(x0, a.bottom - 0.5);
    ctx.lineTo(x1, a.bottom - 0.5);
    ctx.stroke();
    ctx.fillStyle = handleColour;
    for (const x of [x0, x1]) ctx.fillRect(x - 2.5, a.top - 1, 5, a.bottom - a.top + 2);
    ctx.restore();
}

// The shown range on an overview strip, edge lines and two handles:
// chart[key] = { start, stop, domainMin, domainMax }.
export function makeOverviewWindowPlugin(id, key) {
    return {
        id,
        afterDatasetsDraw(chart) {
            const r = chart[key];
            const a = chart.chartArea;
            if (!r || !a || !(r.domainMax > r.domainMin)) return;
            const toPixel = (v) => a.left + ((v - r.domainMin) / (r.domainMax - r.domainMin)) * (a.right - a.left);
            const x0 = toPixel(r.start);
            const x1 = toPixel(r.stop);
            drawShownRange(chart.ctx, a, x0, x1);
        },
    };
}
