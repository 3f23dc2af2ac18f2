// The compiled-model cache with the machine's rustc, run through a wrapper
// script that counts the compiler's runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/engine/compiled_model.hpp"
#include "core/model/build/model_build.hpp"
#include "service/modelling/modelling_messages.hpp"
#include "tests/core/engine/rustc_test_support.hpp"
#include "tests/service/modelling/modelling_test_support.hpp"

namespace arborix::modelling {
namespace compiled_model_cache_test {

namespace fs = std::filesystem;
using testing::ConsoleLines;
using testing::kGrowthText;
using testing::ScratchFolder;

// Tests that run the real compiler skip without one, except on CI machines,
// which have one: there a missing compiler fails the test.
// Puts a "rustc" script first on PATH that logs one line per run and hands
// over to the real compiler; restores PATH at the end.
class CountingRustc {
  public:
    CountingRustc(const fs::path& real, const fs::path& folder) : log_(folder / "runs.log") {
        const fs::path script = folder / "rustc";
        std::ofstream(script) << "#!/bin/sh\necho run >> '" << log_.string() << "'\nexec '" << real.string()
                              << "' \"$@\"\n";
        fs::permissions(script, fs::perms::owner_all);
        if (const char* path = std::getenv("PATH")) old_path_ = path;
        ::setenv("PATH", (folder.string() + ":" + old_path_.value_or("")).c_str(), 1);
    }
    ~CountingRustc() {
        if (old_path_)
            ::setenv("PATH", old_path_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    CountingRustc(const CountingRustc&) = delete;
    CountingRustc& operator=(const CountingRustc&) = delete;

    int runs() const {
        std::ifstream in(log_);
        int count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    }

  private:
    fs::path log_;
    std::optional<std::string> old_path_;
};

model::Model run_model(std::string_view text) {
    model::Model model("Model_w");
    EXPECT_TRUE(model::parse_source(model, text).empty());
    return model;
}

class CompiledModelCacheTest : public ::testing::Test {
  protected:
    ConsoleLines console;
    ModelManager manager{console.sink()};
    ScratchFolder scratch;

    // One run's call: the model built from the text, then the cache.
    ModelManager::Answer<CompiledModelHandout> run(std::string_view text,
                                                   std::string_view name = "runtime_model_w") {
        model::Model model = run_model(text);
        engine::RunContext context;
        auto handout = manager.get_compiled_model("w", text, model, context, name);
        if (handout) {
            EXPECT_TRUE(context.initialize_hook);
            EXPECT_TRUE(context.compute_hook);
        }
        return handout;
    }
    std::optional<CompiledModelCacheEntry> entry() { return manager.compiled_model_entry("w").value(); }
};

TEST_F(CompiledModelCacheTest, UnchangedTextReusesTheLibraryAndAnyChangeRebuilds) {
    REQUIRE_RUSTC();
    const CountingRustc rustc(*engine::find_rustc(), scratch.path());

    auto first = run(kGrowthText);
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(first->reused);
    EXPECT_EQ(rustc.runs(), 1);
    const auto built = entry();
    ASSERT_TRUE(built);
    EXPECT_EQ(built->model_code, kGrowthText);
    EXPECT_EQ(built->cache_name, "runtime_model_w");
    EXPECT_FALSE(built->stale);
    EXPECT_TRUE(fs::exists(built->library_path));

    // Same text and name: the library is loaded again, no compiler run.
    auto second = run(kGrowthText);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->reused);
    EXPECT_EQ(rustc.runs(), 1);
    EXPECT_EQ(entry()->build_dir, built->build_dir);

    // One character more: a rebuild, and the old folder is gone.
    const std::string changed = std::string(kGrowthText) + " ";
    auto third = run(changed);
    ASSERT_TRUE(third) << third.error();
    EXPECT_FALSE(third->reused);
    EXPECT_EQ(rustc.runs(), 2);
    EXPECT_FALSE(fs::exists(built->build_dir));
    const auto rebuilt = entry();
    EXPECT_NE(rebuilt->build_dir, built->build_dir);

    // A stale entry rebuilds even for the same text; so does another name.
    ASSERT_TRUE(manager.invalidate_compiled_model("w"));
    auto fourth = run(changed);
    ASSERT_TRUE(fourth) << fourth.error();
    EXPECT_FALSE(fourth->reused);
    EXPECT_EQ(rustc.runs(), 3);
    auto fifth = run(changed, "runtime_unc_w");
    ASSERT_TRUE(fifth) << fifth.error();
    EXPECT_FALSE(fifth->reused);
    EXPECT_EQ(rustc.runs(), 4);

    // A deleted library file: a silent rebuild.
    fs::remove(entry()->library_path);
    auto sixth = run(changed, "runtime_unc_w");
    ASSERT_TRUE(sixth) << sixth.error();
    EXPECT_FALSE(sixth->reused);
    EXPECT_EQ(rustc.runs(), 5);
    EXPECT_TRUE(console.take().empty());

    // A library file that does not load: the warning line, then a rebuild.
    // (No handout may hold it: the loader would hand out the loaded copy.)
    sixth = std::unexpected(std::string("released"));
    const fs::path library = entry()->library_path;
    fs::remove(library);
    std::ofstream(library) << "not a library";
    auto seventh = run(changed, "runtime_unc_w");
    ASSERT_TRUE(seventh) << seventh.error();
    EXPECT_FALSE(seventh->reused);
    const auto lines = console.take();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind(
                  "Cached compiled model for window 'w' could not be loaded and will be recompiled: ", 0),
              0U)
        << lines[0];

    const fs::path last = entry()->build_dir;
    ASSERT_TRUE(manager.remove_window("w"));
    EXPECT_FALSE(fs::exists(last));
}

// A failing compiler: the call fails with its text, and the entry stays as it
// was; no rustc needed.
TEST_F(CompiledModelCacheTest, CompileFailureLeavesTheEntry) {
    const fs::path bin = scratch.path() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "rustc") << "#!/bin/sh\necho 'error: no' >&2\nexit 1\n";
    fs::permissions(bin / "rustc", fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    const std::string old_path = old != nullptr ? old : "";
    ::setenv("PATH", bin.c_str(), 1);

    const fs::path folder = scratch.build_folder("old");
    ASSERT_TRUE(manager.store_compiled_model_entry("w", testing::entry_in(folder)));
    auto failed = run(kGrowthText);
    ::setenv("PATH", old_path.c_str(), 1);

    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Model compilation failed: rustc failed (exit code: 1): error: no\n");
    EXPECT_EQ(entry()->build_dir, folder);
    EXPECT_TRUE(fs::exists(folder));
}

}  // namespace
}  // namespace arborix::modelling
