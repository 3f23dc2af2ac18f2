// A corpus of plant models written in the model language (growth,
// photosynthesis, phenology, water and nutrient balances, leaf arrays as
// submodels, geometry-driven models). Every model builds without a message
// against the corpus scene; a broken copy of each (NAME.broken.txt) gives
// exactly the messages listed in NAME.broken.expected, one "LINE: message"
// per line, "\n" inside a message written as the two characters \ and n.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/model/build/model_build.hpp"
#include "core/model/model.hpp"
#include "core/utils/number_text.hpp"
#include "tests/core/model/build/model_build_support.hpp"

namespace arborix::model {
namespace model_corpus_test {

using Errors = std::vector<LineError>;

const std::filesystem::path kCorpus = std::filesystem::path(ARBORIX_TEST_DATA_DIR) / "corpus";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The corpus models by name (the file name without ".txt"), in byte order.
std::vector<std::string> corpus_names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
        const std::string file = entry.path().filename().string();
        if (file.ends_with(".txt") && !file.ends_with(".broken.txt"))
            names.push_back(file.substr(0, file.size() - 4));
    }
    std::sort(names.begin(), names.end());
    return names;
}

Errors read_expected(const std::filesystem::path& path) {
    Errors errors;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::size_t colon = line.find(": ");
        const auto number = utils::parse_u64(line.substr(0, colon));
        EXPECT_TRUE(colon != std::string::npos && number) << path << ": " << line;
        if (colon == std::string::npos || !number) continue;
        std::string message = line.substr(colon + 2);
        for (std::size_t at = message.find("\\n"); at != std::string::npos; at = message.find("\\n", at + 1))
            message.replace(at, 2, "\n");
        errors.push_back({static_cast<std::size_t>(*number), std::move(message)});
    }
    return errors;
}

Errors build(const std::string& name, const std::string& text) {
    Model model(name);
    model.scene = testing::corpus_scene();
    return parse_source(model, text);
}

TEST(ModelCorpus, EveryModelBuildsWithoutMessages) {
    const auto names = corpus_names();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        EXPECT_EQ(build(name, read_file(kCorpus / (name + ".txt"))), Errors{}) << name;
    }
}

TEST(ModelCorpus, EveryBrokenCopyGivesItsMessages) {
    for (const std::string& name : corpus_names()) {
        const auto broken = kCorpus / (name + ".broken.txt");
        const auto expected = kCorpus / (name + ".broken.expected");
        ASSERT_TRUE(std::filesystem::exists(broken)) << name << " has no broken copy";
        ASSERT_TRUE(std::filesystem::exists(expected)) << name << " has no expected messages";
        const Errors wanted = read_expected(expected);
        EXPECT_FALSE(wanted.empty()) << name;
        EXPECT_EQ(build(name, read_file(broken)), wanted) << name;
    }
}

// A model of the corpus, built and initialised, with its inputs set.
Model initialised(const std::string& name, std::initializer_list<std::pair<const char*, double>> inputs) {
    Model model(name);
    model.scene = testing::corpus_scene();
    EXPECT_EQ(parse_source(model, read_file(kCorpus / (name + ".txt"))), Errors{}) << name;
    for (const auto& [input, value] : inputs) model.get_component(input)->set_value(value);
    testing::run_initial(model);
    return model;
}

TEST(ModelCorpus, BuiltModelsComputeWhatTheyDescribe) {
    using testing::run_compute;
    using testing::value_of;

    // Rectangular hyperbola: 0.05 * 1000 * 25 / (0.05 * 1000 + 25); respiration
    // doubles from 20 to 30 degrees.
    Model light = initialised("03_light_response", {{"PAR", 1000}, {"T", 30}});
    run_compute(light);
    EXPECT_DOUBLE_EQ(value_of(light, "Pg"), 50.0 / 3.0);
    EXPECT_DOUBLE_EQ(value_of(light, "Rm"), 1.6);
    EXPECT_DOUBLE_EQ(value_of(light, "Pn"), 50.0 / 3.0 - 1.6);

    // The fixed point of the energy balance: Tl - Ta = (Rn - lambdaE0) / (gH + slope).
    Model leaf = initialised("09_leaf_temperature_iteration", {{"Ta", 20}, {"Rn", 400}});
    run_compute(leaf);
    EXPECT_NEAR(value_of(leaf, "Tl"), 20.0 + 280.0 / 46.0, 2e-3);

    // Initial values from the seed, each after what it reads.
    Model seedling = initialised("12_initial_values", {});
    EXPECT_DOUBLE_EQ(value_of(seedling, "reserve"), 0.7 * 0.004);
    EXPECT_DOUBLE_EQ(value_of(seedling, "W_leaf"), 0.3 * 0.004 * 0.6);
    EXPECT_DOUBLE_EQ(value_of(seedling, "W_root"), 0.3 * 0.004 - 0.3 * 0.004 * 0.6);

    // Six leaves of 0.05 g; each grows with two components of 0.05 per day.
    Model shoot = initialised("13_leaf_array", {});
    run_compute(shoot);
    EXPECT_DOUBLE_EQ(value_of(shoot, "shoot_mass"), 6 * 0.05);
    EXPECT_DOUBLE_EQ(value_of(shoot, "shoot_area"), 6 * 0.05 * 0.02);
    EXPECT_DOUBLE_EQ(component_cast<DerivedVariable>(shoot.get_component("leaf[5].mass"))->derivative,
                     0.05 * (0.05 + 0.05 - 0.01));

    // At the reference temperature: fast decay 0.05 * 200, slow 0.002 * 5000.
    Model soil = initialised("21_carbon_pools", {{"litter", 3}, {"T", 15}});
    run_compute(soil);
    EXPECT_DOUBLE_EQ(value_of(soil, "fast.decay"), 10.0);
    EXPECT_DOUBLE_EQ(value_of(soil, "slow.decay"), 10.0);
    EXPECT_DOUBLE_EQ(value_of(soil, "respiration"), 0.7 * 10.0 + 10.0);
    EXPECT_DOUBLE_EQ(value_of(soil, "slow.input"), 3.0);
}

}  // namespace
}  // namespace arborix::model
