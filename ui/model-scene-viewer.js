// ModelSceneViewer: the model scene document drawn with three.js, one object per active
// submodel instance, shaped, sized and coloured from its template, in a tree of pivots
// where a child sits on the tip of its shaped parent. Two modes: "modelling" (the
// Modelling page's editable view: quad view, gizmo, the object panel) and "dashboard"
// (read-only views: grey objects, green selection, colour maps, the sun, a context menu).
// Only the active viewer draws, and only when something changed.

import * as THREE from '/vendor/three/three.module.js';
import { OrbitControls } from '/vendor/three/addons/controls/OrbitControls.js';
import * as ipc from './ipc.js';
import { mixin } from './lib/mixins.js';
import { escapeHtml } from './lib/escape.js';
import { formatNumber } from './lib/format-number.js';
import { sceneShapeKey, connectingTopologyPathSelection } from './lib/scene-structure.js';
import {
    VIEWS, VIEW_LABELS, VIEWPORTS, QUAD_VIEWPORTS, VIEW_DIRECTIONS, VIEW_UPS,
    normalizeViewerState, acceptScene, defaultScene, sceneForSaving, reconcileSceneNodes, fallbackTopologyFromScene,
    nodeSignature, makeAncestry, isPathHidden, hideObjectPaths, showObjectPaths, pruneHiddenPaths,
    frameOrthographic, frameWithFieldOfView, gridLayout, viewportRects, sunPlacement, parseOverrideColour,
    defaultSceneColour, DEFAULT_DIMENSIONS, metresToDisplayDistance, displayDistanceToMetres, defaultViewCamera, unchangedCamera,
} from './lib/scene-viewer-state.js';
import { sceneEditor } from './model-scene/editor.js';
import { sceneContextMenu } from './model-scene/context-menu.js';

const LOG = '[ModelSceneViewer]';
const GREY = [0.62, 0.62, 0.62];
const SELECTION_GREEN = 0x6ccc15;
const SELECTION_TINT = 0x283d10;
const ORTHO_HALF_HEIGHT = 4;
const FIELD_OF_VIEW = 45;

export { defaultScene, displayDistanceToMetres, metresToDisplayDistance };

export function formatDisplayDistance(metres, unit) {
    return formatNumber(metresToDisplayDistance(metres, unit), { sigDigits: 6, maxDecimals: 6 });
}

const DEFAULT_OPTIONS = Object.freeze({
    mode: 'modelling',
    grayscale: false,
    toolbarElement: undefined,
    enableSelection: true,
    enableObjectVisibilityControls: true,
    toggleSelectionOnClick: false,
    enableShiftPathSelection: false,
    clearSelectionOnBackgroundClick: true,
    allowAdditiveSelectionClear: true,
    onViewerUIChange: null,
    onSelectionChange: null,
    onBulkSelection: null,
    onContextMenu: null,
    onObjectHoverChange: null,
});

const toVector = (v) => new THREE.Vector3(v[0], v[1], v[2]);

export class ModelSceneViewer {
    constructor(host, container, scene, viewerUI, options = {}) {
        this.host = host ?? {};
        this.container = container;
        this.options = { ...DEFAULT_OPTIONS, ...(options ?? {}) };
        this.mode = this.options.mode === 'dashboard' ? 'dashboard' : 'modelling';
        this.hadStoredState = viewerUI !== null && viewerUI !== undefined;
        this.viewerUI = normalizeViewerState(viewerUI, { dashboard: this.mode === 'dashboard' });
        this.scene = acceptScene(scene);
        this.topology = [];
        this.modelTemplates = [];
        this.customObjectInputs = [];
        this.customMeshCache = new Map();
        this.pivots = new Map();
        this.meshes = new Map();
        this.attachments = new Map();
        this.signatures = new Map();
        this.baseColours = new Map();
        // objects that look alike share one material, so a frame switches materials
        // only between looks (key: colour and selection tint)
        this.materials = new Map();
        this.colourOverrides = new Map();
        this.selectedPath = null;
        this.selectedPaths = [];
        this.selectionEnabled = this.options.enableSelection !== false;
        this.expandedObjectPaths = new Set();
        this.panelPage = 'objects';
        this.selectedTemplateName = null;
        this.shapeOpticalDraft = null;
        this.scaleDragState = null;
        this.transformMode = 'translate';
        this.activeViewport = this.viewerUI.layout === 'quad' ? 'topRight' : 'full';
        this.active = false;
        this.disposed = false;
        this.frameRequest = null;
        this.needsRender = true;
        // viewports whose camera alone moved since the last drawing (`needsRender` asks
        // for all of them)
        this.movedViewports = new Set();
        this.drawnArea = null;
        this.framesDrawn = 0;
        this.geometriesBuilt = 0;
        this.pendingFraming = null;
        this.gizmoDragging = false;
        this.hoverPath = null;
        this.sunState = null;
        this.listeners = [];
    }

    // ---- start ----------------------------------------------------------------------------

