// The command line's calibration run against its model runs.
//
// A workspace of a 10-state decay model (RK4, 1,000 steps per run), its ten
// rates fitted to the ten measured series
// with the simplex to 2,000 evaluations (accuracy 1e-300), with
// one calibration output that writes the evaluation file and the best-fit
// state file (every state, rewritten at each new best). The same calibration
// is run by the core alone (same prepared simulation, objective and
// optimiser, no callback, no state kept), which is the cost of the model
// runs. The run's own time is what the headless run takes beyond that:
// reading the workspace, the set-up, the rows and the state rewrites. The
// target is at most 5 % of the model runs' time. Times are the thread's
// processor time, the fastest of nine runs of each, so that the machine's
// other load disturbs them least.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "core/analysis/calibration.hpp"
#include "core/optimiser/simplex_optimiser.hpp"
#include "service/runs/preparation/analysis_series.hpp"
#include "service/runs/calibration/calibration_setup.hpp"
#include "service/runs/calibration/calibration_launch.hpp"
#include "service/runs/calibration/calibration_run.hpp"
#include "service/runs/preparation/headless_frame.hpp"
#include "service/workspace/calibration_section.hpp"

namespace {

namespace runs = arborix::runs;

// Processor time of this thread: the machine's other load does not count.
double thread_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

constexpr int kStates = 10;
constexpr int kEvaluations = 2000;

struct BenchFolder {
    std::filesystem::path path;
    BenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "arborix-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::string model_code() {
    std::string code = "indepvar(t)\n";
    for (int i = 1; i <= kStates; ++i)
        code += fmt::format("param(k{}, 0.1)\ndervar(y{}, {})\n", i, i, 10 * i);
    for (int i = 1; i <= kStates; ++i) code += fmt::format("deriv(y{0}) = -k{0} * y{0}\n", i);
    return code;
}

std::filesystem::path write_workspace(const std::filesystem::path& folder) {
    {
        std::ofstream data(folder / "decay.csv");
        // Decay rates 0.01 i, with a small deterministic disturbance so that
        // no fit is exact.
        data << "t";
        for (int s = 1; s <= kStates; ++s) data << ",y" << s;
        data << '\n';
        for (int i = 0; i <= 10; ++i) {
            data << i;
            for (int s = 1; s <= kStates; ++s)
                data << ','
                     << fmt::format("{}", 10 * s * std::exp(-0.01 * s * i) * (1 + 0.01 * std::sin(i * s)));
            data << '\n';
        }
    }
    std::string states, objectives, optimisers;
    for (int i = 1; i <= kStates; ++i) {
        const char* comma = i > 1 ? ", " : "";
        states += fmt::format("{}\"y{}\": true", comma, i);
        objectives += fmt::format(
            R"({}{{"variableName": "y{}", "inputId": "decay", "columnIndex": {}, "standardDeviation": 1}})",
            comma, i, i);
        optimisers += fmt::format(
            R"({}{{"variableName": "k{}", "initialValue": 0.05, "minimumValue": 0, "maximumValue": 1}})",
            comma, i);
    }
    const std::string json =
        fmt::format(R"json({{
  "modelling": {{"modelCode": {}}},
  "simulation": {{"solver": "RK4Fixed", "simulationFrom": 0, "simulationTill": 10,
                 "userParameterValues": {{}}, "userDerivedInitialValues": {{}}, "inputVariableAssignments": {{}},
                 "solverSettings": {{"Algebraic": {{"stepSize": 0.01}}, "Euler": {{"stepSize": 0.01}},
                                    "RK4Fixed": {{"stepSize": 0.01}}, "RK4Adaptive": {{"accuracy": 1e-6, "maxStepSize": 1}}}}}},
  "calibration": {{
    "optimiser": "Simplex",
    "optimiserParameters": {{"Simplex": {{"accuracy": 1e-300, "maxEvaluations": {}}}}},
    "objectiveVariables": [{}],
    "optimiserVariables": [{}]
  }},
  "datainouts": {{
    "inputs": [{{"id": "decay", "name": "Decay", "filePath": "decay.csv",
      "formatSettings": {{"headerRows": 1, "delimiter": "Comma (,)", "decimalSeparator": "Point (.)",
                         "extractTitles": true, "extractTitlesRow": 1, "extractUnits": false, "extractUnitsRow": 2}},
      "timeSettings": {{"independentVariableColumnIndex": 0, "dateColumnEnabled": false, "dateColumnIndex": 1,
                       "dateFormat": "dd/MM/yyyy", "timeColumnEnabled": false, "timeColumnIndex": 1,
                       "timeFormat": "HH:mm:ss", "decimalTime": 0, "decimalTimeUnit": "d"}},
      "columnUnits": [], "columnTitles": []}}],
    "outputs": [{{"id": "c1", "name": "Fit", "type": "Calibration", "filePath": "out/fit.csv",
      "formatSettings": {{"delimiter": "Comma (,)"}}, "enabled": true,
      "staticCalibrationSettings": {{"bestFitStateEnabled": true}}, "stateModelComponents": {{{}}}}}]
  }}
}})json",
                    nlohmann::json(model_code()).dump(), kEvaluations, objectives, optimisers, states);
    const auto path = folder / "decay10.arbx";
    std::ofstream(path) << json;
    return path;
}

