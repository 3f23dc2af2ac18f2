// The workspace section `datainouts` (saving, loading, reading the data files of a
// loaded workspace) and the services other pages use to reach the inputs.

import * as ipc from '../ipc.js';
import {
    compatibleColumns, savedInput, savedOutput, simulationOutputColumns, unitsDecidedLocally,
} from '../lib/dataio-rules.js';

export const workspaceSection = {
    // The saved section. A failed read stops the save: saving an empty section would
    // silently drop every input and output of the document.
    async getInputData() {
        const inputs = await ipc.invoke('dataio_get_inputs');
        const workspace = await ipc.invoke('dataio_get_workspace');
        const independentNames = (this.app?.simulationModule?.modelComponents?.independent ?? [])
            .filter((c) => c && (c.var_type ?? c.kind) === 'indepvar')
            .map((c) => c.name);
        const lockedStateNames = typeof this.getLockedCalibrationStateComponents === 'function'
            ? this.getLockedCalibrationStateComponents()
            : [];
        return {
            inputs: (inputs ?? []).map(savedInput),
            outputs: (workspace?.outputs ?? []).map((o) => savedOutput(o, { independentNames, lockedStateNames })),
        };
    },

    async loadInputData(data) {
        if (!data) return;
        try {
            await this.writeInput('dataio_load_workspace', { workspace: { inputs: data.inputs ?? [], outputs: data.outputs ?? [] } });
        } catch (error) {
            this.logFailure('loading the workspace section failed', error);
        }
        this.currentInput = null;
        this.objectPreviewAttachmentPoints.clear();
        this.objectPointUpdatePromises.clear();
    },

    // Reads and parses the data files of the loaded inputs one after the other, so the
    // progress count is the count of files the user waits for; the simulation page is
    // told once for the whole batch. A read that waits for another Arborix run writing
    // to its file's folder says so through `onNotice(line, { cancel })`, whose cancel
    // ends that wait and leaves the files not yet read unread; `onNotice(null)` takes
    // the line down once the read has answered. Journals set aside in those folders
    // are shown together once every file was read.
    async loadFileContentForInputs({ onObjectInputs, onProgress, onNotice } = {}) {
        const inputs = await this.getAvailableInputs();
        onObjectInputs?.();
        try {
            const failures = await ipc.invoke('dataio_load_object_inputs');
            for (const [id, message] of failures ?? []) this.logFailure(`3D object ${id} could not be loaded`, message);
        } catch (error) {
            this.logFailure('loading the 3D object inputs failed', error);
        }
        const pending = inputs.filter((i) => i.inputType !== 'object3d' && i.filePath && !i.rawFileContent);
        const total = pending.length;
        let done = 0;
        let parsed = 0;
        let cancelled = false;
        let waitShown = false;
        const setAside = [];
        const cancel = async () => {
            cancelled = true;
            try {
                await ipc.invoke('dataio_stop_file_reads');
            } catch (error) {
                this.logFailure('stopping the reads failed', error);
            }
        };
        const endWait = () => {
            if (!waitShown) return;
            waitShown = false;
            onNotice?.(null);
        };
        const unlisten = total > 0
            ? await ipc.listenForWindow('data-file-notice', (payload) => {
                const line = String(payload?.message ?? '');
                if (!payload?.waiting) {
                    setAside.push(line);
                } else if (!cancelled) {
                    waitShown = true;
                    onNotice?.(line, { cancel });
                }
            })
            : () => {};
        try {
            for (const input of pending) {
                onProgress?.(done, total, input.name);
                if (cancelled) {
                    console.log(`[Data I/O] data file not read (cancelled): ${input.filePath}`);
                    done += 1;
                    continue;
                }
                try {
                    const content = await ipc.invoke('load_input_file_content', { filePath: input.filePath })
                        .finally(endWait);
                    if (content) {
                        await this.writeInput('dataio_update_input_file_content', { inputId: input.id, content });
                        if (await this.parseInputFile(input.id, { notify: false })) parsed += 1;
                    } else {
                        console.log(`[Data I/O] data file not found: ${input.filePath}`);
                    }
                } catch (error) {
                    this.logFailure(`reading ${input.filePath} failed`, error);
                }
                done += 1;
            }
        } finally {
            unlisten();
        }
        onProgress?.(total, total, null);
        if (setAside.length > 0) ipc.alert(setAside.join('\n\n'), { title: 'Data I/O', kind: 'warning' });
        if (parsed > 0) await this.notifySimulationInputsChanged();
    },

    async validateInputFilePaths() {
        try {
            const inputs = await ipc.invoke('dataio_get_inputs');
            const filePaths = inputs.filter((i) => i.filePath).map((i) => i.filePath);
            if (filePaths.length === 0) return;
            const exists = await ipc.invoke('validate_input_file_paths', { filePaths });
            let next = 0;
            for (const input of inputs) {
                const fileExists = input.filePath ? exists[next++] === true : true;
                await this.writeInput('dataio_update_input_file_exists', { inputId: input.id, fileExists });
            }
            await this.updateDataIOPageContent();
        } catch (error) {
            this.logFailure('checking the input files failed', error);
        }
    },

    async resetInputData() {
        try {
            await this.writeInput('dataio_reset');
        } catch (error) {
            this.logFailure('resetting failed', error);
        }
        this.currentInput = null;
        this.objectPreviewAttachmentPoints.clear();
        this.objectPointUpdatePromises.clear();
    },

    // ---- services for other pages ----

    async getAvailableInputs() {
        return this.fetchList('dataio_get_inputs');
    },

    async getAvailableTextInputs() {
        return (await this.getAvailableInputs()).filter((i) => i.inputType !== 'object3d');
    },

    async getInput(inputId) {
        if (!inputId || !ipc.hasShell()) return null;
        try {
            return (await ipc.invoke('dataio_get_input', { inputId })) ?? null;
        } catch (error) {
            this.logFailure(`reading ${inputId} failed`, error);
            return null;
        }
    },

    async getAvailableOutputs() {
        return this.fetchList('dataio_get_outputs');
    },

    async getOutput(outputId) {
        if (!outputId || !ipc.hasShell()) return null;
        try {
            return (await ipc.invoke('dataio_get_output', { outputId })) ?? null;
        } catch (error) {
            this.logFailure(`reading ${outputId} failed`, error);
            return null;
        }
    },

    async getAvailableColumns(inputId) {
        return (await this.getInput(inputId))?.columnTitles ?? [];
    },

    // A failed check counts as incompatible: offering a column whose unit cannot be
    // converted would feed wrong numbers into the model.
    async checkUnitsCompatible(fromUnit, toUnit) {
        const local = unitsDecidedLocally(fromUnit, toUnit);
        if (local !== null) return local;
        try {
            return (await ipc.invoke('can_convert_units', { fromUnit: String(fromUnit).trim(), toUnit: String(toUnit).trim() })) === true;
        } catch (error) {
            this.logFailure('checking units failed', error);
            return false;
        }
    },

    async getCompatibleColumns(inputId, targetUnit) {
        const input = await this.getInput(inputId);
        return compatibleColumns(input, targetUnit, (from, to) => this.checkUnitsCompatible(from, to));
    },

    async getSimulationOutputColumns() {
        return simulationOutputColumns(await this.getAvailableOutputs());
    },

    initSimulationOutputs() {},

    closeSimulationOutputs() {},
};
