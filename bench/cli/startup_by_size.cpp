// The start-up of `arborix` by model size: how validation and a run of one
// step grow as a model grows, as whole processes and by stage.
//
//   bench_cli_startup_by_size [--runs N] [--binary PATH] [--baseline PATH] [--models NAME,NAME...]
//                             [--no-stages] [--cpu N]
//
// Models (each a text of its own, in a workspace that runs one Euler step):
//   chain-200, chain-2000, chain-20000   a chain of derivative equations
//   leaf-40, leaf-400, leaf-4000         instances of a leaf template (three
//                                        states, two algebraic variables the
//                                        derivatives read, two parameters),
//                                        with a sum over the leaves
//   params-20000, params-200000          separate parameters, one of which a
//                                        derivative reads
//   elements-999000                      a family just under the element limit
//   branches-200, branches-2000,         states whose initial values and rates
//   branches-20000                       are set in branches of their own, as
//                                        phenology sets them per organ
// Whole processes (spawned with posix_spawn, reaped with wait4): the medians
// of N runs (default 3) of wall and processor time and the largest peak
// resident memory, for `validate-model` on the text and `run-simulation` on
// the workspace, the run's start-up over the validation's, and each size's
// figures over the previous size's: the wall time as a ratio, the peak
// memory as the kilobytes each added unit (equation, instance, parameter)
// costs, the growth divided by the units added. With --baseline (another build of
// arborix, e.g. an older one) each round runs both, in turn, and prints the
// ratio this build / baseline; each process must end with exit code 0.
// Targets (whole processes): a run's start-up within 1.2x the validation of
// the same model.
//
// Then the stages, in this process, once per model: the model build
// (`parse_source`), of which the submodel expansion (`expand_submodels` on
// the laid-out text), the rest of the run's preparation
// (`prepare_workspace_for_run` given the built model), the evaluation
// program made into machine code (`EvaluationProgram::compile`, machine code
// always), the run of one step, and the teardown of the simulation.
// The machine's load average is printed before and after: the wall times
// stretch with it. --cpu N runs everything on that one processor: on a
// virtual machine whose processors differ in speed, a validation and a run
// landing on different ones make the ratio of the two a matter of luck.

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/cli/whole_process.hpp"
#include "core/model/block/evaluation_program.hpp"
#include "core/model/build/model_build.hpp"
#include "core/model/model.hpp"
#include "core/model/submodels/submodel_expansion.hpp"
#include "core/model/text/model_text_lines.hpp"
#include "service/runs/preparation/run_preparation.hpp"