    async initialize() {
        this.buildMarkup();
        const canvas = this.canvas;
        // The drawing is kept between frames, so that orbiting one viewport of the quad view
        // redraws that viewport alone and the other three stay as they were drawn.
        const renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
        renderer.setPixelRatio(Math.min(globalThis.devicePixelRatio || 1, 2));
        renderer.setClearColor(0x33383b, 1);
        renderer.shadowMap.enabled = true;
        renderer.shadowMap.type = THREE.PCFSoftShadowMap;
        renderer.autoClear = false;
        this.renderer = renderer;

        this.scene3 = new THREE.Scene();
        // world matrices are brought up to date once per frame, not once per viewport
        this.scene3.matrixWorldAutoUpdate = false;
        this.buildViewports();
        this.updateToolbarState();
        if (this.mode === 'modelling') this.createGizmo?.();
        this.buildLights();
        this.objectGroup = new THREE.Group();
        this.scene3.add(this.objectGroup);
        this.gridGroup = new THREE.Group();
        this.scene3.add(this.gridGroup);
        this.rebuildGrid();

        this.listen(canvas, 'pointerdown', (e) => this.activateViewportAt(e), { capture: true });
        this.listen(canvas, 'pointerdown', (e) => this.handlePointerDown(e));
        this.listen(canvas, 'pointerup', (e) => this.handlePointerUp(e));
        this.listen(canvas, 'pointermove', (e) => this.handlePointerMove(e));
        this.listen(canvas, 'pointerleave', () => this.reportHover(null, null));
        this.listen(canvas, 'contextmenu', (e) => this.handleContextMenu(e));
        if (this.mode === 'dashboard') {
            for (const type of ['pointerdown', 'mousedown', 'touchstart', 'wheel']) {
                this.listen(canvas, type, (e) => e.stopPropagation());
            }
        }
        if (typeof ResizeObserver === 'function') {
            this.resizeObserver = new ResizeObserver(() => this.resize());
            this.resizeObserver.observe(this.canvasArea);
        }
        await this.reconcileTopology();
        this.rebuildScene();
        this.resize();
        this.initialFraming();
    }

    listen(target, type, handler, options) {
        target.addEventListener(type, handler, options);
        this.listeners.push(() => target.removeEventListener(type, handler, options));
    }

    buildMarkup() {
        const container = this.container;
        container.classList.add('model-scene-container');
        if (this.mode === 'dashboard') container.classList.add('model-scene-dashboard-container');
        const overlays = VIEWPORTS.map((key) => `<div class="model-scene-viewport" data-viewport="${key}">
            <select class="model-scene-viewport-view" aria-label="Viewport view" data-viewport="${key}">
            ${VIEWS.map((v) => `<option value="${v}">${VIEW_LABELS[v]}</option>`).join('')}</select></div>`).join('');
        container.innerHTML = `<div class="model-scene-viewer">
            <div class="model-scene-canvas-area"><canvas class="model-scene-canvas"></canvas>${overlays}</div>
            ${this.mode === 'modelling' ? this.panelMarkup() : ''}</div>`;
        this.canvasArea = container.querySelector('.model-scene-canvas-area');
        this.canvas = container.querySelector('.model-scene-canvas');
        for (const select of container.querySelectorAll('.model-scene-viewport-view')) {
            this.listen(select, 'change', () => this.setViewportView(select.dataset.viewport, select.value));
            this.listen(select, 'pointerdown', () => this.setActiveViewport(select.dataset.viewport));
        }
        if (this.mode === 'modelling') this.bindPanel();
    }

    buildLights() {
        const hemisphere = new THREE.HemisphereLight(0xddeeff, 0x303020, 1.8);
        hemisphere.position.set(0, 0, 1);
        this.scene3.add(hemisphere);
        this.keyLight = new THREE.DirectionalLight(0xffffff, 2.3);
        this.keyLight.position.set(4, -3, 7);
        this.scene3.add(this.keyLight);
        const sun = new THREE.DirectionalLight(0xfff4d2, 2.3);
        sun.castShadow = true;
        sun.shadow.mapSize.set(2048, 2048);
        sun.shadow.bias = -0.0002;
        sun.shadow.normalBias = 0.015;
        sun.visible = false;
        this.sunLight = sun;
        this.scene3.add(sun);
        this.scene3.add(sun.target);
    }

    rebuildGrid() {
        if (!this.gridGroup) return;
        for (const child of [...this.gridGroup.children]) {
            this.gridGroup.remove(child);
            child.geometry?.dispose();
            child.material?.dispose?.();
        }
        const layout = gridLayout(this.scene.displayDistanceUnit);
        const make = (g) => {
            const grid = new THREE.GridHelper(g.size, g.divisions, g.colours[0], g.colours[1]);
            grid.rotation.x = Math.PI / 2;
            grid.position.z = g.lift ?? 0;
            return grid;
        };
        this.gridGroup.add(make(layout.coarse));
        if (layout.fine) this.gridGroup.add(make(layout.fine));
        this.requestRender();
    }

    // ---- viewports and cameras -----------------------------------------------------------------

    buildViewports() {
        this.viewports = {};
        for (const key of VIEWPORTS) {
            const ortho = new THREE.OrthographicCamera(-ORTHO_HALF_HEIGHT, ORTHO_HALF_HEIGHT, ORTHO_HALF_HEIGHT, -ORTHO_HALF_HEIGHT, 0.01, 1000);
            const cone = new THREE.PerspectiveCamera(FIELD_OF_VIEW, 1, 0.01, 1000);
            const controls = new OrbitControls(ortho, this.canvas);
            controls.enableDamping = true;
            controls.enabled = false;
            controls.addEventListener('change', () => this.requestViewportRender(key));
            controls.addEventListener('end', () => {
                this.storeViewportCamera(key);
                this.reportViewerUIChange();
            });
            this.viewports[key] = { key, ortho, cone, controls, camera: ortho, view: null, rect: null };
            this.applyViewportView(key, this.viewerUI.viewports[key].view, this.viewerUI.viewports[key].camera);
        }
        this.updateControlsEnabled();
    }

    applyViewportView(key, view, camera) {
        const vp = this.viewports[key];
        vp.view = view;
        const axis = view !== 'camera';
        vp.camera = axis ? vp.ortho : vp.cone;
        vp.controls.object = vp.camera;
        vp.controls.enableRotate = !axis;
        vp.controls.mouseButtons = axis
            ? { LEFT: THREE.MOUSE.PAN, MIDDLE: THREE.MOUSE.DOLLY, RIGHT: THREE.MOUSE.PAN }
            : { LEFT: THREE.MOUSE.ROTATE, MIDDLE: THREE.MOUSE.DOLLY, RIGHT: THREE.MOUSE.PAN };
        vp.camera.up.set(...VIEW_UPS[view]);
        vp.camera.position.set(...camera.position);
        vp.controls.target.set(...camera.target);
        vp.camera.zoom = camera.zoom;
        vp.camera.lookAt(vp.controls.target);
        vp.camera.updateProjectionMatrix();
        this.updateViewportRatio(key);
        vp.controls.update();
        // what the camera was given and where the controls put it, so that a camera left
        // alone is reported as given (see `unchangedCamera`)
        vp.givenCamera = { position: [...camera.position], target: [...camera.target], zoom: camera.zoom };
        vp.appliedCamera = this.shownCamera(key);
        const select = this.container.querySelector(`.model-scene-viewport-view[data-viewport="${key}"]`);
        if (select) select.value = view;
    }

