// The detail view of an output: its file, its delimiter and the settings of its type,
// and the suggested file names of the save chooser.

import * as ipc from '../ipc.js';
import { escapeHtml, jsArg } from '../lib/escape.js';
import { defaultOutputFilename, folderAndFileName } from '../lib/dataio-rules.js';

const M = 'window.arborixApp.dataIOModule';

function checkbox({ label, checked, disabled = false, description, tooltip = '', onchange = '' }) {
    return `<div class="dataio-option"><label class="dataio-option-label"${tooltip ? ` title="${escapeHtml(tooltip)}"` : ''}>`
        + `<input type="checkbox" ${checked ? 'checked' : ''} ${disabled ? 'disabled' : ''} ${onchange ? `onchange="${onchange}"` : ''}> ${escapeHtml(label)}</label>`
        + `<div class="dataio-setting-description">${escapeHtml(description)}</div></div>`;
}

const section = (title, body) => `<div class="dataio-detail-section"><h3 class="dataio-detail-header">${escapeHtml(title)}</h3>${body}</div>`;

const SENSITIVITY_SECTIONS = {
    'Local analysis': {
        title: 'Local analysis settings', block: 'localAnalysisSettings', command: 'dataio_update_output_local_analysis_setting',
        groups: [
            ["Results written to files with '_local_[target component]' postfix:", [
                ['Simulations', 'simulationsEnabled', false, 'Include reference, forward and backward simulations in the output'],
                ['Absolute sensitivities', 'absoluteEnabled', true, 'Include the absolute sensitivity functions in the output.'],
                ['Relative sensitivities', 'relativeEnabled', true, 'Include the relative sensitivity functions in the output.']]],
            ["Results written to a file with '_local_ranking' postfix:", [
                ['Ranking', 'rankingEnabled', false, 'Output the sensitivity index ranking matrix.']]],
            ["Results written to a file with '_local_identifiability' postfix:", [
                ['Identifiability', 'identifiabilityEnabled', false, 'Output the identifiability matrix with collinearity and sensitivity index values for all subsets.']]],
        ],
    },
    'Morris screening': {
        title: 'Morris screening settings', block: 'morrisScreeningSettings', command: 'dataio_update_output_morris_screening_setting',
        groups: [
            ["Results written to a file with '_morris_effects_[target component]' postfix:", [
                ['Effects', 'effectEnabled', true, 'Output the time-varying elementary effects of the source components on the target components and the interaction effects between the source components (if calculated).']]],
            ["Results written to a file with '_morris_ranking' postfix:", [
                ['Ranking', 'rankingEnabled', true, 'Output the sensitivity index ranking matrices (mean and mean* based).']]],
            ["Results written to a file with '_morris_samples' postfix:", [
                ['Samples', 'samplesEnabled', false, 'Output the sampled source component values for each model simulation run']]],
        ],
    },
    'Extended FAST': {
        title: 'Extended FAST settings', block: 'extendedFASTSettings', command: 'dataio_update_output_extended_fast_setting',
        groups: [
            ["Results written to a file with '_fast_effects_[target component]' postfix:", [
                ['Effects', 'effectsEnabled', true, 'Output the time-varying first-order and total effects of the source components on the target components.']]],
            ["Results written to a file with '_fast_samples' postfix:", [
                ['Samples', 'samplesEnabled', false, 'Output the sampled source component values for each model simulation run.']]],
        ],
    },
};

const flag = (block, key, checkedByDefault) => (checkedByDefault ? block?.[key] !== false : block?.[key] === true);

