// The texts of the in-page yes/no questions. The dialog itself lives in
// confirmation-dialog.js; what it asks is decided here, without a page.

export const CONFIRM_DEFAULTS = Object.freeze({
    title: 'Delete',
    question: 'Are you sure you want to delete this item?',
    item: '',
    confirmText: 'Delete',
    cancelText: 'Cancel',
    irreversible: true,
    variant: 'destructive',
    emphasizeItem: true,
});

// Options as the dialog shows them: every option given, the default otherwise; the two
// switches are on unless explicitly false; anything but "neutral" is destructive.
export function resolveConfirmOptions(options = {}) {
    const o = options ?? {};
    const pick = (name) => (o[name] === undefined || o[name] === null ? CONFIRM_DEFAULTS[name] : String(o[name]));
    return {
        title: pick('title'),
        question: pick('question'),
        item: pick('item'),
        confirmText: pick('confirmText'),
        cancelText: pick('cancelText'),
        irreversible: o.irreversible !== false,
        variant: o.variant === 'neutral' ? 'neutral' : 'destructive',
        emphasizeItem: o.emphasizeItem !== false,
    };
}

// The ready-made delete questions: method name -> question. Each shows its argument as
// the item, is irreversible and destructive.
export const DELETE_QUESTIONS = Object.freeze({
    confirmDeleteInput: 'Are you sure you want to delete this input?',
    confirmDeleteOutput: 'Are you sure you want to delete this output?',
    confirmDeleteSubmodelInstance: 'Are you sure you want to delete this item and all its descendants?',
    confirmDeleteDashboard: 'Are you sure you want to delete the dashboard?',
    confirmDeleteDashboardItem: 'Are you sure you want to delete the item?',
    confirmDeleteOptimiserVariable: 'Are you sure you want to delete this optimiser variable?',
    confirmDeleteObjectiveVariable: 'Are you sure you want to delete this objective variable?',
});

export function deleteQuestionOptions(method, itemName) {
    return {
        title: 'Delete',
        question: DELETE_QUESTIONS[method],
        item: itemName,
        confirmText: 'Delete',
        irreversible: true,
        variant: 'destructive',
    };
}

// Replacing an example the user changed: a neutral question, nothing is lost for good
// (the changed files are what the user may want to keep).
export function overwriteExampleOptions(exampleName, modifiedFiles = []) {
    const files = Array.isArray(modifiedFiles) ? modifiedFiles.map(String) : [];
    const one = files.length === 1;
    const item = files.length <= 3
        ? files.join(', ')
        : `${files.slice(0, 3).join(', ')} and ${files.length - 3} more`;
    return {
        title: 'Replace example',
        question: `You have changed ${one ? 'a file' : 'files'} in \u201c${exampleName ?? ''}\u201d. `
            + `Replace ${one ? 'it' : 'them'} with the original?`,
        item,
        confirmText: 'Replace',
        cancelText: 'Keep my changes',
        irreversible: false,
        variant: 'neutral',
    };
}

// The runs of a window by kind, in the order the question names them.
const RUN_NAMES = Object.freeze({
    simulation: 'a simulation',
    calibration: 'a calibration',
    sensitivity: 'a sensitivity analysis',
    uncertainty: 'an uncertainty analysis',
});

// What the unsaved-changes question adds when runs are going in the window: closing the
// window stops them and, unlike their Stop buttons, writes none of their results (the
// earlier results stay as they were). `kinds` are keys of RUN_NAMES; none, or none known,
// adds nothing (null).
export function runningRunsSentence(kinds = []) {
    const names = Object.keys(RUN_NAMES).filter((kind) => kinds.includes(kind)).map((kind) => RUN_NAMES[kind]);
    if (names.length === 0) return null;
    const list = names.length === 1 ? names[0] : `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`;
    const many = names.length > 1;
    return `${list[0].toUpperCase()}${list.slice(1)} ${many ? 'are' : 'is'} running in this window: `
        + `closing the window stops ${many ? 'them' : 'it'} without writing ${many ? 'their' : 'its'} results.`;
}
