// The compiled-model cache: hands a run the window's compiled model, loading
// the library of an earlier build again when nothing it was built from changed.
#include <fmt/core.h>

#include <system_error>
#include <utility>

#include "core/engine/compiled_model.hpp"
#include "core/engine/compiled_model_source.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/modelling/modelling_messages.hpp"

namespace arborix::modelling {

ModelManager::Answer<CompiledModelHandout> ModelManager::get_compiled_model(std::string_view window,
                                                                            std::string_view model_code,
                                                                            const model::Model& model,
                                                                            engine::RunContext& run,
                                                                            std::string_view cache_name,
                                                                            const engine::ProcessWatch& watch) {
    return detail::catching([&]() -> Answer<CompiledModelHandout> {
        // The lookup, under the cache lock only; a library file that is gone
        // makes a rebuild without a word.
        auto candidate = state_->compiled_models.with(
            [&](const CompiledMap& entries) -> std::optional<std::filesystem::path> {
                const auto found = entries.find(window);
                if (found == entries.end()) return std::nullopt;
                const CompiledModelCacheEntry& entry = found->second;
                if (entry.stale || entry.model_code != model_code || entry.cache_name != cache_name)
                    return std::nullopt;
                std::error_code error;
                const auto status = std::filesystem::status(entry.library_path, error);
                if (error || !std::filesystem::exists(status)) return std::nullopt;
                return entry.library_path;
            });
        if (!candidate) return std::unexpected(candidate.error());

        if (*candidate) {
            // The entry keeps owning its folder: the reload owns none.
            auto loaded = engine::load_compiled_model(**candidate, cache_name, std::nullopt);
            if (loaded) {
                engine::install_compiled_model(run, *loaded);
                return CompiledModelHandout{std::move(*loaded), true};
            }
            state_->console(fmt::format(kCachedLoadFailed, window, loaded.error().message()));
        }

        auto lines = engine::rust_cdylib_code(model, cache_name);
        if (!lines)
            return std::unexpected(fmt::format(
                kCompileFailed,
                engine::CompileError{engine::CompileError::Kind::InvalidPrefix, {}, std::move(lines.error())}
                    .message()));
        auto built = engine::compile_generated_model(*lines, cache_name, std::nullopt, watch);
        if (!built) return std::unexpected(fmt::format(kCompileFailed, built.error().message()));
        auto loaded = engine::load_compiled_model(built->library_path, cache_name, std::nullopt);
        if (!loaded) {
            std::error_code ignored;
            std::filesystem::remove_all(built->build_dir, ignored);
            return std::unexpected(fmt::format(kLoadFailed, loaded.error().message()));
        }
        engine::install_compiled_model(run, *loaded);

        CompiledModelCacheEntry entry{std::string(model_code),
                                      std::string(cache_name),
                                      built->library_path,
                                      built->build_dir,
                                      false,
                                      nullptr};
        // Stores under the window and removes the folder of the entry it
        // replaces; a window closed meanwhile keeps nothing (its new folder
        // goes), and the run still gets its library.
        auto stored = store_compiled_model_entry(window, std::move(entry));
        if (!stored) {
            // The library just loaded is released with the hooks that hold it.
            run.initialize_hook = {};
            run.compute_hook = {};
            return std::unexpected(stored.error());
        }
        return CompiledModelHandout{std::move(*loaded), false};
    });
}

}  // namespace arborix::modelling
