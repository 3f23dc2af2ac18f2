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
