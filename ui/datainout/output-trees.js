// The component trees of the outputs: MODEL COMPONENTS of a Simulation output (what it
// writes) and STATE MODEL COMPONENTS of a Calibration output (whose state it writes),
// grouped by category, submodel and indexed family, following the submodel objects
// selected on the Simulation page. A ticked row with objects selected stands for the
// matching component of every selected object. The back end keeps the selections; a
// toggle sends one command per name and the tree is drawn again from the stored output.
// Methods mixed into DataIOModule.

import * as ipc from '../ipc.js';
import { escapeHtml, jsArg } from '../lib/escape.js';
import { COMPONENT_CATEGORIES } from '../lib/components.js';
import { normalizeSelectedPaths } from '../lib/component-picker.js';
import * as t from '../lib/output-trees.js';

const M = 'window.arborixApp.dataIOModule';
const list = (value) => (Array.isArray(value) ? value : []);
const isIndependent = (c) => c?.var_type === 'indepvar' || c?.kind === 'indepvar';

// mode: 'simulation' (selectedColumns, dataio_toggle_output_column) or 'calibration'
// (stateModelComponents, dataio_update_output_state_model_component).
const MODES = Object.freeze({
    simulation: { field: 'selectedColumns', container: 'dataio-output-components-' },
    calibration: { field: 'stateModelComponents', container: 'dataio-output-state-' },
});

