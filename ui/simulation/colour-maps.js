// Colour maps of the dashboards' 3D items (mixed into SimulationModule): the stored
// form of 3D items, the components a run streams for the maps, maps made by dropping
// components on an item, the objects' colours handed to the item's viewer, the legend
// with its visibility toggles and the hover pop-up. The rules themselves live in
// lib/colour-maps.js; this file only reads the page's state and draws.

import { escapeHtml, jsArg } from '../lib/escape.js';
import { formatNumber } from '../lib/format-number.js';
import { entryOfName } from '../lib/components.js';
import { geometryComponentParts, isConcreteGeometryComponentName } from '../lib/geometry.js';
import {
    normalizeColorMaps, colorMapStreamedComponents, colorMapObjectColours, colorMapObjectComponents, colorMapsFromDrop,
    listedColorMaps, colorMapDisplayName, colorMapUnit, colorMapLegendLabel, legendEntryWidth, legendWidth, gradientStops,
    gradientCss, hoverPopupPosition, LEGEND_GAP,
} from '../lib/colour-maps.js';
import { normalizeView3DItem, defaultView3DItemFields, dashboardViewerHostId } from '../lib/view3d-items.js';

const M = 'window.arborixApp.simulationModule';
const HOVER_VALUE_FORMAT = Object.freeze({ sigDigits: 6, maxDecimals: 6 });
const cssId = (id) => (globalThis.CSS?.escape ? CSS.escape(id) : String(id).replace(/[^a-zA-Z0-9_-]/g, '\\$&'));

function threeDItems(dashboards) {
    const items = [];
    for (const d of dashboards ?? []) for (const r of d.rows ?? []) for (const item of r.items ?? []) if (item?.type === '3d-view') items.push(item);
    return items;
}

