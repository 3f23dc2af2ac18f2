// SimulationModule's component inspector: the model's components by category, scoped
// to the selected submodel objects, and the detail panel of the selected component
// (its value at the cursor, its derivative or residual, and the user values the
// simulation starts from). Every user value is written to the back end as it is typed.
//
// The write gate: every write that can change the initialised model goes through
// persistInspectorConfiguration, which bumps a revision; the initialised snapshot is
// read only after 200 ms without changes and once every write has settled, so the
// initial values shown are those of what the user sees in the fields. Writes of one
// command to one target are serialised with the newest value winning: typing "12"
// quickly sends "1" then "12", and "1" must never be the value that lands last.

import * as ipc from '../ipc.js';
import { escapeHtml, jsArg } from '../lib/escape.js';
import { formatNumber } from '../lib/format-number.js';
import {
    COMPONENT_CATEGORIES, TOP_LEVEL_PATH, indexModelComponents, categoryEntries, groupIndexedFamilies,
    equivalentNamesForSelection, equivalentEntriesForSelection, entryDisplayName, entryOfName, parseIndexedName,
    familyKey,
} from '../lib/components.js';
import { parseDecimal } from '../lib/simulation-settings.js';
import { isGeometryComponentName, geometryFieldFromComponentName, geometryPowerForField } from '../lib/geometry.js';

const M = 'window.arborixApp.simulationModule';
const VALUE_FORMAT = { sigDigits: 6, maxDecimals: 6 };
const QUIET_MS = 200;
// Rows of a long category drawn at once, and the height a row takes.
const LIST_CHUNK = 200;
const ROW_HEIGHT = 22;
const EMPTY_COMPONENTS = () => ({
    independent: [], parameters: [], input: [], algebraic: [], derived: [], implicit: [], geometry: [], light: [], submodels: [],
});

// The commands of the editable kinds: set, clear, get, get-all, and the argument key.
const VALUE_KINDS = {
    param: { set: 'sim_set_parameter_value', clear: 'sim_clear_parameter_value', get: 'sim_get_parameter_value',
        all: 'sim_get_all_parameter_values', key: 'parameterName', prefix: 'parameter-input-', label: 'Value' },
    dervar: { set: 'sim_set_derived_initial_value', clear: 'sim_clear_derived_initial_value', get: 'sim_get_derived_initial_value',
        all: 'sim_get_all_derived_initial_values', key: 'variableName', prefix: 'derived-initial-input-', label: 'Initial value' },
    implvar: { set: 'sim_set_implicit_initial_value', clear: 'sim_clear_implicit_initial_value', get: 'sim_get_implicit_initial_value',
        all: 'sim_get_all_implicit_initial_values', key: 'variableName', prefix: 'implicit-initial-input-', label: 'Initial guess' },
};

// Writes whose newest value is all that matters, serialised per target: a set and a
// clear of one parameter share a key (the last action wins), two parameters do not.
// Other writes pass straight through: collapsing them could drop one.
const SERIAL_KEYS = {
    sim_set_parameter_value: (a) => `parameter:${a.parameterName}`,
    sim_clear_parameter_value: (a) => `parameter:${a.parameterName}`,
    sim_set_derived_initial_value: (a) => `derived:${a.variableName}`,
    sim_clear_derived_initial_value: (a) => `derived:${a.variableName}`,
    sim_set_implicit_initial_value: (a) => `implicit:${a.variableName}`,
    sim_clear_implicit_initial_value: (a) => `implicit:${a.variableName}`,
    sim_set_input_assignment: (a) => `assignment:${a.variableName}`,
    sim_clear_input_assignment: (a) => `assignment:${a.variableName}`,
    sim_set_geometry_initial_value: (a) => `geometry:${a.objectPath}\u001f${a.fieldName}`,
    sim_set_simulation_from: () => 'simulation-from',
    sim_set_simulation_till: () => 'simulation-till',
    sim_set_simulation_time_settings: () => 'time-settings',
    sim_set_simulation_location_settings: () => 'location-settings',
    sim_set_solver: () => 'solver',
};

// Two model times are the same moment when they differ by rounding only.
export function sameModelTime(a, b) {
    if (!Number.isFinite(a) || !Number.isFinite(b)) return false;
    return Math.abs(a - b) <= Math.max(1e-9, 8 * Number.EPSILON * Math.max(1, Math.abs(a), Math.abs(b)));
}

// One text for the values of several names.
export function combineValues(values, format) {
    if (values.length === 0) return 'Unavailable';
    if (values.some((v) => v === 'Unavailable' || v === undefined || v === null || (typeof v === 'number' && !Number.isFinite(v)))) return 'Unavailable';
    if (values.every((v) => v === 'Not stored')) return 'Not stored';
    const texts = values.map((v) => (v === 'Not stored' ? v : format(v)));
    return texts.every((t) => t === texts[0]) ? texts[0] : 'Mixed';
}