    shownCamera(key) {
        const vp = this.viewports[key];
        return { position: vp.camera.position.toArray(), target: vp.controls.target.toArray(), zoom: vp.camera.zoom };
    }

    cameraOf(key) {
        const vp = this.viewports[key];
        return unchangedCamera(vp.givenCamera, vp.appliedCamera, this.shownCamera(key));
    }

    storeViewportCamera(key) {
        const vp = this.viewports?.[key];
        if (!vp) return;
        const camera = this.cameraOf(key);
        this.viewerUI.viewports[key] = { view: vp.view, camera };
        this.viewerUI.viewCameras[vp.view] = JSON.parse(JSON.stringify(camera));
        this.viewerUI.savedViewCameras[vp.view] = true;
    }

    visibleViewports() {
        return this.viewerUI.layout === 'quad' ? [...QUAD_VIEWPORTS] : ['full'];
    }

    setActiveViewport(key) {
        if (!this.visibleViewports().includes(key)) return;
        this.activeViewport = key;
        for (const el of this.container.querySelectorAll('.model-scene-viewport')) {
            el.classList.toggle('active', el.dataset.viewport === key && this.viewerUI.layout === 'quad');
        }
        this.updateControlsEnabled();
        if (this.gizmo) this.gizmo.camera = this.viewports[key].camera;
        this.requestRender();
    }

    updateControlsEnabled() {
        for (const [key, vp] of Object.entries(this.viewports ?? {})) {
            vp.controls.enabled = this.active && !this.gizmoDragging && key === this.activeViewport;
        }
    }

    setViewportView(key, view) {
        if (!VIEWS.includes(view) || !this.viewports?.[key]) return;
        this.setActiveViewport(key);
        const vp = this.viewports[key];
        const old = this.cameraOf(key);
        this.viewerUI.viewCameras[vp.view] = old;
        let camera;
        let frame = false;
        if (this.viewerUI.savedViewCameras[view]) {
            camera = this.viewerUI.viewCameras[view];
        } else {
            camera = defaultViewCamera(view);
            camera.target = [...old.target];
            if (view === 'camera') {
                camera.position = [...old.position];
            } else {
                const distance = Math.max(0.1, Math.hypot(...old.position.map((p, i) => p - old.target[i])));
                camera.position = old.target.map((t, i) => t + VIEW_DIRECTIONS[view][i] * distance);
            }
            frame = true;
        }
        this.applyViewportView(key, view, camera);
        this.viewerUI.viewports[key] = { view, camera: this.cameraOf(key) };
        if (frame) this.frameScene(false, key);
        this.storeViewportCamera(key);
        this.reportViewerUIChange();
        this.requestRender();
    }

    setLayout(layout) {
        const next = this.mode === 'dashboard' || layout !== 'quad' ? 'full' : 'quad';
        this.viewerUI.layout = next;
        this.activeViewport = next === 'quad' ? 'topRight' : 'full';
        this.updateViewportOverlays();
        this.setActiveViewport(this.activeViewport);
        this.resize();
        this.updateToolbarState();
        this.reportViewerUIChange();
    }

    updateViewportOverlays() {
        const rects = viewportRects(this.viewerUI.layout, this.areaWidth ?? 0, this.areaHeight ?? 0);
        for (const el of this.container.querySelectorAll('.model-scene-viewport')) {
            const rect = rects[el.dataset.viewport];
            el.hidden = !rect;
            if (rect) Object.assign(el.style, { left: `${rect.x}px`, top: `${rect.y}px`, width: `${rect.width}px`, height: `${rect.height}px` });
            el.classList.toggle('active', this.viewerUI.layout === 'quad' && el.dataset.viewport === this.activeViewport);
        }
    }

    updateViewportRatio(key) {
        const vp = this.viewports[key];
        const rect = vp.rect;
        const ratio = rect && rect.height > 0 ? rect.width / rect.height : 1;
        vp.ortho.left = -ORTHO_HALF_HEIGHT * ratio;
        vp.ortho.right = ORTHO_HALF_HEIGHT * ratio;
        vp.ortho.top = ORTHO_HALF_HEIGHT;
        vp.ortho.bottom = -ORTHO_HALF_HEIGHT;
        vp.ortho.updateProjectionMatrix();
        vp.cone.aspect = ratio;
        vp.cone.updateProjectionMatrix();
    }

    resize() {
        if (this.disposed || !this.renderer || !this.canvasArea) return;
        const width = Math.floor(this.canvasArea.clientWidth);
        const height = Math.floor(this.canvasArea.clientHeight);
        this.areaWidth = width;
        this.areaHeight = height;
        if (width > 0 && height > 0) this.renderer.setSize(width, height, false);
        const rects = viewportRects(this.viewerUI.layout, width, height);
        for (const key of VIEWPORTS) {
            this.viewports[key].rect = rects[key] ?? null;
            this.updateViewportRatio(key);
        }
        this.updateViewportOverlays();
        this.requestRender();
        if (this.pendingFraming && this.active && width > 2 && height > 2) this.runPendingFraming();
    }

    // ---- the loop ---------------------------------------------------------------------------------

    setActive(active) {
        if (this.disposed) return;
        this.active = active === true;
        this.updateControlsEnabled();
        if (this.active) {
            this.resize();
            if (this.pendingFraming) this.runPendingFraming();
            this.requestRender();
        } else if (this.frameRequest !== null) {
            cancelAnimationFrame(this.frameRequest);
            this.frameRequest = null;
        }
    }

