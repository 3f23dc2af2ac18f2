// A model manager whose console lines are kept for the test, model texts and
// a small valid scene; parse errors print readably.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/build/model_build.hpp"
#include "core/model_scene/scene.hpp"
#include "tests/core/model/build/model_build_support.hpp"  // readable parse errors
#include "service/modelling/model_manager.hpp"


namespace arborix::modelling::testing {

// Console lines, kept in order; any thread may add.
class ConsoleLines {
  public:
    ConsoleSink sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        };
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A valid model with a parameter, a derived and an algebraic variable.
inline constexpr std::string_view kGrowthText =
    "indepvar(t, d)\n"
    "param(k, 0.5_d^-1)\n"
    "dervar(W, 2_g)\n"
    "algvar(rate, g.d^-1)\n"
    "rate = k * W\n"
    "deriv(W) = rate\n";

// The same model with one unknown name on line 5.
inline constexpr std::string_view kBrokenText =
    "indepvar(t, d)\n"
    "param(k, 0.5_d^-1)\n"
    "dervar(W, 2_g)\n"
    "algvar(rate, g.d^-1)\n"
    "rate = q * W\n"
    "deriv(W) = rate\n";
inline constexpr std::string_view kBrokenMessage =
    "Problem parsing equation right hand side: Unknown item (q).";

// A model that reads the length of the scene object "stem".
inline constexpr std::string_view kSceneText =
    "indepvar(t, d)\n"
    "algvar(a, m)\n"
    "a = stem.geom.length\n";

// One active cylinder "stem", 0.75 long and 0.5 across.
inline model_scene::ModelScene stem_scene(float length = 0.75f) {
    model_scene::ModelScene scene;
    model_scene::SceneObject stem;
    stem.shape = model_scene::ModelShape::cylinder();
    stem.dimensions.cylinder = model_scene::CylinderDimensions{length, 0.5f};
    scene.nodes.emplace("stem", stem);
    return scene;
}

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "arborix_modelling_test_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    // A new folder inside, holding one file.
    std::filesystem::path build_folder(std::string_view name) const {
        const std::filesystem::path folder = path_ / name;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "generated.rs") << "// generated\n";
        return folder;
    }

  private:
    std::filesystem::path path_;
};

inline CompiledModelCacheEntry entry_in(const std::filesystem::path& folder, std::string code = "code") {
    CompiledModelCacheEntry entry;
    entry.model_code = std::move(code);
    entry.cache_name = "runtime_model_w";
    entry.build_dir = folder;
    entry.library_path = folder / "libruntime_model_w.so";
    return entry;
}

}  // namespace arborix::modelling::testing
