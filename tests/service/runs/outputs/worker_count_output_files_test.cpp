// The output files of every analysis are the same, byte for byte, whether
// its design points run on one, two or eight workers of the pool the runs use,
// spread over all of them or over as many as their timed cost pays for (the
// sampling generator seeded as for the other tests).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/sensitivity_analysis.hpp"
#include "core/analysis/uncertainty/uncertainty_analysis.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/simulation.hpp"
#include "core/utils/random.hpp"
#include "service/runs/outputs/sensitivity_output.hpp"
#include "service/runs/outputs/uncertainty_output.hpp"
#include "service/tasks/worker_pool.hpp"
#include "tests/service/runs/runs_test_support.hpp"

namespace arborix::runs::test {
namespace worker_count_output_files_test {

namespace fs = std::filesystem;

// Growth limited by a resource, with units, an array of two leaves, a history
// function and a condition.
constexpr std::string_view kPlantText =
    "indepvar(t, d)\n"
    "param(r, 0.3_d^-1)\n"
    "param(cap, 10_g)\n"
    "param(shade, 0.2)\n"
    "model(Leaf) {\n"
    "  algvar(area, m^2)\n"
    "  area = 1_m^2\n"
    "}\n"
    "model(leaf[2], Leaf)\n"
    "dervar(mass, 1_g)\n"
    "algvar(light)\n"
    "if (t > 5_d) {\n"
    "  light = 1 - shade\n"
    "} else {\n"
    "  light = 1\n"
    "}\n"
    "algvar(mean_mass, g)\n"
    "mean_mass = average(mass, 0_d, t)\n"
    "deriv(mass) = r * mass * (1 - mass / cap) * light\n";

// Each call parses the text again and returns a new simulation, so nothing that one analysis
// leaves in a model reaches the next. The span of 12 d runs past the switch at 5 d, so both
// branches of the light condition take part.
engine::Simulation plant_simulation() {
    engine::Simulation simulation(model_from(kPlantText));
    simulation.solver = std::make_unique<engine::RK4FixedSolver>(0.1);
    simulation.from = 0.0;
    simulation.till = 12.0;
    return simulation;
}

// The names must match the parameters declared in kPlantText. Both kinds of analysis share these
// sources, which cover three shapes of distribution.
std::vector<sensitivity::AnalysisSource> plant_sources() {
    return {{types::DataType(types::DataType::Uniform{0.1, 0.5}), "r", true},
            {types::DataType(types::DataType::Triangular{6.0, 10.0, 14.0}), "cap", true},
            {types::DataType(types::DataType::Normal{0.2, 0.05}), "shade", true}};
}

// The semicolon chosen as delimiter is also what the test looks for in each file as a sign that
// rows were written, so the two must change together.
workspace::OutputConfig output_at(const fs::path& path, const std::string& type) {
    workspace::OutputConfig output;
    output.id = "out";
    output.type = type;
    output.file_path = path.string();
    output.enabled = true;
    output.format_settings.delimiter = "Semicolon (;)";
    return output;
}

// Runs the analysis on `workers` and writes its files into `folder`.
using Analysis = std::function<void(sensitivity::DesignPointWorkers workers, const fs::path& folder)>;

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function; the
// test goes on and then compares whatever files are there.
void sensitivity_files(sensitivity::SensitivityMethod method, sensitivity::DesignPointWorkers workers,
                       const fs::path& folder) {
    // Seeding comes before anything is drawn. Without it the second worker set would go on from
    // where the first left the generator, and files could differ for a reason that has nothing to
    // do with the workers.
    utils::seed_thread_rng(31);
    engine::Simulation simulation = plant_simulation();
    sensitivity::SensitivityAnalysis analysis;
    analysis.method = method;
    analysis.sources = plant_sources();
    for (const char* name : {"mass", "mean_mass", "light"}) {
        sensitivity::SensitivityTarget target;
        target.name = name;
        target.interval = 2.0;
        analysis.targets.push_back(target);
    }
    // These are filled in whichever method was asked for, so one set-up serves the local, Morris
    // and extended FAST cases.
    analysis.morris_sample_size = 6;
    analysis.morris_interactions = true;
    analysis.fast_repetitions = 2;
    // The results stay in `analysis`, which the writer reads below; `ran` is used only to tell
    // success from failure.
    const auto ran = sensitivity::run_sensitivity_analysis(analysis, simulation, {}, {}, std::move(workers));
    ASSERT_TRUE(ran.has_value()) << ran.error().message();
    // One configured path, yet the test expects at least two files from it, which is why it
    // compares whole folders and not this single name.
    const std::vector<workspace::OutputConfig> outputs = {output_at(folder / "sensitivity.csv", "Sensitivity")};
    const auto written = write_sensitivity_outputs(outputs, simulation.model, analysis);
    ASSERT_TRUE(written.has_value()) << written.error();
}

// Has the signature of Analysis, so it goes into the table of analyses without a lambda. It seeds
// with the same number on each call, for the same reason as sensitivity_files.
void uncertainty_files(sensitivity::DesignPointWorkers workers, const fs::path& folder) {
    utils::seed_thread_rng(31);
    engine::Simulation simulation = plant_simulation();
    uncertainty::UncertaintyAnalysis analysis;
    // Sixty runs are more than the largest pool has workers, so even eight workers have several
    // points each to share out.
    analysis.number_of_simulations = 60;
    analysis.sources = plant_sources();
    for (const char* name : {"mass", "mean_mass"}) {
        uncertainty::UncertaintyTarget target;
        target.name = name;
        target.interval = 1.5;
        analysis.targets.push_back(target);
    }
    const auto ran = uncertainty::run_uncertainty_analysis(analysis, simulation, {}, {}, std::move(workers));
    ASSERT_TRUE(ran.has_value()) << ran.error().message();
    const std::vector<workspace::OutputConfig> outputs = {output_at(folder / "uncertainty.csv", "Uncertainty")};
    const auto written = write_uncertainty_outputs(simulation.model, outputs, analysis);
    ASSERT_TRUE(written.has_value()) << written.error();
}

// Keys are paths relative to `root`, so the same output has the same key in each folder: both
// "Morris0/sensitivity.csv" and "Morris2/sensitivity.csv" become "sensitivity.csv". The sorted map
// makes the order of the directory walk irrelevant.
std::map<std::string, std::string> files_below(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = read_file(entry.path().string());
    return files;
}

TEST(AnalysisOutputFiles, TheSameBytesOnOneTwoAndEightWorkers) {
    using sensitivity::SensitivityMethod;
    // The lambdas fix the method, which leaves the workers and the folder as the two arguments
    // that the loop below passes to each analysis.
    const std::vector<std::pair<std::string, Analysis>> analyses = {
        {"local",
         [](auto w, const auto& f) { sensitivity_files(SensitivityMethod::LocalAnalysis, std::move(w), f); }},
        {"Morris",
         [](auto w, const auto& f) {
             sensitivity_files(SensitivityMethod::MorrisScreening, std::move(w), f);
         }},
        {"extended FAST",
         [](auto w, const auto& f) { sensitivity_files(SensitivityMethod::ExtendedFast, std::move(w), f); }},
        {"uncertainty", uncertainty_files},
    };
    // A point taken to cost 50 ms is worth every worker; without a cost the
    // first points are timed and the rest spread as that says.
    const sensitivity::PointCost costly{std::chrono::milliseconds(50), std::chrono::nanoseconds(0), 0.0};
    // The row with one worker must stay first: index 0 supplies the files that the later rows are
    // compared with. The last row repeats eight workers without a cost, to take the path that
    // times points first.
    const struct {
        std::size_t count;
        std::optional<sensitivity::PointCost> cost;
        const char* name;
    } worker_sets[] = {{1, costly, "one worker"},
                       {2, costly, "two workers"},
                       {8, costly, "eight workers"},
                       {8, std::nullopt, "eight workers, the first points timed"}};
    TempDir dir;
    for (const auto& [name, analysis] : analyses) {
        SCOPED_TRACE(name);
        std::map<std::string, std::string> one_worker;
        for (std::size_t set = 0; set < std::size(worker_sets); ++set) {
            const auto& workers = worker_sets[set];
            // The analysis gets the address of this pool, so the pool has to outlive the call; it
            // is made anew for each set with that set's count.
            tasks::WorkerPool pool(workers.count);
            // Analysis name plus set index, such as "local0" to "local3", keeps the files of one
            // run from being counted with those of another.
            const fs::path folder = dir.path() / (name + std::to_string(set));
            fs::create_directories(folder);
            analysis(sensitivity::DesignPointWorkers(&pool, {}, workers.cost), folder);
            std::map<std::string, std::string> files = files_below(folder);
            if (set == 0) {
                // Every method writes several files with rows of numbers.
                EXPECT_GE(files.size(), 2u);
                // Guards against a hollow pass: files that are equal because they hold no
                // delimited rows would otherwise satisfy the comparison.
                for (const auto& [file, content] : files) EXPECT_NE(content.find(';'), std::string::npos) << file;
                one_worker = std::move(files);
                continue;
            }
            // Equal counts, together with finding every reference name below, mean that the two
            // sets of names are the same, so an extra file is noticed as well as a lacking one.
            ASSERT_EQ(files.size(), one_worker.size()) << workers.name;
            for (const auto& [file, content] : one_worker) {
                const auto found = files.find(file);
                // Has to be an ASSERT, since the next line dereferences `found`.
                ASSERT_NE(found, files.end()) << file;
                // Comparing inside EXPECT_TRUE reports just the file and the worker set on a
                // difference, where EXPECT_EQ would print both contents.
                EXPECT_TRUE(found->second == content) << file << " differs on " << workers.name;
            }
        }
    }
}

}  // namespace
}  // namespace arborix::runs::test
