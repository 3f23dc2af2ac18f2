/*
 * Turns the outcomes of installing and opening an example into the JSON answers the page reads,
 * and builds the "opened" outcome from an installation's report. Each writer function opens one
 * object, lets the variant's alternative choose the members, and closes it. The "outcome" member
 * comes first and tells the reader which other members to expect.
 */
#include "desktop/examples/example_outcomes.hpp"

#include <utility>

#include "service/record/json_writer.hpp"

namespace arborix::examples {

namespace {

// An empty list is written as an empty array, so the key is present either way and the reader need
// not test for it.
void write_list(record::JsonWriter& writer, std::string_view key, const std::vector<std::string>& paths) {
    writer.key(key);
    writer.begin_array();
    for (const std::string& path : paths) writer.write_string(path);
    writer.end_array();
}

void write_text(record::JsonWriter& writer, std::string_view key, std::string_view text) {
    writer.key(key);
    writer.write_string(text);
}

void write_flag(record::JsonWriter& writer, std::string_view key, bool flag) {
    writer.key(key);
    writer.write_bool(flag);
}

}  // namespace

std::string install_example_outcome_json(const InstallExampleOutcome& outcome) {
    record::JsonWriter writer;
    writer.begin_object();
    if (const auto* installed = std::get_if<InstallExampleOutcome::Installed>(&outcome.kind)) {
        write_text(writer, "outcome", "installed");
        write_text(writer, "example_id", installed->example_id);
    } else {
        // Reached for whatever is not Installed. With a third alternative in the variant, std::get
        // would throw here, so a new one needs its own branch before this.
        const auto& confirm = std::get<InstallExampleOutcome::NeedsConfirmation>(outcome.kind);
        write_text(writer, "outcome", "needsConfirmation");
        write_text(writer, "example_id", confirm.example_id);
        write_text(writer, "name", confirm.name);
        write_list(writer, "modified", confirm.modified);
    }
    writer.end_object();
    return writer.take();
}

std::string open_example_outcome_json(const OpenExampleOutcome& outcome) {
    record::JsonWriter writer;
    writer.begin_object();
    if (const auto* open = std::get_if<OpenExampleOutcome::AlreadyOpen>(&outcome.kind)) {
        write_text(writer, "outcome", "alreadyOpen");
        write_text(writer, "example_id", open->example_id);
        write_text(writer, "name", open->name);
        write_text(writer, "workspace_path", open->workspace_path);
        write_text(writer, "window_label", open->window_label);
        write_flag(writer, "deferred", open->deferred);
    } else if (const auto* confirm = std::get_if<OpenExampleOutcome::NeedsConfirmation>(&outcome.kind)) {
        write_text(writer, "outcome", "needsConfirmation");
        write_text(writer, "example_id", confirm->example_id);
        write_text(writer, "name", confirm->name);
        write_list(writer, "modified", confirm->modified);
    } else {
        // The last alternative is taken without a test, under the same rule: an alternative added
        // to the variant needs a branch above.
        const auto& opened = std::get<OpenExampleOutcome::Opened>(outcome.kind);
        write_text(writer, "outcome", "opened");
        write_text(writer, "example_id", opened.example_id);
        write_text(writer, "workspace_path", opened.workspace_path);
        // Any target other than Existing is written as "newWindow", so a further enum value would
        // need its own text here.
        write_text(writer, "target", opened.target == OpenExampleTarget::Existing ? "existing" : "newWindow");
        write_flag(writer, "installed", opened.installed);
        write_flag(writer, "updated", opened.updated);
        write_list(writer, "restored", opened.restored);
        write_list(writer, "removed", opened.removed);
        write_list(writer, "kept", opened.kept);
    }
    writer.end_object();
    return writer.take();
}

// Derives the two flags so that they are never both true. A fresh install that wrote 5 files gives
// installed true and updated false; an earlier installation with 2 files written gives installed
// false and updated true; one with nothing written gives false for both, even if files were
// removed. The report is only read, so its lists are copied, while the two strings are moved in.
OpenExampleOutcome::Opened opened_example(std::string example_id, std::string workspace_path,
                                          OpenExampleTarget target, const InstallReport& report) {
    return OpenExampleOutcome::Opened{
        .example_id = std::move(example_id),
        .workspace_path = std::move(workspace_path),
        .target = target,
        .installed = report.fresh_install,
        .updated = !report.written.empty() && !report.fresh_install,
        .restored = report.restored,
        .removed = report.removed,
        .kept = report.kept,
    };
}

}  // namespace arborix::examples