    requestRender() {
        this.needsRender = true;
        this.requestFrame();
    }

    // Only this viewport's camera moved: the others need not be drawn again.
    requestViewportRender(key) {
        this.movedViewports.add(key);
        this.requestFrame();
    }

    requestFrame() {
        if (!this.active || this.disposed || this.frameRequest !== null) return;
        this.frameRequest = requestAnimationFrame(() => this.frame());
    }

    frame() {
        this.frameRequest = null;
        if (!this.active || this.disposed) return;
        let moving = false;
        const vp = this.viewports[this.activeViewport];
        if (vp && vp.controls.enabled && vp.controls.update()) moving = true;
        if (this.needsRender || this.movedViewports.size > 0 || moving) this.renderNow();
        this.renderPreview?.();
        if (moving || this.previewMoving) this.requestRender();
    }

    // Draws the viewports that changed since the last drawing: all of them after a change
    // of the scene, the layout or the canvas size (or when nothing was marked), else those
    // whose camera alone moved, each cleared and drawn inside its own rectangle.
    renderNow() {
        const moved = this.movedViewports;
        const all = this.needsRender || moved.size === 0;
        this.needsRender = false;
        const renderer = this.renderer;
        const height = this.areaHeight ?? 0;
        if (!renderer || !(this.areaWidth > 0) || !(height > 0)) {
            moved.clear();
            return;
        }
        const canvas = renderer.domElement;
        const area = `${canvas.width}x${canvas.height} ${this.viewerUI.layout}`;
        const whole = all || area !== this.drawnArea;
        renderer.setScissorTest(true);
        if (whole) {
            renderer.setViewport(0, 0, this.areaWidth, height);
            renderer.setScissor(0, 0, this.areaWidth, height);
            renderer.clear();
        }
        this.scene3.updateMatrixWorld();
        const gizmoHelper = this.gizmoHelper;
        for (const key of this.visibleViewports()) {
            if (!whole && !moved.has(key)) continue;
            const vp = this.viewports[key];
            const r = vp.rect;
            if (!r || r.width <= 0 || r.height <= 0) continue;
            const y = height - r.y - r.height;
            renderer.setViewport(r.x, y, r.width, r.height);
            renderer.setScissor(r.x, y, r.width, r.height);
            if (!whole) renderer.clear();
            if (gizmoHelper) gizmoHelper.visible = key === this.activeViewport && Boolean(this.gizmo?.object);
            renderer.render(this.scene3, vp.camera);
        }
        renderer.setScissorTest(false);
        moved.clear();
        this.drawnArea = area;
        this.framesDrawn += 1;
    }

    // ---- framing ------------------------------------------------------------------------------------

    visibleBounds() {
        this.objectGroup.updateMatrixWorld(true);
        const box = new THREE.Box3();
        let any = false;
        for (const [path, mesh] of this.meshes) {
            if (!mesh.visible || this.isHidden(path) || !mesh.parent) continue;
            const part = new THREE.Box3().setFromObject(mesh);
            if (part.isEmpty()) continue;
            box.union(part);
            any = true;
        }
        return any ? box : null;
    }

    frameScene(markDirty = false, viewportKey = this.activeViewport) {
        const vp = this.viewports?.[viewportKey];
        if (!vp) return false;
        const box = this.visibleBounds();
        if (!box) return false;
        const sphere = box.getBoundingSphere(new THREE.Sphere());
        const center = sphere.center.toArray();
        const rect = vp.rect;
        const ratio = rect && rect.height > 0 ? rect.width / rect.height : 1;
        if (vp.view !== 'camera') {
            const f = frameOrthographic(center, sphere.radius, VIEW_DIRECTIONS[vp.view], ratio);
            vp.camera.zoom = f.zoom;
            vp.camera.position.set(...f.position);
            vp.camera.near = f.near;
            vp.camera.far = f.far;
            vp.controls.target.set(...f.target);
        } else {
            const f = frameWithFieldOfView(center, sphere.radius, vp.camera.position.toArray(), vp.camera.fov, ratio);
            vp.camera.position.set(...f.position);
            vp.camera.near = f.near;
            vp.camera.far = f.far;
            vp.controls.target.set(...f.target);
        }
        vp.camera.lookAt(vp.controls.target);
        vp.camera.updateProjectionMatrix();
        vp.controls.update();
        if (markDirty) {
            this.storeViewportCamera(viewportKey);
            this.reportViewerUIChange();
        }
        this.requestRender();
        return true;
    }

    frameSceneWhenReady(markDirty = false, viewportKey = this.activeViewport) {
        let tries = 0;
        return new Promise((resolve) => {
            const attempt = () => {
                if (this.disposed || !this.canvasArea?.isConnected) return resolve(false);
                if (this.canvasArea.clientWidth > 2 && this.canvasArea.clientHeight > 2) {
                    this.resize();
                    return resolve(this.frameScene(markDirty, viewportKey));
                }
                tries += 1;
                if (tries >= 20) return resolve(false);
                requestAnimationFrame(attempt);
            };
            attempt();
        });
    }

    // Without a stored state every viewport is framed; with one, each viewport whose view
    // has no camera placed by the user (a state saved before the view was ever framed
    // or moved keeps the default camera, far from a small scene).
    initialFraming() {
        const candidates = this.mode === 'dashboard' ? ['full'] : [...VIEWPORTS];
        const keys = this.hadStoredState
            ? candidates.filter((key) => !this.viewerUI.savedViewCameras[this.viewports[key].view])
            : candidates;
        if (keys.length === 0) return;
        const hiddenArea = !(this.canvasArea.clientWidth > 2 && this.canvasArea.clientHeight > 2);
        if (hiddenArea) {
            this.pendingFraming = keys;
            return;
        }
        for (const key of keys) this.frameScene(false, key);
    }

