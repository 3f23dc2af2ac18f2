// How long `arborix` takes as a whole process, started as a shell starts it:
// posix_spawn, then waitpid, timed from outside on the monotonic clock.
//
//   bench_cli_startup [--runs N] [--binary PATH] [--baseline PATH]
//
// Cases and their targets (wall time of the whole process, median):
//   --version                                     <= 15 ms
//   help                                          <= 15 ms
//   validate-model examples/shoot_growth.txt      <= 40 ms
//   run-simulation (the delivered carbon_decay_ode example, on a copy) <= 60 ms
// Each round runs /bin/true (the floor: what starting any process costs on
// this machine at this moment) and the case back to back, and, with
// --baseline (another arborix, e.g. an older build), that one too; the order
// within a round turns every round, so a burst of load falls on each alike.
// Printed per case: the medians of wall time and of processor time (user +
// system, which a loaded machine disturbs far less), the median over rounds of
// the case minus the floor of its own round, and whether the target is met.
// The machine's load average is printed before and after: on a busy machine
// the wall times stretch with it.
//
// Then what the dynamic loader does for `arborix --version`: the shared
// objects it loads (as ldd lists them: LD_TRACE_LOADED_OBJECTS=1) and its own
// statistics (LD_DEBUG=statistics: time in the loader, relocations).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/cli/whole_process.hpp"

namespace {

namespace fs = std::filesystem;

struct Sample {
    double wall_ms = 0;
    double cpu_ms = 0;
};

struct Program {
    std::string label;
    std::string path;
};

struct Case {
    std::string name;
    std::vector<std::string> args;
    double target_ms;
};

// Runs `path` as `run_process` does; exits the benchmark when the program does
// not end with exit code 0.
Sample run(const std::string& path, const std::vector<std::string>& args, const std::string& out = {},
           const std::string& err = {}, const std::vector<std::string>& extra_env = {}) {
    const arborix::bench::ProcessEnd ended = arborix::bench::run_process(path, args, out, err, extra_env);
    if (ended.exit_code != 0) {
        std::fprintf(stderr, "%s %s ended with status %d\n", path.c_str(), args.empty() ? "" : args[0].c_str(),
                     ended.exit_code);
        std::exit(1);
    }
    return {ended.wall_ms, ended.cpu_ms};
}

using arborix::bench::load_average;
using arborix::bench::median;
using arborix::bench::slurp;

// The loader's view of one start of `binary --version`.
void loader_report(const Program& program, const fs::path& work) {
    const fs::path out = work / "loader.out";
    const fs::path err = work / "loader.err";
    run(program.path, {"--version"}, out.string(), err.string(), {"LD_TRACE_LOADED_OBJECTS=1"});
    std::istringstream listing(slurp(out));
    int objects = 0;
    for (std::string line; std::getline(listing, line);)
        if (!line.empty() && line.find("linux-vdso") == std::string::npos) ++objects;
    std::printf("%s: %d shared objects loaded for --version (as ldd lists them, the loader and the "
                "executable's libraries; the vDSO not counted)\n",
                program.label.c_str(), objects);

    run(program.path, {"--version"}, out.string(), err.string(), {"LD_DEBUG=statistics"});
    std::istringstream stats(slurp(err));
    for (std::string line; std::getline(stats, line);) {
        // "  12345:\t  total startup time in dynamic loader: ..." without the process id.
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string text = line.substr(colon + 1);
        text.erase(0, text.find_first_not_of(" \t"));
        if (text.empty() || text == "runtime linker statistics:") continue;
        std::printf("%s:   %s\n", program.label.c_str(), text.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 30;
    std::vector<Program> programs{{"arborix", ARBORIX_BINARY}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(20, std::atoi(argv[++i]));
        } else if (arg == "--binary" && i + 1 < argc) {
            programs[0].path = argv[++i];
        } else if (arg == "--baseline" && i + 1 < argc) {
            programs.push_back({"baseline", argv[++i]});
        } else {
            std::fprintf(stderr, "usage: %s [--runs N (at least 20)] [--binary PATH] [--baseline PATH]\n", argv[0]);
            return 2;
        }
    }
    const fs::path source = ARBORIX_SOURCE_DIR;
    const fs::path work = fs::temp_directory_path() / ("arborix-startup-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    // The run writes its output file beside the workspace: a copy keeps the
    // delivered example as it ships.
    const fs::path example = work / "carbon_decay_ode";
    fs::copy(source / "examples/arborix-examples/carbon_decay_ode", example, fs::copy_options::recursive);

    const std::vector<Case> cases{
        {"--version", {"--version"}, 15},
        {"help", {"help"}, 15},
        {"validate-model shoot_growth.txt", {"validate-model", (source / "examples/shoot_growth.txt").string()}, 40},
        {"run-simulation carbon_decay_ode",
         {"run-simulation", (example / "carbon_decay_ode.arbx").string()},
         60},
    };
    const Program floor{"/bin/true", "/bin/true"};

    std::printf("whole-process start-up, median of %d rounds; load average before: %s\n", runs,
                load_average().c_str());
    for (const Program& program : programs) std::printf("  %s = %s\n", program.label.c_str(), program.path.c_str());
    bool all_met = true;
    for (const Case& c : cases) {
        std::vector<Program> round{floor};
        round.insert(round.end(), programs.begin(), programs.end());
        // Warm-up: the page cache and the loader's caches, once each.
        for (std::size_t k = 0; k < round.size(); ++k)
            run(round[k].path, k == 0 ? std::vector<std::string>{} : c.args);
        std::vector<std::vector<Sample>> samples(round.size());
        for (int r = 0; r < runs; ++r) {
            for (std::size_t k = 0; k < round.size(); ++k) {
                const std::size_t index = (k + r) % round.size();
                const Program& p = round[index];
                samples[index].push_back(run(p.path, index == 0 ? std::vector<std::string>{} : c.args));
            }
        }
        const auto column = [&](std::size_t index, auto field) {
            std::vector<double> values;
            for (const Sample& s : samples[index]) values.push_back(field(s));
            return values;
        };
        const auto wall = [](const Sample& s) { return s.wall_ms; };
        const auto cpu = [](const Sample& s) { return s.cpu_ms; };
        const double floor_wall = median(column(0, wall));
        std::printf("\n%s (target <= %.0f ms)\n", c.name.c_str(), c.target_ms);
        std::printf("  %-10s wall %8.2f ms   cpu %8.2f ms\n", "/bin/true", floor_wall, median(column(0, cpu)));
        for (std::size_t index = 1; index < round.size(); ++index) {
            std::vector<double> above;
            for (int r = 0; r < runs; ++r) above.push_back(samples[index][r].wall_ms - samples[0][r].wall_ms);
            const double w = median(column(index, wall));
            const bool met = w <= c.target_ms;
            if (index == 1 && !met) all_met = false;
            std::printf("  %-10s wall %8.2f ms   cpu %8.2f ms   above the floor %8.2f ms   %s\n",
                        round[index].label.c_str(), w, median(column(index, cpu)), median(above),
                        met ? "target met" : "TARGET MISSED");
        }
    }
    std::printf("\nload average after: %s\n\n", load_average().c_str());
    for (const Program& program : programs) loader_report(program, work);
    fs::remove_all(work);
    // A missed target is reported, not failed: on a loaded machine wall times
    // stretch with the load, and the figures above say by how much.
    if (!all_met) std::printf("\nsome targets were missed (see above)\n");
    return 0;
}
