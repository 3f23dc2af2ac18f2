// Parsing a generated Botaniq workspace of about 50 MB: a model section with
// decoded texts, simulation settings, charts, the three analysis sections and
// many data inputs and outputs. The target is 50 MB/s or more, with the heap
// at its peak (the text included) under three times the text.
//
// Counters: MB_per_s (throughput), peak_over_text (the heap's peak during a
// parse, the text included, divided by the text's size).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>

#include <fmt/format.h>

#include "desktop/botaniq/botaniq_parser.hpp"

namespace {

// Heap bytes in use and their peak, counted by the global allocation functions.
std::atomic<std::size_t> heap_in_use{0};
std::atomic<std::size_t> heap_peak{0};

void count_allocation(std::size_t size) {
    const std::size_t now = heap_in_use.fetch_add(size) + size;
    std::size_t peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size + sizeof(std::max_align_t));
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    count_allocation(size);
    return static_cast<char*>(block) + sizeof(std::max_align_t);
}

void operator delete(void* pointer) noexcept {
    if (pointer == nullptr) return;
    void* block = static_cast<char*>(pointer) - sizeof(std::max_align_t);
    heap_in_use.fetch_sub(*static_cast<std::size_t*>(block));
    std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

namespace {

std::string generated_workspace(std::size_t target_bytes) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<BotaniqWorkspace Version=\"3\">\n";
    auto out = std::back_inserter(text);
    text += "<Model Name=\"Crop &amp; soil\">\n<Description Text=\"Generated;nl;model\"/>\n<Notes Text=\"50;perc; done\"/>\n";
    text += "<IndependentVariable Name=\"t\" Unit=\"d\" Description=\"Time\"/>\n";
    for (int i = 0; i < 2000; ++i) {
        fmt::format_to(out, "<Parameter Name=\"p{}\" Unit=\"1/d\" Description=\"rate &lt; {};tab;x\" DefaultValue=\"0.{}\"/>\n", i, i, i);
        fmt::format_to(out, "<DerivedVariable Name=\"d{}\" Unit=\"g\" Description=\"pool\" DefaultInitialValue=\"1\" HasLowerBound=\"0\" LowerBound=\"0\" HasUpperBound=\"0\" UpperBound=\"0\"/>\n", i);
        fmt::format_to(out, "<EquationString Text=\"d{}' = p{} * d{} &amp;&amp; 1\"/>\n", i, i, i);
    }
    text += "</Model>\n<Simulation StartValue=\"0\" StopValue=\"100\" OdeSolver=\"4thOrderVariable\">\n";
    text += "<Solver4thOrderVariable Accuracy=\"1e-6\" MaxStepSize=\"0.1\"/>\n";
    for (int i = 0; i < 2000; ++i) fmt::format_to(out, "<SimulationParameter Name=\"p{}@Model\" Value=\"0.{}\"/>\n", i, i);
    text += "</Simulation>\n<SimulationGui DisplayTimeUnit=\"d\"><DockAreas GraphsEnabled=\"1\">\n";
    for (int i = 0; i < 500; ++i) {
        fmt::format_to(out, "<Graphs DockAreaName=\"Area {}\"><Graph Name=\"G{}\" XAxisAutoscale=\"1\" GridEnabled=\"1\">\n", i % 7, i);
        for (int c = 0; c < 4; ++c)
            fmt::format_to(out, "<Curve Name=\"c{}\" YDataName=\"d{}@Model\" Type=\"0\" Line=\"1\" LineWidth=\"2\" LineColor=\"#20{}0A0\"/>\n", c, c, c);
        text += "</Graph></Graphs>\n";
    }
    text += "</DockAreas></SimulationGui>\n<BotaniqCalibration><Calibration Optimizer=\"Simplex\"><OptimizerSimplex Accuracy=\"1e-5\" MaxEvaluations=\"1000\"/>\n";
    for (int i = 0; i < 500; ++i)
        fmt::format_to(out, "<OptimizerVariable Name=\"p{}\" Enabled=\"1\" InitialValue=\"0.5\" Type=\"Uniform\"><DataTypeUniform Minimum=\"0\" Maximum=\"1\"/></OptimizerVariable>\n", i);
    text += "</Calibration></BotaniqCalibration>\n<DataOutputs>\n";
    for (int i = 0; i < 200; ++i) {
        fmt::format_to(out, "<DataOutputColumnsFile Name=\"Out {}\" Enabled=\"1\" Interval=\"1\" FileName=\"$(WORKSPACEFILEPATH)\\out{}.txt\" Delimiter=\"0\">\n", i, i);
        for (int c = 0; c < 20; ++c) fmt::format_to(out, "<DataOutputColumnsFileColumn Title=\"d{}@Simulation\" Unit=\"g\"/>\n", c);
        text += "</DataOutputColumnsFile>\n";
    }
    text += "</DataOutputs>\n<DataInputs>\n";
    for (int i = 0; text.size() < target_bytes; ++i) {
        fmt::format_to(out,
                       "<DataInputFile Name=\"Weather {}\" FileName=\"$(BOTANIQFOLDER)\\Data\\w{}.txt\" HasIndependentColumn=\"1\" "
                       "IndependentColumnName=\"Time\" DelimiterTab=\"1\" SeparatorPoint=\"1\" NumHeaderRows=\"2\" ColumnTitlesFromFile=\"1\" "
                       "ColumnTitlesOnRow=\"1\" UnitsFromFile=\"1\" UnitsOnRow=\"2\" HasDate=\"1\" DateColumn=\"2\" DateFormat=\"dd/MM/yyyy\" "
                       "HasTime=\"0\" TimeColumn=\"3\" TimeFormat=\"HH:mm:ss\" DecimalTime=\"0\" DecimalTimeUnit=\"d\">\n",
                       i, i);
        for (int c = 0; c < 40; ++c)
            fmt::format_to(out, "  <DataInputFileColumnTitle Index=\"{}\" Title=\"Column {}\" Unit=\"degC\"/>\n", c, c);
        text += "</DataInputFile>\n";
    }
    text += "</DataInputs>\n</BotaniqWorkspace>\n";
    return text;
}

void BM_ParseBotaniqWorkspace(benchmark::State& state) {
    const std::string text = generated_workspace(50u << 20);
    const std::size_t before = heap_in_use.load();
    heap_peak.store(before);
    bool ok = true;
    for (auto _ : state) {
        auto parsed = arborix::botaniq::parse_botaniq_workspace(text);
        ok = ok && parsed.has_value();
        benchmark::DoNotOptimize(parsed);
    }
    if (!ok) state.SkipWithError("the generated workspace did not parse");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * text.size()) / 1e6,
                                                    benchmark::Counter::kIsRate);
    // The text's own bytes are part of `before`; the peak counts them once.
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["peak_over_text"] =
        static_cast<double>(heap_peak.load() - before + text.size()) / static_cast<double>(text.size());
}
BENCHMARK(BM_ParseBotaniqWorkspace)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