    runPendingFraming() {
        const keys = this.pendingFraming;
        if (!keys || !(this.canvasArea.clientWidth > 2 && this.canvasArea.clientHeight > 2)) return;
        this.pendingFraming = null;
        const [first, ...rest] = keys.includes(this.activeViewport) ? [this.activeViewport, ...keys.filter((k) => k !== this.activeViewport)] : keys;
        this.frameSceneWhenReady(false, first).then(() => {
            for (const key of rest) this.frameScene(false, key);
        });
    }

    // ---- topology ---------------------------------------------------------------------------------

    async fetchTopology() {
        if (typeof this.host.getModelTopology === 'function') return this.host.getModelTopology();
        return ipc.invoke('get_model_topology', {});
    }

    async reconcileTopology() {
        await this.loadModelTemplates?.();
        await this.loadCustomObjectInputs?.();
        let topology;
        try {
            const answer = await this.fetchTopology();
            topology = Array.isArray(answer) ? answer : (Array.isArray(answer?.nodes) ? answer.nodes : null);
            if (!topology) throw new Error('the topology answer is not a list');
        } catch (error) {
            console.warn(`${LOG} the model topology could not be fetched; the scene's own objects stand in:`, error);
            this.topology = fallbackTopologyFromScene(this.scene);
            this.renderObjectTree?.();
            return;
        }
        if (this.disposed) return;
        this.topology = topology;
        this.host.modelTopologyNodes = topology;
        reconcileSceneNodes(this.scene, topology, (name) => this.shapeSettingsOf(name));
        this.ancestorsOf = null;
        this.viewerUI.hiddenObjectPaths = pruneHiddenPaths(this.viewerUI.hiddenObjectPaths, this.scene, this.topology);
        this.renderObjectTree?.();
        await this.host.persistModelScene?.();
    }

    shapeSettingsOf(templateName) {
        try {
            return this.host.getModelShapeSettings?.(templateName) ?? null;
        } catch (error) {
            console.warn(`${LOG} the shape settings of '${templateName}' could not be read:`, error);
            return null;
        }
    }

    ancestry() {
        if (!this.ancestorsOf) this.ancestorsOf = makeAncestry(this.topology, this.scene);
        return this.ancestorsOf;
    }

    // ---- objects ------------------------------------------------------------------------------------

    activeNodeEntries() {
        return Object.entries(this.scene.nodes ?? {}).filter(([, n]) => n && n.active !== false);
    }

    rebuildScene() {
        if (!this.objectGroup) return;
        this.gizmo?.detach();
        for (const pivot of this.pivots.values()) pivot.removeFromParent();
        const entries = this.activeNodeEntries();
        const activePaths = new Set(entries.map(([p]) => p));
        for (const path of [...this.pivots.keys()]) {
            if (!activePaths.has(path)) this.dropObject(path);
        }
        for (const [path, node] of entries) {
            const custom = this.customMeshFor(node.shape);
            const signature = nodeSignature({ ...node, transform: null }, `${this.options.grayscale}|${custom ? 'mesh' : ''}`);
            if (this.pivots.has(path) && this.signatures.get(path) === signature) {
                this.placePivot(path, node);
                continue;
            }
            this.dropObject(path);
            this.buildObject(path, node, custom);
            this.signatures.set(path, signature);
        }
        for (const [path, node] of entries) {
            const pivot = this.pivots.get(path);
            const parentPath = node.parentPath;
            const parentNode = parentPath ? this.scene.nodes[parentPath] : null;
            if (parentNode && parentNode.active !== false && this.pivots.has(parentPath)) {
                const shaped = sceneShapeKey(parentNode.shape) !== 'none';
                (shaped ? this.attachments.get(parentPath) : this.pivots.get(parentPath)).add(pivot);
            } else {
                this.objectGroup.add(pivot);
            }
        }
        this.ancestorsOf = null;
        this.applyVisibility();
        if (this.mode === 'dashboard') {
            this.applySelectionColours();
        } else if (this.selectedPath && activePaths.has(this.selectedPath)) {
            this.selectPath(this.selectedPath, { keepPage: true, silent: true });
        } else if (this.selectedPath) {
            this.selectPath(null, { keepPage: true });
        }
        this.applyColourOverrides();
        this.requestRender();
    }

    meshColour(path) {
        return this.colourOverrides.get(path) ?? this.baseColours.get(path) ?? GREY;
    }

    materialFor(colour, tinted = false) {
        const rgb = Array.isArray(colour) ? colour : new THREE.Color(colour).toArray();
        const key = `${rgb.map((c) => Math.round(c * 1e6)).join(',')}|${tinted ? 1 : 0}`;
        let material = this.materials.get(key);
        if (!material) {
            material = new THREE.MeshStandardMaterial({
                color: new THREE.Color(...rgb), roughness: 0.75, metalness: 0, side: THREE.DoubleSide,
                wireframe: this.viewerUI.renderMode === 'wireframe',
            });
            if (tinted) material.emissive.setHex(SELECTION_TINT);
            this.materials.set(key, material);
        }
        return material;
    }

    // Looks no object uses any more (a colour map moved on) are freed.
    pruneMaterials() {
        const used = new Set([...this.meshes.values()].map((m) => m.material));
        for (const [key, material] of this.materials) {
            if (used.has(material)) continue;
            material.dispose();
            this.materials.delete(key);
        }
    }

    dropObject(path) {
        const pivot = this.pivots.get(path);
        const mesh = this.meshes.get(path);
        if (mesh) {
            mesh.geometry?.dispose();
            mesh.removeFromParent();
        }
        pivot?.removeFromParent();
        this.pivots.delete(path);
        this.meshes.delete(path);
        this.attachments.delete(path);
        this.signatures.delete(path);
        this.baseColours.delete(path);
    }

    customMeshFor(shape) {
        const inputId = shape && typeof shape === 'object' ? shape.custom?.inputId : null;
        if (!inputId) return null;
        const entry = this.customMeshCache.get(inputId);
        return entry && !entry.error && entry.canonicalMesh ? entry.canonicalMesh : null;
    }

