// The decay model the desktop flows open, x' = -k x with k = 0.1 per day, and the
// parts of its workspace they share: the data made with k = 0.3, the Data I/O input
// that reads them, the solver settings, a dashboard charting one component and the
// calibration of k against the data.

const axis = { autoscale: true, minimum: 0, maximum: 1000, logarithmic: false };

// The model's code: `name` starts at `initial` (a number with its unit).
export function decayModel({ name = 'C', initial = '100_g.m^-2', label = 'Carbon left' } = {}) {
    return [
        "indepvar(t, d, 'Time')",
        "param(k, 0.1_d^-1, 'Decay rate')",
        `dervar(${name}, ${initial}, '${label}')`,
        '',
        `deriv(${name}) = -k * ${name}`,
        '',
    ].join('\n');
}

// C = 100 exp(-0.3 t), the exact solution at k = 0.3, at `times` (days), as a CSV file
// with a title row and a unit row.
export function decayData(times) {
    const rows = ['t,C', 'd,g.m^-2'];
    for (const t of times) rows.push(`${t},${(100 * Math.exp(-0.3 * t)).toFixed(6)}`);
    return `${rows.join('\n')}\n`;
}

// The Data I/O input "decay" that reads `csv` (made by decayData).
export function decayInput(csv) {
    return {
        id: 'decay', name: 'Decay data', filePath: csv,
        formatSettings: { headerRows: 2, delimiter: 'Comma (,)', decimalSeparator: 'Point (.)', extractTitles: true, extractTitlesRow: 1, extractUnits: true, extractUnitsRow: 2 },
        timeSettings: { independentVariableColumnIndex: 0, dateColumnEnabled: false, dateColumnIndex: 1, dateFormat: 'dd/MM/yyyy', timeColumnEnabled: false, timeColumnIndex: 1, timeFormat: 'HH:mm:ss', decimalTime: 0, decimalTimeUnit: 'd' },
        columnTitles: [], columnUnits: [],
    };
}

// The Simulation section: the adaptive Runge-Kutta solver from day 0 to day 10.
export function rk4Simulation({ accuracy, inputVariableAssignments = {} }) {
    return {
        solver: 'RK4Adaptive', simulationFrom: 0, simulationTill: 10,
        userParameterValues: {}, userDerivedInitialValues: {}, inputVariableAssignments,
        solverSettings: { RK4Adaptive: { accuracy, maxStepSize: 0.1 } },
    };
}

// The Simulation page's section: one dashboard, "Decay", whose chart "item-1" draws
// `component` as its curve "curve-1".
export function chartDashboard(component) {
    return {
        chartsEnabled: true, chartPlotInterval: 0, shadowsEnabled: true, timeDisplayType: 'decimal',
        dashboards: [{ id: 'dashboard-1', name: 'Decay', rows: [{ id: 'row-1', items: [{
            id: 'item-1', type: 'chart', title: component,
            settings: { general: { heightScalingFactor: 1, leftAxis: axis, rightAxis: axis }, curves: [{
                id: 'curve-1', name: component, type: 'model', component, dataioInputId: null, dataioColumnIndex: null,
                lineWidth: 1, lineColor: '#6CCC15', symbolType: 'circle', symbolSize: 0, symbolColor: '#6CCC15', yAxis: 'left',
            }] },
        }] }] }],
    };
}

// The Calibration section: a static calibration of k (from 0.1, within 0.01 to 1) by
// the simplex against the data's C column, without the confidence step.
export function decayCalibration() {
    return {
        method: 'Static calibration',
        staticSettings: { calculateConfidenceInformation: false },
        optimiser: 'Simplex',
        optimiserParameters: { Simplex: { accuracy: 1e-10, maxEvaluations: 200 } },
        objectiveVariables: [{ variableName: 'C', inputId: 'decay', columnIndex: 1, standardDeviation: 1, enabled: true }],
        optimiserVariables: [{ variableName: 'k', initialValue: 0.1, minimumValue: 0.01, maximumValue: 1, enabled: true }],
    };
}
