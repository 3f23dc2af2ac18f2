// A Chart.js plug-in for every chart of the window ("arborixRedrawWhenShown"): a chart
// whose canvas was hidden (its page, dashboard or panel set to display: none) is drawn
// again as soon as it is displayed again. Chart.js draws again only when the canvas
// changes size, and it does not when it comes back at the size it had; WebKit, when it
// composites the page's layers through a software GL (a virtual display, a machine
// without a graphics driver), shows such a canvas as an empty layer until its next
// drawing, so the chart stayed blank for good. One drawing of what the chart holds
// costs what a redraw costs, once per showing; scrolling and resizing add nothing.
// Loaded right after Chart.js by every page that draws charts.

// The charts of the observed canvases and their last sizes (zero while not displayed).
const watched = new WeakMap();

// Whether an observed size change is a canvas coming back into view.
export function comesIntoView(previous, next) {
    const shown = (size) => Boolean(size) && size.width > 0 && size.height > 0;
    return !shown(previous) && shown(next);
}

let observer = null;

function visibilityObserver() {
    if (observer || typeof globalThis.ResizeObserver !== 'function') return observer;
    observer = new ResizeObserver((entries) => {
        for (const entry of entries) {
            const seen = watched.get(entry.target);
            if (!seen) continue;
            const size = { width: entry.contentRect.width, height: entry.contentRect.height };
            const redraw = seen.size !== null && comesIntoView(seen.size, size);
            seen.size = size;
            if (redraw) seen.chart.draw();
        }
    });
    return observer;
}

export const redrawWhenShownPlugin = {
    id: 'arborixRedrawWhenShown',
    afterInit(chart) {
        const canvas = chart.canvas;
        const observing = visibilityObserver();
        if (!canvas || !observing) return;
        // The size is taken from the first observation, which comes right after this.
        watched.set(canvas, { chart, size: null });
        observing.observe(canvas);
    },
    // Before: Chart.js lets go of the canvas while it is destroyed.
    beforeDestroy(chart) {
        const canvas = chart.canvas;
        if (!canvas || watched.get(canvas)?.chart !== chart) return;
        watched.delete(canvas);
        observer?.unobserve(canvas);
    },
};

if (typeof globalThis.Chart?.register === 'function' && !globalThis.Chart.registry?.plugins?.get?.('arborixRedrawWhenShown')) {
    globalThis.Chart.register(redrawWhenShownPlugin);
}
