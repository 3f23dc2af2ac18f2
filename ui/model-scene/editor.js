// The editing side of the scene viewer in modelling mode: the side panel (object tree
// and properties, template shapes and optics, display unit), the move/rotate/scale
// gizmo, and adding and deleting instances of deferred families by rewriting the model
// text. Every scene edit ends in the host's commitModelSceneChange(); template shapes go
// through the Modelling page's settings and come back through setTemplateShapeSettings.

import * as THREE from '/vendor/three/three.module.js';
import { OrbitControls } from '/vendor/three/addons/controls/OrbitControls.js';
import { TransformControls } from '/vendor/three/addons/controls/TransformControls.js';
import * as ipc from '../ipc.js';
import { escapeHtml } from '../lib/escape.js';
import { formatNumber } from '../lib/format-number.js';
import { createContext } from '../lib/model-display.js';
import {
    sceneShapeKey, isDimensionScalableShape, scaleDimensionsForShape, removeDeferredInstanceFromModelCode,
    addDeferredInstanceToModelCode, selectionPathAfterDeferredInstanceAddition, selectionPathAfterDeferredInstanceRemoval,
} from '../lib/scene-structure.js';
import {
    AXIS_COLOURS, DIMENSION_FIELDS, DEFAULT_DIMENSIONS, DISTANCE_UNITS, minimumOfDimension, isRigidlyAttached, applyAttachment,
    metresToDisplayDistance, displayDistanceToMetres, colourToHex, hexToColour, defaultSceneColour, sceneShapeFromSettings,
    remapSceneAfterRemoval, remapPathsAfterRemoval, gizmoScaleFactors, customDimensionsFrom, pruneHiddenPaths,
} from '../lib/scene-viewer-state.js';
import { opticalSliderLimit, OPTICAL_COEFFICIENTS, SHAPE_LABELS, defaultShapeColour } from '../lib/model-shapes.js';

const LOG = '[ModelSceneViewer]';
const TABS = [['objects', 'Objects', 'modelling.svg'], ['shapes', 'Shapes and optical properties', 'shapes.svg'], ['settings', 'Settings', 'settings.svg']];
// The handle under the pointer (the 3D library's own highlight).
const GIZMO_ACTIVE_COLOUR = '#ffff00';
const COEFFICIENT_LABELS = { absorptance: 'Absorptance', transmittance: 'Transmittance', reflectance: 'Reflectance' };
const number = (v) => formatNumber(v, { sigDigits: 6, maxDecimals: 6 });
const compare = (a, b) => a.localeCompare(b, undefined, { sensitivity: 'base' });
const copy = (v) => JSON.parse(JSON.stringify(v));

