// Converting a Botaniq workspace whose model has 10,000 data variables, each
// assigned to its own column of one data input with 10,000 columns (listed in
// the opposite order, so that a scan from the front would find each column
// late). Every assignment resolves its column through the index built once
// per conversion; the target is under 1 s for the conversion.
//
// BM_ConvertBotaniqWorkspace: the conversion of the parsed workspace alone;
// BM_ImportBotaniqWorkspace: parsing the text and converting it, as the
// import does.
#include <benchmark/benchmark.h>

#include <iterator>
#include <string>

#include <fmt/format.h>

#include "desktop/botaniq/botaniq_import.hpp"
#include "desktop/botaniq/botaniq_parser.hpp"

namespace {

constexpr int kVariables = 10'000;

std::string generated_workspace() {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<BotaniqWorkspace Version=\"3\">\n<Model Name=\"Many\">\n";
    auto out = std::back_inserter(text);
    text += "<IndependentVariable Name=\"t\" Unit=\"d\" Description=\"Time\"/>\n";
    for (int i = 0; i < kVariables; ++i)
        fmt::format_to(out, "<DataVariable Name=\"v{}\" Unit=\"g\" Description=\"measured\"/>\n", i);
    text += "</Model>\n<DataInputs>\n<DataInputFile Name=\"Field\" FileName=\"field.txt\" HasIndependentColumn=\"1\" "
            "IndependentColumnName=\"Time\" DelimiterTab=\"1\" SeparatorPoint=\"1\" NumHeaderRows=\"1\" "
            "ColumnTitlesFromFile=\"1\" ColumnTitlesOnRow=\"1\">\n";
    text += "<DataInputFileColumnTitle Index=\"0\" Title=\"Time\" Unit=\"d\"/>\n";
    for (int c = 1; c <= kVariables; ++c)
        fmt::format_to(out, "<DataInputFileColumnTitle Index=\"{}\" Title=\"Column {}\" Unit=\"g\"/>\n", c, c);
    text += "</DataInputFile>\n</DataInputs>\n<Simulation StartValue=\"0\" StopValue=\"10\" OdeSolver=\"4thOrderVariable\">\n";
    for (int i = 0; i < kVariables; ++i)
        fmt::format_to(out,
                       "<SimulationDataVariable Name=\"v{}@Model\" IndependentSourceName=\"Time@Field\" "
                       "DependentSourceName=\"Column {}@Field\" InterpolationMethod=\"1\"/>\n",
                       i, kVariables - i);
    text += "</Simulation>\n</BotaniqWorkspace>\n";
    return text;
}

// Every data variable must have found its column, or the figure measures
// the wrong work.
bool all_assigned(const arborix::botaniq::BotaniqImportData& data) {
    const auto& simulation = data["simulation"];
    if (!simulation.is_object()) return false;
    std::size_t assigned = 0;
    for (const auto& [key, value] : simulation.items())
        if (value.is_object() && value.size() == kVariables) assigned = value.size();
    return assigned == kVariables && data["warnings"].empty();
}

void BM_ConvertBotaniqWorkspace(benchmark::State& state) {
    const auto parsed = arborix::botaniq::parse_botaniq_workspace(generated_workspace());
    if (!parsed) {
        state.SkipWithError("the generated workspace did not parse");
        return;
    }
    arborix::botaniq::BotaniqImportData data;
    for (auto _ : state) {
        data = arborix::botaniq::convert_botaniq_workspace(*parsed, "/nowhere/many.bqw");
        benchmark::DoNotOptimize(data);
    }
    if (!all_assigned(data)) state.SkipWithError("not every data variable was assigned without a warning");
}
BENCHMARK(BM_ConvertBotaniqWorkspace)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ImportBotaniqWorkspace(benchmark::State& state) {
    const std::string text = generated_workspace();
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
    for (auto _ : state) {
        auto parsed = arborix::botaniq::parse_botaniq_workspace(text);
        if (!parsed) {
            state.SkipWithError("the generated workspace did not parse");
            return;
        }
        auto data = arborix::botaniq::convert_botaniq_workspace(*parsed, "/nowhere/many.bqw");
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_ImportBotaniqWorkspace)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