export const outputDefinitions = {
    async renderOutputDetailContent(outputId) {
        const output = await this.getOutput(outputId);
        if (!output) return '<div class="dataio-detail dataio-not-found">Output not found</div>';
        const type = ['Simulation', 'Calibration', 'Sensitivity', 'Uncertainty'].includes(output.type) ? output.type : 'Simulation';
        if (type === 'Simulation' || type === 'Calibration') await this.refreshSimulationModelComponentsIfNeeded();
        const a = jsArg(output.id);
        const file = section('FILE', `<div class="dataio-file-row">${this.filePathField(output.filePath, 'Select output file')}`
            + `<button class="dataio-button" onclick="return ${M}.selectOutputFile(${a})">Select</button></div>`);
        const delimiter = output.formatSettings?.delimiter ?? 'Comma (,)';
        const format = section('FORMAT SETTINGS', `<div class="dataio-setting"><label class="dataio-setting-label">Delimiter</label>`
            + `<div class="dataio-setting-control"><select class="dataio-output-delimiter" onchange="return ${M}.updateOutputDelimiter(${a}, this.value)">`
            + ['Comma (,)', 'Semicolon (;)', 'Tab', 'Space'].map((d) => `<option value="${escapeHtml(d)}"${d === delimiter ? ' selected' : ''}>${escapeHtml(d)}</option>`).join('')
            + '</select></div><div class="dataio-setting-description">Character separating the columns.</div></div>');
        let body;
        if (type === 'Simulation') {
            body = file + section('MODEL COMPONENTS', `<div class="dataio-component-tree" id="dataio-output-components-${escapeHtml(output.id)}">${this.renderOutputComponentTree?.(output) ?? ''}</div>`)
                + format
                + section('TIME SETTINGS', `<div class="dataio-setting"><label class="dataio-setting-label">Output interval</label>`
                    + `<div class="dataio-setting-control"><input type="number" class="dataio-output-interval" min="0" step="any" value="${escapeHtml(String(output.outputInterval ?? 0))}" onchange="return ${M}.updateOutputInterval(${a}, this.value)"></div>`
                    + '<div class="dataio-setting-description">Caution: a value of 0 will store the values at every solver step, potentially slowing down the simulation and resulting in a large amount of data.</div></div>');
        } else if (type === 'Calibration') {
            body = file + format + this.renderCalibrationOutputSettings(output);
        } else if (type === 'Sensitivity') {
            body = file + format + this.renderSensitivityOutputSettings(output);
        } else {
            body = file + format + section('SETTINGS',
                checkbox({ label: 'Summary output', checked: true, disabled: true, tooltip: 'Base output file contains a summary for each evaluation and the sampled source component values', description: 'Base output file contains a summary for each evaluation and the sampled source component values' })
                + checkbox({ label: 'Target component uncertainty output', checked: true, disabled: true, tooltip: "Base file with '_[target component]' postfix will contain the calculated uncertainty distribution (minimum, 95th perc., 50th perc., mean, 5th perc. and maximum)", description: "Base file with '_[target component]' postfix will contain the calculated uncertainty distribution (minimum, 95th perc., 50th perc., mean, 5th perc. and maximum)" }));
        }
        return `<div class="dataio-detail" data-detail-output="${escapeHtml(output.id)}">${body}</div>`;
    },

    renderCalibrationOutputSettings(output) {
        const calibration = this.app?.calibrationModule;
        const moving = calibration?.calibrationMethod === 'Moving window calibration';
        const a = jsArg(output.id);
        const change = (command, key) => `return ${M}.updateOutputFlag(${a}, ${jsArg(command)}, ${jsArg(key)}, this.checked)`;
        let markup;
        let stateOn;
        if (moving) {
            const s = output.movingWindowCalibrationSettings ?? {};
            const cmd = 'dataio_update_output_moving_window_setting';
            markup = checkbox({ label: 'Window summary output', checked: true, disabled: true, description: 'Base output file contains a per-window summary (window index, from/till, best-fit objective, objective variable objective contributions, best-fit optimiser variable values)' })
                + checkbox({ label: 'Entire period state output', checked: s.entirePeriodStateEnabled === true, onchange: change(cmd, 'entirePeriodStateEnabled'), description: "Model state of selected components will be written to a file with '_state' postfix" })
                + checkbox({ label: 'Per-window state output', checked: s.perWindowStateEnabled === true, onchange: change(cmd, 'perWindowStateEnabled'), description: "Window model state of selected components will be written to a file with '_window[#]_state' postfix" })
                + checkbox({ label: 'Per-window evaluations output', checked: s.perWindowEvaluationsEnabled === true, onchange: change(cmd, 'perWindowEvaluationsEnabled'), description: "Calibration results for each window will be written to a file with '_window[#]' postfix" });
            if (calibration?.movingWindowSettings?.calculateConfidenceInformation === true) {
                const text = "The calculated confidence information will be written to files with '_window[#]_confidence' and/or '_confidence' postfix";
                markup += checkbox({ label: 'Confidence information output', checked: s.confidenceInformationEnabled === true, onchange: change(cmd, 'confidenceInformationEnabled'), tooltip: text, description: text });
            }
            stateOn = s.entirePeriodStateEnabled === true || s.perWindowStateEnabled === true;
            markup = section('MOVING WINDOW SETTINGS', markup);
        } else {
            const s = output.staticCalibrationSettings ?? {};
            const cmd = 'dataio_update_output_static_calibration_setting';
            markup = checkbox({ label: 'Summary output', checked: true, disabled: true, description: 'Base output file contains a summary for each evaluation (evaluation number, best-fit objective, objective variable objective contributions, and best-fit optimiser variable values)' })
                + checkbox({ label: 'Best fit state output', checked: s.bestFitStateEnabled === true, onchange: change(cmd, 'bestFitStateEnabled'), description: "The 'best fit' model state of selected components will be written to a file with '_state' postfix" });
            if (calibration?.staticSettings?.calculateConfidenceInformation === true) {
                const text = "The calculated confidence information will be written to a file with '_confidence' postfix";
                markup += checkbox({ label: 'Confidence information output', checked: s.confidenceInformationEnabled === true, onchange: change(cmd, 'confidenceInformationEnabled'), tooltip: text, description: text });
            }
            stateOn = s.bestFitStateEnabled === true;
            markup = section('STATIC CALIBRATION SETTINGS', markup);
        }
        if (stateOn) {
            markup += section('STATE MODEL COMPONENTS', `<div class="dataio-component-tree" id="dataio-output-state-${escapeHtml(output.id)}">${this.renderOutputStateTree?.(output) ?? ''}</div>`);
        }
        return markup;
    },

    renderSensitivityOutputSettings(output) {
        const method = this.app?.sensitivityModule?.sensitivityMethod || 'Local analysis';
        const layout = SENSITIVITY_SECTIONS[method] ?? SENSITIVITY_SECTIONS['Local analysis'];
        const block = output[layout.block] ?? {};
        const a = jsArg(output.id);
        const groups = layout.groups.map(([line, items]) => `<div class="dataio-option-group"><div class="dataio-option-group-line">${escapeHtml(line)}</div>`
            + items.map(([label, key, byDefault, tooltip]) => checkbox({
                label, checked: flag(block, key, byDefault), tooltip,
                description: tooltip.endsWith('.') ? tooltip : `${tooltip}.`,
                onchange: `return ${M}.updateOutputFlag(${a}, ${jsArg(layout.command)}, ${jsArg(key)}, this.checked)`,
            })).join('') + '</div>').join('');
        return `<div class="dataio-detail-section"><h3 class="dataio-detail-header dataio-detail-header-plain">${escapeHtml(layout.title)}</h3>${groups}</div>`;
    },

    async updateOutputFlag(outputId, command, setting, value) {
        try {
            await ipc.invoke(command, { outputId, setting, value: Boolean(value) });
        } catch (error) {
            this.logFailure(`setting ${setting} failed`, error);
            return;
        }
        this.markDirty();
        await this.updateDataIOPageContent();
    },

    async updateOutputDelimiter(outputId, value) {
        try {
            await ipc.invoke('dataio_update_output_format_setting', { outputId, setting: 'delimiter', value });
            this.markDirty();
        } catch (error) {
            this.logFailure('setting the delimiter failed', error);
        }
    },

    async updateOutputInterval(outputId, text) {
        const trimmed = String(text ?? '').trim();
        const interval = trimmed === '' ? NaN : Number(trimmed);
        if (!Number.isFinite(interval) || interval < 0) return;
        try {
            await ipc.invoke('dataio_update_output_interval', { outputId, interval });
            this.markDirty();
        } catch (error) {
            this.logFailure('setting the output interval failed', error);
        }
    },

    getDefaultOutputFilename(type) {
        return defaultOutputFilename(type, this.app?.currentWorkspaceFile ?? null);
    },

    async selectOutputFile(outputId, suggestedName = null) {
        const output = await this.getOutput(outputId);
        let startingDirectory = null;
        let defaultFilename = suggestedName;
        if (output?.filePath) {
            const { folder, fileName } = folderAndFileName(output.filePath);
            startingDirectory = folder;
            defaultFilename = fileName;
        }
        let path;
        try {
            path = await ipc.invoke('select_output_file', { startingDirectory, defaultFilename });
        } catch (error) {
            this.logFailure('the save dialog failed', error);
            return;
        }
        if (!path) return;
        try {
            await ipc.invoke('dataio_update_output_file_path', { outputId, filePath: path });
        } catch (error) {
            this.logFailure('storing the output file failed', error);
            return;
        }
        this.markDirty();
        await this.updateDataIOPageContent();
    },

    async refreshSimulationModelComponentsIfNeeded() {
        const simulation = this.app?.simulationModule;
        if (!simulation || typeof simulation.loadModelComponents !== 'function') return;
        if (!simulation.modelComponentsNeedUpdate && simulation.modelComponents) return;
        if (!this.simulationModelComponentsRefreshPromise) {
            this.simulationModelComponentsRefreshPromise = (async () => {
                try {
                    await simulation.loadModelComponents();
                    simulation.modelComponentsNeedUpdate = false;
                } catch (error) {
                    this.logFailure('loading the model components failed', error);
                } finally {
                    this.simulationModelComponentsRefreshPromise = null;
                }
            })();
        }
        await this.simulationModelComponentsRefreshPromise;
    },
};