    placePivot(path, node) {
        const pivot = this.pivots.get(path);
        const position = node.transform?.position ?? [0, 0, 0];
        const rotation = node.transform?.rotation ?? [0, 0, 0, 1];
        pivot.position.set(...position);
        pivot.quaternion.set(...rotation);
        pivot.scale.set(1, 1, 1);
    }

    buildObject(path, node, customMesh) {
        const pivot = new THREE.Group();
        pivot.name = path;
        pivot.userData.path = path;
        const attachment = new THREE.Group();
        const built = this.buildGeometry(node, customMesh);
        if (built) {
            const colour = this.options.grayscale ? GREY : (Array.isArray(node.material?.color) ? node.material.color : defaultSceneColour(node.shape));
            const mesh = new THREE.Mesh(built.geometry, this.materialFor(colour));
            mesh.castShadow = true;
            mesh.receiveShadow = true;
            mesh.userData.path = path;
            pivot.add(mesh);
            this.meshes.set(path, mesh);
            this.baseColours.set(path, [...colour]);
            attachment.position.set(...built.tip);
            this.geometriesBuilt += 1;
        }
        pivot.add(attachment);
        this.pivots.set(path, pivot);
        this.attachments.set(path, attachment);
        this.placePivot(path, node);
    }

    buildGeometry(node, customMesh) {
        const key = sceneShapeKey(node.shape);
        const d = { ...(DEFAULT_DIMENSIONS[key] ?? {}), ...(node.dimensions?.[key] ?? {}) };
        let geometry = null;
        let tip = [0, 0, 0];
        if (key === 'cuboid') {
            geometry = d.height === 0 ? new THREE.PlaneGeometry(d.length, d.width) : new THREE.BoxGeometry(d.length, d.width, d.height);
            geometry.translate(d.length / 2, 0, 0);
            tip = [d.length, 0, 0];
        } else if (key === 'cylinder') {
            geometry = new THREE.CylinderGeometry(d.diameter / 2, d.diameter / 2, d.length, 24);
            geometry.rotateZ(-Math.PI / 2);
            geometry.translate(d.length / 2, 0, 0);
            tip = [d.length, 0, 0];
        } else if (key === 'ovalDisk') {
            const outline = new THREE.Shape();
            outline.absellipse(0, 0, d.length / 2, d.width / 2, 0, Math.PI * 2, false, 0);
            geometry = new THREE.ExtrudeGeometry(outline, { depth: d.thickness, bevelEnabled: false, curveSegments: 32 });
            geometry.translate(d.length / 2, 0, -d.thickness / 2);
            tip = [d.length, 0, 0];
        } else if (key === 'ellipsoid') {
            geometry = new THREE.SphereGeometry(0.5, 32, 20);
            geometry.scale(d.length, d.diameter1, d.diameter2);
            geometry.translate(d.length / 2, 0, 0);
            tip = [d.length, 0, 0];
        } else if (key === 'custom') {
            if (!customMesh) return null;
            const ref = customMesh.referenceDimensions ?? [1, 1, 1];
            const factors = [d.length / (ref[0] || 1), d.width / (ref[1] || 1), d.height / (ref[2] || 1)];
            geometry = meshGeometry(customMesh.vertices, customMesh.indices, factors);
            tip = [d.length, 0, 0];
        } else if (key === 'mesh') {
            geometry = meshGeometry(node.shape.mesh.vertices, node.shape.mesh.indices, [1, 1, 1]);
            geometry.computeBoundingBox();
            const { min, max } = geometry.boundingBox;
            geometry.translate(-min.x, 0, 0);
            tip = [max.x - min.x, 0, 0];
        }
        return geometry ? { geometry, tip } : null;
    }

    // ---- visibility ----------------------------------------------------------------------------------

    isHidden(path) {
        if (this.viewerUI.hiddenObjectPaths.length === 0) return false;
        return isPathHidden(this.viewerUI.hiddenObjectPaths, this.ancestry(), path);
    }

    applyVisibility() {
        for (const [path, mesh] of this.meshes) mesh.visible = !this.isHidden(path);
        if (this.gizmo?.object) {
            const path = this.gizmo.object.userData.path;
            if (this.isHidden(path)) this.gizmo.detach();
        }
        this.requestRender();
    }

    allObjectPaths() {
        const paths = new Set(this.activeNodeEntries().map(([p]) => p));
        for (const n of this.topology) if (n?.nodeType === 'deferredFamily') paths.add(n.path);
        return [...paths];
    }

    setHiddenObjectPaths(paths) {
        this.viewerUI.hiddenObjectPaths = [...new Set((Array.isArray(paths) ? paths : []).filter((p) => typeof p === 'string' && p !== ''))].sort();
        this.applyVisibility();
        this.renderObjectTree?.();
    }

    hidePaths(paths) {
        this.viewerUI.hiddenObjectPaths = pruneHiddenPaths(hideObjectPaths(this.viewerUI.hiddenObjectPaths, this.ancestry(), this.allObjectPaths(), paths), this.scene, this.topology);
        this.applyVisibility();
        this.reportViewerUIChange();
    }

    showPaths(paths) {
        this.viewerUI.hiddenObjectPaths = pruneHiddenPaths(showObjectPaths(this.viewerUI.hiddenObjectPaths, this.ancestry(), this.allObjectPaths(), paths), this.scene, this.topology);
        this.applyVisibility();
        this.reportViewerUIChange();
    }

    showAllPaths() {
        this.viewerUI.hiddenObjectPaths = [];
        this.applyVisibility();
        this.reportViewerUIChange();
    }

    // ---- picking and selection ------------------------------------------------------------------------

    activateViewportAt(event) {
        const key = this.viewportAt(event);
        if (key && key !== this.activeViewport) this.setActiveViewport(key);
    }

