// get_current_model_snapshot and extract_model_variables on a model whose
// plant holds a deferred family of leaves, at 10,000 and at 100,000 leaves
// (each leaf three components). The answers should grow linearly with the
// model: "growth" is the processor time at 100,000 leaves divided by that at
// 10,000 (10x the components; at most 12 is linear enough). The record alone
// (list_model_variables), a pass reading every component's value and name, and
// a plain copy of every component name show how far the machine itself
// departs from 10. A component's submodel
// is found by looking its dotted prefixes up, not by scanning every instance,
// which would make extract_model_variables quadratic.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <malloc.h>
#include <time.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "bench/core/model/build/plant_text.hpp"
#include "service/command/fake_platform.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/record/json_parse.hpp"

namespace {

using namespace arborix;

using bench::plant_text;

// One manager with a window per model size ("w10000", "w100000").
struct Fixture {
    command::CommandTable table;
    command::StateRegistry states;
    command::FakePlatform platform;
    std::shared_ptr<modelling::ModelManager> manager =
        std::make_shared<modelling::ModelManager>([](std::string_view) {});

    Fixture() {
        // Freed memory stays with the process, so that every call after the
        // first reuses it instead of faulting fresh pages in (costly on
        // virtual machines, and not what the commands' own cost is about).
        ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
        // The threshold cannot be set above 32 MB, and the variables of the
        // larger model are a 120 MB text: without this it alone would be
        // mapped afresh (and faulted in page by page) on every call.
        ::mallopt(M_MMAP_MAX, 0);
        ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
        modelling::register_commands(table);
        states.add(std::string(modelling::model_manager_key), manager);
        for (long leaves : {10'000L, 100'000L}) {
            auto errors = manager->set_model_code(window(leaves), plant_text(leaves));
            if (!errors || !errors->empty()) fmt::print(stderr, "model of {} leaves does not parse\n", leaves);
        }
    }
    static std::string window(long leaves) { return fmt::format("w{}", leaves); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// This thread's processor time in seconds: the growth compares processor
// time, so that a busy machine's waiting does not count.
double thread_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Processor seconds per call, by command and model size.
std::map<std::pair<std::string, long>, double>& timings() {
    static std::map<std::pair<std::string, long>, double> seconds;
    return seconds;
}

void run_command(benchmark::State& state, const std::string& name, std::string_view arguments) {
    Fixture& f = fixture();
    const long leaves = state.range(0);
    command::CommandContext context{Fixture::window(leaves), f.states, f.platform};
    const command::Json json = record::parse_json(arguments).value();
    std::size_t bytes = 0;
    const double start = thread_seconds();
    for (auto _ : state) {
        auto answer = f.table.invoke(name, context, json);
        if (!answer) {
            state.SkipWithError(answer.error().c_str());
            return;
        }
        bytes = answer->size();
        benchmark::DoNotOptimize(answer);
    }
    const double elapsed = thread_seconds() - start;
    state.counters["answer MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["components"] = static_cast<double>(3 * leaves + 1);
    // The larger model runs after the smaller: its growth over it.
    auto& seconds = timings();
    seconds[{name, leaves}] = elapsed / static_cast<double>(state.iterations());
    if (const auto smaller = seconds.find({name, leaves / 10}); smaller != seconds.end())
        state.counters["growth"] = seconds[{name, leaves}] / smaller->second;
}

void BM_GetCurrentModelSnapshot(benchmark::State& state) { run_command(state, "get_current_model_snapshot", "{}"); }
BENCHMARK(BM_GetCurrentModelSnapshot)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ExtractModelVariables(benchmark::State& state) {
    run_command(state, "extract_model_variables", R"({"code":""})");
}
BENCHMARK(BM_ExtractModelVariables)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The record alone, without its JSON text: what runs under the models lock.
void BM_ListModelVariables(benchmark::State& state) {
    Fixture& f = fixture();
    const long leaves = state.range(0);
    const double start = thread_seconds();
    for (auto _ : state) {
        auto variables = f.manager->list_model_variables(Fixture::window(leaves));
        benchmark::DoNotOptimize(variables);
    }
    const double elapsed = thread_seconds() - start;
    auto& seconds = timings();
    seconds[{"list_model_variables", leaves}] = elapsed / static_cast<double>(state.iterations());
    if (const auto smaller = seconds.find({"list_model_variables", leaves / 10}); smaller != seconds.end())
        state.counters["growth"] = seconds[{"list_model_variables", leaves}] / smaller->second;
}
BENCHMARK(BM_ListModelVariables)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A pass that reads what the snapshot reads of each component (its value and
// its name) and allocates nothing: how far merely visiting every component
// departs from linear on this machine (at 10,000 leaves the components fit in
// the caches, at 100,000 they do not).
void BM_VisitComponents(benchmark::State& state) {
    Fixture& f = fixture();
    const long leaves = state.range(0);
    const double start = thread_seconds();
    for (auto _ : state) {
        auto sum = f.manager->read_model(Fixture::window(leaves), [](const model::Model& model) {
            double total = 0.0;
            for (const auto& component : model.components()) {
                const std::string& name = component->name();
                total += component->value() + (name.empty() ? 0.0 : static_cast<double>(name.back()));
            }
            return total;
        });
        benchmark::DoNotOptimize(sum);
    }
    const double elapsed = thread_seconds() - start;
    auto& seconds = timings();
    seconds[{"visit", leaves}] = elapsed / static_cast<double>(state.iterations());
    if (const auto smaller = seconds.find({"visit", leaves / 10}); smaller != seconds.end())
        state.counters["growth"] = seconds[{"visit", leaves}] / smaller->second;
}
BENCHMARK(BM_VisitComponents)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A plainly linear task for comparison: a copy of every component's name.
void BM_CopyComponentNames(benchmark::State& state) {
    Fixture& f = fixture();
    const long leaves = state.range(0);
    const double start = thread_seconds();
    for (auto _ : state) {
        auto names = f.manager->read_model(Fixture::window(leaves), [](const model::Model& model) {
            std::vector<std::string> names;
            for (const auto& component : model.components()) names.push_back(component->name());
            return names;
        });
        benchmark::DoNotOptimize(names);
    }
    const double elapsed = thread_seconds() - start;
    auto& seconds = timings();
    seconds[{"names", leaves}] = elapsed / static_cast<double>(state.iterations());
    if (const auto smaller = seconds.find({"names", leaves / 10}); smaller != seconds.end())
        state.counters["growth"] = seconds[{"names", leaves}] / smaller->second;
}
BENCHMARK(BM_CopyComponentNames)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
