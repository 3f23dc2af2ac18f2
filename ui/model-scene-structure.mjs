// The structure functions of the 3D modules (selection of submodel instances, deferred
// families in the model text, scaling of scene-object dimensions). The rules live in
// lib/scene-structure.js, where Node's tests import them.

export {
    isDimensionScalableShape,
    scaleDimensionsForShape,
    bakeLegacySceneScales,
    siblingRangeSelection,
    connectingTopologyPathSelection,
    submodelBulkSelectionPaths,
    submodelChildSelectionGroups,
    remapPathAfterDeferredInstanceRemoval,
    selectionPathAfterDeferredInstanceRemoval,
    selectionPathAfterDeferredInstanceAddition,
    removeDeferredInstanceFromModelCode,
} from './lib/scene-structure.js';
