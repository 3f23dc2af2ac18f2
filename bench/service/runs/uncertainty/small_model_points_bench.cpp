// What a design point of a small model's Morris screening and uncertainty
// analysis costs in processor time, against the same model runs in a bare
// loop and against the model written by hand in C++. Plant models mostly
// have two to five states and their analyses run them thousands of times, so
// what an analysis does per point beyond the run (writing the sources,
// reading the targets, the hand-over, progress) weighs as much as the run.
//
// The shapes (the `small` and `driven` shapes of
// bench/core/engine/model_shapes_bench.cpp, with a short run):
//   small    5 states, 4 algebraic variables; sources pmax, kl, g and rm;
//            targets C, L and W every day;
//   driven   2 states driven by a daily temperature series read from a data
//            file; sources rd, g, K and kt; targets D and B every day.
// Both integrate with RK4 steps of 0.1 over 20 days (200 steps a run). The
// argument is the number of design points: 2,000 and 8,000 (Morris: r = 400
// and 1,600 trajectories of 5 points, interactions off; uncertainty: N).
//
// Each analysis goes through what `arborix run-sensitivity` and
// `arborix run-uncertainty` run after reading their workspace: the workspace
// file this program writes, opened by `open_headless_analysis`, then
// `run_sensitivity` / `run_uncertainty` at normal verbosity into a console
// sink, with the command line's stop flag, on the analysis workers
// (ARBORIX_ANALYSIS_WORKERS sets their number; the counter `workers` shows
// it), the design drawn from a seeded generator. Its points are timed from
// its "Progress: 0%" line to its "Progress: 100%" line (the design's
// set-up, every point, none of the files); the call as a whole includes the
// files. The bare loop runs the same number of runs with the same source
// values on a simulation opened the same way, the targets stored as the
// analysis stores them: sources written, `Simulation::run`. The hand-written
// side integrates the same right-hand side with the solver's stage formulas
// over the same steps and checks that it ends in the bare loop's states.
//
// Counters, medians over the iterations, processor time of the process (all
// threads) per design point:
//   points_us       the analysis's points;
//   call_us         the whole call (files written) per point;
//   bare_us         the bare loop's runs;
//   hand_us         the hand-written runs;
//   over_bare       points_us / bare_us (the median of each iteration's
//                   ratio); target: at most 1.1-1.2, at either size;
//   bare_over_hand  bare_us / hand_us;
//   same_end        1 when the hand-written side ended in the bare loop's
//                   states bit for bit;
//   workers, load   analysis workers, the one-minute load average.
// To compare one worker with the default: ARBORIX_ANALYSIS_WORKERS=1.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/sensitivity_common.hpp"
#include "core/utils/random.hpp"
#include "service/runs/preparation/headless_frame.hpp"
#include "service/runs/sensitivity/sensitivity_run.hpp"
#include "service/runs/uncertainty/uncertainty_run.hpp"
#include "service/tasks/worker_pool.hpp"