export const sceneEditor = {
    // ---- the panel ----------------------------------------------------------------------------

    panelMarkup() {
        const tabs = TABS.map(([page, label, icon]) => `<button type="button" role="tab" class="model-scene-tab" data-panel-page="${page}"
            title="${label}" aria-selected="false"><img src="/${icon}" alt="${label}"></button>`).join('');
        const units = Object.keys(DISTANCE_UNITS).map((u) => `<option value="${u}">${u}</option>`).join('');
        return `<aside class="model-scene-side-panel" id="model-scene-side-panel">
            <div class="inspector-resize-handle model-scene-resize-handle" onmousedown="window.arborixApp?.startResizeInspector(event)"></div>
            <div class="model-scene-tabs" role="tablist">${tabs}</div>
            <div class="model-scene-panel-page" data-panel-page="objects">
              <section class="model-scene-objects-section"><h3>Objects</h3>
                <div class="model-scene-object-tree" role="tree" aria-label="Model objects"></div></section>
              <section class="model-scene-properties" hidden></section>
            </div>
            <div class="model-scene-panel-page" data-panel-page="shapes" hidden>
              <section class="model-scene-templates-section"><h3>Shapes and optical properties</h3>
                <div class="model-scene-template-list" role="listbox" aria-label="Model templates"></div></section>
              <section class="model-scene-shape-panel" hidden></section>
            </div>
            <div class="model-scene-panel-page" data-panel-page="settings" hidden>
              <h4>DISPLAY</h4>
              <label class="model-scene-field">Distance unit <select class="model-scene-distance-unit" aria-label="Distance unit">${units}</select></label>
            </div>
        </aside>`;
    },

    bindPanel() {
        const panel = this.container.querySelector('.model-scene-side-panel');
        this.panel = panel;
        for (const tab of panel.querySelectorAll('.model-scene-tab')) this.listen(tab, 'click', () => this.setPanelPage(tab.dataset.panelPage));
        const unit = panel.querySelector('.model-scene-distance-unit');
        unit.value = this.scene.displayDistanceUnit;
        this.listen(unit, 'change', () => this.setDisplayDistanceUnit(unit.value));
        this.listen(panel, 'click', (event) => this.handlePanelClick(event));
        this.listen(panel, 'change', (event) => this.handlePanelChange(event));
        this.listen(panel, 'input', (event) => this.handlePanelInput(event));
        for (const type of ['pointerup', 'pointercancel', 'focusout']) this.listen(panel, type, (event) => this.handleSliderEnd(event));
        this.setPanelPage('objects');
    },

    setPanelPage(page) {
        if (!this.panel || !TABS.some(([p]) => p === page)) return;
        this.panelPage = page;
        for (const tab of this.panel.querySelectorAll('.model-scene-tab')) {
            const on = tab.dataset.panelPage === page;
            tab.classList.toggle('active', on);
            tab.setAttribute('aria-selected', on ? 'true' : 'false');
        }
        for (const el of this.panel.querySelectorAll('.model-scene-panel-page')) el.hidden = el.dataset.panelPage !== page;
        if (page === 'shapes') {
            this.renderTemplateList();
            this.renderShapeProperties();
            requestAnimationFrame(() => this.resizePreview());
        }
    },

    handlePanelClick(event) {
        const button = event.target.closest('[data-tree-action]');
        const row = event.target.closest('.model-scene-tree-row');
        if (button) {
            event.stopPropagation();
            const path = button.dataset.path;
            const action = button.dataset.treeAction;
            if (action === 'toggle') this.toggleTreeRow(path);
            else if (action === 'add') this.addFamilyInstance(path);
            else if (action === 'delete') this.deleteFamilyInstance(path);
            else if (action === 'visibility') this.toggleVisibilityFromTree(path);
            return;
        }
        if (row && !row.classList.contains('model-scene-object-family')) {
            this.selectPath(row.dataset.path);
            return;
        }
        const template = event.target.closest('.model-scene-template-row');
        if (template) {
            this.selectedTemplateName = template.dataset.template;
            this.renderTemplateList();
            this.renderShapeProperties();
        }
    },

    // ---- templates and 3D-object inputs -------------------------------------------------------

    async loadModelTemplates() {
        try {
            const answer = typeof this.host.getModelTemplates === 'function' ? await this.host.getModelTemplates() : await ipc.invoke('get_model_templates', {});
            this.modelTemplates = (Array.isArray(answer) ? answer : [])
                .filter((t) => t && typeof t.name === 'string')
                .map((t) => ({ name: t.name, description: typeof t.description === 'string' ? t.description : '' }))
                .sort((a, b) => compare(a.name, b.name));
        } catch (error) {
            console.warn(`${LOG} the model templates could not be loaded:`, error);
            this.modelTemplates = [];
        }
        if (this.selectedTemplateName && !this.modelTemplates.some((t) => t.name === this.selectedTemplateName)) this.selectedTemplateName = null;
    },

    async loadCustomObjectInputs() {
        let inputs = [];
        try {
            const answer = typeof this.host.getCustomObjectInputs === 'function' ? await this.host.getCustomObjectInputs() : await ipc.invoke('dataio_get_inputs', {});
            const list = Array.isArray(answer) ? answer : (Array.isArray(answer?.inputs) ? answer.inputs : []);
            inputs = list.filter((i) => i && (i.type === 'object3d' || i.inputType === 'object3d') && typeof i.id === 'string')
                .sort((a, b) => compare(String(a.name ?? ''), String(b.name ?? '')));
        } catch (error) {
            console.warn(`${LOG} the 3D-object inputs could not be loaded:`, error);
        }
        this.customObjectInputs = inputs;
        this.customMeshCache = new Map();
        await Promise.all(inputs.map(async (input) => {
            try {
                const geometry = typeof this.host.getCustomObjectGeometry === 'function'
                    ? await this.host.getCustomObjectGeometry(input.id)
                    : await ipc.invoke('dataio_get_object_geometry', { inputId: input.id });
                this.customMeshCache.set(input.id, geometry ?? { error: 'no geometry' });
            } catch (error) {
                this.customMeshCache.set(input.id, { error: String(error) });
            }
        }));
    },

    customInputIsInvalid(id) {
        const entry = this.customMeshCache.get(id);
        return !entry || Boolean(entry.error) || Boolean(entry.topologyError) || !entry.canonicalMesh;
    },

    // ---- object tree ---------------------------------------------------------------------------

    objectTree() {
        const nodes = this.scene.nodes ?? {};
        const activeNode = (p) => nodes[p] && nodes[p].active !== false;
        const included = this.topology.filter((n) => {
            if (n.nodeType === 'deferredFamily') {
                const owner = n.parentInstancePath ?? n.parentPath;
                return !owner || activeNode(owner);
            }
            return activeNode(n.path);
        });
        const byPath = new Map(included.map((n) => [n.path, { ...n, children: [] }]));
        const roots = [];
        for (const node of byPath.values()) {
            const parent = node.parentPath ? byPath.get(node.parentPath) : null;
            if (parent) parent.children.push(node);
            else roots.push(node);
        }
        const context = createContext(included.filter((n) => n.nodeType !== 'deferredFamily'), this.topology);
        return { roots: context.projectTree(roots), context };
    },

    renderObjectTree() {
        const host = this.panel?.querySelector('.model-scene-object-tree');
        if (!host) return;
        const { roots, context } = this.objectTree();
        this.displayContext = context;
        if (!this.treeStarted) {
            for (const root of roots) this.expandedObjectPaths.add(root.path);
            this.treeStarted = roots.length > 0;
        }
        if (roots.length === 0) {
            host.innerHTML = '<div class="model-scene-empty">No submodel objects are available.</div>';
            return;
        }
        const slots = new Map(this.topology.filter((n) => n.nodeType === 'deferredFamily').map((n) => [n.path, n]));
        const rows = [];
        const walk = (node, depth) => {
            const open = this.expandedObjectPaths.has(node.path);
            rows.push(this.treeRowMarkup(node, depth, open, slots));
            if (open) for (const child of node.children) walk(child, depth + 1);
        };
        for (const root of roots) walk(root, 0);
        host.innerHTML = rows.join('');
        const section = host.closest('section');
        if (section) section.classList.toggle('has-vertical-scrollbar', section.scrollHeight > section.clientHeight + 1);
    },

    treeRowMarkup(node, depth, open, slots) {
        const path = node.path;
        const family = node.nodeType === 'deferredFamily';
        const name = node.displayName || (Number.isInteger(node.index) ? `${node.name}[${node.index}]` : node.name) || path;
        const sceneNode = this.scene.nodes?.[path];
        let colour;
        if (sceneNode?.material?.color) colour = sceneNode.material.color;
        else if (family) colour = this.shapeSettingsOf(node.childTemplateName)?.material?.color ?? defaultShapeColour('None');
        else colour = defaultSceneColour(sceneNode?.shape ?? 'none');
        const hidden = this.isHidden(path);
        const selected = !family && path === this.selectedPath;
        const toggle = node.children.length > 0
            ? `<button type="button" class="model-scene-tree-toggle" data-tree-action="toggle" data-path="${escapeHtml(path)}" aria-label="${open ? 'Collapse' : 'Expand'} ${escapeHtml(name)}"><img src="/${open ? 'disclosure_expanded.svg' : 'disclosure.svg'}" alt="" width="9" height="9"></button>`
            : '<span class="model-scene-tree-spacer"></span>';
        const buttons = [];
        const addPath = family && node.canAdd ? path : (node.familyActionPath && node.familyCanAdd ? node.familyActionPath : null);
        if (addPath) {
            buttons.push(`<button type="button" class="model-scene-tree-button" data-tree-action="add" data-path="${escapeHtml(addPath)}" title="Add" aria-label="Add ${escapeHtml(name)}"><img src="/add.svg" alt=""></button>`);
        }
        const parentSlot = slots.get(node.canonicalParentPath);
        if (!family && parentSlot && parentSlot.canAdd && /\[\d+\]$/.test(path)) {
            buttons.push(`<button type="button" class="model-scene-tree-button" data-tree-action="delete" data-path="${escapeHtml(path)}" title="Delete" aria-label="Delete ${escapeHtml(name)} and descendants"><img src="/trash.svg" alt=""></button>`);
        }
        const show = hidden ? 'Show' : 'Hide';
        buttons.push(`<button type="button" class="model-scene-tree-button model-scene-visibility" data-tree-action="visibility" data-path="${escapeHtml(path)}" title="${show}" aria-label="${show} ${escapeHtml(name)} and children" aria-pressed="${hidden}"><img src="/show.svg" alt=""></button>`);
        const classes = ['model-scene-tree-row', selected ? 'selected' : '', hidden ? 'hidden' : '', family ? 'model-scene-object-family' : ''].filter(Boolean).join(' ');
        return `<div class="${classes}" role="treeitem" data-path="${escapeHtml(path)}" aria-level="${depth + 1}"${node.children.length ? ` aria-expanded="${open}"` : ''} aria-selected="${selected}" style="padding-left:${4 + depth * 14}px">
            ${toggle}<span class="model-scene-swatch" style="background:${colourToHex(colour)}"></span>
            <span class="model-scene-tree-name" title="${escapeHtml(path)}">${escapeHtml(name)}</span>
            <span class="model-scene-tree-buttons">${buttons.join('')}</span></div>`;
    },

    toggleTreeRow(path) {
        if (this.expandedObjectPaths.has(path)) this.expandedObjectPaths.delete(path);
        else this.expandedObjectPaths.add(path);
        this.renderObjectTree();
    },

    revealInTree(path) {
        const { roots } = this.objectTree();
        const ancestors = globalThis.ArborixModelDisplay?.ancestorPaths
            ? globalThis.ArborixModelDisplay.ancestorPaths(roots, [path])
            : [];
        for (const a of ancestors) this.expandedObjectPaths.add(a);
        this.renderObjectTree();
        const row = this.panel?.querySelector(`.model-scene-tree-row[data-path="${CSS.escape(path)}"]`);
        row?.scrollIntoView?.({ block: 'nearest' });
    },

    toggleVisibilityFromTree(path) {
        const descendants = this.allObjectPaths().filter((p) => this.ancestry()(p).includes(path));
        const set = new Set(this.viewerUI.hiddenObjectPaths);
        if (this.isHidden(path)) {
            set.delete(path);
            for (const a of this.ancestry()(path)) set.delete(a);
            for (const d of descendants) set.delete(d);
        } else {
            for (const d of descendants) set.delete(d);
            set.add(path);
        }
        this.viewerUI.hiddenObjectPaths = pruneHiddenPaths([...set], this.scene, this.topology);
        this.reportViewerUIChange();
        this.applyVisibility();
        if (this.pivots.has(path)) {
            this.selectPath(path);
        } else {
            if (this.gizmo && this.selectedPath) {
                if (this.isHidden(this.selectedPath)) this.gizmo.detach();
                else this.attachGizmo(this.selectedPath);
            }
            this.renderObjectTree();
        }
    },

    // ---- adding and deleting family instances ----------------------------------------------------

    async currentModelCode() {
        const editor = this.host.modelEditor;
        if (editor && typeof editor.getContent === 'function') return editor.getContent();
        return String(await ipc.invoke('get_model_code', {}) ?? '');
    },

    async applyStructureCode(code) {
        if (typeof this.host.applyModelCodeFromSceneStructure !== 'function') return ['no host'];
        const errors = await this.host.applyModelCodeFromSceneStructure(code);
        if (Array.isArray(errors) && errors.length > 0) return errors;
        await this.host.topologyRefreshing;
        return [];
    },

    async addFamilyInstance(slotPath) {
        const slot = this.topology.find((n) => n.path === slotPath && n.nodeType === 'deferredFamily');
        if (!slot || !slot.canAdd) return false;
        const size = Number.isInteger(slot.size) ? slot.size : 0;
        const code = await this.currentModelCode();
        const next = addDeferredInstanceToModelCode(code, slot.path, size, slot.childTemplateName ?? null, slot.childTemplateArguments ?? []);
        if (!next.changed) return false;
        this.expandedObjectPaths.add(slot.path);
        const owner = slot.parentInstancePath ?? slot.parentPath;
        if (owner) this.expandedObjectPaths.add(owner);
        const errors = await this.applyStructureCode(next.code);
        if (errors.length > 0 || this.disposed) return false;
        this.selectPath(selectionPathAfterDeferredInstanceAddition(slot.path, size));
        return true;
    },

    async deleteFamilyInstance(path) {
        const node = this.topology.find((n) => n.path === path);
        const slot = node ? this.topology.find((n) => n.path === node.parentPath && n.nodeType === 'deferredFamily') : null;
        const match = /\[(\d+)\]$/.exec(path);
        if (!node || !slot || !slot.canAdd || !match) return false;
        const index = Number(match[1]);
        const shown = this.displayContext ? this.displayContext.format(path) : path;
        const dialog = globalThis.confirmationDialog;
        const confirmed = dialog?.confirmDeleteSubmodelInstance ? await dialog.confirmDeleteSubmodelInstance(shown) : false;
        if (!confirmed) return false;
        const code = await this.currentModelCode();
        const removal = removeDeferredInstanceFromModelCode(code, slot.path, index);
        if (!removal.changed) return false;
        remapSceneAfterRemoval(this.scene, slot.path, index);
        this.expandedObjectPaths = new Set(remapPathsAfterRemoval([...this.expandedObjectPaths], slot.path, index));
        this.viewerUI.hiddenObjectPaths = remapPathsAfterRemoval(this.viewerUI.hiddenObjectPaths, slot.path, index).sort();
        const target = selectionPathAfterDeferredInstanceRemoval(slot.path, slot.parentInstancePath ?? slot.parentPath, index, removal.nextSize);
        this.gizmo?.detach();
        this.selectedPath = null;
        // pivots are keyed by path: the moved instances are built again under their new paths
        for (const key of [...this.pivots.keys()]) if (key.startsWith(`${slot.path}[`)) this.dropObject(key);
        this.ancestorsOf = null;
        const errors = await this.applyStructureCode(removal.code);
        if (errors.length > 0 || this.disposed) return false;
        this.selectPath(target);
        this.host.commitModelSceneChange?.();
        return true;
    },

    // ---- properties of the selected object ----------------------------------------------------------

    renderObjectProperties() {
        const panel = this.panel?.querySelector('.model-scene-properties');
        if (!panel) return;
        const path = this.selectedPath;
        const node = path ? this.scene.nodes?.[path] : null;
        if (!node) {
            panel.hidden = true;
            panel.innerHTML = '';
            return;
        }
        panel.hidden = false;
        const unit = this.scene.displayDistanceUnit;
        const topo = this.topology.find((n) => n.path === path);
        const parts = [];
        if (topo?.templateName) {
            parts.push(`<div class="model-scene-group"><div class="model-scene-readonly"><span>Submodel</span><output>${escapeHtml(topo.templateName)}</output></div>
                <div class="model-scene-readonly"><span>Shape</span><output>${escapeHtml(this.shapeSettingsOf(topo.templateName)?.shape ?? 'None')}</output></div></div>`);
        }
        const key = sceneShapeKey(node.shape);
        const fields = DIMENSION_FIELDS[key] ?? [];
        if (fields.length > 0) {
            const set = node.dimensions?.[key] ?? DEFAULT_DIMENSIONS[key];
            parts.push(this.fieldGroup('Dimensions', `Dimensions (${unit})`, fields.map(([field, label]) => ({
                field, label, value: number(metresToDisplayDistance(set[field], unit)), step: 'any', min: metresToDisplayDistance(minimumOfDimension(key, field), unit),
            }))));
        }
        if (!isRigidlyAttached(this.scene, path)) {
            const position = node.transform?.position ?? [0, 0, 0];
            parts.push(this.fieldGroup('Location', `Location (${unit})`, ['X', 'Y', 'Z'].map((label, i) => ({
                field: String(i), label, value: number(metresToDisplayDistance(position[i], unit)), step: metresToDisplayDistance(0.05, unit),
            }))));
        }
        const pivot = this.pivots.get(path);
        const euler = pivot ? pivot.rotation : new THREE.Euler().setFromQuaternion(new THREE.Quaternion(...(node.transform?.rotation ?? [0, 0, 0, 1])));
        parts.push(this.fieldGroup('Rotation', 'Rotation (\u00b0)', ['X', 'Y', 'Z'].map((label, i) => ({
            field: String(i), label, value: number(THREE.MathUtils.radToDeg([euler.x, euler.y, euler.z][i])), step: 0.05,
        }))));
        panel.innerHTML = parts.join('');
    },

    fieldGroup(group, heading, fields) {
        return `<div class="model-scene-group" data-group="${group}"><h4>${escapeHtml(heading)}</h4>${fields.map((f) => `<label class="model-scene-field">
            <span>${escapeHtml(f.label)}</span><input type="number" data-group="${group}" data-field="${escapeHtml(f.field)}" value="${escapeHtml(f.value)}"
            step="${f.step}"${f.min !== undefined ? ` min="${f.min}"` : ''} aria-label="${escapeHtml(group)} ${escapeHtml(f.label)}"></label>`).join('')}</div>`;
    },

    commitPropertyField(input) {
        const path = this.selectedPath;
        const node = path ? this.scene.nodes?.[path] : null;
        const value = Number(input.value);
        if (!node || !Number.isFinite(value)) {
            this.renderObjectProperties();
            return;
        }
        const unit = this.scene.displayDistanceUnit;
        const group = input.dataset.group;
        const pivot = this.pivots.get(path);
        if (group === 'Dimensions') {
            const key = sceneShapeKey(node.shape);
            const field = input.dataset.field;
            if (!node.dimensions) node.dimensions = {};
            node.dimensions[key] = { ...(node.dimensions[key] ?? DEFAULT_DIMENSIONS[key]) };
            node.dimensions[key][field] = Math.max(minimumOfDimension(key, field), displayDistanceToMetres(value, unit));
            this.rebuildScene();
        } else if (group === 'Location') {
            if (isRigidlyAttached(this.scene, path)) return;
            pivot?.position.setComponent(Number(input.dataset.field), displayDistanceToMetres(value, unit));
            this.storePivotTransform(path);
        } else if (group === 'Rotation') {
            if (pivot) {
                const axis = ['x', 'y', 'z'][Number(input.dataset.field)];
                pivot.rotation[axis] = THREE.MathUtils.degToRad(value);
            }
            this.storePivotTransform(path);
        }
        this.renderObjectProperties();
        this.requestRender();
        this.host.commitModelSceneChange?.();
    },

    storePivotTransform(path) {
        const pivot = this.pivots.get(path);
        const node = this.scene.nodes?.[path];
        if (!pivot || !node) return;
        if (isRigidlyAttached(this.scene, path)) pivot.position.set(0, 0, 0);
        node.transform = { ...(node.transform ?? {}), position: pivot.position.toArray(), rotation: pivot.quaternion.toArray() };
    },

    // ---- the gizmo --------------------------------------------------------------------------------

    createGizmo() {
        const gizmo = new TransformControls(this.viewports[this.activeViewport].camera, this.canvas);
        gizmo.setMode('translate');
        // The handles in the model axes' colours; the one under the pointer keeps the
        // library's yellow.
        gizmo.setColors(AXIS_COLOURS.X, AXIS_COLOURS.Y, AXIS_COLOURS.Z, GIZMO_ACTIVE_COLOUR);
        // the pointer is measured in the viewport under it, not across the whole canvas
        gizmo._getPointer = (event) => {
            const bounds = this.canvas.getBoundingClientRect();
            const r = this.viewports[this.activeViewport]?.rect ?? { x: 0, y: 0, width: bounds.width, height: bounds.height };
            return {
                x: ((event.clientX - bounds.left - r.x) / r.width) * 2 - 1,
                y: -((event.clientY - bounds.top - r.y) / r.height) * 2 + 1,
                button: event.button,
            };
        };
        gizmo.addEventListener('change', () => this.requestRender());
        gizmo.addEventListener('dragging-changed', (event) => {
            this.gizmoDragging = event.value === true;
            this.updateControlsEnabled();
            if (this.gizmoDragging) this.beginGizmoDrag();
            else this.endGizmoDrag();
        });
        gizmo.addEventListener('objectChange', () => this.handleGizmoChange());
        this.gizmo = gizmo;
        this.gizmoHelper = gizmo.getHelper();
        this.scene3.add(this.gizmoHelper);
    },

    attachGizmo(path) {
        const pivot = this.pivots.get(path);
        if (!this.gizmo || !pivot) return;
        this.gizmo.camera = this.viewports[this.activeViewport].camera;
        if (!this.transformModeAllowed(this.transformMode)) this.setTransformMode('rotate');
        this.gizmo.attach(pivot);
    },

    transformModeAllowed(mode) {
        const path = this.selectedPath;
        if (!path) return true;
        const node = this.scene.nodes?.[path];
        if (mode === 'translate') return !isRigidlyAttached(this.scene, path);
        if (mode === 'scale') return Boolean(node) && isDimensionScalableShape(node.shape) && Boolean(node.dimensions?.[sceneShapeKey(node.shape)]);
        return true;
    },

    setTransformMode(mode) {
        if (!this.transformModeAllowed(mode)) return false;
        this.transformMode = mode;
        this.gizmo?.setMode(mode);
        this.updateToolbarState();
        this.requestRender();
        return true;
    },

    beginGizmoDrag() {
        const path = this.gizmo?.object?.userData.path;
        const node = path ? this.scene.nodes?.[path] : null;
        if (this.transformMode === 'scale' && node) {
            const key = sceneShapeKey(node.shape);
            this.scaleDragState = { path, shape: copy(node.shape), shapeKey: key, dimensions: copy(node.dimensions?.[key] ?? DEFAULT_DIMENSIONS[key]) };
        }
    },

    handleGizmoChange() {
        const pivot = this.gizmo?.object;
        const path = pivot?.userData.path;
        if (!path) return;
        if (this.transformMode === 'scale') {
            const drag = this.scaleDragState;
            if (!drag || drag.path !== path) return;
            const factors = gizmoScaleFactors(pivot.scale.toArray(), drag.shapeKey, this.gizmo.axis);
            pivot.scale.set(...factors);
            this.attachments.get(path)?.scale.set(1 / factors[0], 1 / factors[1], 1 / factors[2]);
            try {
                this.scene.nodes[path].dimensions[drag.shapeKey] = scaleDimensionsForShape(drag.shape, drag.dimensions, factors, 1e-6);
            } catch (error) {
                console.warn(`${LOG} the scale could not be applied:`, error);
            }
        } else {
            this.storePivotTransform(path);
        }
        this.renderObjectProperties();
    },

    endGizmoDrag() {
        const pivot = this.gizmo?.object;
        if (this.scaleDragState) {
            const path = this.scaleDragState.path;
            this.scaleDragState = null;
            this.pivots.get(path)?.scale.set(1, 1, 1);
            this.attachments.get(path)?.scale.set(1, 1, 1);
            this.rebuildScene();
        } else if (pivot) {
            this.storePivotTransform(pivot.userData.path);
        }
        this.renderObjectProperties();
        this.host.commitModelSceneChange?.();
    },

    // ---- template list and shape panel ----------------------------------------------------------

    renderTemplateList() {
        const list = this.panel?.querySelector('.model-scene-template-list');
        if (!list) return;
        if (this.modelTemplates.length === 0) {
            list.innerHTML = '<div class="model-scene-empty">No model templates are available.</div>';
            return;
        }
        list.innerHTML = this.modelTemplates.map((t) => {
            const colour = this.shapeSettingsOf(t.name)?.material?.color ?? defaultShapeColour('None');
            const selected = t.name === this.selectedTemplateName;
            return `<div class="model-scene-template-row${selected ? ' selected' : ''}" role="option" aria-selected="${selected}" data-template="${escapeHtml(t.name)}" title="${escapeHtml(t.description || t.name)}">
                <span class="model-scene-swatch" style="background:${colourToHex(colour)}"></span><span>${escapeHtml(t.name)}</span></div>`;
        }).join('');
    },

    shapeSelectionValue(settings) {
        if (settings?.shape === 'Custom') return `custom:${settings.customObjectInputId}`;
        return settings?.shape ?? 'None';
    },

    renderShapeProperties() {
        const panel = this.panel?.querySelector('.model-scene-shape-panel');
        if (!panel) return;
        const name = this.selectedTemplateName;
        if (!name) {
            panel.hidden = true;
            this.shapeOpticalDraft = null;
            return;
        }
        panel.hidden = false;
        const settings = this.shapeSettingsOf(name) ?? {};
        this.shapeOpticalDraft = { templateName: name, opticalProperties: copy(settings.opticalProperties ?? null) };
        const current = this.shapeSelectionValue(settings);
        const options = SHAPE_LABELS.filter((s) => s !== 'Custom').map((s) => `<option value="${s}"${s === current ? ' selected' : ''}>${s}</option>`);
        if (this.customObjectInputs.length > 0) {
            options.push(`<optgroup label="Custom">${this.customObjectInputs.map((input) => {
                const value = `custom:${input.id}`;
                const invalid = this.customInputIsInvalid(input.id);
                return `<option value="${escapeHtml(value)}"${value === current ? ' selected' : ''}${invalid ? ' disabled' : ''}>${escapeHtml(input.name ?? input.id)}${invalid ? ' (invalid)' : ''}</option>`;
            }).join('')}</optgroup>`);
        }
        const band = settings.opticalProperties?.bands?.[0] ?? {};
        const calculated = band.calculatedCoefficient ?? 'reflectance';
        const coefficientRows = OPTICAL_COEFFICIENTS.map((c) => `<div class="model-scene-optics-row" data-coefficient="${c}">
            <span>${COEFFICIENT_LABELS[c]}</span>
            <input type="range" min="0" max="1" step="0.01" class="model-scene-optics-slider" data-coefficient="${c}" aria-label="${COEFFICIENT_LABELS[c]} slider"${c === calculated ? ' disabled' : ''}>
            <input type="text" readonly class="model-scene-optics-value${c === calculated ? ' calculated' : ''}" data-coefficient="${c}" aria-label="${COEFFICIENT_LABELS[c]}"></div>`).join('');
        panel.innerHTML = `<h4>SHAPE</h4>
            <select class="model-scene-shape-select" aria-label="Shape">${options.join('')}</select>
            <div class="model-scene-preview"><canvas class="model-scene-preview-canvas"></canvas><div class="model-scene-preview-empty">Select a shape to preview it.</div></div>
            <h4>APPEARANCE</h4>
            <label class="model-scene-field"><span>Color</span><input type="color" class="model-scene-shape-colour" aria-label="Color" value="${colourToHex(settings.material?.color ?? defaultShapeColour(settings.shape))}"></label>
            <h4>LIGHT INTERACTION</h4>
            <label class="model-scene-check"><input type="checkbox" class="model-scene-intercept"${settings.interceptLight ? ' checked' : ''}> Intercept light</label>
            <div class="model-scene-optics"${settings.interceptLight ? '' : ' hidden'}>
              <label class="model-scene-field"><span>Calculated coefficient</span><select class="model-scene-calculated" aria-label="Calculated coefficient">
                ${OPTICAL_COEFFICIENTS.map((c) => `<option value="${c}"${c === calculated ? ' selected' : ''}>${COEFFICIENT_LABELS[c]}</option>`).join('')}</select></label>
              ${coefficientRows}</div>`;
        this.updateOpticsFields();
        this.updatePreview();
    },

    updateOpticsFields() {
        const panel = this.panel?.querySelector('.model-scene-shape-panel');
        const optics = this.shapeOpticalDraft?.opticalProperties;
        const band = optics?.bands?.[0];
        if (!panel || !band) return;
        for (const c of OPTICAL_COEFFICIENTS) {
            const slider = panel.querySelector(`.model-scene-optics-slider[data-coefficient="${c}"]`);
            const text = panel.querySelector(`.model-scene-optics-value[data-coefficient="${c}"]`);
            if (slider) {
                slider.value = String(band[c]);
                slider.dataset.limit = String(c === band.calculatedCoefficient ? band[c] : opticalSliderLimit(optics, c));
            }
            if (text) text.value = `${number(band[c])}${c === band.calculatedCoefficient ? ' (calculated)' : ''}`;
        }
    },

    handlePanelInput(event) {
        const slider = event.target.closest?.('.model-scene-optics-slider');
        if (!slider || !this.shapeOpticalDraft) return;
        const coefficient = slider.dataset.coefficient;
        const optics = this.shapeOpticalDraft.opticalProperties;
        const limit = opticalSliderLimit(optics, coefficient);
        let value = Number(slider.value);
        if (value > limit) {
            value = limit;
            slider.value = String(limit);
        }
        const edit = this.host.calculateModelShapeOpticalEdit?.(optics, coefficient, String(value));
        if (edit?.valid) {
            this.shapeOpticalDraft.opticalProperties = edit.opticalProperties;
            this.shapeOpticalDraft.dirty = true;
        }
        this.updateOpticsFields();
    },

    handleSliderEnd(event) {
        if (!event.target.closest?.('.model-scene-optics-slider')) return;
        this.commitOpticalDraft();
    },

    commitOpticalDraft() {
        const draft = this.shapeOpticalDraft;
        if (!draft || !draft.dirty) return;
        draft.dirty = false;
        this.host.setModelShapeOpticalProperties?.(draft.templateName, draft.opticalProperties);
        const stored = this.shapeSettingsOf(draft.templateName);
        if (stored?.opticalProperties) draft.opticalProperties = copy(stored.opticalProperties);
        this.updateOpticsFields();
    },

    handlePanelChange(event) {
        const target = event.target;
        if (target.matches('.model-scene-properties input[data-group]')) {
            this.commitPropertyField(target);
            return;
        }
        const name = this.selectedTemplateName;
        if (!name) return;
        if (target.matches('.model-scene-shape-select')) {
            this.host.setModelShape?.(name, target.value);
            this.renderShapeProperties();
        } else if (target.matches('.model-scene-shape-colour')) {
            const color = hexToColour(target.value);
            if (color) this.host.setModelShapeMaterial?.(name, { color });
            this.renderTemplateList();
        } else if (target.matches('.model-scene-intercept')) {
            this.host.setModelShapeInterceptLight?.(name, target.checked === true);
            this.renderShapeProperties();
        } else if (target.matches('.model-scene-calculated')) {
            this.host.setModelShapeCalculatedCoefficient?.(name, target.value);
            this.renderShapeProperties();
        } else if (target.matches('.model-scene-optics-slider')) {
            this.commitOpticalDraft();
        }
    },

    // ---- template shape changes from the Modelling page --------------------------------------------

    setTemplateShapeSettings(templateName, settings) {
        const shape = sceneShapeFromSettings(settings);
        const key = sceneShapeKey(shape);
        for (const topo of this.topology) {
            if (topo.nodeType === 'deferredFamily' || topo.templateName !== templateName) continue;
            const node = this.scene.nodes?.[topo.path];
            if (!node) continue;
            const previousKey = sceneShapeKey(node.shape);
            if (!node.dimensions) node.dimensions = {};
            if (key === 'custom' && !node.dimensions.custom) {
                const reference = this.customMeshCache.get(shape.custom.inputId)?.canonicalMesh?.referenceDimensions;
                node.dimensions.custom = customDimensionsFrom(node.dimensions[previousKey], reference);
            } else if (DEFAULT_DIMENSIONS[key] && !node.dimensions[key]) {
                node.dimensions[key] = { ...DEFAULT_DIMENSIONS[key] };
            }
            node.shape = copy(shape);
            node.interceptLight = settings?.interceptLight === true;
            node.material = { ...(node.material ?? {}), color: [...(settings?.material?.color ?? defaultSceneColour(shape))] };
            if (settings?.opticalProperties) node.opticalProperties = copy(settings.opticalProperties);
            if (!Array.isArray(node.transform?.position)) node.transform = { position: [0, 0, 0], rotation: node.transform?.rotation ?? [0, 0, 0, 1] };
        }
        applyAttachment(this.scene);
        this.rebuildScene();
        this.renderObjectTree();
        this.renderTemplateList();
        this.renderObjectProperties();
        this.updatePreview();
        this.updateToolbarState();
        this.host.commitModelSceneChange?.();
    },

    setDisplayDistanceUnit(unit) {
        if (!Object.hasOwn(DISTANCE_UNITS, unit)) return;
        this.scene.displayDistanceUnit = unit;
        const select = this.panel?.querySelector('.model-scene-distance-unit');
        if (select) select.value = unit;
        this.rebuildGrid();
        this.renderObjectProperties();
        this.host.commitModelSceneChange?.();
    },

    // ---- the shape preview ---------------------------------------------------------------------------

    updatePreview() {
        const panel = this.panel?.querySelector('.model-scene-shape-panel');
        const canvas = panel?.querySelector('.model-scene-preview-canvas');
        const empty = panel?.querySelector('.model-scene-preview-empty');
        if (!canvas) return;
        const settings = this.selectedTemplateName ? this.shapeSettingsOf(this.selectedTemplateName) : null;
        const shape = sceneShapeFromSettings(settings);
        const key = sceneShapeKey(shape);
        const custom = key === 'custom' ? this.customMeshFor(shape) : null;
        const showable = key !== 'none' && (key !== 'custom' || custom);
        if (empty) empty.hidden = Boolean(showable);
        canvas.hidden = !showable;
        if (!showable) {
            this.disposePreview();
            return;
        }
        const p = this.ensurePreview(canvas);
        if (!p) return;
        if (p.mesh) {
            p.scene.remove(p.mesh);
            p.mesh.geometry.dispose();
            p.mesh.material.dispose();
        }
        let dims = DEFAULT_DIMENSIONS[key];
        if (key === 'custom') {
            const ref = custom.referenceDimensions ?? [1, 1, 1];
            dims = { length: 1, width: ref[1] / ref[0], height: ref[2] / ref[0] };
        }
        const built = this.buildGeometry({ shape, dimensions: { [key]: dims } }, custom);
        if (!built) return;
        built.geometry.computeBoundingBox();
        const centre = built.geometry.boundingBox.getCenter(new THREE.Vector3());
        built.geometry.translate(-centre.x, -centre.y, -centre.z);
        const material = new THREE.MeshStandardMaterial({
            color: new THREE.Color(...(settings?.material?.color ?? defaultShapeColour(settings?.shape))),
            roughness: 0.75, metalness: 0, side: THREE.DoubleSide, transparent: true, opacity: 0.88,
        });
        p.mesh = new THREE.Mesh(built.geometry, material);
        p.scene.add(p.mesh);
        this.resizePreview();
        this.framePreview();
        this.previewNeedsRender = true;
        this.requestRender();
    },

    ensurePreview(canvas) {
        if (this.preview && this.preview.canvas === canvas) return this.preview;
        this.disposePreview();
        try {
            const renderer = new THREE.WebGLRenderer({ canvas, antialias: true });
            renderer.setPixelRatio(Math.min(globalThis.devicePixelRatio || 1, 2));
            renderer.setClearColor(0x4b4b4b, 1);
            const scene = new THREE.Scene();
            scene.add(new THREE.HemisphereLight(0xffffff, 0x444444, 2));
            const light = new THREE.DirectionalLight(0xffffff, 2.5);
            light.position.set(3, -4, 5);
            scene.add(light);
            const camera = new THREE.PerspectiveCamera(38, 1, 0.01, 20);
            camera.up.set(0, 0, 1);
            const controls = new OrbitControls(camera, canvas);
            controls.enableDamping = true;
            controls.enablePan = false;
            controls.addEventListener('change', () => {
                this.previewNeedsRender = true;
                this.requestRender();
            });
            this.preview = { canvas, renderer, scene, camera, controls, mesh: null };
        } catch (error) {
            console.warn(`${LOG} the shape preview could not be drawn:`, error);
            this.preview = null;
        }
        return this.preview;
    },

    framePreview() {
        const p = this.preview;
        if (!p?.mesh) return;
        const box = new THREE.Box3().setFromObject(p.mesh);
        const direction = new THREE.Vector3(1, -1, 0.7).normalize();
        const up = new THREE.Vector3(0, 0, 1);
        const right = new THREE.Vector3().crossVectors(direction, up).normalize();
        const upward = new THREE.Vector3().crossVectors(right, direction).normalize();
        const halfV = THREE.MathUtils.degToRad(p.camera.fov / 2);
        const halfH = Math.atan(Math.tan(halfV) * p.camera.aspect);
        let distance = 0;
        for (let i = 0; i < 8; i += 1) {
            const corner = new THREE.Vector3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y, i & 4 ? box.max.z : box.min.z);
            const depth = corner.dot(direction);
            const extent = Math.max(Math.abs(corner.dot(right)) / Math.tan(halfH), Math.abs(corner.dot(upward)) / Math.tan(halfV));
            distance = Math.max(distance, depth + 1.08 * extent);
        }
        p.camera.position.copy(direction.multiplyScalar(distance));
        p.camera.far = Math.max(20, distance * 4);
        p.camera.lookAt(0, 0, 0);
        p.camera.updateProjectionMatrix();
        p.controls.target.set(0, 0, 0);
        p.controls.update();
    },

    resizePreview() {
        const p = this.preview;
        if (!p) return;
        const width = p.canvas.parentElement?.clientWidth || 200;
        const height = Math.round(width * 0.6) || 120;
        p.renderer.setSize(width, height, false);
        p.camera.aspect = width / height;
        p.camera.updateProjectionMatrix();
        this.previewNeedsRender = true;
        this.requestRender();
    },

    renderPreview() {
        const p = this.preview;
        if (!p || this.panelPage !== 'shapes') {
            this.previewMoving = false;
            return;
        }
        this.previewMoving = p.controls.update();
        if (this.previewNeedsRender || this.previewMoving) {
            this.previewNeedsRender = false;
            p.renderer.render(p.scene, p.camera);
        }
    },

    disposePreview() {
        const p = this.preview;
        if (!p) return;
        p.controls.dispose();
        if (p.mesh) {
            p.mesh.geometry.dispose();
            p.mesh.material.dispose();
        }
        p.renderer.dispose();
        this.preview = null;
    },

    disposeEditor() {
        this.disposePreview();
        if (this.gizmo) {
            this.gizmo.detach();
            this.gizmo.dispose();
            this.gizmo = null;
        }
    },
};