// The same calibration through the core alone: the opening of the run, then
// only the optimiser and the model runs are timed.
double model_runs_seconds(const std::filesystem::path& workspace_path, std::uint64_t& evaluations,
                          bool keep_best_state) {
    arborix::workspace::CalibrationWorkspace settings;
    const runs::AnalysisSectionReader section{
        .member = "calibration",
        .missing_text = "missing",
        .unreadable_text = "{}",
        .read = [&](arborix::record::Json value) -> std::expected<void, std::string> {
            auto read = arborix::workspace::calibration_workspace_from_json(std::move(value));
            if (!read) return std::unexpected(read.error());
            settings = std::move(*read);
            return {};
        }};
    runs::HeadlessRunOptions options;
    options.verbosity = runs::RunVerbosity::quiet;
    const auto silent = [](std::string_view) {};
    auto opening =
        runs::open_headless_analysis(workspace_path, options, {"calibration", "cli_cal"}, section, silent);
    if (!opening) return -1;
    auto objective_variables = runs::build_objective_variables(settings.objective_variables, opening->inputs,
                                                               opening->simulation.model);
    if (!objective_variables) return -1;
    arborix::analysis::Calibration calibration;
    calibration.objective->simulation.emplace(std::move(opening->simulation));
    calibration.objective->objective_variables = std::move(*objective_variables);
    calibration.objective->print_evaluations = false;
    calibration.objective->store_best_state = keep_best_state;
    const auto& simplex = settings.optimiser_parameters.simplex;
    calibration.optimiser =
        std::make_unique<arborix::optimiser::SimplexOptimiser>(simplex.accuracy, simplex.max_evaluations);
    runs::build_calibration_optimiser_variables(settings.optimiser_variables,
                                                calibration.optimiser->variables_mut());
    const double start = thread_seconds();
    if (!calibration.calibrate()) return -1;
    const double seconds = thread_seconds() - start;
    evaluations = calibration.optimiser->best_evaluation() ? calibration.optimiser->evaluations().size() : 0;
    return seconds;
}

// The evaluations that improved the best objective: the state rewrites.
std::size_t new_bests(const std::filesystem::path& evaluation_file) {
    std::ifstream in(evaluation_file);
    std::string line;
    std::getline(in, line);
    std::size_t count = 0;
    double best = std::numeric_limits<double>::max();
    while (std::getline(in, line)) {
        const auto first = line.find(',');
        const double objective = std::stod(line.substr(first + 1, line.find(',', first + 1) - first - 1));
        if (objective < best) {
            best = objective;
            ++count;
        }
    }
    return count;
}

void BM_HeadlessCalibration(benchmark::State& state) {
    BenchFolder folder;
    const auto workspace_path = write_workspace(folder.path);
    runs::HeadlessRunOptions options;
    options.verbosity = runs::RunVerbosity::quiet;
    // The fastest of the iterations of each: the least disturbed by the
    // machine's other work.
    double run_seconds = std::numeric_limits<double>::max();
    double core_seconds = std::numeric_limits<double>::max();
    double core_state_seconds = std::numeric_limits<double>::max();
    std::uint64_t evaluations = 0;
    for (auto _ : state) {
        const double core = model_runs_seconds(workspace_path, evaluations, false);
        const double core_with_states = model_runs_seconds(workspace_path, evaluations, true);
        const double start = thread_seconds();
        auto ran = runs::run_headless_calibration(workspace_path, options, [](std::string_view) {});
        const double whole = thread_seconds() - start;
        if (!ran || core < 0 || core_with_states < 0) {
            state.SkipWithError(ran ? "core calibration failed" : ran.error().c_str());
            return;
        }
        run_seconds = std::min(run_seconds, whole);
        core_seconds = std::min(core_seconds, core);
        core_state_seconds = std::min(core_state_seconds, core_with_states);
        state.SetIterationTime(whole);
    }
    state.counters["evaluations"] = static_cast<double>(evaluations);
    state.counters["new_bests"] = static_cast<double>(new_bests(folder.path / "out/fit.csv"));
    state.counters["model_runs_ms"] = 1e3 * core_seconds;
    state.counters["headless_run_ms"] = 1e3 * run_seconds;
    state.counters["own_share_of_model_runs"] = (run_seconds - core_seconds) / core_seconds;
    // The same, against model runs that also keep each new best's state (as
    // the core does for the run): the share of the run's rows and files.
    state.counters["model_runs_with_states_ms"] = 1e3 * core_state_seconds;
    state.counters["files_share_of_model_runs"] = (run_seconds - core_state_seconds) / core_state_seconds;
}
BENCHMARK(BM_HeadlessCalibration)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