namespace {

using namespace arborix;

constexpr double kTill = 20.0;
constexpr double kStep = 0.1;
constexpr std::size_t kSteps = 200;
constexpr double kInterval = 1.0;
constexpr std::uint64_t kSeed = 11;

double process_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// --- the shapes -------------------------------------------------------------------------------

struct Source {
    const char* name;
    double value;
};

struct Small {
    static constexpr const char* name = "small";
    static constexpr std::size_t n = 5;
    static constexpr double pmax = 2.0, kl = 1.5, kw = 0.8, rm = 0.02, g = 0.6, kc = 0.5, dl = 0.05,
                            ds = 0.01, dr = 0.03, rain = 0.4, uptake = 0.3, wmax = 5.0;
    static constexpr double initial[n] = {1.0, 0.5, 0.8, 0.6, 2.0};
    static std::vector<std::string> states() { return {"C", "L", "S", "R", "W"}; }
    static std::vector<Source> sources() { return {{"pmax", pmax}, {"kl", kl}, {"g", g}, {"rm", rm}}; }
    static std::vector<std::string> targets() { return {"C", "L", "W"}; }
    static std::string code() {
        return fmt::format(
            "indepvar(t)\n"
            "param(pmax, {})\nparam(kl, {})\nparam(kw, {})\nparam(rm, {})\nparam(g, {})\nparam(kc, {})\n"
            "param(dl, {})\nparam(ds, {})\nparam(dr, {})\nparam(rain, {})\nparam(uptake, {})\nparam(wmax, {})\n"
            "dervar(C, 1)\ndervar(L, 0.5)\ndervar(S, 0.8)\ndervar(R, 0.6)\ndervar(W, 2)\n"
            "algvar(photo)\nalgvar(resp)\nalgvar(growth)\nalgvar(water)\n"
            "photo = pmax * L / (kl + L) * W / (kw + W)\n"
            "resp = rm * (L + S + R)\n"
            "growth = g * C / (kc + C)\n"
            "water = uptake * R * W / wmax\n"
            "deriv(C) = photo - resp - growth\n"
            "deriv(L) = 0.5 * growth - dl * L\n"
            "deriv(S) = 0.3 * growth - ds * S\n"
            "deriv(R) = 0.2 * growth - dr * R\n"
            "deriv(W) = rain * (1 - W / wmax) - water\n",
            pmax, kl, kw, rm, g, kc, dl, ds, dr, rain, uptake, wmax);
    }
    // The sources' values p (in sources() order), the time, the state in, the rates out.
    struct Rhs {
        double pmax, kl, g, rm;
        void operator()(double, const double* s, double* d) const {
            const double C = s[0], L = s[1], S = s[2], R = s[3], W = s[4];
            const double photo = pmax * (L / (kl + L)) * (W / (kw + W));
            const double resp = rm * (L + S + R);
            const double growth = g * (C / (kc + C));
            const double water = uptake * R * (W / wmax);
            d[0] = photo - resp - growth;
            d[1] = 0.5 * growth - dl * L;
            d[2] = 0.3 * growth - ds * S;
            d[3] = 0.2 * growth - dr * R;
            d[4] = rain * (1.0 - W / wmax) - water;
        }
    };
    static Rhs rhs(const std::vector<double>& p) { return {p[0], p[1], p[2], p[3]}; }
    static bool driven() { return false; }
};

// The daily temperature series of the driven shape.
constexpr std::size_t kRows = 101;
double temperature(std::size_t row) {
    const double r = static_cast<double>(row);
    return 14.0 + 10.0 * std::sin(0.0172 * r) + 3.0 * std::cos(1.3 * r);
}

struct Driven {
    static constexpr const char* name = "driven";
    static constexpr std::size_t n = 2;
    static constexpr double tb = 4.0, rd = 0.002, g = 0.3, K = 50.0, kt = 12.0;
    static constexpr double initial[n] = {0.0, 0.5};
    static std::vector<std::string> states() { return {"D", "B"}; }
    static std::vector<Source> sources() { return {{"rd", rd}, {"g", g}, {"K", K}, {"kt", kt}}; }
    static std::vector<std::string> targets() { return {"D", "B"}; }
    static std::string code() {
        return fmt::format(
            "indepvar(t)\ninputvar(T)\nparam(tb, {})\nparam(rd, {})\nparam(g, {})\nparam(K, {})\nparam(kt, {})\n"
            "dervar(D, 0)\ndervar(B, 0.5)\n"
            "deriv(D) = if(T > tb; rd * (T - tb); 0)\n"
            "deriv(B) = g * B * (1 - B / K) * T / (kt + T)\n",
            tb, rd, g, K, kt);
    }
    // The series read as by hand: a table of the days, the segment of the
    // last lookup kept.
    struct Rhs {
        double rd, g, K, kt;
        mutable std::size_t at = 0;
        static const std::vector<double>& table() {
            static const std::vector<double> values = [] {
                std::vector<double> out;
                for (std::size_t row = 0; row < kRows; ++row) out.push_back(temperature(row));
                return out;
            }();
            return values;
        }
        double series(double x) const {
            const std::vector<double>& ys = table();
            if (x <= 0.0) return ys[0];
            if (x >= static_cast<double>(kRows - 1)) return ys[kRows - 1];
            while (at + 1 < kRows && static_cast<double>(at + 1) <= x) ++at;
            while (at > 0 && static_cast<double>(at) > x) --at;
            const double x0 = static_cast<double>(at), x1 = static_cast<double>(at + 1);
            return ys[at] + (x - x0) * (ys[at + 1] - ys[at]) / (x1 - x0);
        }
        void operator()(double t, const double* s, double* d) const {
            const double T = series(t);
            d[0] = T > tb ? rd * (T - tb) : 0.0;
            // "*" binds less than "/" in model text: the last factor is T / (kt + T).
            d[1] = g * s[1] * (1.0 - s[1] / K) * (T / (kt + T));
        }
    };
    static Rhs rhs(const std::vector<double>& p) { return {p[0], p[1], p[2], p[3]}; }
    static bool driven() { return true; }
};

// The run by hand: the RK4 solver's stages (k = rate x dt; the sum takes
// k/6, k/3, k/3 and k/6), the time axis moved as the solver moves it.
template <class Shape>
[[gnu::noinline]] void run_by_hand(const typename Shape::Rhs& rhs, double* x) {
    constexpr std::size_t n = Shape::n;
    double start[n], k1[n], k2[n], k3[n], k4[n], d[n];
    for (std::size_t i = 0; i < n; ++i) x[i] = Shape::initial[i];
    double t = 0.0;
    while (t < kTill) {
        double o = t + kStep;
        if (!(o < kTill)) o = kTill;
        const double dt = o - t;
        rhs(t, x, d);
        for (std::size_t i = 0; i < n; ++i) {
            start[i] = x[i];
            k1[i] = d[i] * dt;
            x[i] = start[i] + k1[i] * 0.5;
        }
        rhs(t + dt * 0.5, x, d);
        for (std::size_t i = 0; i < n; ++i) {
            k2[i] = d[i] * dt;
            x[i] = start[i] + k2[i] * 0.5;
        }
        rhs(t + dt * 0.5, x, d);
        for (std::size_t i = 0; i < n; ++i) {
            k3[i] = d[i] * dt;
            x[i] = start[i] + k3[i];
        }
        rhs(o, x, d);
        for (std::size_t i = 0; i < n; ++i) {
            k4[i] = d[i] * dt;
            x[i] = start[i] + k1[i] / 6.0 + k2[i] / 3.0 + k3[i] / 3.0 + k4[i] / 6.0;
        }
        t = o;
    }
}

// --- the workspace ------------------------------------------------------------------------------

std::string json_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

template <class Shape>
std::string sources_json(bool uncertainty) {
    std::string text;
    for (const Source& source : Shape::sources()) {
        if (!text.empty()) text += ",";
        // +-20 %; the uncertainty analysis takes the odd ones as normal.
        const bool normal = uncertainty && (&source - &Shape::sources()[0]) % 2 == 1;
        text += normal ? fmt::format(
                             R"j({{"variableName": "{}", "enabled": true, "distributionType": "Normal",
                                 "normalMean": {}, "normalStdDev": {}}})j",
                             source.name, source.value, 0.1 * source.value)
                       : fmt::format(
                             R"j({{"variableName": "{}", "enabled": true, "distributionType": "Uniform",
                                 "uniformMinimum": {}, "uniformMaximum": {}}})j",
                             source.name, 0.8 * source.value, 1.2 * source.value);
    }
    return text;
}