export const colourMapMethods = {
    // ---- stored form of 3D items ---------------------------------------------------------------

    normalize3DItem(item) {
        return normalizeView3DItem(item);
    },

    default3DItemFields() {
        return defaultView3DItemFields();
    },

    // The item's content: the viewer's host and the legend over it, so a rebuilt item
    // shows its legend at once.
    item3DContentMarkup(item) {
        return `<div class="view-3d-host" id="${escapeHtml(dashboardViewerHostId(item.id))}"></div>${this.colorMapLegendMarkup(item)}`;
    },

    // ---- names --------------------------------------------------------------------------------

    // The object a reference component belongs to, as the model's components know it; a
    // concrete geometry name carries its object in the name.
    colorMapReferencePath(name) {
        if (typeof name !== 'string') return null;
        const known = this.componentIndex ? entryOfName(this.componentIndex, name)?.path : null;
        return known ?? geometryComponentParts(name)?.path ?? null;
    },

    colorMapComponentUnit(name) {
        if (this.componentIndex && entryOfName(this.componentIndex, name)) return entryOfName(this.componentIndex, name).component?.unit ?? null;
        return null;
    },

    getDashboardColorMapComponents() {
        return colorMapStreamedComponents(this.dashboards, {
            referencePathOf: (name) => this.colorMapReferencePath(name),
            isStreamable: (name) => isConcreteGeometryComponentName(name)
                || Boolean(this.componentIndex && entryOfName(this.componentIndex, name)),
        });
    },

    itemColorMaps(item) {
        return normalizeColorMaps(item?.settings?.colorMaps);
    },

    // ---- visibility and hover (per window, never stored) ---------------------------------------

    colorMapVisibility(itemId) {
        if (!this.colorMapHidden) this.colorMapHidden = new Map();
        let hidden = this.colorMapHidden.get(itemId);
        if (!hidden) this.colorMapHidden.set(itemId, (hidden = new Set()));
        return hidden;
    },

    toggleColorMapVisibility(itemId, mapId) {
        const hidden = this.colorMapVisibility(itemId);
        if (hidden.has(mapId)) hidden.delete(mapId);
        else hidden.add(mapId);
        this.updateColorMapColors();
    },

    // Forgotten with the item's viewer.
    forgetColorMapState(itemId) {
        this.colorMapHidden?.delete(itemId);
        this.colorMapHover?.delete(itemId);
    },

    // ---- creating maps by drops ------------------------------------------------------------------

    addColorMapToItem(itemId, descriptor, objectPaths) {
        this.addColorMapsTo3DViewItem(itemId, [descriptor], objectPaths);
    },

    addColorMapsTo3DViewItem(itemId, components, objectPaths) {
        const item = this.findDashboardItem(itemId);
        if (!item || item.type !== '3d-view') return;
        const settings = normalizeView3DItem(item).settings;
        const made = colorMapsFromDrop(settings.colorMaps, components, objectPaths);
        if (!made.length) return;
        settings.colorMaps = [...settings.colorMaps, ...made];
        item.settings = settings;
        this.markDirty();
        this.updateColorMapColors();
        this.refreshDashboardSettingsWindow?.(itemId);
    },

    // ---- colours and legends ---------------------------------------------------------------------

    colorMapValueAt(component) {
        if (!this.simulationDataStore?.has?.(component)) return undefined;
        const v = this.interpolateValueAtPosition(component, this.currentPosition);
        return typeof v === 'number' ? v : Number.NaN;
    },

    colorMapObservedRange(component) {
        const series = this.simulationDataStore?.get?.(component);
        return series && series.min <= series.max ? { min: series.min, max: series.max } : null;
    },

    // Recomputes the colours and the legend of every 3D item.
    updateColorMapColors() {
        for (const item of threeDItems(this.dashboards)) {
            const maps = this.itemColorMaps(item);
            const hidden = this.colorMapVisibility(item.id);
            const listed = new Set(listedColorMaps(maps).map((m) => m.id));
            for (const id of [...hidden]) if (!listed.has(id)) hidden.delete(id);
            const colours = colorMapObjectColours(maps, {
                isHidden: (id) => hidden.has(id),
                referencePathOf: (name) => this.colorMapReferencePath(name),
                valueOf: (component) => this.colorMapValueAt(component),
                rangeOf: (component) => this.colorMapObservedRange(component),
            });
            this.dashboardSceneViewers?.get?.(item.id)?.viewer?.setObjectColorOverrides?.(colours);
            this.renderColorMapLegend(item, maps);
            this.renderColorMapHoverPopup(item.id);
        }
    },

    colorMapItemContent(itemId) {
        if (typeof document === 'undefined') return null;
        return document.querySelector(`.dashboard-item[data-item-id="${cssId(itemId)}"] .dashboard-item-content`);
    },

    // The legend's markup: one button per listed map, empty when none is listed.
    colorMapLegendMarkup(item, maps = this.itemColorMaps(item)) {
        const listed = listedColorMaps(maps);
        if (!listed.length) return '';
        const hidden = this.colorMapVisibility(item.id);
        const labels = listed.map((m) => colorMapLegendLabel(colorMapDisplayName(m, (p) => this.displayModelPath(p)),
            colorMapUnit(m, (name) => this.colorMapComponentUnit(name), this.colorMapReferencePath(m.component))));
        const width = legendEntryWidth(labels);
        const stop = 'event.stopPropagation()';
        // Presses on the legend belong to it: no item drag, no selection change.
        return `<div class="color-map-legend" style="width: ${legendWidth(listed.length, width)}px; grid-template-columns: repeat(${listed.length}, ${width}px); column-gap: ${LEGEND_GAP}px"`
            + ` onmousedown="${stop}" onpointerdown="${stop}" onclick="${stop}" ondblclick="${stop}">`
            + listed.map((m, i) => {
                const visible = !hidden.has(m.id);
                return `<button type="button" class="color-map-legend-entry${visible ? '' : ' hidden-map'}" data-map-id="${escapeHtml(m.id)}"`
                    + ` aria-pressed="${visible}" title="${visible ? 'Hide color map' : 'Show color map'}"`
                    + ` onclick="${M}.toggleColorMapVisibility(${jsArg(item.id)}, ${jsArg(m.id)})">`
                    + `<span class="color-map-legend-label">${escapeHtml(labels[i])}</span>`
                    + `<span class="color-map-legend-strip" style="background: ${escapeHtml(gradientCss(gradientStops(m.gradient)))}"></span></button>`;
            }).join('')
            + '</div>';
    },

    renderColorMapLegend(item, maps = this.itemColorMaps(item)) {
        const content = this.colorMapItemContent(item.id);
        if (!content) return;
        const markup = this.colorMapLegendMarkup(item, maps);
        const legend = content.querySelector(':scope > .color-map-legend');
        if (!markup) legend?.remove();
        else if (legend) legend.outerHTML = markup;
        else content.insertAdjacentHTML('beforeend', markup);
    },

    // ---- hover pop-up -----------------------------------------------------------------------------

    // Called by the item's viewer with the object under the pointer, or null.
    handleColorMapHover(itemId, hover) {
        if (!this.colorMapHover) this.colorMapHover = new Map();
        if (hover && typeof hover.path === 'string') this.colorMapHover.set(itemId, { path: hover.path, x: hover.x, y: hover.y });
        else this.colorMapHover.delete(itemId);
        this.renderColorMapHoverPopup(itemId);
    },

    colorMapHoverRows(item, path) {
        const rows = [];
        for (const map of listedColorMaps(this.itemColorMaps(item))) {
            const object = colorMapObjectComponents(map, this.colorMapReferencePath(map.component)).find((o) => o.path === path);
            if (!object) continue;
            const value = this.colorMapValueAt(object.component);
            if (typeof value !== 'number' || !Number.isFinite(value)) continue;
            const unit = colorMapUnit(map, (name) => this.colorMapComponentUnit(name), this.colorMapReferencePath(map.component));
            rows.push({ name: colorMapDisplayName(map, (p) => this.displayModelPath(p)), value: formatNumber(value, HOVER_VALUE_FORMAT) + (unit ? ` ${unit}` : '') });
        }
        return rows;
    },

    renderColorMapHoverPopup(itemId) {
        const content = this.colorMapItemContent(itemId);
        if (!content) return;
        const item = this.findDashboardItem(itemId);
        const hover = this.colorMapHover?.get(itemId);
        let popup = content.querySelector(':scope > .color-map-hover-popup');
        const rows = item && hover ? this.colorMapHoverRows(item, hover.path) : [];
        if (!rows.length) {
            popup?.remove();
            return;
        }
        if (!popup) {
            popup = document.createElement('div');
            popup.className = 'color-map-hover-popup';
            content.appendChild(popup);
        }
        popup.innerHTML = rows.map((r) => `<div class="color-map-hover-row"><span class="color-map-hover-name">${escapeHtml(r.name)}</span>`
            + `<span class="color-map-hover-value">${escapeHtml(r.value)}</span></div>`).join('');
        const hasPointer = Number.isFinite(hover.x) && Number.isFinite(hover.y);
        const { left, top } = hoverPopupPosition(hasPointer ? hover : null,
            { width: popup.offsetWidth, height: popup.offsetHeight }, { width: content.clientWidth, height: content.clientHeight });
        popup.style.left = `${left}px`;
        popup.style.top = `${top}px`;
    },
};
