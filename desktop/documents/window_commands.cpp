#include "desktop/documents/window_commands.hpp"

#include <fmt/core.h>

#include "desktop/documents/documents_messages.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"

namespace arborix::documents {

namespace {

constexpr std::string_view destroy_window_failed_text = "Failed to destroy window: {}";

void tell(const std::function<void(std::string_view)>& hook, std::string_view label) {
    if (hook) hook(label);
}

}  // namespace

std::expected<void, std::string> close_window(ShellPlatform& app, std::string_view calling_label,
                                              WindowStates states) {
    // The label is copied: the window and its state go away below.
    const std::string label(calling_label);
    const ShellPlatform::CloseHooks& hooks = app.close_hooks();
    // A run of the window ends before anything of the window goes: it still
    // reads and writes the window's state until its end.
    tell(hooks.stop_runs, label);
    tell(hooks.save_geometry, label);
    tell(hooks.destroy_auxiliary_windows, label);
    if (auto removed = states.documents.remove_document(label); !removed) return removed;
    if (auto removed = states.models.remove_window(label); !removed) return removed;
    if (auto removed = states.data_io.remove_window(label); !removed) return removed;
    if (auto destroyed = app.shell().destroy(label); !destroyed)
        return std::unexpected(fmt::format(fmt::runtime(destroy_window_failed_text), destroyed.error()));
    tell(hooks.window_closed, label);
    return {};
}

std::expected<Document, std::string> create_new_document(ShellPlatform& app, std::string_view label,
                                                         DocumentManager& manager) {
    auto document = manager.create_document(label);
    if (!document) return document;
    if (auto titled = app.shell().set_title(label, document_window_title(*document)); !titled)
        return std::unexpected(fmt::format(fmt::runtime(set_title_failed_text), titled.error()));
    return document;
}

}  // namespace arborix::documents
