/*
 * Turns an example id into an open document window and answers with the outcome as JSON text.
 * open_example copies the catalogue entry, derives the workspace path and looks for a window that
 * shows it; only when there is none does it install under the example's lock and hand the path to
 * open_workspace_in_window. Questions for the user go back to the page as outcomes, not as errors.
 * DocumentWindowFinder offers the same window search to the examples catalogue.
 */
#include "desktop/documents/example_opening.hpp"

#include <fmt/core.h>

#include <exception>
#include <mutex>
#include <utility>
#include <variant>

#include "desktop/documents/documents_messages.hpp"
#include "desktop/documents/open_workspace.hpp"
#include "desktop/examples/example_outcomes.hpp"
#include "desktop/examples/installation.hpp"

namespace arborix::documents {

namespace {

namespace fs = std::filesystem;
using examples::ExamplesError;
using examples::OpenExampleOutcome;

std::string error_text(const ExamplesError& error) { return examples::examples_error_to_string(error); }

}  // namespace

std::expected<std::string, std::string> open_example(ShellPlatform& app, std::string_view calling_label,
                                                     DocumentManager& documents,
                                                     examples::ExamplesManager& examples,
                                                     std::string_view example_id, bool overwrite_modified) {
    auto catalogue = examples.load_delivered_catalogue();
    if (!catalogue) return std::unexpected(error_text(catalogue.error()));
    const examples::DeliveredExample* found = examples::find_delivered_example(**catalogue, example_id);
    if (found == nullptr)
        return std::unexpected(error_text(ExamplesError::UnknownExample{std::string(example_id)}));
    // A copy: the catalogue may be replaced while the example installs.
    const examples::DeliveredExample example = examples::clone_delivered_example(*found);
    // Read once, so the pending-change check, the installation and the opening all work in one
    // folder.
    const std::optional<fs::path> folder = examples.current_examples_folder();
    if (!folder) return std::unexpected(error_text(ExamplesError::NoExamplesFolder{}));
    const fs::path example_folder = *folder / example.entry.id;
    // With the folder /ex, the id beam and the workspace file beam.arbx this gives
    // /ex/beam/beam.arbx.
    const std::string workspace_path = (example_folder / example.entry.workspace_file).string();
    const std::shared_ptr<std::mutex> install_lock = examples.example_install_lock(example.entry.id);

    // An example found open here is answered from this branch, so the call does not go on to
    // ensure_example_installed and its files are not replaced beneath the window.
    if (const auto shown = find_window_showing_file(app.shell(), documents, workspace_path)) {
        // Whether changes wait matters only when the page asked to overwrite:
        // it then asks the user to close that window first.
        bool deferred = false;
        if (overwrite_modified) {
            try {
                const auto pending = examples::example_has_pending_changes(example, example_folder, true);
                // An answer without a value counts as no waiting changes; an exception ends the
                // command before the window is focused.
                deferred = pending.value_or(false);
            } catch (const std::exception& error) {
                return std::unexpected(std::string("Example status task failed: ") + error.what());
            }
        }
        if (auto focused = app.shell().focus(*shown); !focused)
            return std::unexpected(fmt::format(fmt::runtime(focus_window_failed_text), focused.error()));
        return examples::open_example_outcome_json({OpenExampleOutcome::AlreadyOpen{
            std::string(example_id), example.entry.name, workspace_path, *shown, deferred}});
    }

    examples::ExamplesResult<examples::EnsureOutcome> ensured =
        std::unexpected(ExamplesError::NoExamplesFolder{});
    try {
        // The guard ends with the try block, so the lock covers the installation alone and is free
        // again while the window opens.
        std::lock_guard held(*install_lock);
        ensured = examples::ensure_example_installed(examples.files(), example, *folder, example_folder,
                                                     overwrite_modified, /*for_opening=*/true);
    } catch (const std::exception& error) {
        return std::unexpected(std::string("Install task failed: ") + error.what());
    }
    if (!ensured) return std::unexpected(error_text(ensured.error()));
    if (const auto* confirm = std::get_if<examples::EnsureOutcome::NeedsConfirmation>(&ensured->kind))
        return examples::open_example_outcome_json({OpenExampleOutcome::NeedsConfirmation{
            std::string(example_id), example.entry.name, confirm->modified}});
    // std::get throws for anything but a report, so a further kind of outcome needs its own branch
    // above this line.
    const auto& report = std::get<examples::InstallReport>(ensured->kind);

    const OpenWindowOptions options{kExampleWindowWidth, kExampleWindowHeight,
                                    /*reuse_calling_window=*/false};
    auto opened = open_workspace_in_window(app, calling_label, documents, workspace_path, options);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // Reuse is off, so the outcome is either AlreadyOpen or OpenedInNewWindow. AlreadyOpen is
    // still possible: open_workspace_in_window searches again, and a window may have taken the
    // file during the installation.
    const auto target = std::holds_alternative<AlreadyOpen>(*opened) ? examples::OpenExampleTarget::Existing
                                                                     : examples::OpenExampleTarget::NewWindow;
    return examples::open_example_outcome_json(
        {examples::opened_example(std::string(example_id), workspace_path, target, report)});
}

std::optional<std::string> DocumentWindowFinder::find_window_showing_file(
    const std::filesystem::path& path) const {
    // The documents:: qualifier is needed, since the member's own name would hide the free
    // function.
    return documents::find_window_showing_file(shell_, documents_, path.string());
}

}  // namespace arborix::documents