    viewportAt(event) {
        const bounds = this.canvas.getBoundingClientRect();
        const x = event.clientX - bounds.left;
        const y = event.clientY - bounds.top;
        for (const key of this.visibleViewports()) {
            const r = this.viewports[key].rect;
            if (r && x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return key;
        }
        return null;
    }

    pickPath(event) {
        const vp = this.viewports[this.activeViewport];
        const r = vp?.rect;
        if (!r) return undefined;
        const bounds = this.canvas.getBoundingClientRect();
        const x = event.clientX - bounds.left - r.x;
        const y = event.clientY - bounds.top - r.y;
        if (x < 0 || y < 0 || x > r.width || y > r.height) return undefined;
        const pointer = new THREE.Vector2((x / r.width) * 2 - 1, -(y / r.height) * 2 + 1);
        this.scene3.updateMatrixWorld();
        const ray = new THREE.Raycaster();
        ray.setFromCamera(pointer, vp.camera);
        const candidates = [...this.meshes.values()].filter((m) => m.visible && m.parent);
        const hit = ray.intersectObjects(candidates, false)[0];
        return hit ? hit.object.userData.path : null;
    }

    handlePointerDown(event) {
        this.pointerDownAt = event.button === 0 ? { x: event.clientX, y: event.clientY } : null;
    }

    handlePointerUp(event) {
        const start = this.pointerDownAt;
        this.pointerDownAt = null;
        // a drag orbits or pans the camera; only a click picks
        if (!start || event.button !== 0 || Math.hypot(event.clientX - start.x, event.clientY - start.y) > 4) return;
        if (this.gizmoDragging || this.gizmo?.axis || !this.selectionEnabled) return;
        const path = this.pickPath(event);
        if (path === undefined) return;
        if (path === null && !this.options.clearSelectionOnBackgroundClick) return;
        if (this.mode === 'modelling') {
            this.selectPath(path);
            return;
        }
        this.clickDashboardObject(path, event);
    }

    clickDashboardObject(path, event) {
        if (path === null) {
            this.selectPaths([]);
            return;
        }
        if (event.shiftKey && this.options.enableShiftPathSelection) {
            const withMeshes = [...this.meshes.keys()];
            this.selectPaths(connectingTopologyPathSelection(this.topology, this.selectedPaths, path, withMeshes));
            return;
        }
        if (event.ctrlKey || event.metaKey || this.options.toggleSelectionOnClick) {
            const selected = this.selectedPaths.includes(path);
            if (selected) {
                if (this.selectedPaths.length === 1 && !this.options.allowAdditiveSelectionClear) return;
                this.selectPaths(this.selectedPaths.filter((p) => p !== path));
            } else {
                this.selectPaths([...this.selectedPaths, path]);
            }
            return;
        }
        this.selectPaths([path]);
    }

    handlePointerMove(event) {
        if (typeof this.options.onObjectHoverChange !== 'function' || this.gizmoDragging || event.buttons) return;
        const path = this.pickPath(event);
        this.reportHover(path ?? null, path ? { clientX: event.clientX, clientY: event.clientY } : null);
    }

    reportHover(path, point) {
        if (typeof this.options.onObjectHoverChange !== 'function') return;
        if (path === null && this.hoverPath === null) return;
        this.hoverPath = path;
        this.options.onObjectHoverChange(path, point);
    }

    selectPath(path, { keepPage = false, silent = false } = {}) {
        if (this.mode === 'dashboard') {
            this.selectPaths(path ? [path] : []);
            return;
        }
        const next = typeof path === 'string' && this.pivots.has(path) ? path : null;
        const previous = this.selectedPath;
        if (previous && this.meshes.has(previous)) this.meshes.get(previous).material = this.materialFor(this.meshColour(previous));
        this.selectedPath = next;
        if (next && this.meshes.has(next)) this.meshes.get(next).material = this.materialFor(this.meshColour(next), true);
        if (this.gizmo) {
            if (next && !this.isHidden(next)) this.attachGizmo(next);
            else this.gizmo.detach();
        }
        if (next) this.revealInTree?.(next);
        if (!keepPage && this.panelPage !== 'objects') this.setPanelPage?.('objects');
        this.renderObjectTree?.();
        this.renderObjectProperties?.();
        this.updateToolbarState();
        this.requestRender();
        if (!silent && previous !== next) this.options.onSelectionChange?.(next);
    }

    selectPaths(paths) {
        const known = new Set(this.pivots.keys());
        const next = [...new Set((Array.isArray(paths) ? paths : []).filter((p) => typeof p === 'string' && (known.has(p) || p === '@top-level')))];
        const changed = JSON.stringify(next) !== JSON.stringify(this.selectedPaths);
        this.selectedPaths = next;
        this.selectedPath = next.length === 1 ? next[0] : null;
        this.applySelectionColours();
        if (changed) this.options.onSelectionChange?.([...next]);
    }

    applySelectionColours() {
        if (this.mode !== 'dashboard') return;
        const selected = new Set(this.selectedPaths);
        for (const [path, mesh] of this.meshes) {
            mesh.material = this.materialFor(selected.has(path) ? SELECTION_GREEN : this.meshColour(path));
        }
        this.pruneMaterials();
        this.requestRender();
    }

    setSelectionEnabled(enabled, { clearSelection = false } = {}) {
        this.selectionEnabled = enabled === true;
        if (clearSelection) {
            if (this.mode === 'dashboard') this.selectPaths([]);
            else this.selectPath(null);
        }
    }

    setObjectColorOverrides(map) {
        const entries = map instanceof Map ? [...map.entries()] : Object.entries(map ?? {});
        this.colourOverrides = new Map();
        for (const [path, value] of entries) {
            const colour = parseOverrideColour(value);
            if (colour) this.colourOverrides.set(path, colour);
        }
        this.applyColourOverrides();
    }

    applyColourOverrides() {
        const selected = new Set(this.mode === 'dashboard' ? this.selectedPaths : []);
        for (const [path, mesh] of this.meshes) {
            if (selected.has(path)) continue;
            mesh.material = this.materialFor(this.meshColour(path), this.mode === 'modelling' && path === this.selectedPath);
        }
        this.pruneMaterials();
        this.requestRender();
    }

    setScientificSunState(state) {
        this.sunState = state ?? null;
        const box = this.visibleBounds();
        const placement = sunPlacement(state, box ? { min: box.min.toArray(), max: box.max.toArray() } : null);
        if (!placement.visible) {
            this.sunLight.visible = false;
            this.keyLight.visible = true;
        } else {
            this.sunLight.visible = true;
            this.keyLight.visible = false;
            this.sunLight.position.set(...placement.position);
            this.sunLight.target.position.set(...placement.target);
            this.sunLight.intensity = placement.intensity;
            Object.assign(this.sunLight.shadow.camera, placement.shadow);
            this.sunLight.shadow.camera.updateProjectionMatrix();
        }
        this.requestRender();
        return placement;
    }

    setRenderMode(mode) {
        this.viewerUI.renderMode = mode === 'wireframe' ? 'wireframe' : 'solid';
        for (const material of this.materials.values()) {
            material.wireframe = this.viewerUI.renderMode === 'wireframe';
            material.needsUpdate = true;
        }
        this.updateToolbarState();
        this.reportViewerUIChange();
        this.requestRender();
    }

    // ---- toolbar ---------------------------------------------------------------------------------------

    toolbarElement() {
        if (this.options.toolbarElement !== undefined) return this.options.toolbarElement;
        return this.mode === 'modelling' ? document.getElementById('model-scene-toolbar-controls') : null;
    }

    handleToolbarAction(action) {
        if (action === 'layout:full' || action === 'layout:quad') this.setLayout(action.slice(7));
        else if (action === 'render:solid' || action === 'render:wireframe') this.setRenderMode(action.slice(7));
        else if (action === 'frame') this.frameScene(true, this.activeViewport);
        else if (['translate', 'rotate', 'scale'].includes(action)) this.setTransformMode?.(action);
    }

    updateToolbarState() {
        const bar = this.toolbarElement();
        if (!bar) return;
        const mark = (el, on) => {
            el.classList.toggle('active', on);
            el.setAttribute('aria-pressed', on ? 'true' : 'false');
        };
        // the buttons name their action ("layout:quad") or only its value ("quad")
        const value = (text) => String(text ?? '').replace(/^(layout|render):/, '');
        for (const el of bar.querySelectorAll('[data-model-scene-layout]')) mark(el, value(el.dataset.modelSceneLayout) === this.viewerUI.layout);
        for (const el of bar.querySelectorAll('[data-model-scene-render-mode]')) mark(el, value(el.dataset.modelSceneRenderMode) === this.viewerUI.renderMode);
        for (const el of bar.querySelectorAll('[data-model-scene-action]')) {
            const action = el.dataset.modelSceneAction;
            if (!['translate', 'rotate', 'scale'].includes(action)) continue;
            mark(el, action === this.transformMode);
            el.disabled = !this.transformModeAllowed?.(action);
        }
    }

    // ---- the interface state and the scene document ------------------------------------------------------

    reportViewerUIChange() {
        if (typeof this.options.onViewerUIChange === 'function') this.options.onViewerUIChange(this.getViewerUIData());
        else this.host.commitModellingUIChange?.();
    }

    getViewerUIData() {
        const keys = this.mode === 'dashboard' ? ['full'] : VIEWPORTS;
        if (this.viewports) {
            for (const key of keys) {
                const vp = this.viewports[key];
                this.viewerUI.viewports[key] = { view: vp.view, camera: this.cameraOf(key) };
            }
            // a view shown in two viewports keeps the camera of the one on screen, the
            // active one last; a hidden viewport never overwrites it
            const shown = this.visibleViewports().filter((k) => keys.includes(k) && k !== this.activeViewport);
            if (keys.includes(this.activeViewport)) shown.push(this.activeViewport);
            for (const key of shown) this.viewerUI.viewCameras[this.viewports[key].view] = this.cameraOf(key);
        }
        this.viewerUI.hiddenObjectPaths = pruneHiddenPaths(this.viewerUI.hiddenObjectPaths, this.scene, this.topology.length ? this.topology : []);
        return JSON.parse(JSON.stringify(this.viewerUI));
    }

    getSceneData() {
        return sceneForSaving(this.scene);
    }

    async setSceneData(scene) {
        this.scene = acceptScene(scene);
        this.ancestorsOf = null;
        this.rebuildGrid();
        await this.reconcileTopology();
        this.rebuildScene();
        this.resize();
    }

    dispose() {
        if (this.disposed) return;
        this.disposed = true;
        this.active = false;
        if (this.frameRequest !== null) cancelAnimationFrame(this.frameRequest);
        this.frameRequest = null;
        this.resizeObserver?.disconnect();
        for (const off of this.listeners) off();
        this.listeners = [];
        this.closeSubmodelChildContextMenu?.();
        this.disposeEditor?.();
        for (const vp of Object.values(this.viewports ?? {})) vp.controls.dispose();
        for (const path of [...this.pivots.keys()]) this.dropObject(path);
        for (const material of this.materials.values()) material.dispose();
        this.materials.clear();
        for (const child of [...(this.gridGroup?.children ?? [])]) {
            child.geometry?.dispose();
            child.material?.dispose?.();
        }
        this.renderer?.dispose();
        this.renderer = null;
    }
}

function meshGeometry(vertices, indices, factors) {
    const flat = [];
    for (const v of Array.isArray(vertices) ? vertices : []) {
        if (Array.isArray(v)) flat.push(v[0] * factors[0], v[1] * factors[1], v[2] * factors[2]);
        else flat.push(Number(v) * factors[flat.length % 3]);
    }
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.Float32BufferAttribute(flat, 3));
    const index = (Array.isArray(indices) ? indices : []).flat();
    if (index.length > 0) geometry.setIndex(index);
    geometry.computeVertexNormals();
    return geometry;
}

mixin(ModelSceneViewer, sceneEditor, sceneContextMenu);

globalThis.ModelSceneViewer = ModelSceneViewer;
