// The detail view of a 3D object input: its OBJ file, a wireframe preview in which the
// user picks the base and tip attachment points, and the mesh's topology report. The
// back end reads, checks and aligns the mesh; the page shows it and stores the points.

import * as ipc from '../ipc.js';
import { escapeHtml, jsArg } from '../lib/escape.js';
import { pickedEdgeMidpoint, previewView, topologySummary, toPreviewCoordinates } from '../lib/dataio-rules.js';

const M = 'window.arborixApp.dataIOModule';
const VIEW_NAMES = [['front', 'Front'], ['back', 'Back'], ['top', 'Top'], ['bottom', 'Bottom'], ['left', 'Left'], ['right', 'Right'], ['camera', 'Camera']];
const VIEW_CAMERAS = {
    front: { dir: [0, -1, 0], up: [0, 0, 1] },
    back: { dir: [0, 1, 0], up: [0, 0, 1] },
    top: { dir: [0, 0, 1], up: [0, 1, 0] },
    bottom: { dir: [0, 0, -1], up: [0, -1, 0] },
    left: { dir: [-1, 0, 0], up: [0, 0, 1] },
    right: { dir: [1, 0, 0], up: [0, 0, 1] },
    camera: { dir: [1.5, -1.8, 1.2], up: [0, 0, 1], perspective: true },
};
const MARKER_PIXELS = 4;

// The 3D library: the modelling viewer's loader when the page has it, else the
// vendored modules directly.
async function load3D() {
    if (typeof globalThis.loadArborix3DModules === 'function') {
        const modules = await globalThis.loadArborix3DModules();
        if (modules?.THREE && modules?.OrbitControls) return modules;
    }
    const THREE = await import('/vendor/three/three.module.js');
    const { OrbitControls } = await import('/vendor/three/addons/controls/OrbitControls.js');
    return { THREE, OrbitControls };
}