namespace {

namespace fs = std::filesystem;
using namespace arborix;
using bench::load_average;
using bench::median;

struct SizedModel {
    std::string name;
    // The family of sizes it belongs to (growth is printed within one).
    std::string family;
    // What the family grows by: equations, instances, parameters, elements.
    int units = 0;
    std::string text;
};

std::string chain(int equations) {
    std::string text = "indepvar(t)\n";
    for (int i = 0; i < equations; ++i) text += "dervar(x" + std::to_string(i) + ", 1)\n";
    text += "deriv(x0) = -0.1 * x0\n";
    for (int i = 1; i < equations; ++i)
        text += "deriv(x" + std::to_string(i) + ") = 0.1 * (x" + std::to_string(i - 1) + " - x" +
                std::to_string(i) + ")\n";
    return text;
}

std::string leaves(int instances) {
    return "indepvar(t)\n"
           "model(Leaf) {\n"
           "  param(kg, 0.2)\n"
           "  param(ks, 0.01)\n"
           "  dervar(area, 1)\n"
           "  dervar(mass, 0.5)\n"
           "  dervar(age, 0)\n"
           "  algvar(growth)\n"
           "  algvar(loss)\n"
           "  growth = kg * area\n"
           "  loss = ks * age * mass\n"
           "  deriv(area) = growth - loss\n"
           "  deriv(mass) = 0.5 * growth\n"
           "  deriv(age) = 1\n"
           "}\n"
           "model(leaf[" +
           std::to_string(instances) +
           "], Leaf)\n"
           "algvar(total)\n"
           "total = sum i in leaf { leaf[i].area }\n";
}

std::string parameters(int count) {
    std::string text = "indepvar(t)\n";
    for (int i = 0; i < count; ++i) text += "param(p" + std::to_string(i) + ", 0.5)\n";
    return text + "dervar(x, 1)\nderiv(x) = -p0 * x\n";
}

std::string elements(int count) {
    return "indepvar(t)\nparam(p[" + std::to_string(count) + "], 1)\ndervar(x, 1)\nderiv(x) = -p[0] * x\n";
}

// Per state, an initial value set in one branch and a rate set in another.
std::string branches(int states) {
    std::string text = "indepvar(t)\nparam(p, 1)\n";
    for (int i = 0; i < states; ++i) {
        const std::string x = "x" + std::to_string(i);
        text += "dervar(" + x + ", 0)\n";
        text += "if (p > 0) {\n  initial(" + x + ") = 1\n} else {\n  initial(" + x + ") = 2\n}\n";
        text += "if (" + x + " < 1) {\n  deriv(" + x + ") = 0.1\n} else {\n  deriv(" + x + ") = 0.01\n}\n";
    }
    return text;
}

std::vector<SizedModel> all_models() {
    return {
        {"chain-200", "chain", 200, chain(200)},
        {"chain-2000", "chain", 2000, chain(2000)},
        {"chain-20000", "chain", 20000, chain(20000)},
        {"leaf-40", "leaf", 40, leaves(40)},
        {"leaf-400", "leaf", 400, leaves(400)},
        {"leaf-4000", "leaf", 4000, leaves(4000)},
        {"params-20000", "params", 20000, parameters(20000)},
        {"params-200000", "params", 200000, parameters(200000)},
        {"elements-999000", "elements", 999000, elements(999000)},
        {"branches-200", "branches", 200, branches(200)},
        {"branches-2000", "branches", 2000, branches(2000)},
        {"branches-20000", "branches", 20000, branches(20000)},
    };
}

// One Euler step of 1 from 0 to 1; no inputs, no outputs.
std::string workspace_json(const std::string& code) {
    std::string escaped;
    for (const char c : code) {
        if (c == '\n')
            escaped += "\\n";
        else if (c == '"' || c == '\\')
            escaped += std::string("\\") + c;
        else
            escaped += c;
    }
    return R"({"modelling": {"modelCode": ")" + escaped + R"("},
 "simulation": {"solver": "Euler", "simulationFrom": 0, "simulationTill": 1,
                "userParameterValues": {}, "userDerivedInitialValues": {}, "inputVariableAssignments": {},
                "solverSettings": {"Algebraic": {"stepSize": 1}, "Euler": {"stepSize": 1},
                                   "RK4Fixed": {"stepSize": 1},
                                   "RK4Adaptive": {"accuracy": 1e-9, "maxStepSize": 1}}},
 "datainouts": {"inputs": [], "outputs": []}})";
}

struct Figures {
    double wall_ms = 0;
    double cpu_ms = 0;
    double peak_mb = 0;
};

struct Program {
    std::string label;
    std::string path;
};

// Medians of wall and processor time, the largest peak.
struct Samples {
    std::vector<double> wall, cpu;
    double peak = 0;
    void add(const bench::ProcessEnd& end) {
        wall.push_back(end.wall_ms);
        cpu.push_back(end.cpu_ms);
        peak = std::max(peak, end.peak_mb);
    }
    Figures figures() const { return {median(wall), median(cpu), peak}; }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The stages of one model in this process, in milliseconds.
void print_stages(const SizedModel& model) {
    using clock = std::chrono::steady_clock;
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= model.text.size();) {
        const std::size_t end = std::min(model.text.find('\n', start), model.text.size());
        lines.push_back(model.text.substr(start, end - start));
        start = end + 1;
    }

    double expansion_ms = 0;
    if (model::has_submodel_declarations(lines)) {
        const model::NumberedLines laid = model::lay_out_braces(lines);
        std::vector<std::string> texts;
        std::vector<std::size_t> numbers;
        for (const auto& line : laid) {
            texts.push_back(line.text);
            numbers.push_back(line.number);
        }
        texts = model::strip_comments(texts);
        const auto started = clock::now();
        const model::ExpansionResult expanded = model::expand_submodels(texts, numbers);
        expansion_ms = seconds_since(started);
    }

