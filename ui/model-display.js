// The page global `ArborixModelDisplay`: display names of canonical model paths for every
// window that shows submodels (labels only; selections and saved settings keep the
// canonical paths). Page modules reach it through their `displayModelPath` and
// `displaySubmodelLabel`.

import { createContext, forOwner, ancestorPaths } from './lib/model-display.js';

export const ArborixModelDisplay = Object.freeze({ createContext, forOwner, ancestorPaths });

globalThis.ArborixModelDisplay = ArborixModelDisplay;