template <class Shape>
std::string targets_json() {
    std::string text;
    for (const std::string& target : Shape::targets()) {
        if (!text.empty()) text += ",";
        text += fmt::format(
            R"j({{"variableName": "{}", "enabled": true, "intervalType": "Fixed value", "interval": {}}})j",
            target, kInterval);
    }
    return text;
}

// The workspace of a shape's analysis (and its data file) in `folder`.
template <class Shape>
std::filesystem::path write_workspace(const std::filesystem::path& folder, bool uncertainty,
                                      std::uint64_t points) {
    std::filesystem::create_directories(folder / "data");
    std::string inputs;
    std::string assignments;
    if (Shape::driven()) {
        std::ofstream data(folder / "data" / "temperature.csv");
        data << "day,temperature\nd,C\n";
        for (std::size_t row = 0; row < kRows; ++row) data << fmt::format("{},{}\n", row, temperature(row));
        inputs = R"j({"id": "weather", "name": "weather", "filePath": "data/temperature.csv",
            "formatSettings": {"headerRows": 2, "delimiter": "Comma (,)", "decimalSeparator": "Point (.)",
                               "extractTitles": true, "extractTitlesRow": 1, "extractUnits": false,
                               "extractUnitsRow": 2},
            "timeSettings": {"independentVariableColumnIndex": 0, "dateColumnEnabled": false,
                             "dateColumnIndex": 1, "dateFormat": "dd/MM/yyyy", "timeColumnEnabled": false,
                             "timeColumnIndex": 1, "timeFormat": "HH:mm:ss", "decimalTime": 0,
                             "decimalTimeUnit": "d"},
            "columnUnits": [], "columnTitles": []})j";
        assignments =
            R"j("T": {"variableName": "T", "inputId": "weather", "columnIndex": 1, "interpolation": "linear"})j";
    }
    const std::string simulation = fmt::format(
        R"j({{"solver": "RK4Fixed", "simulationFrom": 0, "simulationTill": {}, "userParameterValues": {{}},
            "userDerivedInitialValues": {{}}, "inputVariableAssignments": {{{}}},
            "solverSettings": {{"Algebraic": {{"stepSize": {}}}, "Euler": {{"stepSize": {}}},
                                "RK4Fixed": {{"stepSize": {}}}, "RK4Adaptive": {{"accuracy": 1e-9, "maxStepSize": 1}}}}}})j",
        kTill, assignments, kStep, kStep, kStep);
    std::string section;
    std::string output;
    if (uncertainty) {
        section = fmt::format(
            R"j("uncertainty": {{"simulationNumber": {}, "sourceComponents": [{}], "targetComponents": [{}]}})j",
            points, sources_json<Shape>(true), targets_json<Shape>());
        output = R"j({"id": "u", "name": "u", "type": "Uncertainty", "filePath": "results/uncertainty.csv",
                     "enabled": true, "formatSettings": {"delimiter": "Comma (,)"}})j";
    } else {
        section = fmt::format(
            R"j("sensitivity": {{"method": "Morris screening",
                "morrisScreeningSettings": {{"sampleSize": {}, "resolution": 4, "calculateInteractions": false}},
                "sourceComponents": [{}], "targetComponents": [{}]}})j",
            points / (Shape::sources().size() + 1), sources_json<Shape>(false), targets_json<Shape>());
        output = R"j({"id": "m", "name": "m", "type": "Sensitivity", "filePath": "results/morris.csv",
                     "enabled": true, "formatSettings": {"delimiter": "Comma (,)"},
                     "morrisScreeningSettings": {"samplesEnabled": true, "rankingEnabled": true,
                                                 "effectEnabled": true}})j";
    }
    const std::string text = fmt::format(
        R"json({{"modelling": {{"modelCode": "{}"}}, "simulation": {},
             "datainouts": {{"inputs": [{}], "outputs": [{}]}}, {}}})json",
        json_text(Shape::code()), simulation, inputs, output, section);
    const auto path =
        folder / (std::string(Shape::name) + (uncertainty ? "_uncertainty" : "_morris") + ".arbx");
    std::ofstream(path) << text;
    return path;
}

