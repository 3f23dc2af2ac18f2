// The data commands on a window that holds a 100 MB input, against the same
// commands on a window that holds nothing:
// - a small change (dataio_update_input_name) should cost about the same on
//   both, because a change copies the window's state without its file text;
// - dataio_get_workspace writes the answer once: its peak of extra memory is
//   reported as a ratio to the answer's length ("peak/answer");
// - loading that answer back (parsing the arguments and dataio_load_workspace)
//   against parsing the same JSON text alone.
// Peak memory is followed by counting the program's allocations.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "service/command/fake_platform.hpp"
#include "service/data_io/data_io_commands.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/record/json_parse.hpp"

namespace {

std::atomic<std::size_t> live_bytes = 0;
std::atomic<std::size_t> peak_bytes = 0;

void count_allocation(void* block) {
    if (block == nullptr) return;
    const std::size_t now = live_bytes += ::malloc_usable_size(block);
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    count_allocation(block);
    return block;
}
void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    live_bytes -= ::malloc_usable_size(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

using arborix::command::Json;
using namespace arborix;

constexpr std::size_t input_bytes = 100u << 20;

// A manager with a window "full" holding one input whose file text is 100 MB
// of delimited rows, and a window "empty" holding one input without a text.
struct Fixture {
    command::CommandTable table;
    command::StateRegistry states;
    command::FakePlatform platform;
    std::shared_ptr<data_io::DataIOManager> manager = std::make_shared<data_io::DataIOManager>();

    Fixture() {
        data_io::register_commands(table);
        states.add(std::string(data_io::data_io_manager_key), manager);
        (void)invoke("full", "dataio_add_input", R"({"inputType":"textFile"})");
        (void)invoke("empty", "dataio_add_input", R"({"inputType":"textFile"})");
        std::string text;
        text.reserve(input_bytes);
        const std::string row = "12.5,0.031,1.0e-3\n";
        while (text.size() + row.size() <= input_bytes) text += row;
        (void)manager->update_input_file_content("full", "input-1", workspace::SharedText(std::move(text)));
    }
    command::CommandResult invoke(std::string window, std::string_view name, std::string_view arguments) {
        command::CommandContext context{std::move(window), states, platform};
        return table.invoke(name, context, record::parse_json(arguments).value());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_UpdateInputName(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string window = state.range(0) ? "full" : "empty";
    command::CommandContext context{window, f.states, f.platform};
    const Json arguments = record::parse_json(R"({"inputId":"input-1","name":"Weather"})").value();
    for (auto _ : state) {
        auto answer = f.table.invoke("dataio_update_input_name", context, arguments);
        benchmark::DoNotOptimize(answer);
    }
    state.SetLabel(state.range(0) ? "100 MB input" : "empty input");
}
BENCHMARK(BM_UpdateInputName)->Arg(0)->Arg(1);

void BM_GetWorkspace(benchmark::State& state) {
    Fixture& f = fixture();
    command::CommandContext context{"full", f.states, f.platform};
    double ratio = 0;
    for (auto _ : state) {
        const std::size_t before = live_bytes.load();
        peak_bytes = before;
        auto answer = f.table.invoke("dataio_get_workspace", context, Json::object());
        ratio = static_cast<double>(peak_bytes.load() - before) / static_cast<double>(answer.value().size());
        benchmark::DoNotOptimize(answer);
    }
    state.counters["peak/answer"] = ratio;
}
BENCHMARK(BM_GetWorkspace)->Unit(benchmark::kMillisecond);

const std::string& workspace_arguments() {
    static const std::string text =
        R"({"workspace":)" + fixture().invoke("full", "dataio_get_workspace", "{}").value() + "}";
    return text;
}

void BM_ParseWorkspaceAnswer(benchmark::State& state) {
    const std::string& text = workspace_arguments();
    for (auto _ : state) {
        auto parsed = record::parse_json(text);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ParseWorkspaceAnswer)->Unit(benchmark::kMillisecond);

void BM_LoadWorkspaceAnswer(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string& text = workspace_arguments();
    command::CommandContext context{"loaded", f.states, f.platform};
    for (auto _ : state) {
        auto answer = f.table.invoke("dataio_load_workspace", context, record::parse_json(text).value());
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_LoadWorkspaceAnswer)->Unit(benchmark::kMillisecond);

}  // namespace