    auto started = clock::now();
    model::Model built("Model_bench");
    (void)model::parse_source(built, model.text);
    const double build_ms = seconds_since(started);
    if (!built.line_errors.empty()) {
        std::printf("  %-16s build failed: line %zu: %s\n", model.name.c_str(),
                    built.line_errors.begin()->first, built.line_errors.begin()->second.c_str());
        return;
    }
    const std::size_t components = built.component_count();

    runs::RunPreparationRequest request;
    request.model_name = "Model_bench";
    request.model_code = model.text;
    request.built_model = std::move(built);
    request.workspace.solver = "Euler";
    request.workspace.simulation_from = 0;
    request.workspace.simulation_till = 1;
    started = clock::now();
    auto made = runs::prepare_workspace_for_run(std::move(request), [](std::string_view) {});
    const double preparation_ms = seconds_since(started);
    if (!made) {
        std::printf("  %-16s preparation failed: %s\n", model.name.c_str(), made.error().c_str());
        return;
    }
    std::optional<engine::Simulation> prepared(std::move(*made));

    started = clock::now();
    {
        const auto program = model::EvaluationProgram::compile(
            prepared->model.compute_blocks, prepared->model.components(),
            model::ProgramExecution::NativeAlways, &prepared->model.component_map());
    }
    const double machine_code_ms = seconds_since(started);

    started = clock::now();
    const auto ran = prepared->run(0, 1, std::nullopt, {});
    const double run_ms = seconds_since(started);