export const inspectorMethods = {
    initializeInspectorState() {
        this.modelComponents = null;
        this.modelComponentsNeedUpdate = false;
        this.modelTopologyNodes = [];
        this.modelTopologyLoaded = false;
        this.modelTopologyRequestId = 0;
        this.selectedModelComponent = null;
        this.collapsedCategories = {};
        this.expandedIndexedFamilies = {};
        this.inspectorConfigurationRevision = 0;
        this.initializedInspectorSnapshot = null;
        this.initializedInspectorError = null;
        this.inspectorInitializationRequest = null;
        this.inspectorPendingWrites = new Set();
        this.inspectorValueRequest = 0;
        this.inspectorQuietTimer = null;
        this.inspectorQuietWaiters = [];
        this.componentIndex = indexModelComponents(EMPTY_COMPONENTS());
        this.detailTexts = new Map();
    },

    // ---- model load ------------------------------------------------------------------------

    async loadModelComponents() {
        this.invalidateInspectorInitialization();
        let code = '';
        try {
            code = String((await this.app?.modellingModule?.getCurrentModelCode?.()) ?? '');
        } catch (error) {
            this.logFailure('the model text could not be read', error);
        }
        if (code.trim() === '') {
            await this.applyEmptyModel(true, 'model-components-empty');
            return;
        }
        try {
            const components = await ipc.invoke('extract_model_variables', { code });
            this.modelComponents = { ...EMPTY_COMPONENTS(), ...(components ?? {}) };
            await this.loadModelTopology();
            this.initializeSubmodelObjectExpansion();
            this.rebuildComponentIndex();
            this.reconcileSelectedSubmodelObject();
            this.displayUnit = this.isSupportedTimeDisplayUnit(this.displayUnit) ? this.displayUnit : this.getModelTimeUnit();
            await this.pruneStaleUserValues();
            const [derived, implicit] = await Promise.all([
                ipc.invoke('has_derived_variables', { code }),
                ipc.invoke('has_implicit_variables', { code }),
            ]);
            this.hasDerivedVariables = Boolean(derived);
            this.hasImplicitVariables = Boolean(implicit);
            await this.forceSolverForModelClass();
            this.pruneGeometryInitialValues();
            this.updateInspectorOnly();
            this.refreshTimeDisplayControls();
            this.notifySceneWindow?.('model-components-load');
            this.invalidateInspectorInitialization();
        } catch (error) {
            this.logFailure('the model components could not be loaded', error);
            await this.applyEmptyModel(false, 'model-components-error');
        }
    },

    async applyEmptyModel(topologyReceived, reason) {
        this.modelComponents = EMPTY_COMPONENTS();
        this.modelTopologyNodes = [];
        this.modelTopologyLoaded = topologyReceived;
        this.selectedSubmodelObjectPaths = [];
        this.selectedSubmodelObjectPath = null;
        this.lastSubmodelObjectSelectionAnchorPath = null;
        this.selectedModelComponent = null;
        this.hasDerivedVariables = false;
        this.hasImplicitVariables = false;
        this.rebuildSubmodelTree();
        this.rebuildComponentIndex();
        await this.forceSolverForModelClass();
        this.updateInspectorOnly();
        this.refreshTimeDisplayControls();
        this.notifySceneWindow?.(reason);
    },

    async loadModelTopology() {
        const request = ++this.modelTopologyRequestId;
        let nodes = [];
        let received = false;
        try {
            const answer = await ipc.invoke('get_model_topology');
            nodes = Array.isArray(answer) ? answer : [];
            received = true;
        } catch (error) {
            this.logFailure('get_model_topology failed', error);
        }
        if (request !== this.modelTopologyRequestId) return;
        this.modelTopologyNodes = nodes;
        this.modelTopologyLoaded = received;
        this.rebuildSubmodelTree();
    },

    rebuildComponentIndex() {
        const instancePaths = new Set(this.getSimulationSubmodelNodeMap().keys());
        this.componentIndex = indexModelComponents(this.modelComponents ?? EMPTY_COMPONENTS(), {
            instancePaths, display: (p) => this.displayModelPath(p),
        });
    },

    modelDisplayContext() {
        return globalThis.ArborixModelDisplay?.forOwner(this) ?? null;
    },

    displayModelPath(path) {
        const context = this.modelDisplayContext();
        return context ? context.format(path) : path;
    },

    // User values whose component is gone, or now has an initial equation, are cleared.
    async pruneStaleUserValues() {
        const byKind = { param: 'parameters', dervar: 'derived', implvar: 'implicit' };
        const clears = [];
        await Promise.all(Object.entries(byKind).map(async ([kind, category]) => {
            const info = VALUE_KINDS[kind];
            let stored = {};
            try {
                stored = (await ipc.invoke(info.all)) ?? {};
            } catch (error) {
                this.logFailure(`${info.all} failed`, error);
                return;
            }
            const live = new Map((this.modelComponents?.[category] ?? []).map((c) => [c.name, c]));
            for (const name of Object.keys(stored)) {
                const component = live.get(name);
                if (!component || component.has_initial_equation) {
                    clears.push(this.persistInspectorConfiguration(info.clear, { [info.key]: name })
                        .catch((error) => this.logFailure(`${info.clear} failed`, error)));
                }
            }
        }));
        await Promise.all(clears);
    },

    // ---- the list ------------------------------------------------------------------------------

    getLightInterceptingPaths() {
        const nodes = this.getSimulationSubmodelNodeMap();
        const scene = this.getModelScene();
        const paths = new Set();
        for (const [path, node] of nodes) {
            if (node.nodeType === 'deferredFamily') continue;
            if (this.isLightInterceptingSceneNode(scene?.nodes?.[path])) paths.add(path);
        }
        return paths;
    },

    getInspectorCategoryComponents(category) {
        return categoryEntries(this.componentIndex, category, this.getSelectedSubmodelObjectPaths(),
            { lightObjects: this.getLightInterceptingPaths() }).map((e) => e.component);
    },

    getLightModelComponents() {
        return this.getInspectorCategoryComponents('light');
    },

    findComponent(name) {
        return entryOfName(this.componentIndex, name)?.component ?? null;
    },

    findComponentCategory(name) {
        return entryOfName(this.componentIndex, name)?.category ?? null;
    },

    getSubmodelComponentLocalName(name) {
        return entryOfName(this.componentIndex, name)?.local ?? null;
    },

    getSelectedComponentNamesForSharedComponent(name) {
        if (isGeometryComponentName(name)) return this.geometryConcreteNamesForField(geometryFieldFromComponentName(name));
        return equivalentNamesForSelection(this.componentIndex, name, this.getSelectedSubmodelObjectPaths());
    },

    renderModelInspector() {
        const paths = this.getSelectedSubmodelObjectPaths();
        let status = '';
        if (this.hasSimulationSubmodelObjects()) {
            const objects = paths.filter((p) => p !== TOP_LEVEL_PATH);
            let text;
            let title = '';
            if (objects.length === 0) text = 'Showing top-level model components';
            else if (paths.length === 1) {
                text = `Showing model components for '${this.displaySubmodelLabel(objects[0])}'`;
                title = objects[0];
            } else if (paths.includes(TOP_LEVEL_PATH)) text = `Showing shared model components for top-level and ${paths.length - 1} selected submodels`;
            else text = `Showing shared model components for ${paths.length} selected submodels`;
            status = `<div class="inspector-status-panel"${title ? ` title="${escapeHtml(title)}"` : ''}>${escapeHtml(text)}</div>`;
        }
        const detail = this.shouldShowSelectedComponentDetails() ? this.renderDetailPanel() : '';
        return `<div class="model-inspector">${status}`
            + '<div class="page-section-header">Model Components</div>'
            + `<div class="component-list" onclick="${M}.handleComponentListClick(event)">${this.renderComponentList()}</div>${detail}</div>`;
    },

    // A long category shows its first rows at once and the rest as the reader scrolls
    // towards them: a placeholder of their height keeps the scroll bar true, and laying
    // out ten thousand rows nobody sees would hold up every redraw.
    renderComponentList() {
        const paths = this.getSelectedSubmodelObjectPaths();
        const lightObjects = this.getLightInterceptingPaths();
        this.listChunks = new Map();
        let html = '';
        for (const { key, heading, colour } of COMPONENT_CATEGORIES) {
            let items;
            if (key === 'geometry') {
                items = this.renderGeometryListItems(colour);
            } else {
                const entries = categoryEntries(this.componentIndex, key, paths, { lightObjects });
                if (entries.length === 0) continue;
                const entryOf = new Map(entries.map((e) => [e.component, e]));
                const rows = paths.length > 0
                    ? entries.map((e) => () => this.renderComponentItem(e, colour, paths))
                    : groupIndexedFamilies(entries.map((e) => e.component), key).map((g) => (g.kind === 'single'
                        ? () => this.renderComponentItem(entryOf.get(g.component), colour, paths)
                        : () => this.renderFamily(key, g, entryOf, colour)));
                items = rows.slice(0, LIST_CHUNK).map((row) => row()).join('');
                if (rows.length > LIST_CHUNK) {
                    const id = String(this.listChunks.size + 1);
                    this.listChunks.set(id, { rows, next: LIST_CHUNK });
                    items += `<div class="component-list-more" data-chunk="${id}" style="height: ${(rows.length - LIST_CHUNK) * ROW_HEIGHT}px"></div>`;
                }
            }
            if (!items) continue;
            const collapsed = Boolean(this.collapsedCategories[key]);
            html += `<div class="component-category" data-category="${key}">`
                + `<div class="category-header" data-toggle-category="${key}">`
                + `<span class="category-toggle">${collapsed ? '▶' : '▼'}</span>${escapeHtml(heading)}</div>`
                + (collapsed ? '' : `<div class="category-items">${items}</div>`)
                + '</div>';
        }
        if (typeof queueMicrotask === 'function') queueMicrotask(() => this.observeListChunks());
        return html || '<div class="component-list-empty">No model components.</div>';
    },

    observeListChunks() {
        this.listChunkObserver?.disconnect();
        const content = document.querySelector('#simulation-inspector-panel .panel-content');
        const placeholders = document.querySelectorAll('#simulation-inspector-panel .component-list-more');
        if (!content || placeholders.length === 0 || typeof IntersectionObserver !== 'function') return;
        this.listChunkObserver = new IntersectionObserver((seen) => {
            for (const record of seen) if (record.isIntersecting) this.renderNextListChunk(record.target);
        }, { root: content, rootMargin: '600px 0px' });
        placeholders.forEach((p) => this.listChunkObserver.observe(p));
    },

    renderNextListChunk(placeholder) {
        const chunk = this.listChunks?.get(placeholder.dataset.chunk);
        if (!chunk || !placeholder.isConnected) return;
        const end = Math.min(chunk.next + LIST_CHUNK, chunk.rows.length);
        placeholder.insertAdjacentHTML('beforebegin', chunk.rows.slice(chunk.next, end).map((row) => row()).join(''));
        chunk.next = end;
        if (end >= chunk.rows.length) {
            this.listChunkObserver?.unobserve(placeholder);
            placeholder.remove();
            this.listChunks.delete(placeholder.dataset.chunk);
        } else {
            placeholder.style.height = `${(chunk.rows.length - end) * ROW_HEIGHT}px`;
            // Still in view after growing the list: the observer will not say so again.
            this.listChunkObserver?.unobserve(placeholder);
            this.listChunkObserver?.observe(placeholder);
        }
    },

    renderComponentItem(entry, colour, paths) {
        const c = entry.component;
        const names = paths.length > 1 ? equivalentEntriesForSelection(this.componentIndex, c.name, paths) ?? [entry] : [entry];
        const controlled = names.every((e) => ['param', 'dervar', 'implvar', 'geomvar'].includes(e.component.var_type)
            && e.component.has_initial_equation);
        const selected = this.selectedModelComponent === c.name;
        // The colour square is drawn by the style sheet from the category: one element
        // fewer per entry counts in lists of thousands.
        return `<div class="component-item category-${entry.category}${selected ? ' selected' : ''}" draggable="true" data-component="${escapeHtml(c.name)}"`
            + ` title="${escapeHtml(this.componentTooltip(entry, paths))}">`
            + `<span class="component-name${controlled ? ' initial-equation-controlled' : ''}">${escapeHtml(entryDisplayName(entry, paths, (p) => this.displayModelPath(p)))}</span></div>`;
    },

    // Several objects of different templates: each template's description, named.
    componentTooltip(entry, paths) {
        const own = String(entry.component.description ?? '').trim();
        if (paths.length <= 1 || !entry.component.local_name) return own;
        const found = equivalentEntriesForSelection(this.componentIndex, entry.component.name, paths) ?? [];
        const nodes = this.getSimulationSubmodelNodeMap();
        const byTemplate = new Map();
        found.forEach((e, i) => {
            const template = nodes.get(paths[i])?.templateName || this.displaySubmodelLabel(paths[i]);
            const text = String(e.component.description ?? '').trim();
            if (!byTemplate.has(template) || (!byTemplate.get(template) && text)) byTemplate.set(template, text);
        });
        if (byTemplate.size <= 1) return [...byTemplate.values()][0] ?? own;
        return [...byTemplate].filter(([, t]) => t).map(([template, text]) => `${text} (${template})`).join('\n');
    },

    renderFamily(category, family, entryOf, colour) {
        const key = familyKey(category, family.identifier);
        const expanded = Boolean(this.expandedIndexedFamilies[key]);
        const selected = family.members.some((m) => m.name === this.selectedModelComponent);
        const members = expanded
            ? `<div class="family-members">${family.members.map((m) => this.renderComponentItem(entryOf.get(m), colour, [])).join('')}</div>`
            : '';
        return `<div class="component-family${selected ? ' selected' : ''}" data-family="${escapeHtml(key)}">`
            + `<div class="family-header" data-toggle-family="${escapeHtml(key)}">`
            + `<span class="family-toggle">${expanded ? '▼' : '▶'}</span>`
            + `<span class="component-colour" style="background: ${colour}"></span>`
            + `<span class="family-name">${escapeHtml(family.identifier)}</span>`
            + `<span class="family-count">${family.members.length}</span></div>${members}</div>`;
    },

    // One handler for the whole list: ten thousand entries need no handler each.
    handleComponentListClick(event) {
        const target = event?.target instanceof Element ? event.target : null;
        const category = target?.closest('[data-toggle-category]');
        if (category) return this.toggleCategory(category.dataset.toggleCategory);
        const family = target?.closest('[data-toggle-family]');
        if (family) return this.toggleIndexedFamily(family.dataset.toggleFamily);
        const item = target?.closest('.component-item[data-component]');
        if (!item) return undefined;
        return this.selectModelComponent(item.dataset.component);
    },

    toggleCategory(category) {
        this.collapsedCategories[category] = !this.collapsedCategories[category];
        this.refreshComponentList();
    },

    toggleIndexedFamily(key) {
        this.expandedIndexedFamilies[key] = !this.expandedIndexedFamilies[key];
        this.refreshComponentList();
    },

    refreshComponentList() {
        const list = document.querySelector('#simulation-inspector-panel .component-list');
        if (list) list.innerHTML = this.renderComponentList();
    },

    selectModelComponent(name) {
        this.selectedModelComponent = name;
        const indexed = parseIndexedName(name);
        const category = this.findComponentCategory(name);
        if (indexed && category && this.getSelectedSubmodelObjectPaths().length === 0) {
            this.expandedIndexedFamilies[familyKey(category, indexed.identifier)] = true;
        }
        this.refreshDetailPanel();
    },

    // Rebuilds the list marks and the detail panel in place, keeping the scroll.
    refreshDetailPanel() {
        const inspector = document.querySelector('#simulation-inspector-panel .model-inspector');
        if (!inspector) return;
        const content = document.querySelector('#simulation-inspector-panel .panel-content');
        const scroll = content?.scrollTop ?? 0;
        this.refreshComponentList();
        inspector.querySelector('.inspector-detail-panel')?.remove();
        if (this.shouldShowSelectedComponentDetails()) inspector.insertAdjacentHTML('beforeend', this.renderDetailPanel());
        if (content && scroll) content.scrollTop = scroll;
        this.refreshSelectedComponentInspectorControls();
    },

    // ---- detail panel --------------------------------------------------------------------------

    shouldShowSelectedComponentDetails() {
        const name = this.selectedModelComponent;
        if (!name) return false;
        if (isGeometryComponentName(name)) return this.canShowGeometryDetails(geometryFieldFromComponentName(name));
        const entry = entryOfName(this.componentIndex, name);
        if (entry?.category === 'light' && !this.hasUsableGeometry()) return false;
        const paths = this.getSelectedSubmodelObjectPaths();
        if (paths.length <= 1) return true;
        const found = equivalentEntriesForSelection(this.componentIndex, name, paths);
        return Boolean(found) && found.every((e) => e.component.var_type === found[0].component.var_type);
    },

    renderDetailPanel() {
        const name = this.selectedModelComponent;
        let body;
        if (isGeometryComponentName(name)) body = this.renderGeometryDetail(geometryFieldFromComponentName(name));
        else if (this.getSelectedSubmodelObjectPaths().length > 1) body = this.renderSharedDetail(name);
        else body = this.renderSingleDetail(name);
        return `<div class="inspector-detail-panel" data-component="${escapeHtml(name)}">`
            + `<div class="detail-title">${escapeHtml(this.displayModelPath(name))}</div>${body}</div>`;
    },

    detailRow(label, control, unit = '') {
        return `<div class="detail-row"><label>${escapeHtml(label)}</label><div class="detail-value">${control}`
            + `${unit ? `<span class="detail-unit">${escapeHtml(unit)}</span>` : ''}</div></div>`;
    },

    readOnly(role, text = '') {
        return `<span class="detail-readonly" data-role="${role}">${escapeHtml(text)}</span>`;
    },

    valueInput(kind, name, placeholder) {
        const info = VALUE_KINDS[kind];
        const handler = `return ${M}.updateComponentUserValue(${jsArg(kind)}, ${jsArg(name)}, this.value)`;
        return `<input type="text" inputmode="decimal" id="${escapeHtml(info.prefix + name)}" data-role="user-value"`
            + ` placeholder="${escapeHtml(placeholder)}" oninput="${handler}" onchange="${handler}">`;
    },

    renderSingleDetail(name) {
        const c = this.findComponent(name);
        if (!c) return '<div class="detail-error">Component not found</div>';
        const unit = c.unit ?? '';
        const fallback = c.default_value === null || c.default_value === undefined ? '0.0' : formatNumber(c.default_value, VALUE_FORMAT);
        const current = this.detailRow('Value', this.readOnly('current'), unit);
        switch (c.var_type) {
        case 'param':
            return c.has_initial_equation
                ? this.detailRow('Value (initial equation)', this.readOnly('initial', 'Calculating…'), unit)
                : this.detailRow('Value', this.valueInput('param', name, fallback), unit);
        case 'indepvar':
        case 'algvar':
        case 'lightvar':
            return current;
        case 'dervar': {
            const indepUnit = this.modelComponents?.independent?.[0]?.unit || '?';
            return (c.has_initial_equation
                ? this.detailRow('Initial value (initial equation)', this.readOnly('initial', 'Calculating…'), unit)
                : this.detailRow('Initial value', this.valueInput('dervar', name, fallback), unit))
                + current + this.detailRow('Derivative', this.readOnly('derivative'), `${unit || '?'} / ${indepUnit}`);
        }
        case 'implvar':
            return (c.has_initial_equation
                ? this.detailRow('Initial guess (initial equation)', this.readOnly('initial', 'Calculating…'), unit)
                : this.detailRow('Initial guess', this.valueInput('implvar', name, fallback), unit))
                + current + this.detailRow('Residual', this.readOnly('residual'), unit);
        case 'inputvar':
            return this.detailRow('Input', `<select id="${escapeHtml(`input-dropdown-${name}`)}" onchange="return ${M}.chooseAssignmentInput(${jsArg(name)}, this.value)"><option>Loading...</option></select>`)
                + this.detailRow('Column', `<select id="${escapeHtml(`column-dropdown-${name}`)}" disabled onchange="return ${M}.chooseAssignmentColumn(${jsArg(name)}, this.value)"><option>Select column</option></select>`)
                + current;
        default:
            return '<div class="detail-error">Unknown component type</div>';
        }
    },

    renderSharedDetail(name) {
        const targets = equivalentEntriesForSelection(this.componentIndex, name, this.getSelectedSubmodelObjectPaths()) ?? [];
        const type = targets[0]?.component.var_type;
        const info = VALUE_KINDS[type];
        const unit = targets[0]?.component.unit ?? '';
        let html = '';
        if (info) {
            const free = targets.filter((e) => !e.component.has_initial_equation);
            const computed = targets.length - free.length;
            if (free.length > 0) {
                html += this.detailRow(info.label, this.valueInput(type, name, 'Mixed'), unit)
                    + `<div class="detail-help">This will change all the selected submodels${computed ? ' without an initial equation' : ''}</div>`;
            }
            if (computed) html += this.detailRow(`${info.label} (initial equation)`, this.readOnly('initial', 'Calculating…'), unit);
        }
        if (type !== 'param') html += this.detailRow('Value', this.readOnly('current', 'Not stored'), unit);
        return html || '<div class="detail-error">Unknown component type</div>';
    },

    // ---- filling the panel ----------------------------------------------------------------------

    selectionContextKey() {
        return `${this.selectedModelComponent}|${this.getSelectedSubmodelObjectPaths().join('\u001f')}`;
    },

    refreshSelectedComponentInspectorControls() {
        const name = this.selectedModelComponent;
        if (!name || !document.querySelector('#simulation-inspector-panel .inspector-detail-panel')) return;
        if (isGeometryComponentName(name)) {
            void this.fillGeometryDetail(geometryFieldFromComponentName(name));
        } else {
            void this.fillUserValueFields();
            const c = this.findComponent(name);
            if (c?.var_type === 'inputvar' && this.getSelectedSubmodelObjectPaths().length <= 1) void this.fillInputAssignment(name);
        }
        void this.updateComputedValues();
        void this.updateInspectorValue();
    },

    // The user values of the targets, or "Mixed" when they differ.
    async fillUserValueFields() {
        const name = this.selectedModelComponent;
        const context = this.selectionContextKey();
        const targets = equivalentEntriesForSelection(this.componentIndex, name, this.getSelectedSubmodelObjectPaths()) ?? [];
        const editable = targets.filter((e) => VALUE_KINDS[e.component.var_type] && !e.component.has_initial_equation);
        if (editable.length === 0) return;
        const info = VALUE_KINDS[editable[0].component.var_type];
        const texts = await Promise.all(editable.map(async (e) => {
            let stored = null;
            try {
                stored = await ipc.invoke(info.get, { [info.key]: e.component.name });
            } catch (error) {
                this.logFailure(`${info.get} failed`, error);
            }
            const value = stored ?? e.component.default_value;
            return value === null || value === undefined ? '0.0' : formatNumber(value, VALUE_FORMAT);
        }));
        if (context !== this.selectionContextKey()) return;
        const input = document.getElementById(info.prefix + name);
        if (!input || input === document.activeElement) return;
        if (editable.length === 1) {
            input.value = texts[0];
            return;
        }
        const same = texts.every((t) => t === texts[0]);
        input.value = same ? texts[0] : '';
        input.placeholder = same ? texts[0] : 'Mixed';
    },

    // Typed into a parameter, initial value or initial guess field: every target without
    // an initial equation gets the value.
    async updateComponentUserValue(kind, name, text) {
        const value = parseDecimal(text);
        if (!Number.isFinite(value)) return;
        const info = VALUE_KINDS[kind];
        const targets = (equivalentEntriesForSelection(this.componentIndex, name, this.getSelectedSubmodelObjectPaths()) ?? [])
            .filter((e) => e.component.var_type === kind && !e.component.has_initial_equation);
        if (targets.length === 0) return;
        this.markDirty();
        await Promise.all(targets.map((e) => this.persistInspectorConfiguration(info.set, { [info.key]: e.component.name, value })
            .catch((error) => this.logFailure(`${info.set} failed`, error))));
    },

    // ---- input assignments ----------------------------------------------------------------------

    normalizeAssignment(raw) {
        if (!raw || typeof raw !== 'object') return null;
        const inputSource = raw.inputSource ?? raw.input_id ?? raw.inputId ?? null;
        const inputColumnIndex = raw.inputColumnIndex ?? raw.column_index ?? raw.columnIndex ?? null;
        return { inputSource, inputColumnIndex, interpolation: raw.interpolation === 'holdLast' ? 'holdLast' : 'linear' };
    },

    normalizeWorkspaceInputAssignments(assignments) {
        const out = {};
        for (const [key, entry] of Object.entries(assignments ?? {})) {
            if (!entry || typeof entry !== 'object') continue;
            const interpolation = entry.interpolation === 'holdLast' ? 'holdLast' : 'linear';
            if ('inputId' in entry || 'input_id' in entry) {
                out[key] = { inputId: entry.inputId ?? entry.input_id ?? null, columnIndex: entry.columnIndex ?? entry.column_index ?? null,
                    variableName: entry.variableName ?? entry.variable_name ?? key, interpolation };
            } else {
                let columnIndex = entry.inputColumnIndex ?? null;
                if (columnIndex === null && typeof entry.inputColumn === 'string') {
                    const input = (this.inputs ?? []).find((i) => i.id === entry.inputSource);
                    const at = (input?.columnTitles ?? []).indexOf(entry.inputColumn);
                    columnIndex = at >= 0 ? at : null;
                }
                out[key] = { inputId: entry.inputSource ?? null, columnIndex, variableName: key, interpolation };
            }
        }
        return out;
    },

    async readAssignment(name) {
        try {
            return this.normalizeAssignment(await ipc.invoke('sim_get_input_assignment', { variableName: name }));
        } catch (error) {
            this.logFailure('sim_get_input_assignment failed', error);
            return null;
        }
    },

    textInputs() {
        return Array.isArray(this.inputs) ? this.inputs : [];
    },

    async fillInputAssignment(name) {
        const context = this.selectionContextKey();
        const inputSelect = document.getElementById(`input-dropdown-${name}`);
        const columnSelect = document.getElementById(`column-dropdown-${name}`);
        if (!inputSelect || !columnSelect) return;
        const inputs = this.textInputs();
        let assignment = await this.readAssignment(name);
        if (context !== this.selectionContextKey()) return;
        if (assignment?.inputSource && !inputs.some((i) => i.id === assignment.inputSource)) {
            // The assigned input is gone: the first remaining one takes its place.
            await this.clearInputAssignment(name).catch(() => {});
            assignment = null;
            if (inputs.length > 0) {
                await this.setInputAssignment(name, inputs[0].id, null, 'linear').catch(() => {});
                assignment = { inputSource: inputs[0].id, inputColumnIndex: null, interpolation: 'linear' };
            }
            this.markDirty();
        }
        if (inputs.length === 0) {
            inputSelect.innerHTML = '<option value="">No inputs available</option>';
        } else {
            inputSelect.innerHTML = '<option value="">Select input</option>' + inputs.map((i) => `<option value="${escapeHtml(i.id)}"`
                + `${i.id === assignment?.inputSource ? ' selected' : ''}>${escapeHtml(i.name ?? i.id)}</option>`).join('');
        }
        const input = inputs.find((i) => i.id === assignment?.inputSource);
        if (!input) {
            columnSelect.innerHTML = '<option>Select column</option>';
            columnSelect.disabled = true;
            return;
        }
        columnSelect.innerHTML = '<option>Loading...</option>';
        columnSelect.disabled = true;
        const component = this.findComponent(name);
        const titles = input.columnTitles ?? [];
        let columns = [];
        try {
            const found = (await this.app?.dataIOModule?.getCompatibleColumns?.(input.id, component?.unit))
                ?? titles.map((name, i) => ({ name, unit: input.columnUnits?.[i] ?? '' }));
            // Columns are stored by their position in the input's whole list.
            columns = found.map((c) => ({ ...c, index: titles.indexOf(c.name) })).filter((c) => c.index >= 0);
        } catch (error) {
            this.logFailure('the compatible columns could not be read', error);
        }
        if (context !== this.selectionContextKey()) return;
        if (columns.length === 0) {
            columnSelect.innerHTML = '<option>No compatible columns</option>';
            return;
        }
        let index = assignment.inputColumnIndex;
        if (index === null || index === undefined) {
            index = columns[0].index;
            await this.setInputAssignment(name, input.id, index, assignment.interpolation ?? 'linear').catch(() => {});
            this.markDirty();
        }
        columnSelect.innerHTML = columns.map((c) => `<option value="${c.index}"${c.index === index ? ' selected' : ''}>`
            + `${escapeHtml(c.name)}${c.unit ? ` (${escapeHtml(c.unit)})` : ''}</option>`).join('');
        columnSelect.disabled = false;
    },

    async chooseAssignmentInput(name, inputId) {
        if (!inputId) await this.clearInputAssignment(name).catch(() => {});
        else await this.setInputAssignment(name, inputId, null, 'linear').catch(() => {});
        this.markDirty();
        await this.fillInputAssignment(name);
    },

    async chooseAssignmentColumn(name, text) {
        const assignment = await this.readAssignment(name);
        if (!assignment?.inputSource) return;
        const input = this.textInputs().find((i) => i.id === assignment.inputSource);
        const count = Math.max(input?.columnTitles?.length ?? 0, input?.columnUnits?.length ?? 0);
        const n = Number(text);
        const index = Number.isInteger(n) && n >= 0 && n < count ? n : null;
        await this.setInputAssignment(name, assignment.inputSource, index, assignment.interpolation).catch(() => {});
        this.markDirty();
        await this.fillInputAssignment(name);
    },

    // ---- value writers for other pages -----------------------------------------------------------

    async writeThroughGate(command, args) {
        try {
            return await this.persistInspectorConfiguration(command, args);
        } catch (error) {
            this.logFailure(`${command} failed`, error);
            throw error;
        }
    },

    setParameterValue(name, value) {
        return this.writeThroughGate('sim_set_parameter_value', { parameterName: name, value });
    },
    clearParameterValue(name) {
        return this.writeThroughGate('sim_clear_parameter_value', { parameterName: name });
    },
    setDerivedInitialValue(name, value) {
        return this.writeThroughGate('sim_set_derived_initial_value', { variableName: name, value });
    },
    clearDerivedInitialValue(name) {
        return this.writeThroughGate('sim_clear_derived_initial_value', { variableName: name });
    },
    setImplicitInitialValue(name, value) {
        return this.writeThroughGate('sim_set_implicit_initial_value', { variableName: name, value });
    },
    clearImplicitInitialValue(name) {
        return this.writeThroughGate('sim_clear_implicit_initial_value', { variableName: name });
    },
    setInputAssignment(varName, inputId, columnIndex, interpolation = 'linear') {
        return this.writeThroughGate('sim_set_input_assignment',
            { variableName: varName, assignment: { inputId, columnIndex, variableName: varName, interpolation } });
    },
    clearInputAssignment(varName) {
        return this.writeThroughGate('sim_clear_input_assignment', { variableName: varName });
    },

    async fetchParameterValue(name) {
        try {
            return await ipc.invoke('sim_get_parameter_value', { parameterName: name });
        } catch (error) {
            this.logFailure('sim_get_parameter_value failed', error);
            return null;
        }
    },

    async fetchDerivedInitialValue(name) {
        try {
            return await ipc.invoke('sim_get_derived_initial_value', { variableName: name });
        } catch (error) {
            this.logFailure('sim_get_derived_initial_value failed', error);
            return null;
        }
    },

    // ---- the write gate -------------------------------------------------------------------------

    invalidateInspectorInitialization() {
        this.inspectorConfigurationRevision += 1;
        this.initializedInspectorSnapshot = null;
        this.initializedInspectorError = null;
        clearTimeout(this.inspectorQuietTimer);
        this.inspectorQuietTimer = setTimeout(() => {
            this.inspectorQuietTimer = null;
            const waiters = this.inspectorQuietWaiters.splice(0);
            waiters.forEach((resolve) => resolve());
            void this.updateComputedValues();
            void this.updateInspectorValue();
        }, QUIET_MS);
    },

    // Resolves once 200 ms have passed without a change.
    waitForInspectorQuiet() {
        if (this.inspectorQuietTimer === null) return Promise.resolve();
        return new Promise((resolve) => this.inspectorQuietWaiters.push(resolve));
    },

    persistInspectorConfiguration(command, args) {
        this.invalidateInspectorInitialization();
        if (!ipc.hasShell()) return Promise.resolve(null);
        const key = SERIAL_KEYS[command]?.(args ?? {});
        const write = key ? ipc.serialWrites(`simulation:${key}`)(() => ipc.invoke(command, args)) : ipc.invoke(command, args);
        this.inspectorPendingWrites.add(write);
        const settle = () => {
            this.inspectorPendingWrites.delete(write);
            this.invalidateInspectorInitialization();
        };
        write.then(settle, settle);
        return write;
    },

    async getInitializedInspectorSnapshot() {
        const revision = this.inspectorConfigurationRevision;
        if (this.initializedInspectorSnapshot?.revision === revision) return this.initializedInspectorSnapshot.data;
        if (this.inspectorInitializationRequest?.revision === revision) return this.inspectorInitializationRequest.promise;
        const previous = this.inspectorInitializationRequest?.promise ?? Promise.resolve();
        const promise = (async () => {
            await this.waitForInspectorQuiet();
            await previous.catch(() => {});
            while (this.inspectorPendingWrites.size > 0) await Promise.allSettled([...this.inspectorPendingWrites]);
            if (revision !== this.inspectorConfigurationRevision) return null;
            try {
                const data = await ipc.invoke('get_initialized_model_snapshot');
                if (revision === this.inspectorConfigurationRevision) this.initializedInspectorSnapshot = { revision, data };
                return data;
            } catch (error) {
                if (revision === this.inspectorConfigurationRevision) this.initializedInspectorError = String(error);
                return null;
            }
        })();
        this.inspectorInitializationRequest = { revision, promise };
        return promise;
    },

    // Initial-equation values of the selected component's names.
    async updateComputedValues() {
        const name = this.selectedModelComponent;
        if (!name || !ipc.hasShell()) return;
        const elements = document.querySelectorAll('#simulation-inspector-panel [data-role="initial"]');
        if (elements.length === 0) return;
        const revision = this.inspectorConfigurationRevision;
        const context = this.selectionContextKey();
        const names = this.getSelectedComponentNamesForSharedComponent(name).filter((n) => this.hasInitialEquation(n));
        const snapshot = await this.getInitializedInspectorSnapshot();
        if (revision !== this.inspectorConfigurationRevision || context !== this.selectionContextKey()) return;
        const geometry = isGeometryComponentName(name);
        const power = geometry ? geometryPowerForField(geometryFieldFromComponentName(name)) : 1;
        const values = snapshot ? names.map((n) => snapshot.values?.[n] ?? 'Unavailable') : names.map(() => 'Unavailable');
        const text = combineValues(values, (v) => (geometry ? this.formatGeometryValue(v, power) : formatNumber(v, VALUE_FORMAT)));
        for (const element of document.querySelectorAll('#simulation-inspector-panel [data-role="initial"]')) {
            element.textContent = text;
            element.title = this.initializedInspectorError ?? '';
        }
    },

    hasInitialEquation(name) {
        const c = this.findComponent(name);
        if (c) return Boolean(c.has_initial_equation);
        const geometry = (this.modelComponents?.geometry ?? []).find((g) => g.name === name);
        return Boolean(geometry?.has_initial_equation);
    },

    // ---- current values ---------------------------------------------------------------------------

    valueAtCursor(name, snapshot, atLatest) {
        if (snapshot && atLatest) {
            const v = snapshot.values?.[name];
            return Number.isFinite(v) ? v : 'Unavailable';
        }
        const v = this.seriesValueAt?.(name, this.currentPosition);
        return Number.isFinite(v) ? v : 'Not stored';
    },

    isCursorAtLatestState(modelTime) {
        const cursor = this.currentPosition;
        if (this.simulationCompleted && !this.isSimulationRunning) {
            const end = this.actualSimulationEnd ?? this.completedInspectorSnapshot?.time ?? this.pendingSimulationTimeRange?.till;
            return sameModelTime(cursor, end);
        }
        return sameModelTime(cursor, modelTime);
    },

    async updateInspectorValue() {
        const name = this.selectedModelComponent;
        if (!name) return;
        // A component the running simulation does not stream yet is asked for (once).
        if (this.isSimulationRunning) void this.requestMissingInspectorStorageComponents?.();
        const request = ++this.inspectorValueRequest;
        const context = this.selectionContextKey();
        const cursor = this.currentPosition;
        const completed = this.simulationCompleted;
        let snapshot = null;
        const ran = completed || this.isSimulationRunning || this.simulationDataStore.size > 0;
        if (ran) {
            snapshot = this.completedInspectorSnapshot;
            if (!snapshot && ipc.hasShell()) {
                try {
                    snapshot = await ipc.invoke('get_current_model_snapshot');
                } catch (error) {
                    this.logFailure('get_current_model_snapshot failed', error);
                }
            }
        }
        if (request !== this.inspectorValueRequest || context !== this.selectionContextKey() || cursor !== this.currentPosition
            || completed !== this.simulationCompleted) return;
        if (snapshot && Number.isFinite(snapshot.time)) this.lastModelTime = snapshot.time;
        const names = this.getSelectedComponentNamesForSharedComponent(name);
        const atLatest = snapshot ? this.isCursorAtLatestState(snapshot.time) : false;
        const values = !ran ? names.map(() => 'Not stored')
            : names.map((n) => this.valueAtCursor(n, snapshot, atLatest));
        const geometry = isGeometryComponentName(name);
        const power = geometry ? geometryPowerForField(geometryFieldFromComponentName(name)) : 1;
        const format = (v) => (geometry ? this.formatGeometryValue(v, power) : formatNumber(v, VALUE_FORMAT));
        const write = (role, text) => {
            for (const el of document.querySelectorAll(`#simulation-inspector-panel [data-role="${role}"]`)) el.textContent = text;
        };
        write('current', combineValues(values, format));
        const derivative = !ran ? 'Not stored' : atLatest ? snapshot.derivatives?.[names[0]] : this.seriesValueAt?.(`deriv(${names[0]})`, cursor);
        write('derivative', typeof derivative === 'number' ? (Number.isFinite(derivative) ? formatNumber(derivative, VALUE_FORMAT) : 'Unavailable') : 'Not stored');
        const residual = ran && atLatest ? snapshot.residuals?.[names[0]] : null;
        write('residual', typeof residual === 'number' && Number.isFinite(residual) ? formatNumber(residual, VALUE_FORMAT) : 'Not stored');
    },

    // The stored series of a name at a model time (time navigation's interpolation);
    // NaN when it was not stored.
    seriesValueAt(name, t) {
        const v = this.interpolateValueAtPosition(name, t);
        return typeof v === 'number' ? v : NaN;
    },

    async getComponentValueFromModel(name) {
        if (this.simulationCompleted && this.completedInspectorSnapshot) {
            const v = this.completedInspectorSnapshot.values?.[name];
            return v === undefined ? null : v;
        }
        try {
            return await ipc.invoke('get_component_value', { componentName: name });
        } catch (error) {
            this.logFailure('get_component_value failed', error);
            return null;
        }
    },
};