// --- the three sides -------------------------------------------------------------------------

struct Opened {
    std::optional<runs::HeadlessAnalysisOpening> opening;
    workspace::SensitivityWorkspace sensitivity;
    workspace::UncertaintyWorkspace uncertainty;
};

Opened open(const std::filesystem::path& path, bool uncertainty, const runs::HeadlessRunOptions& options) {
    Opened opened;
    const runs::ConsoleSink silent = [](std::string_view) {};
    const runs::AnalysisSectionReader reader{
        .member = uncertainty ? "uncertainty" : "sensitivity",
        .missing_text = "missing",
        .unreadable_text = "{}",
        .read = [&](record::Json value) -> std::expected<void, std::string> {
            if (uncertainty) {
                auto read = workspace::uncertainty_workspace_from_json(std::move(value));
                if (!read) return std::unexpected(read.error());
                opened.uncertainty = std::move(*read);
                return {};
            }
            auto read = workspace::sensitivity_workspace_from_json(std::move(value));
            if (!read) return std::unexpected(read.error());
            opened.sensitivity = std::move(*read);
            return {};
        }};
    auto opening = runs::open_headless_analysis(path, options,
                                                {.run_kind = reader.member,
                                                 .compile_prefix = "cli_bench",
                                                 .outputs_with_inputs = true,
                                                 .output_type = uncertainty ? "Uncertainty" : "Sensitivity"},
                                                reader, silent);
    if (!opening) throw std::runtime_error(opening.error());
    opened.opening.emplace(std::move(*opening));
    return opened;
}

struct AnalysisTimes {
    double points = 0.0;  // processor seconds from the 0 % line to the 100 % line
    double call = 0.0;    // processor seconds of the whole call
};