    started = clock::now();
    prepared.reset();
    const double teardown_ms = seconds_since(started);
    std::printf("  %-16s %9zu %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f%s\n", model.name.c_str(), components,
                build_ms - expansion_ms, expansion_ms, preparation_ms, machine_code_ms, run_ms, teardown_ms,
                ran ? "" : "  (run failed)");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::vector<Program> programs{{"this", ARBORIX_BINARY}};
    std::vector<std::string> chosen;
    bool stages = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--binary" && i + 1 < argc) {
            programs[0].path = argv[++i];
        } else if (arg == "--baseline" && i + 1 < argc) {
            programs.push_back({"baseline", argv[++i]});
        } else if (arg == "--models" && i + 1 < argc) {
            for (std::string list = argv[++i]; !list.empty();) {
                const std::size_t comma = list.find(',');
                chosen.push_back(list.substr(0, comma));
                list = comma == std::string::npos ? std::string() : list.substr(comma + 1);
            }
        } else if (arg == "--no-stages") {
            stages = false;
        } else if (arg == "--cpu" && i + 1 < argc) {
            // The processes started from here inherit it.
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(std::atoi(argv[++i]), &set);
            if (::sched_setaffinity(0, sizeof set, &set) != 0) {
                std::perror("sched_setaffinity");
                return 2;
            }
        } else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--binary PATH] [--baseline PATH] [--models NAME,...] "
                         "[--no-stages] [--cpu N]\n",
                         argv[0]);
            return 2;
        }
    }
    std::vector<SizedModel> models;
    for (SizedModel& model : all_models())
        if (chosen.empty() || std::find(chosen.begin(), chosen.end(), model.name) != chosen.end())
            models.push_back(std::move(model));

    const fs::path work = fs::temp_directory_path() / ("arborix-startup-size-" + std::to_string(::getpid()));
    fs::create_directories(work);
    std::printf("start-up by model size, %d run(s) per case\nload average before: %s\n", runs,
                load_average().c_str());
    for (const Program& program : programs)
        std::printf("%s: %s\n", program.label.c_str(), program.path.c_str());
    std::printf("\nwhole processes: medians of wall and processor time (ms), largest peak (MB)\n");
    std::printf("  %-16s %-9s %-8s %10s %10s %8s %9s %9s %9s\n", "model", "program", "command", "wall", "cpu",
                "peak", "x prev", "KB/unit", "run/val");

    bool failed = false;
    bool all_met = true;
    // Per program and command: the figures of the previous size of a family.
    std::map<std::string, Figures> previous;
    std::string previous_family;
    int previous_units = 0;
    for (const SizedModel& model : models) {
        const fs::path text = work / (model.name + ".txt");
        const fs::path ws = work / (model.name + ".arbx");
        std::ofstream(text, std::ios::binary) << model.text;
        std::ofstream(ws, std::ios::binary) << workspace_json(model.text);
        if (model.family != previous_family) previous.clear();
        previous_family = model.family;
        const int added_units = model.units - previous_units;
        previous_units = model.units;

        const std::vector<std::pair<std::string, std::vector<std::string>>> commands{
            {"validate", {"validate-model", text.string()}},
            {"run", {"run-simulation", ws.string(), "--verbosity", "quiet"}}};
        // samples[program][command]
        std::vector<std::vector<Samples>> samples(programs.size(), std::vector<Samples>(commands.size()));
        for (int round = 0; round < runs; ++round) {
            for (std::size_t c = 0; c < commands.size(); ++c) {
                for (std::size_t k = 0; k < programs.size(); ++k) {
                    // The order turns every round, so a burst of load falls on each alike.
                    const std::size_t p = (k + static_cast<std::size_t>(round)) % programs.size();
                    const std::string out = (work / "output.txt").string();
                    const bench::ProcessEnd end =
                        bench::run_process(programs[p].path, commands[c].second, out, out);
                    if (end.exit_code != 0) {
                        std::printf("  %s: %s %s ended with exit code %d: %.300s\n", model.name.c_str(),
                                    programs[p].label.c_str(), commands[c].first.c_str(), end.exit_code,
                                    bench::slurp(out).c_str());
                        failed = true;
                    }
                    samples[p][c].add(end);
                }
            }
        }
        for (std::size_t p = 0; p < programs.size(); ++p) {
            const Figures validation = samples[p][0].figures();
            for (std::size_t c = 0; c < commands.size(); ++c) {
                const Figures now = samples[p][c].figures();
                const std::string key = programs[p].label + "/" + commands[c].first;
                char growth[32] = "";
                char per_unit[32] = "";
                if (const auto found = previous.find(key); found != previous.end()) {
                    std::snprintf(growth, sizeof growth, "%8.2fx", now.wall_ms / found->second.wall_ms);
                    std::snprintf(per_unit, sizeof per_unit, "%9.2f",
                                  (now.peak_mb - found->second.peak_mb) * 1000.0 / added_units);
                }
                char ratio[32] = "";
                if (c == 1) {
                    const double r = now.wall_ms / validation.wall_ms;
                    std::snprintf(ratio, sizeof ratio, "%8.2fx", r);
                    if (p == 0 && r > 1.2) all_met = false;
                }
                std::printf("  %-16s %-9s %-8s %10.1f %10.1f %8.1f %9s %9s %9s\n", model.name.c_str(),
                            programs[p].label.c_str(), commands[c].first.c_str(), now.wall_ms, now.cpu_ms,
                            now.peak_mb, growth, per_unit, ratio);
                previous[key] = now;
            }
        }
        if (programs.size() > 1) {
            for (std::size_t c = 0; c < commands.size(); ++c) {
                const Figures a = samples[0][c].figures();
                const Figures b = samples[1][c].figures();
                std::printf("  %-16s this/baseline %-8s wall %.2fx  cpu %.2fx  peak %.2fx\n",
                            model.name.c_str(), commands[c].first.c_str(), a.wall_ms / b.wall_ms,
                            a.cpu_ms / b.cpu_ms, a.peak_mb / b.peak_mb);
            }
        }
    }

    if (stages) {
        std::printf(
            "\nstages in this process (ms): the build without its expansion, the expansion, the rest of "
            "the preparation, machine code, one step, teardown\n");
        std::printf("  %-16s %9s %9s %9s %9s %9s %9s %9s\n", "model", "components", "build", "expansion",
                    "prepare", "machine", "run", "teardown");
        for (const SizedModel& model : models) print_stages(model);
    }
    std::printf("\nload average after: %s\n", load_average().c_str());
    if (!all_met) std::printf("\nsome runs started in more than 1.2x their validation (see run/val)\n");
    fs::remove_all(work);
    return failed ? 1 : 0;
}
