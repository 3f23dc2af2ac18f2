// Mutation fuzzing of the parser from the fixtures: every mutant must be
// parsed or refused with a message, never crash (the sanitizer build catches
// memory faults). The default run is short and fixed; ARBORIX_FUZZ_SECONDS
// runs as long as asked with a fresh seed (bench/desktop/botaniq/fuzz-parse).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/botaniq/botaniq_parser.hpp"

namespace arborix::botaniq {
namespace fuzz_test {

// mutate() inserts these fragments whole, since single random bytes would seldom build a complete
// tag, entity or element name. The pick uses std::size, so a new entry takes part at once, but it
// also changes which mutants the fixed seed yields.
const char* const kTokens[] = {
    "<", ">", "/>", "</", "\"", "'", "=", " ", "\t", "&", ";", "&amp;", "&lt;", "&#", "&#x", "&#x10FFFF;",
    "&#0;", "&foo;", ";nl;", ";tab;", ";ls;", ";perc;", "<!--", "-->", "<![CDATA[", "]]>", "<!DOCTYPE W [",
    "]>", "<?", "?>", "\xEF\xBB\xBF", "\xC3\xA9", "\xF4\x8F\xBF\xBF", "\xFF", "Model", "Simulation",
    "SimulationGui", "Graph", "Graphs", "Curve", "DataInputs", "DataInputFile", "DataOutputs",
    "DataOutputColumnsFile", "BotaniqCalibration", "Calibration", "OptimizerVariable", "DataTypeUniform",
    "BotaniqSensitivity", "Sensitivity", "SensitivitySourceComponent", "BotaniqUncertainty", "Uncertainty",
    "UncertaintySourceComponent", "Name", "Enabled", "Text", "1", "-1", "inf", "nan", "1e308", "4294967296",
};

std::vector<std::string> seeds() {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ARBORIX_TEST_DATA_DIR) + "/sections")) {
        if (entry.path().extension() != ".xml") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        out.push_back(buffer.str());
    }
    // Added after the fixtures, so the returned pool has at least one entry and the test's modulo
    // by its size is defined.
    out.push_back("<W><Model Name='a'><Notes Text='x;nl;y'/></Model><DataInputs><DataInputFile/></DataInputs></W>");
    return out;
}

// Works on its own copy of text, so pool entries stay unchanged and the test can pass in its last
// mutant and assign the result back to it.
std::string mutate(std::string text, const std::vector<std::string>& pool, std::mt19937_64& random) {
    auto below = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(random() % n); };
    const int rounds = 1 + static_cast<int>(below(8));
    for (int r = 0; r < rounds; ++r) {
        // The + 1 lets the position equal the length, which appends; anything larger would make
        // insert, erase or substr throw std::out_of_range. It is drawn in each round because the
        // length changes.
        const std::size_t at = below(text.size() + 1);
        switch (below(6)) {
            case 0:
                if (!text.empty()) text[below(text.size())] = static_cast<char>(random());
                break;
            case 1: text.insert(at, kTokens[below(std::size(kTokens))]); break;
            // The count is clipped at the end of the text: 5 bytes before the end, a count of 20
            // removes 5.
            case 2: text.erase(at, below(32)); break;
            case 3: {
                const std::size_t length = below(64);
                text.insert(at, text.substr(below(text.size() + 1), length));
                break;
            }
            case 4: {
                // Splices two documents: the head of text up to the position, then at most 255
                // bytes of a pool entry. The old tail is dropped, so position 0 leaves only the
                // foreign piece.
                const std::string& other = pool[below(pool.size())];
                const std::size_t from = below(other.size() + 1);
                text = text.substr(0, at) + other.substr(from, below(256));
                break;
            }
            default:
                // The literal has nine characters, so below(9) reaches the final space but not the
                // terminating null.
                if (!text.empty()) text[below(text.size())] = "<>/\"'=&; "[below(9)];
                break;
        }
    }
    return text;
}

TEST(BotaniqFuzzTest, MutantsAreParsedOrRefusedWithAMessage) {
    const auto pool = seeds();
    ASSERT_FALSE(pool.empty());
    const char* seconds_text = std::getenv("ARBORIX_FUZZ_SECONDS");
    // atof gives 0 for text that is not a number, which selects the fixed run just as an unset
    // variable does.
    const double seconds = seconds_text ? std::atof(seconds_text) : 0.0;
    const std::uint64_t seed = seconds > 0 ? std::random_device{}() : 20240611u;
    std::mt19937_64 random(seed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::size_t runs = 0;
    std::string text;
    while (seconds > 0 ? std::chrono::steady_clock::now() < deadline : runs < 3000) {
        // Mostly mutate a fixture, sometimes mutate the last mutant again.
        text = mutate(runs % 4 == 3 ? text : pool[runs % pool.size()], pool, random);
        const auto parsed = parse_botaniq_workspace(text);
        if (!parsed) {
            const std::string& message = parsed.error();
            // The first message with another prefix ends the test, so a new kind of parser error
            // needs its prefix added here.
            ASSERT_TRUE(message.starts_with("XML parsing error at position ") || message.starts_with("Invalid Botaniq "))
                << "seed " << seed << ": " << message;
        }
        ++runs;
    }
    if (seconds > 0) std::printf("fuzzed %zu mutants, seed %llu\n", runs, static_cast<unsigned long long>(seed));
}

}  // namespace
}  // namespace arborix::botaniq