// The analysis as the command line runs it after its opening, its design
// seeded; the source values of its runs in `values` (one row per run).
AnalysisTimes run_analysis(const std::filesystem::path& path, bool uncertainty, std::uint64_t points,
                           std::vector<std::vector<double>>& values) {
    runs::HeadlessRunOptions options;
    Opened opened = open(path, uncertainty, options);
    double first = -1.0;
    double last = -1.0;
    const std::string_view end_line = "Progress: 100%";
    const runs::ConsoleSink lines = [&](std::string_view line) {
        if (line.starts_with("Progress: 0%") && first < 0.0) first = process_seconds();
        if (line.starts_with(end_line)) last = process_seconds();
    };
    const runs::RunOutput output = runs::RunOutput::command_line("bench", options.verbosity, lines);
    utils::seed_thread_rng(kSeed);
    const double start = process_seconds();
    runs::HeadlessAnalysisOpening& o = *opened.opening;
    const runs::RunEnd end =
        uncertainty ? runs::run_uncertainty(runs::UncertaintyInputs{.simulation = std::move(o.simulation),
                                                                    .section = opened.uncertainty,
                                                                    .inputs = std::move(o.inputs),
                                                                    .outputs = std::move(o.outputs),
                                                                    .workspace_file = o.workspace_file,
                                                                    .files = o.files,
                                                                    .interrupt = options.stop.requested},
                                            output, std::nullopt)
                    : runs::run_sensitivity(runs::SensitivityInputs{.simulation = std::move(o.simulation),
                                                                    .section = opened.sensitivity,
                                                                    .inputs = std::move(o.inputs),
                                                                    .outputs = std::move(o.outputs),
                                                                    .workspace_file = o.workspace_file,
                                                                    .files = o.files,
                                                                    .interrupt = options.stop.requested},
                                            output, std::nullopt);
    const double stop = process_seconds();
    if (end.ending != runs::RunEnding::completed) throw std::runtime_error(end.error);
    if (first < 0.0 || last < 0.0) throw std::runtime_error("no progress lines");

    // The runs' source values, drawn again from the same seed (uncertainty:
    // a stratified sample per source in source order) or read back from the
    // samples file (Morris: "Run,<sources>").
    values.clear();
    if (uncertainty) {
        utils::seed_thread_rng(kSeed);
        std::vector<std::vector<double>> columns;
        for (const auto& source : opened.uncertainty.source_components) {
            auto drawn = source.distribution().stratified_samples(static_cast<std::size_t>(points));
            if (!drawn) throw std::runtime_error(drawn.error());
            columns.push_back(std::move(*drawn));
        }
        for (std::uint64_t e = 0; e < points; ++e) {
            std::vector<double> row;
            for (const auto& column : columns) row.push_back(column[e]);
            values.push_back(std::move(row));
        }
    } else {
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path() / "results")) {
            if (entry.path().filename().string().find("samples") == std::string::npos) continue;
            std::ifstream in(entry.path());
            std::string line;
            std::getline(in, line);
            while (std::getline(in, line)) {
                std::vector<double> row;
                std::size_t at = line.find(',');
                while (at != std::string::npos) {
                    const std::size_t next = line.find(',', at + 1);
                    row.push_back(std::strtod(line.substr(at + 1, next - at - 1).c_str(), nullptr));
                    at = next;
                }
                values.push_back(std::move(row));
            }
        }
    }
    if (values.size() != points) throw std::runtime_error(fmt::format("{} runs read back", values.size()));
    return {last - first, stop - start};
}

// The same runs in a plain loop, on a simulation opened the same way with
// the targets stored as the analysis stores them; the states at the end of
// the last run in `end`.
template <class Shape>
double run_bare(const std::filesystem::path& path, bool uncertainty,
                const std::vector<std::vector<double>>& values, std::vector<double>& end) {
    runs::HeadlessRunOptions options;
    Opened opened = open(path, uncertainty, options);
    engine::Simulation& sim = opened.opening->simulation;
    for (const std::string& target : Shape::targets())
        if (!sensitivity::prepare_target_component(sim.model, sim.context, target)) std::abort();
    if (uncertainty)
        sim.context.storage_interval = kInterval / 2.0;
    else
        sim.context.storage_interval.reset();
    const std::vector<Source> sources = Shape::sources();
    const double start = process_seconds();
    for (const auto& row : values) {
        for (std::size_t s = 0; s < sources.size(); ++s)
            if (!sensitivity::write_source_value(sim.model, sources[s].name,
                                                 sensitivity::SourceKind::Parameter, row[s]))
                std::abort();
        if (!sim.run(sim.from, sim.till, true)) std::abort();
    }
    const double took = process_seconds() - start;
    end.clear();
    for (const std::string& state : Shape::states()) end.push_back(sim.model.get_component(state)->value());
    return took;
}

