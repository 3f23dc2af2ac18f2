// The delivered catalogue as a whole: the manifest's entries with the names,
// anchors and thumbnails the front end links to, the size budgets, data paths
// that stay inside each example, the thumbnails' images, and data files that
// are exactly what the seeded generator writes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <set>

#include <unistd.h>

#include "example_runs.hpp"

namespace arborix::examples_test {
namespace catalogue_test {

nlohmann::json manifest() { return nlohmann::json::parse(slurp(delivered_folder() / "examples.json")); }

// The twelve examples in catalogue order, with the title of their section
// in the documentation of the Examples page.
const std::array<std::pair<const char*, const char*>, 12> kCatalogue{{
    {"linear", "Linear"},
    {"carbon_decay_algebraic", "Carbon decay (algebraic)"},
    {"carbon_decay_ode", "Carbon decay (ODE)"},
    {"carbon_decay_dae", "Carbon decay (DAE)"},
    {"rcgro", "RCGro"},
    {"rcgro_submodels", "RCGro with submodels"},
    {"staci", "STACI"},
    {"staci_movingwindow", "STACI moving window"},
    {"farquhar", "Farquhar"},
    {"penman_monteith", "Penman-Monteith"},
    {"light_calculations", "Light calculations"},
    {"corvane_logo", "Corvane logo"},
}};

TEST(ExamplesCatalogue, EntriesNameTheirSectionAnchorAndThumbnail) {
    const auto examples = manifest().at("examples");
    ASSERT_EQ(examples.size(), kCatalogue.size());
    for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
        const auto& [id, title] = kCatalogue[i];
        SCOPED_TRACE(id);
        const auto& entry = examples[i];
        std::string anchor = id;
        std::replace(anchor.begin(), anchor.end(), '_', '-');
        EXPECT_EQ(entry.at("id"), id);
        EXPECT_EQ(entry.at("name"), title);
        EXPECT_EQ(entry.at("revision"), 2);  // redrawn with their dashboards
        EXPECT_EQ(entry.at("documentation"), "examples#example-" + anchor);
        EXPECT_EQ(entry.at("thumbnail"), std::string("examples/") + id + ".png");
        EXPECT_EQ(entry.at("sourceDir"), id);
        EXPECT_EQ(entry.at("workspaceFile"), std::string(id) + ".arbx");
        EXPECT_FALSE(entry.at("description").get<std::string>().empty());
        EXPECT_FALSE(entry.at("categoryIds").empty());
    }
}

// Each category's icon is one of the front end's root icons (a white SVG
// drawing), so the Examples page never shows a missing image for it.
TEST(ExamplesCatalogue, CategoryIconsAreTheFrontEndsRootIcons) {
    const fs::path ui = fs::path(ARBORIX_SOURCE_DIR) / "ui";
    const auto catalogue = manifest();
    for (const auto& category : catalogue.at("categories")) {
        const std::string icon = category.at("icon");
        SCOPED_TRACE(icon);
        EXPECT_EQ(fs::path(icon).filename().string(), icon);
        ASSERT_TRUE(fs::is_regular_file(ui / icon));
        const std::string drawing = slurp(ui / icon);
        EXPECT_EQ(drawing.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
        EXPECT_NE(drawing.find("stroke=\"#FFFFFF\""), std::string::npos);
    }
}

// Installed paths stay short: the id and the longest file path together
// take at most 60 bytes, and the whole folder stays under 2 MB.
TEST(ExamplesCatalogue, PathsAndSizeFitTheBudgets) {
    const auto catalogue = manifest();
    for (const auto& entry : catalogue.at("examples")) {
        const std::string id = entry.at("id");
        for (const auto& file : entry.at("files")) {
            const std::string path = file;
            EXPECT_LE(id.size() + 1 + path.size(), 60u) << id << "/" << path;
            EXPECT_TRUE(fs::is_regular_file(delivered_folder() / id / path)) << id << "/" << path;
        }
    }
    std::uintmax_t bytes = 0;
    for (const auto& item : fs::recursive_directory_iterator(delivered_folder()))
        if (item.is_regular_file()) bytes += item.file_size();
    EXPECT_LT(bytes, 2u * 1024 * 1024);
}

// Every data input of a workspace names a file of its own example by a
// relative '/' path that the manifest declares, so an installed copy runs.
TEST(ExamplesCatalogue, WorkspacesReadOnlyTheirOwnDeclaredFiles) {
    const auto catalogue = manifest();
    for (const auto& entry : catalogue.at("examples")) {
        const std::string id = entry.at("id");
        SCOPED_TRACE(id);
        std::set<std::string> declared;
        for (const auto& file : entry.at("files")) declared.insert(file.get<std::string>());
        const auto workspace = nlohmann::json::parse(slurp(delivered_folder() / id / (id + ".arbx")));
        for (const auto& input : workspace.at("datainouts").at("inputs")) {
            const std::string path = input.at("filePath");
            EXPECT_FALSE(path.starts_with("/")) << path;
            EXPECT_EQ(path.find('\\'), std::string::npos) << path;
            EXPECT_EQ(path.find(".."), std::string::npos) << path;
            EXPECT_TRUE(declared.contains(path)) << path;
        }
        for (const auto& output : workspace.at("datainouts").at("outputs")) {
            const std::string path = output.at("filePath");
            EXPECT_TRUE(path.starts_with("results/")) << path;
        }
    }
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The front end shows ui/examples/{id}.png: PNG files of 640 x 360 pixels,
// each under 60 KB.
TEST(ExamplesCatalogue, ThumbnailsArePngsOfTheCardSize) {
    const fs::path folder = fs::path(ARBORIX_SOURCE_DIR) / "ui" / "examples";
    for (const auto& [id, title] : kCatalogue) {
        SCOPED_TRACE(id);
        const fs::path path = folder / (std::string(id) + ".png");
        ASSERT_TRUE(fs::is_regular_file(path));
        const std::string bytes = slurp(path);
        ASSERT_GT(bytes.size(), 24u);
        EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(bytes.substr(12, 4), "IHDR");
        EXPECT_EQ(big_endian(bytes, 16), 640u);
        EXPECT_EQ(big_endian(bytes, 20), 360u);
        EXPECT_LT(bytes.size(), 60u * 1024);
    }
}

// The data files are the output of scripts/make-example-data, byte for byte.
TEST(ExamplesCatalogue, DataFilesAreWhatTheGeneratorWrites) {
    const fs::path scratch = fs::temp_directory_path() / ("arborix_example_data_" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const std::string script = (fs::path(ARBORIX_SOURCE_DIR) / "scripts" / "make-example-data").string();
    const std::string command = "python3 '" + script + "' --out '" + (scratch / "out").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::size_t compared = 0;
    for (const auto& item : fs::recursive_directory_iterator(scratch / "out")) {
        if (!item.is_regular_file()) continue;
        const fs::path relative = fs::relative(item.path(), scratch / "out");
        EXPECT_EQ(slurp(item.path()), slurp(delivered_folder() / relative)) << relative;
        ++compared;
    }
    // Every data file of the delivered folder comes from the generator.
    std::size_t delivered = 0;
    for (const auto& item : fs::recursive_directory_iterator(delivered_folder()))
        if (item.is_regular_file() && item.path().parent_path().filename() == "data") ++delivered;
    EXPECT_EQ(compared, delivered);
    fs::remove_all(scratch);
}

}  // namespace
}  // namespace arborix::examples_test
