// The page frame, the inspector list of inputs and outputs, the type menus, adding,
// selecting, renaming, enabling and deleting, and the file path field.

import * as ipc from '../ipc.js';
import { escapeHtml, jsArg } from '../lib/escape.js';
import { inspectorWidthForPointer } from '../lib/pages.js';
import { INPUT_KINDS, OUTPUT_TYPES, menuPosition, nameForNewOutput } from '../lib/dataio-rules.js';

const M = 'window.arborixApp.dataIOModule';
const OUTPUT_ICONS = { Simulation: 'simulation.svg', Calibration: 'calibration.svg', Sensitivity: 'sensitivity.svg', Uncertainty: 'uncertainty.svg' };

function missingFileDot(input) {
    const title = `Input file not found: ${input.filePath || 'No file path'}`;
    return `<span class="dataio-missing-dot" title="${escapeHtml(title)}"><svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">`
        + '<circle cx="8" cy="8" r="7" fill="#ff4444" stroke="#ffffff" stroke-width="2"/></svg></span>';
}

export const inspectorPanel = {
    renderDataIOPage() {
        return `<div id="data-io-content" class="data-io-content"><div class="main-layout">
            <div id="data-io-main-content" class="data-io-main-content"><div id="data-io-content-wrapper" class="data-io-content-wrapper"></div></div>
            <div id="data-io-inspector-panel" class="data-io-inspector-panel">
                <div id="data-io-resize-handle" class="data-io-resize-handle"></div>
                <div id="data-io-inspector-content" class="data-io-inspector-content"></div>
            </div></div></div>`;
    },

    initializeInspectorPanel() {
        this.applyInspectorWidth();
        const handle = document.getElementById('data-io-resize-handle');
        if (!handle || handle.dataset.attached) return;
        handle.dataset.attached = 'true';
        handle.addEventListener('mousedown', (event) => {
            event.preventDefault();
            this.isResizingInspector = true;
            document.body.style.userSelect = 'none';
            document.body.style.cursor = 'col-resize';
            const move = (e) => {
                if (!this.isResizingInspector) return;
                this.inspectorPanelWidth = inspectorWidthForPointer(window.innerWidth, e.clientX);
                this.applyInspectorWidth();
            };
            const up = () => {
                this.isResizingInspector = false;
                document.body.style.userSelect = '';
                document.body.style.cursor = '';
                document.removeEventListener('mousemove', move);
                document.removeEventListener('mouseup', up);
            };
            document.addEventListener('mousemove', move);
            document.addEventListener('mouseup', up);
        });
    },

    applyInspectorWidth() {
        document.documentElement.style.setProperty('--data-io-inspector-width', `${this.inspectorPanelWidth}px`);
    },

    async fetchList(command) {
        if (!ipc.hasShell()) return []; // a plain browser: an empty page, not an error
        try {
            const list = await ipc.invoke(command);
            return Array.isArray(list) ? list : [];
        } catch (error) {
            this.logFailure(`${command} failed`, error);
            return [];
        }
    },

    async updateDataIOPageContent() {
        this.closeTypeMenu('output');
        const token = ++this.renderToken;
        const [inputs, outputs] = await Promise.all([this.fetchList('dataio_get_inputs'), this.fetchList('dataio_get_outputs')]);
        if (token !== this.renderToken) return;
        if (this.lastSelectedInput && !inputs.some((i) => i.id === this.lastSelectedInput)) this.lastSelectedInput = null;
        this.renderInspectorContent(inputs, outputs);
        await this.updateDataIOContentWrapper(token);
    },

    renderInspectorContent(inputs, outputs) {
        const host = document.getElementById('data-io-inspector-content');
        if (!host) return;
        const inputRows = inputs.map((input) => {
            const object = input.inputType === 'object3d';
            const selected = input.id === this.lastSelectedInput ? ' selected' : '';
            return `<div class="dataio-item${selected}" data-input-id="${escapeHtml(input.id)}" onclick="${M}.onInputRowClick(event, ${jsArg(input.id)})">
                <img class="dataio-item-icon" src="/${object ? 'shapes.svg' : 'documentation.svg'}" alt="${object ? '3D object' : 'Text file'}" width="16" height="16">
                <span class="dataio-item-name">${escapeHtml(input.name)}</span>
                ${input.fileExists === false ? missingFileDot(input) : ''}
                <button class="dataio-icon-button" title="Delete input" onclick="event.stopPropagation(); return ${M}.deleteInput(${jsArg(input.id)})"><img src="/trash.svg" alt="Delete input" width="14" height="14"></button>
            </div>`;
        }).join('');
        const outputRows = outputs.map((output) => {
            const selected = output.id === this.lastSelectedOutput ? ' selected' : '';
            const enabled = output.enabled !== false;
            const icon = OUTPUT_ICONS[output.type] ?? 'simulation.svg';
            return `<div class="dataio-item${selected}" data-output-id="${escapeHtml(output.id)}" onclick="${M}.onOutputRowClick(event, ${jsArg(output.id)})">
                <img class="dataio-item-icon" src="/${icon}" alt="${escapeHtml(output.type ?? 'Simulation')}" width="16" height="16">
                <span class="dataio-item-name">${escapeHtml(output.name)}</span>
                <input type="checkbox" class="dataio-output-enabled" ${enabled ? 'checked' : ''} title="${enabled ? 'Disable output' : 'Enable output'}"
                    onclick="event.stopPropagation(); ${M}.onOutputEnabledClick(this, ${jsArg(output.id)})">
                <button class="dataio-icon-button" title="Delete output" onclick="event.stopPropagation(); return ${M}.deleteOutput(${jsArg(output.id)})"><img src="/trash.svg" alt="Delete output" width="14" height="14"></button>
            </div>`;
        }).join('');
        host.innerHTML = `<div class="dataio-section">
                <div class="dataio-section-header"><span>Inputs</span><button id="dataio-add-input" class="dataio-icon-button" title="Add new input" onclick="${M}.toggleTypeMenu('input', this)"><img src="/add.svg" alt="Add new input" width="14" height="14"></button></div>
                <div class="dataio-list" id="dataio-input-list">${inputRows}</div>
            </div>
            <div class="dataio-section">
                <div class="dataio-section-header"><span>Outputs</span><button id="dataio-add-output" class="dataio-icon-button" title="Add new output" onclick="${M}.toggleTypeMenu('output', this)"><img src="/add.svg" alt="Add new output" width="14" height="14"></button></div>
                <div class="dataio-list" id="dataio-output-list">${outputRows}</div>
            </div>`;
    },

    async renderInspectorOnly() {
        const [inputs, outputs] = await Promise.all([this.fetchList('dataio_get_inputs'), this.fetchList('dataio_get_outputs')]);
        this.renderInspectorContent(inputs, outputs);
    },

    async updateDataIOContentWrapper(token = this.renderToken) {
        const wrapper = document.getElementById('data-io-content-wrapper');
        if (!wrapper) return;
        let markup = '';
        let input = null;
        if (this.lastSelectedInput) {
            input = await this.getInput(this.lastSelectedInput);
            if (token !== this.renderToken) return;
            if (input) {
                markup = input.inputType === 'object3d'
                    ? await this.renderObjectInputDetailContent(input)
                    : this.renderInputDetailContent(input);
            }
        } else if (this.lastSelectedOutput) {
            markup = await this.renderOutputDetailContent(this.lastSelectedOutput);
        }
        if (token !== this.renderToken) return;
        this.disposeObjectPreviewIfGone?.();
        wrapper.innerHTML = markup;
        this.measureFilePathFields();
        requestAnimationFrame(() => this.measureFilePathFields());
        if (input && input.inputType !== 'object3d') {
            requestAnimationFrame(() => {
                this.renderDataTable(input.id);
                if ((input.columnTitles ?? []).length && (input.columnUnits ?? []).length) this.fillColumnLists(input);
            });
        } else if (input) {
            requestAnimationFrame(() => this.startObjectPreview(input.id));
        }
    },

    // ---- type menus ----

    toggleTypeMenu(which, button) {
        const field = which === 'input' ? 'inputTypeMenu' : 'outputTypeMenu';
        if (this[field]) {
            this.closeTypeMenu(which);
            return;
        }
        this.closeTypeMenu(which === 'input' ? 'output' : 'input');
        const items = which === 'input'
            ? INPUT_KINDS.map((k) => ({ value: k.kind, label: k.label }))
            : OUTPUT_TYPES.map((t) => ({ value: t, label: t }));
        const menu = document.createElement('div');
        menu.className = 'dataio-type-menu';
        menu.setAttribute('role', 'menu');
        menu.innerHTML = items.map((item) => `<div class="dataio-type-menu-item" role="menuitem" data-value="${escapeHtml(item.value)}">${escapeHtml(item.label)}</div>`).join('');
        document.body.appendChild(menu);
        const rect = button.getBoundingClientRect();
        const place = menuPosition(rect, { width: menu.offsetWidth, height: menu.offsetHeight }, { width: window.innerWidth, height: window.innerHeight });
        menu.style.left = `${place.left}px`;
        menu.style.top = `${place.top}px`;
        menu.addEventListener('click', (event) => {
            const item = event.target.closest('.dataio-type-menu-item');
            if (!item) return;
            this.closeTypeMenu(which);
            if (which === 'input') this.addNewInput(item.dataset.value);
            else this.addNewOutput(item.dataset.value);
        });
        const onDocumentClick = (event) => {
            if (!menu.contains(event.target) && !button.contains(event.target)) this.closeTypeMenu(which);
        };
        const onKey = (event) => {
            if (event.key === 'Escape') this.closeTypeMenu(which);
        };
        setTimeout(() => document.addEventListener('click', onDocumentClick), 0);
        document.addEventListener('keydown', onKey);
        this[field] = { element: menu, onDocumentClick, onKey };
    },

    closeTypeMenu(which) {
        const field = which === 'input' ? 'inputTypeMenu' : 'outputTypeMenu';
        const menu = this[field];
        if (!menu) return;
        menu.element.remove();
        document.removeEventListener('click', menu.onDocumentClick);
        document.removeEventListener('keydown', menu.onKey);
        this[field] = null;
    },

    // ---- adding ----

    async addNewInput(kind = 'textFile') {
        let record;
        try {
            record = await this.writeInput('dataio_add_input', { inputType: kind });
        } catch (error) {
            this.logFailure('adding an input failed', error);
            return null;
        }
        this.lastSelectedInput = record.id;
        this.lastSelectedOutput = null;
        this.currentInput = record.id;
        this.markDirty();
        try {
            await this.selectInputFile(record.id);
        } catch (error) {
            this.logFailure('choosing the new input\'s file failed', error);
        }
        await this.notifySimulationInputsChanged();
        await this.updateDataIOPageContent();
        return record;
    },

    async addNewOutput(type = 'Simulation') {
        let record;
        try {
            record = await ipc.invoke('dataio_add_output');
        } catch (error) {
            this.logFailure('adding an output failed', error);
            return null;
        }
        try {
            if (type !== record.type) {
                await ipc.invoke('dataio_update_output_type', { outputId: record.id, outputType: type });
                record.type = type;
            }
            if (String(record.name ?? '').startsWith('Output ')) {
                const outputs = await this.fetchList('dataio_get_outputs');
                const name = nameForNewOutput(type, outputs, record.id);
                await ipc.invoke('dataio_update_output_name', { outputId: record.id, name });
                record.name = name;
            }
        } catch (error) {
            this.logFailure('setting up the new output failed', error);
        }
        this.lastSelectedOutput = record.id;
        this.lastSelectedInput = null;
        if (!record.filePath) {
            try {
                await this.selectOutputFile(record.id, this.getDefaultOutputFilename(type));
            } catch (error) {
                this.logFailure('choosing the new output\'s file failed', error);
            }
        }
        this.markDirty();
        await this.updateDataIOPageContent();
        return record;
    },

    // ---- selecting and renaming ----

    onInputRowClick(event, inputId) {
        const onName = event.target.closest('.dataio-item-name');
        if (onName && inputId === this.lastSelectedInput) {
            this.startRenaming(event.target.closest('.dataio-item'), 'input', inputId);
            return;
        }
        if (event.target.closest('.name-edit-input')) return;
        this.selectInput(inputId);
    },

    onOutputRowClick(event, outputId) {
        const onName = event.target.closest('.dataio-item-name');
        if (onName && outputId === this.lastSelectedOutput) {
            this.startRenaming(event.target.closest('.dataio-item'), 'output', outputId);
            return;
        }
        if (event.target.closest('.name-edit-input')) return;
        this.selectOutput(outputId);
    },

    async selectInput(inputId) {
        if (this.activePreviewInputId && this.activePreviewInputId !== inputId) {
            await this.closePreviewWindow({ inputId: this.activePreviewInputId });
        }
        this.lastSelectedInput = inputId;
        this.currentInput = inputId;
        this.lastSelectedOutput = null;
        await this.updateDataIOPageContent();
        requestAnimationFrame(() => this.refreshFormatExamples(inputId));
    },

    async selectOutput(outputId) {
        this.lastSelectedOutput = outputId;
        this.lastSelectedInput = null;
        await this.updateDataIOPageContent();
    },

    startRenaming(row, kind, id) {
        if (!row || row.querySelector('.name-edit-input')) return;
        const nameElement = row.querySelector('.dataio-item-name');
        const original = nameElement.textContent;
        const field = document.createElement('input');
        field.type = 'text';
        field.className = 'name-edit-input';
        field.value = original;
        nameElement.style.display = 'none';
        nameElement.after(field);
        field.focus();
        field.select();
        let done = false;
        const finish = async (save) => {
            if (done) return;
            done = true;
            if (save) await this.saveName(kind, id, field.value, original);
            field.remove();
            nameElement.style.display = '';
            await this.updateDataIOPageContent();
        };
        field.commitPendingEdit = () => finish(true);
        field.addEventListener('keydown', (event) => {
            if (event.key === 'Enter') {
                event.preventDefault();
                finish(true);
            } else if (event.key === 'Escape') {
                event.preventDefault();
                finish(false);
            }
        });
        field.addEventListener('blur', () => finish(true));
        field.addEventListener('click', (event) => event.stopPropagation());
    },

    async saveName(kind, id, text, original) {
        const name = String(text ?? '').trim();
        if (!name || name === original) return;
        try {
            if (kind === 'input') {
                await this.writeInput('dataio_update_input_name', { inputId: id, name });
                const input = await this.getInput(id);
                if (input?.inputType === 'object3d') await this.refreshModellingCustomObjectInputs();
                this.markDirty();
                await this.renderInspectorOnly();
            } else {
                await ipc.invoke('dataio_update_output_name', { outputId: id, name });
                this.markDirty();
            }
        } catch (error) {
            this.logFailure(`renaming ${id} failed`, error);
        }
    },

    // ---- deleting ----

    templatesUsingInput(inputId) {
        const shapes = this.app?.modellingModule?.modelShapes;
        if (!shapes || typeof shapes !== 'object') return [];
        const entries = shapes instanceof Map ? [...shapes.entries()] : Object.entries(shapes);
        return entries
            .filter(([, settings]) => settings?.shape === 'Custom' && settings?.customObjectInputId === inputId)
            .map(([name]) => name);
    },

    async deleteInput(inputId) {
        const input = await this.getInput(inputId);
        const name = input?.name ?? inputId;
        const templates = this.templatesUsingInput(inputId);
        let agreed;
        if (templates.length > 0) {
            agreed = await ipc.confirm(`Delete \u201c${name}\u201d and reset these templates to None?\n\n${templates.join('\n')}`);
        } else {
            agreed = await window.confirmationDialog.confirmDeleteInput(name);
        }
        if (!agreed) return false;
        for (const template of templates) {
            try {
                await this.app.modellingModule.setModelShape(template, 'None');
            } catch (error) {
                this.logFailure(`resetting the shape of ${template} failed`, error);
            }
        }
        await this.closePreviewWindow({ inputId, destroy: true });
        try {
            await this.writeInput('dataio_delete_input', { inputId });
        } catch (error) {
            this.logFailure(`deleting ${inputId} failed`, error);
            return false;
        }
        if (this.currentInput === inputId) this.currentInput = null;
        if (this.lastSelectedInput === inputId) this.lastSelectedInput = null;
        this.objectPreviewAttachmentPoints.delete(inputId);
        this.objectPointUpdatePromises.delete(inputId);
        await this.refreshModellingCustomObjectInputs();
        this.markDirty();
        await this.notifySimulationInputsChanged();
        await this.updateDataIOPageContent();
        return true;
    },

    async deleteOutput(outputId) {
        const output = await this.getOutput(outputId);
        const agreed = await window.confirmationDialog.confirmDeleteOutput(output?.name ?? outputId);
        if (!agreed) return false;
        try {
            await ipc.invoke('dataio_delete_output', { outputId });
        } catch (error) {
            this.logFailure(`deleting ${outputId} failed`, error);
            return false;
        }
        if (this.lastSelectedOutput === outputId) this.lastSelectedOutput = null;
        this.markDirty();
        await this.updateDataIOPageContent();
        return true;
    },

    // ---- enabling ----

    onOutputEnabledClick(box, outputId) {
        // The box already shows its new state once the click has been handled.
        setTimeout(() => {
            box.title = box.checked ? 'Disable output' : 'Enable output';
            this.setOutputEnabled(outputId, box.checked);
        }, 0);
    },

    async setOutputEnabled(outputId, enabled) {
        try {
            await ipc.invoke('dataio_set_output_enabled', { outputId, enabled: Boolean(enabled) });
            this.markDirty();
        } catch (error) {
            this.logFailure(`enabling ${outputId} failed`, error);
        }
    },

    // ---- the simulation page ----

    async notifySimulationInputsChanged() {
        const simulation = this.app?.simulationModule;
        if (!simulation || typeof simulation.refreshLightDataIoInputs !== 'function') return;
        try {
            await simulation.refreshLightDataIoInputs(await this.getAvailableTextInputs());
        } catch (error) {
            this.logFailure('telling the simulation page about the inputs failed', error);
        }
    },

    // ---- file path fields ----

    filePathField(path, placeholder) {
        if (!path) {
            return `<div class="dataio-file-path is-empty" role="textbox" aria-readonly="true" aria-label="${escapeHtml(placeholder)}" title="" data-file-path="">`
                + `<span class="dataio-file-path-placeholder">${escapeHtml(placeholder)}</span></div>`;
        }
        const text = escapeHtml(path);
        return `<div class="dataio-file-path" role="textbox" aria-readonly="true" aria-label="${text}" title="${text}" data-file-path="${text}">`
            + `<bdi class="dataio-file-path-full" dir="ltr">${text}</bdi>`
            + `<span class="dataio-file-path-overflow" aria-hidden="true"><span class="dataio-file-path-ellipsis">\u2026</span><span class="dataio-file-path-end"><bdi dir="ltr">${text}</bdi></span></span></div>`;
    },

    measureFilePathField(field) {
        const full = field.querySelector('.dataio-file-path-full');
        if (!full) {
            field.classList.remove('is-overflowing');
            return;
        }
        field.classList.remove('is-overflowing');
        if (field.scrollWidth > field.clientWidth) field.classList.add('is-overflowing');
    },

    measureFilePathFields() {
        const fields = document.querySelectorAll('#data-io-content-wrapper .dataio-file-path');
        if (this.filePathResizeObserver) {
            this.filePathResizeObserver.disconnect();
            fields.forEach((f) => this.filePathResizeObserver.observe(f));
        }
        fields.forEach((f) => this.measureFilePathField(f));
    },
};