export const objectInputs = {
    async renderObjectInputDetailContent(input) {
        let geometry = null;
        let failure = null;
        if (input.filePath) {
            try {
                geometry = await ipc.invoke('dataio_get_object_geometry', { inputId: input.id });
            } catch (error) {
                failure = String(error);
            }
        }
        this._objectGeometry = geometry ? { inputId: input.id, payload: geometry } : null;
        const a = jsArg(input.id);
        let markup = `<div class="dataio-detail" data-detail-input="${escapeHtml(input.id)}">
            <div class="dataio-detail-section"><h3 class="dataio-detail-header">FILE</h3>
            <div class="dataio-file-row">${this.filePathField(input.filePath, 'No file selected')}
            <button class="dataio-button" onclick="return ${M}.selectInputFile(${a})">Select</button></div>
            ${failure ? `<div class="dataio-error-line" role="alert">${escapeHtml(failure)}</div>` : ''}</div>`;
        if (geometry) {
            const view = this.objectPreviewViews.get(input.id) ?? 'top';
            const kind = this.objectPreviewPointKinds.get(input.id) ?? null;
            markup += `<div class="dataio-detail-section"><h3 class="dataio-detail-header">3D PREVIEW</h3>
                <div class="dataio-object-preview-row"><div class="dataio-object-preview-box">
                    <select class="dataio-object-view" aria-label="Preview view" onchange="return ${M}.setObjectPreviewView(${a}, this.value)">
                        ${VIEW_NAMES.map(([v, l]) => `<option value="${v}"${v === view ? ' selected' : ''}>${l}</option>`).join('')}</select>
                    <div class="dataio-object-preview" id="object-input-preview-${escapeHtml(input.id)}"></div></div>
                <div class="dataio-point-buttons" role="group" aria-label="Attachment point">
                    ${['base', 'tip'].map((k) => `<button class="dataio-point-button${k === kind ? ' active' : ''}" data-object-preview-point-kind="${k}" onclick="return ${M}.beginObjectPointPick(${a}, ${jsArg(k)})">${k === 'base' ? 'Base' : 'Tip'}</button>`).join('')}
                </div></div></div>`;
            const summary = topologySummary(geometry.topologyReport, geometry.topologyError);
            const rows = (list) => list.map(([k, v]) => `<div class="dataio-metric"><span class="dataio-metric-name">${escapeHtml(k)}</span><span class="dataio-metric-value">${escapeHtml(v)}</span></div>`).join('');
            markup += `<div class="dataio-detail-section"><h3 class="dataio-detail-header">TOPOLOGY</h3><div class="dataio-topology">
                <div class="dataio-topology-status"><span class="dataio-topology-dot ${summary.ok ? 'ok' : 'invalid'}"></span>${escapeHtml(summary.status)}</div>
                ${rows(summary.metrics)}
                ${summary.components.map((c) => `<div class="dataio-topology-component"><div class="dataio-topology-component-title">${escapeHtml(c.title)}</div>${rows(c.rows)}</div>`).join('')}
                </div></div>`;
        }
        return `${markup}</div>`;
    },

    async selectObjectInputFile(inputId) {
        let path;
        try {
            path = await ipc.openFileDialog({ multiple: false, filters: [{ name: 'Wavefront OBJ', extensions: ['obj'] }] });
        } catch (error) {
            this.logFailure('the file dialog failed', error);
            return;
        }
        if (!path) return;
        try {
            await this.writeInput('dataio_update_input_file', { inputId, filePath: path });
        } catch (error) {
            this.logFailure(`storing ${path} failed`, error);
            ipc.alert(`Could not use the file \u201c${path}\u201d: ${error}`, { title: 'Data I/O', kind: 'error' });
            return;
        }
        this.objectPreviewCameraStates.delete(inputId);
        this.objectPreviewAttachmentPoints.delete(inputId);
        await this.refreshModellingCustomObjectInputs();
        this.markDirty();
        await this.updateDataIOPageContent();
    },

    beginObjectPointPick(inputId, kind) {
        const k = kind === 'tip' ? 'tip' : 'base';
        this.objectPointPickMode = { inputId, kind: k };
        this.objectPreviewPointKinds.set(inputId, k);
        document.querySelectorAll('[data-object-preview-point-kind]').forEach((b) => b.classList.toggle('active', b.dataset.objectPreviewPointKind === k));
        this.placeObjectMarker();
    },

    setObjectPreviewView(inputId, view) {
        const v = previewView(view);
        this.objectPreviewViews.set(inputId, v);
        if (this.objectPreview?.inputId === inputId) this.configureObjectPreviewCamera(v);
    },

    // Point writes of one input go out in click order, each after the previous settled.
    setObjectPoint(inputId, kind, point) {
        const points = this.objectPreviewAttachmentPoints.get(inputId);
        if (!points) return Promise.resolve();
        points[kind === 'tip' ? 'tipPoint' : 'basePoint'] = point;
        this.markDirty();
        const settings = { basePoint: points.basePoint, tipPoint: points.tipPoint };
        const previous = this.objectPointUpdatePromises.get(inputId) ?? Promise.resolve();
        const write = previous.catch(() => {}).then(async () => {
            await this.writeInput('dataio_update_object_settings', { inputId, settings });
            await this.refreshModellingCustomObjectInputs({ persistScene: true });
            await this.updateDataIOPageContent();
        });
        this.objectPointUpdatePromises.set(inputId, write);
        write.catch((error) => this.logFailure(`Unable to update ${kind} point`, error)).finally(() => {
            if (this.objectPointUpdatePromises.get(inputId) === write) this.objectPointUpdatePromises.delete(inputId);
        });
        return write;
    },

    async refreshModellingCustomObjectInputs({ persistScene = false } = {}) {
        const modelling = this.app?.modellingModule;
        const viewer = modelling?.modelSceneViewer;
        if (!viewer) return;
        try {
            await viewer.loadCustomObjectInputs?.();
            await viewer.rebuildScene?.();
            await viewer.renderShapeProperties?.();
            if (persistScene) await modelling.persistModelScene?.();
        } catch (error) {
            this.logFailure('refreshing the modelling page\'s custom objects failed', error);
        }
    },

    // ---- the preview ----

    disposeObjectPreview() {
        const p = this.objectPreview;
        if (!p) return;
        if (p.camera && p.controls) {
            this.objectPreviewCameraStates.set(p.inputId, {
                view: p.view, position: p.camera.position.toArray(), target: p.controls.target.toArray(), zoom: p.camera.zoom,
            });
        }
        cancelAnimationFrame(p.frame);
        p.controls?.dispose();
        p.marker?.geometry.dispose();
        p.marker?.material.dispose();
        p.mesh?.geometry.dispose();
        p.mesh?.material.dispose();
        p.renderer?.dispose();
        this.objectPreview = null;
    },

    disposeObjectPreviewIfGone() {
        this.disposeObjectPreview();
    },

    async startObjectPreview(inputId) {
        const geometry = this._objectGeometry;
        if (!geometry || geometry.inputId !== inputId) return;
        try {
            await this.initializeObjectPreview(inputId, geometry.payload);
        } catch (error) {
            this.logFailure(`the preview of ${inputId} failed`, error);
        }
    },

    async initializeObjectPreview(inputId, payload) {
        this.disposeObjectPreview();
        const host = document.getElementById(`object-input-preview-${inputId}`);
        if (!host || !payload?.sourceVertices?.length || !payload?.indices?.length) return;
        const { THREE, OrbitControls } = await load3D();
        if (!host.isConnected) return;
        const scene = new THREE.Scene();
        scene.background = new THREE.Color(0x303030);
        const renderer = new THREE.WebGLRenderer({ antialias: true });
        host.replaceChildren(renderer.domElement);
        const vertices = payload.sourceVertices.map(toPreviewCoordinates);
        const shape = new THREE.BufferGeometry();
        shape.setAttribute('position', new THREE.Float32BufferAttribute(vertices.flat(), 3));
        shape.setIndex(payload.indices);
        shape.computeVertexNormals();
        shape.computeBoundingSphere();
        const mesh = new THREE.Mesh(shape, new THREE.MeshBasicMaterial({ color: 0xc8c8c8, wireframe: true, side: THREE.DoubleSide }));
        scene.add(mesh);
        if (!this.objectPreviewAttachmentPoints.has(inputId)) {
            this.objectPreviewAttachmentPoints.set(inputId, { basePoint: payload.effectiveBasePoint, tipPoint: payload.effectiveTipPoint });
        }
        const marker = new THREE.Mesh(new THREE.SphereGeometry(1, 20, 14), new THREE.MeshBasicMaterial({ color: 0x6ccc15, depthTest: false }));
        marker.renderOrder = 10;
        marker.visible = false;
        scene.add(marker);
        const preview = {
            inputId, host, renderer, scene, mesh, marker, payload, vertices, THREE, OrbitControls,
            sphere: shape.boundingSphere, camera: null, controls: null, view: null, frame: 0,
        };
        this.objectPreview = preview;
        this.configureObjectPreviewCamera(this.objectPreviewViews.get(inputId) ?? 'top');
        const remembered = this.objectPreviewCameraStates.get(inputId);
        if (remembered && remembered.view === preview.view) {
            preview.camera.position.fromArray(remembered.position);
            preview.controls.target.fromArray(remembered.target);
            preview.camera.zoom = remembered.zoom;
            preview.camera.updateProjectionMatrix();
        }
        const kind = this.objectPreviewPointKinds.get(inputId);
        if (kind) this.objectPointPickMode = { inputId, kind };
        this.placeObjectMarker();
        renderer.domElement.addEventListener('click', (event) => this.pickObjectPoint(preview, event));
        const loop = () => {
            if (this.objectPreview !== preview || !host.isConnected) return;
            this.sizeObjectPreview(false);
            preview.controls.update();
            this.scaleObjectMarker();
            renderer.render(scene, preview.camera);
            preview.frame = requestAnimationFrame(loop);
        };
        preview.frame = requestAnimationFrame(loop);
    },

    configureObjectPreviewCamera(view) {
        const p = this.objectPreview;
        if (!p) return;
        const { THREE, OrbitControls } = p;
        const setup = VIEW_CAMERAS[view] ?? VIEW_CAMERAS.camera;
        const r = Math.max(p.sphere.radius, 0.0001);
        const camera = setup.perspective
            ? new THREE.PerspectiveCamera(40, 1, 0.0001, 10000)
            : new THREE.OrthographicCamera(-1, 1, 1, -1, 0.0001, 10000);
        const direction = new THREE.Vector3(...setup.dir).normalize();
        camera.position.copy(p.sphere.center).addScaledVector(direction, Math.max(4 * r, 0.01));
        camera.up.set(...setup.up);
        camera.lookAt(p.sphere.center);
        p.controls?.dispose();
        const controls = new OrbitControls(camera, p.renderer.domElement);
        controls.enableDamping = true;
        controls.target.copy(p.sphere.center);
        if (!setup.perspective) {
            controls.enableRotate = false;
            controls.mouseButtons = { LEFT: THREE.MOUSE.PAN, MIDDLE: THREE.MOUSE.DOLLY, RIGHT: THREE.MOUSE.PAN };
        }
        p.camera = camera;
        p.controls = controls;
        p.view = view;
        this.sizeObjectPreview(true);
    },

    sizeObjectPreview(frame) {
        const p = this.objectPreview;
        if (!p) return;
        const width = Math.max(1, p.host.clientWidth);
        const height = Math.max(240, p.host.clientHeight);
        p.renderer.setSize(width, height, false);
        const aspect = width / height;
        const r = Math.max(p.sphere.radius, 0.0001);
        if (p.camera.isOrthographicCamera) {
            const h = (r * 1.15) / Math.min(1, aspect);
            Object.assign(p.camera, { left: -h * aspect, right: h * aspect, top: h, bottom: -h });
        } else {
            p.camera.aspect = aspect;
            if (frame) {
                const vertical = (p.camera.fov * Math.PI) / 360;
                const horizontal = Math.atan(Math.tan(vertical) * aspect);
                const distance = (r / Math.sin(Math.min(vertical, horizontal))) * 1.15;
                const direction = p.camera.position.clone().sub(p.controls.target).normalize();
                p.camera.position.copy(p.controls.target).addScaledVector(direction, distance);
            }
        }
        p.camera.updateProjectionMatrix();
    },

    placeObjectMarker() {
        const p = this.objectPreview;
        if (!p) return;
        const kind = this.objectPreviewPointKinds.get(p.inputId);
        if (!kind) {
            p.marker.visible = false;
            return;
        }
        const points = this.objectPreviewAttachmentPoints.get(p.inputId) ?? {};
        const point = (kind === 'tip' ? points.tipPoint : points.basePoint)
            ?? (kind === 'tip' ? p.payload.effectiveTipPoint : p.payload.effectiveBasePoint);
        if (!point) return;
        p.marker.position.set(...toPreviewCoordinates(point));
        p.marker.visible = true;
    },

    // A marker of 4 screen pixels whatever the zoom.
    scaleObjectMarker() {
        const p = this.objectPreview;
        if (!p?.marker.visible) return;
        const camera = p.camera;
        const worldHeight = camera.isOrthographicCamera
            ? (camera.top - camera.bottom) / camera.zoom
            : (2 * camera.position.distanceTo(p.marker.position) * Math.tan((camera.fov * Math.PI) / 360)) / camera.zoom;
        const viewport = Math.max(1, p.host.clientHeight);
        p.marker.scale.setScalar(Math.max(Number.MIN_VALUE, (MARKER_PIXELS * worldHeight) / viewport));
    },

    pickObjectPoint(preview, event) {
        const mode = this.objectPointPickMode;
        if (!mode || mode.inputId !== preview.inputId || this.objectPreview !== preview) return;
        const { THREE } = preview;
        const rect = preview.renderer.domElement.getBoundingClientRect();
        const pointer = new THREE.Vector2(((event.clientX - rect.left) / rect.width) * 2 - 1, -((event.clientY - rect.top) / rect.height) * 2 + 1);
        const ray = new THREE.Raycaster();
        ray.setFromCamera(pointer, preview.camera);
        const hit = ray.intersectObject(preview.mesh, false)[0];
        if (!hit?.face) return;
        const point = pickedEdgeMidpoint(preview.payload.sourceVertices, [hit.face.a, hit.face.b, hit.face.c], hit.point.toArray());
        const points = this.objectPreviewAttachmentPoints.get(preview.inputId);
        if (points) points[mode.kind === 'tip' ? 'tipPoint' : 'basePoint'] = point;
        this.placeObjectMarker();
        this.setObjectPoint(preview.inputId, mode.kind, point).catch(() => {});
    },
};
