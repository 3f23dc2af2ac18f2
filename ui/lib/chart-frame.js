// The frame the application's charts draw around their plot area: the axes
// draw the left and bottom edges, this the top and right ones, each on the
// half pixel so the line stays one pixel wide.
export const CHART_FRAME_COLOUR = '#757575';

export function drawChartFrame(chart, colour = CHART_FRAME_COLOUR) {
    const a = chart.chartArea;
    if (!a) return;
    const ctx = chart.ctx;
    ctx.save();
    ctx.strokeStyle = colour;
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(a.left, a.top + 0.5);
    ctx.lineTo(a.right - 0.5, a.top + 0.5);
    ctx.lineTo(a.right - 0.5, a.bottom);
    ctx.stroke();
    ctx.restore();
}