export const outputTrees = {
    // ---- what the trees show ---------------------------------------------------------------

    treeSimulation() {
        return this.app?.simulationModule ?? null;
    },

    treeDisplay() {
        return globalThis.ArborixModelDisplay?.forOwner(this) ?? null;
    },

    treeDisplayPath(path) {
        const context = this.treeDisplay();
        return context ? context.format(path) : path;
    },

    treeDisplayLabel(path) {
        const context = this.treeDisplay();
        if (context) return context.label(path);
        const dot = path.lastIndexOf('.');
        return dot >= 0 ? path.slice(dot + 1) : path;
    },

    treeSelectedPaths() {
        const s = this.treeSimulation();
        return normalizeSelectedPaths(typeof s?.getSelectedSubmodelObjectPaths === 'function' ? s.getSelectedSubmodelObjectPaths() : []);
    },

    treeInstancePaths() {
        const s = this.treeSimulation();
        const paths = new Set(list(s?.modelComponents?.submodels).map((m) => m?.path).filter((p) => typeof p === 'string' && p));
        if (typeof s?.getSimulationSubmodelNodeMap === 'function') {
            for (const [p, node] of s.getSimulationSubmodelNodeMap()) if (node?.nodeType !== 'deferredFamily') paths.add(p);
        }
        return [...paths];
    },

    treeHasSubmodelObjects() {
        const s = this.treeSimulation();
        if (typeof s?.hasSimulationSubmodelObjects === 'function' && s.hasSimulationSubmodelObjects()) return true;
        return list(s?.modelComponents?.submodels).some((m) => typeof m?.path === 'string' && m.path !== '');
    },

    treeUsableGeometry() {
        const s = this.treeSimulation();
        if (typeof s?.hasUsableModelGeometry === 'function') return Boolean(s.hasUsableModelGeometry());
        if (typeof s?.hasUsableGeometry === 'function') return Boolean(s.hasUsableGeometry());
        return false;
    },

    // The components of a category (missing functions of the Simulation page: none).
    treeCategoryComponents(key) {
        const s = this.treeSimulation();
        if (!s) return [];
        try {
            if (key === 'light') return this.treeUsableGeometry() && typeof s.getLightModelComponents === 'function' ? list(s.getLightModelComponents()) : [];
            if (key === 'geometry') {
                if (!this.treeUsableGeometry() || typeof s.getGeometryModelComponents !== 'function') return [];
                const paths = this.treeSelectedPaths().filter((p) => p !== t.TOP_LEVEL);
                return list(s.getGeometryModelComponents(paths.length ? paths : null));
            }
            return list(s.modelComponents?.[key]);
        } catch (error) {
            this.logFailure(`the ${key} components could not be read`, error);
            return [];
        }
    },

    treeMatchesPath(component, path) {
        const own = t.submodelOf(component, this.treeInstancePaths());
        if (path !== t.TOP_LEVEL) return own === path;
        if (own) return false;
        const light = component?.var_type === 'lightvar';
        return !light || /^light\.[^.]+$/.test(String(component?.name ?? ''));
    },

    treeLocalName(component) {
        if (typeof component?.local_name === 'string' && component.local_name) return component.local_name;
        const own = t.submodelOf(component, this.treeInstancePaths());
        const shown = this.treeDisplayPath(String(component?.name ?? ''));
        if (own) {
            const prefix = `${this.treeDisplayPath(own)}.`;
            if (shown.startsWith(prefix)) return shown.slice(prefix.length);
        }
        return shown;
    },

    // The geometry equivalent of a component in another object: the same local name,
    // then the same category and kind, else category, else kind, else the first.
    treeGeometryEquivalent(component, path) {
        const local = this.treeLocalName(component);
        const candidates = [];
        for (const category of COMPONENT_CATEGORIES) {
            for (const c of this.treeCategoryComponents(category.key)) {
                if (this.treeMatchesPath(c, path) && this.treeLocalName(c) === local) candidates.push({ c, category: category.key });
            }
        }
        return (candidates.find((x) => x.category === 'geometry' && x.c.var_type === component.var_type)
            ?? candidates.find((x) => x.category === 'geometry')
            ?? candidates.find((x) => x.c.var_type === component.var_type)
            ?? candidates[0])?.c ?? null;
    },

    // The rows a category shows in the current context.
    treeContextualComponents(key) {
        const all = this.treeCategoryComponents(key);
        const paths = this.treeSelectedPaths();
        if (paths.length === 0) return all;
        if (key === 'geometry') {
            const first = all.filter((c) => this.treeMatchesPath(c, paths[0]));
            return first.filter((c) => paths.slice(1).every((p) => this.treeGeometryEquivalent(c, p)));
        }
        const s = this.treeSimulation();
        if (typeof s?.getInspectorCategoryComponents === 'function') return list(s.getInspectorCategoryComponents(key));
        return all.filter((c) => paths.some((p) => this.treeMatchesPath(c, p)));
    },

    // The names a row stands for; none when an object lacks an equivalent.
    treeConcreteNames(component, key) {
        const paths = this.treeSelectedPaths();
        if (paths.length <= 1) return [component.name];
        if (key === 'geometry') {
            const names = [];
            for (const p of paths) {
                const eq = this.treeGeometryEquivalent(component, p);
                if (!eq) return [];
                if (!names.includes(eq.name)) names.push(eq.name);
            }
            return names;
        }
        const s = this.treeSimulation();
        const names = typeof s?.getSelectedComponentNamesForSharedComponent === 'function'
            ? list(s.getSelectedComponentNamesForSharedComponent(component.name)) : [component.name];
        return [...new Set(names)];
    },

    treeIndependentNames() {
        const s = this.treeSimulation();
        return new Set(list(s?.modelComponents?.independent).filter(isIndependent).map((c) => c.name));
    },

    // The independent variable and the calibration's enabled variables: always written
    // to a calibration output's state.
    getLockedCalibrationStateComponents() {
        const calibration = this.app?.calibrationModule;
        const names = new Set(this.treeIndependentNames());
        for (const n of list(calibration?.getEnabledOptimiserNames?.())) names.add(n);
        for (const n of list(calibration?.getEnabledObjectiveNames?.())) names.add(n);
        return [...names];
    },

    // ---- markup ---------------------------------------------------------------------------

    renderOutputModelComponentsStatusPanel() {
        const status = t.treeStatus(this.treeSelectedPaths(), {
            hasSubmodelObjects: this.treeHasSubmodelObjects(), displayLabel: (p) => this.treeDisplayLabel(p),
        });
        if (!status) return '';
        const title = status.title ? ` title="${escapeHtml(status.title)}"` : '';
        return `<div class="output-tree-status"${title}>${escapeHtml(status.text)}</div>`;
    },

    // The output views ask for the trees under these names.
    renderOutputComponentTree(output) {
        return this.renderOutputColumnsTree(output);
    },

    renderOutputStateTree(output) {
        return this.renderCalibrationStateComponents(output);
    },

    renderOutputColumnsTree(output) {
        return this.renderOutputTree(output, 'simulation');
    },

    renderCalibrationStateComponents(output) {
        return this.renderOutputTree(output, 'calibration');
    },

    treeState(output, mode) {
        const selected = { ...(output?.[MODES[mode].field] ?? {}) };
        const independent = this.treeIndependentNames();
        const locked = mode === 'calibration' ? new Set(this.getLockedCalibrationStateComponents()) : new Set();
        return { selected, independent, locked };
    },

    renderOutputTree(output, mode) {
        const s = this.treeSimulation();
        const status = this.renderOutputModelComponentsStatusPanel();
        if (!s?.modelComponents) return `${status}<div class="output-tree-message">No model loaded</div>`;
        const st = this.treeState(output, mode);
        const paths = this.treeSelectedPaths();
        const id = output.id;
        const blocks = [];
        for (const category of COMPONENT_CATEGORIES) {
            const shown = this.treeContextualComponents(category.key);
            if (shown.length === 0) continue;
            const groupNames = shown.flatMap((c) => this.treeConcreteNames(c, category.key));
            // The independent variable is always written: it counts as ticked.
            const groupMark = mode === 'simulation'
                ? t.markOf(groupNames, st.selected, st.independent)
                : t.calibrationGroupMark(groupNames, st.selected, st.locked);
            let rows;
            if (paths.length > 0) {
                rows = shown.map((c) => this.renderTreeRow(id, mode, category, c, st, { given: this.treeLocalName(c) })).join('');
            } else {
                const entries = t.buildEntries(shown, {
                    instancePaths: this.treeInstancePaths(),
                    isSingleton: (p) => Boolean(this.treeDisplay()?.isSingleton?.(p)),
                    displayLabel: (p) => this.treeDisplayLabel(p),
                });
                rows = entries.map((e) => this.renderTreeEntry(id, mode, category, e, st, null)).join('');
            }
            blocks.push(`<div class="output-tree-block" data-category="${category.key}">`
                + `<div class="output-tree-header" onclick="return ${M}.toggleOutputTreeGroup(${jsArg(id)}, ${jsArg(mode)}, ${jsArg(category.key)})">`
                + `<span>${escapeHtml(category.heading)}</span><span class="tree-check group-check">${groupMark}</span></div>${rows}</div>`);
        }
        if (blocks.length === 0) return `${status}<div class="output-tree-message">No components available</div>`;
        return status + blocks.join('');
    },

    renderTreeEntry(id, mode, category, entry, st, nodePath) {
        if (entry.kind === 'component') return this.renderTreeRow(id, mode, category, entry.component, st, { nodePath });
        const isFamily = entry.kind === 'family';
        const key = isFamily ? `${id}:${category.key}:${entry.base}` : `${id}:${category.key}:submodel:${entry.key}`;
        const members = isFamily ? entry.members : t.nodeComponents(entry);
        const names = members.map((c) => c.name);
        const selectable = mode === 'simulation' ? names.filter((n) => !st.independent.has(n)) : names;
        let mark;
        let disabled;
        if (mode === 'simulation') {
            mark = t.markOf(selectable, st.selected);
            disabled = selectable.length === 0;
        } else {
            mark = t.calibrationFamilyMark(names, st.selected, st.locked);
            disabled = names.every((n) => st.locked.has(n));
        }
        const open = this.expandedOutputIndexedFamilies.get(key) === true;
        const toggle = isFamily
            ? `${M}.toggleOutputTreeFamily(${jsArg(id)}, ${jsArg(mode)}, ${jsArg(category.key)}, ${jsArg(entry.base)})`
            : `${M}.toggleOutputTreeNode(${jsArg(id)}, ${jsArg(mode)}, ${jsArg(category.key)}, ${jsArg(entry.key)})`;
        const inner = isFamily
            ? entry.members.map((c) => this.renderTreeRow(id, mode, category, c, st, { nodePath })).join('')
            : entry.components.map((c) => this.renderTreeRow(id, mode, category, c, st, { nodePath: entry.path }))
                .concat(entry.children.map((child) => this.renderTreeEntry(id, mode, category, child, st, entry.path ?? nodePath))).join('');
        return `<div class="output-tree-group" data-group-key="${escapeHtml(key)}">`
            + `<div class="output-tree-row output-tree-${isFamily ? 'family' : 'node'}" style="--category-colour: ${category.colour}"`
            + ` onclick="${M}.toggleOutputTreeExpanded(this, ${jsArg(key)})">`
            + `<span class="component-colour"></span><span class="output-tree-label">${escapeHtml(isFamily ? entry.base : entry.label)}</span>`
            + `<span class="family-count">${members.length}</span><span class="family-arrow">${open ? '▼' : '▶'}</span>`
            + `<button type="button" class="tree-check"${disabled ? ' disabled' : ''} onclick="event.stopPropagation(); return ${toggle}">${mark}</button></div>`
            + `<div class="output-tree-members"${open ? '' : ' hidden'}>${inner}</div></div>`;
    },

    renderTreeRow(id, mode, category, component, st, { nodePath = null, given = null } = {}) {
        const names = this.treeConcreteNames(component, category.key);
        const label = t.rowLabel(component, category.key, { nodePath, display: (p) => this.treeDisplayPath(p), given });
        const fullName = this.treeDisplayPath(component.name) !== component.name ? component.name : '';
        let mark;
        let disabled = false;
        let title;
        if (mode === 'simulation') {
            if (isIndependent(component) && st.independent.has(component.name)) {
                mark = t.TICKED;
                disabled = true;
                title = 'Independent variable is always included';
            } else {
                mark = t.markOf(names, st.selected);
                const parts = [fullName, String(component.description ?? '').trim(), String(component.unit ?? '').trim()].filter(Boolean);
                title = parts.length ? parts.join(' — ') : 'Include in output';
            }
        } else {
            mark = t.markOf(names, st.selected, st.locked);
            disabled = names.length > 0 && names.every((n) => st.locked.has(n));
            const text = disabled ? 'Required for calibration' : 'Include in state output';
            title = fullName ? `${fullName} — ${text}` : text;
        }
        const click = disabled ? '' : ` onclick="return ${M}.toggleOutputTreeRow(${jsArg(id)}, ${jsArg(mode)}, ${jsArg(category.key)}, ${jsArg(component.name)})"`;
        return `<div class="output-tree-row output-tree-component${disabled ? ' disabled' : ''}" data-name="${escapeHtml(component.name)}"`
            + ` style="--category-colour: ${category.colour}" title="${escapeHtml(title)}"${click}>`
            + `<span class="component-colour"></span><span class="output-tree-label">${escapeHtml(label)}</span>`
            + `<span class="tree-check">${mark}</span></div>`;
    },

    // A family or node opens and closes in place.
    toggleOutputTreeExpanded(row, key) {
        const open = this.expandedOutputIndexedFamilies.get(key) !== true;
        this.expandedOutputIndexedFamilies.set(key, open);
        const group = row?.closest?.('.output-tree-group');
        if (!group) return;
        const arrow = group.querySelector(':scope > .output-tree-row .family-arrow');
        if (arrow) arrow.textContent = open ? '▼' : '▶';
        const members = group.querySelector(':scope > .output-tree-members');
        if (members) members.hidden = !open;
    },

    // ---- toggles ---------------------------------------------------------------------------

    async toggleOutputTreeRow(outputId, mode, category, name) {
        const component = this.treeCategoryComponents(category).find((c) => c.name === name)
            ?? COMPONENT_CATEGORIES.map((c) => this.treeCategoryComponents(c.key).find((x) => x.name === name)).find(Boolean);
        if (!component) return;
        await this.sendTreeToggle(outputId, mode, this.treeConcreteNames(component, category));
    },

    async toggleOutputTreeGroup(outputId, mode, category) {
        const names = this.treeContextualComponents(category).flatMap((c) => this.treeConcreteNames(c, category));
        await this.sendTreeToggle(outputId, mode, names);
    },

    async toggleOutputTreeFamily(outputId, mode, category, base) {
        const family = t.familiesAndRows(this.treeCategoryComponents(category)).find((e) => e.kind === 'family' && e.base === base);
        await this.sendTreeToggle(outputId, mode, (family?.members ?? []).map((c) => c.name));
    },

    async toggleOutputTreeNode(outputId, mode, category, nodeKey) {
        const entries = t.buildEntries(this.treeCategoryComponents(category), {
            instancePaths: this.treeInstancePaths(),
            isSingleton: (p) => Boolean(this.treeDisplay()?.isSingleton?.(p)),
            displayLabel: (p) => this.treeDisplayLabel(p),
        });
        const node = t.findNode(entries, nodeKey);
        await this.sendTreeToggle(outputId, mode, node ? t.nodeComponents(node).map((c) => c.name) : []);
    },

    // Simulation: one command per name, stopping at the first failure. Calibration: the
    // unlocked names only, each failure logged and the rest still sent. Either way the
    // tree is drawn again from the output as the back end now holds it, so it never shows
    // ticks the back end does not have.
    async sendTreeToggle(outputId, mode, names) {
        const output = await this.getOutput(outputId);
        if (!output) return;
        const st = this.treeState(output, mode);
        const excluded = mode === 'simulation' ? st.independent : st.locked;
        const toggle = t.toggleOf(names, st.selected, excluded);
        if (!toggle) return;
        let sent = 0;
        for (const name of toggle.names) {
            try {
                if (mode === 'simulation') {
                    await ipc.invoke('dataio_toggle_output_column', { outputId, columnName: name, selected: toggle.selected });
                } else {
                    await ipc.invoke('dataio_update_output_state_model_component', { outputId, componentName: name, selected: toggle.selected });
                }
                sent += 1;
            } catch (error) {
                this.logFailure(`${mode === 'simulation' ? 'dataio_toggle_output_column' : 'dataio_update_output_state_model_component'} failed`, error);
                if (mode === 'simulation') break;
            }
        }
        if (sent > 0) this.markDirty();
        await this.redrawOutputTree(outputId, mode);
    },

    async redrawOutputTree(outputId, mode) {
        const output = await this.getOutput(outputId);
        const container = typeof document === 'undefined' ? null : document.getElementById(`${MODES[mode].container}${outputId}`);
        if (!output || !container) return;
        // The tree scrolls in its own box: the user stays where the click was.
        const scroll = container.scrollTop;
        container.innerHTML = this.renderOutputTree(output, mode);
        if (scroll) container.scrollTop = scroll;
    },

    // ---- calls from other pages --------------------------------------------------------------

    async redrawSelectedOutputTreeDetail() {
        if (this.app?.currentPage !== 'data-io' || this.lastSelectedInput || !this.lastSelectedOutput) return false;
        const output = await this.getOutput(this.lastSelectedOutput);
        if (!output || (output.type !== 'Simulation' && output.type !== 'Calibration')) return false;
        const treeOf = () => (typeof document === 'undefined' ? null : document.getElementById(`${MODES.simulation.container}${output.id}`));
        const scroll = treeOf()?.scrollTop ?? 0;
        await this.updateDataIOContentWrapper();
        const tree = treeOf();
        if (tree && scroll) tree.scrollTop = scroll;
        return true;
    },

    handleSubmodelSelectionChanged() {
        return this.redrawSelectedOutputTreeDetail();
    },

    handleGeometryAvailabilityChanged() {
        return this.redrawSelectedOutputTreeDetail();
    },

    // The calibration's variables changed: every Calibration output writes their state.
    async refreshCalibrationStateModelComponents() {
        const locked = this.getLockedCalibrationStateComponents();
        if (locked.length === 0) return;
        let changed = false;
        for (const summary of await this.getAvailableOutputs()) {
            if (summary?.type !== 'Calibration') continue;
            const output = await this.getOutput(summary.id);
            for (const name of t.missingLockedNames(output?.stateModelComponents, new Set(locked))) {
                try {
                    await ipc.invoke('dataio_update_output_state_model_component', { outputId: summary.id, componentName: name, selected: true });
                    changed = true;
                } catch (error) {
                    this.logFailure('dataio_update_output_state_model_component failed', error);
                }
            }
        }
        if (changed && this.lastSelectedOutput && !this.lastSelectedInput) await this.redrawOutputTree(this.lastSelectedOutput, 'calibration');
    },
};