template <class Shape>
double run_hand(const std::vector<std::vector<double>>& values, std::vector<double>& end) {
    double x[Shape::n];
    const double start = process_seconds();
    for (const auto& row : values) {
        const auto rhs = Shape::rhs(row);
        run_by_hand<Shape>(rhs, x);
        benchmark::DoNotOptimize(x);
    }
    const double took = process_seconds() - start;
    end.assign(x, x + Shape::n);
    return took;
}

double load_average() {
    double load[1] = {0.0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

template <class Shape>
void BM_PerPoint(benchmark::State& state, bool uncertainty) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         fmt::format("arborix-points-{}-{}-{}", Shape::name,
                                                     uncertainty ? "u" : "m", static_cast<long>(getpid()));
    std::filesystem::remove_all(folder);
    const auto requested = static_cast<std::uint64_t>(state.range(0));
    const std::uint64_t trajectory = Shape::sources().size() + 1;
    const std::uint64_t points = uncertainty ? requested : requested / trajectory * trajectory;
    const auto path = write_workspace<Shape>(folder, uncertainty, points);
    std::vector<double> points_us, call_us, bare_us, hand_us, over_bare, bare_over_hand;
    bool same_end = true;
    const double per = 1e6 / static_cast<double>(points);
    for (auto _ : state) {
        std::vector<std::vector<double>> values;
        const AnalysisTimes analysis = run_analysis(path, uncertainty, points, values);
        std::vector<double> bare_end, hand_end;
        const double bare = run_bare<Shape>(path, uncertainty, values, bare_end);
        const double hand = run_hand<Shape>(values, hand_end);
        if (bare_end != hand_end) {
            same_end = false;
            for (std::size_t i = 0; i < bare_end.size() && i < hand_end.size(); ++i)
                std::fprintf(stderr, "%s: state %zu ends at %.17g by the model, %.17g by hand\n", Shape::name,
                             i, bare_end[i], hand_end[i]);
        }
        points_us.push_back(analysis.points * per);
        call_us.push_back(analysis.call * per);
        bare_us.push_back(bare * per);
        hand_us.push_back(hand * per);
        over_bare.push_back(analysis.points / bare);
        bare_over_hand.push_back(bare / hand);
    }
    std::filesystem::remove_all(folder);
    state.counters["points"] = static_cast<double>(points);
    state.counters["points_us"] = median(points_us);
    state.counters["call_us"] = median(call_us);
    state.counters["bare_us"] = median(bare_us);
    state.counters["hand_us"] = median(hand_us);
    state.counters["over_bare"] = median(over_bare);
    state.counters["bare_over_hand"] = median(bare_over_hand);
    state.counters["same_end"] = same_end ? 1.0 : 0.0;
    state.counters["workers"] = static_cast<double>(tasks::analysis_worker_pool()->worker_count());
    state.counters["load"] = load_average();
}

void BM_MorrisSmall(benchmark::State& state) { BM_PerPoint<Small>(state, false); }
void BM_MorrisDriven(benchmark::State& state) { BM_PerPoint<Driven>(state, false); }
void BM_UncertaintySmall(benchmark::State& state) { BM_PerPoint<Small>(state, true); }
void BM_UncertaintyDriven(benchmark::State& state) { BM_PerPoint<Driven>(state, true); }
// 2,000 points, and 8,000: an analysis's memory grows with its points, and
// what it keeps must not slow the runs it makes.
BENCHMARK(BM_MorrisSmall)->Arg(2000)->Arg(8000)->Unit(benchmark::kSecond)->Iterations(5);
BENCHMARK(BM_MorrisDriven)->Arg(2000)->Arg(8000)->Unit(benchmark::kSecond)->Iterations(5);
BENCHMARK(BM_UncertaintySmall)->Arg(2000)->Arg(8000)->Unit(benchmark::kSecond)->Iterations(5);
BENCHMARK(BM_UncertaintyDriven)->Arg(2000)->Arg(8000)->Unit(benchmark::kSecond)->Iterations(5);

}  // namespace
