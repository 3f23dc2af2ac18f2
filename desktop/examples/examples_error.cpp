/*
 * Turns an ExamplesError into the sentence shown to the user. A visitor picks the text by the kind
 * of error and fills in that kind's own details; the text is appended to a string the caller
 * supplies, and a second function wraps this for callers that want a new string.
 */
#include "desktop/examples/examples_error.hpp"

#include <fmt/format.h>

#include <iterator>

namespace arborix::examples {

namespace {

// Joins several lambdas into one visitor with an overload for each. There is no catch-all among
// them below, so a new kind of error does not compile until it has a text.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

// Appends to `sink` and keeps what it already holds, so a caller can put a prefix in front.
void format_examples_error(const ExamplesError& error, std::string& sink) {
    // The inserter refers to the string and remembers no position, so writing through it and using
    // += on `sink` can be mixed.
    auto out = std::back_inserter(sink);
    using E = ExamplesError;
    std::visit(
        Overloaded{
            [&](const E::DeliveredExamplesMissing& e) {
                fmt::format_to(
                    out,
                    "The bundled examples could not be found. This usually means the installation is incomplete ({}).",
                    e.reason);
            },
            [&](const E::CatalogueInvalid& e) {
                // Several messages become one line: "a" and "b" read "a; b".
                fmt::format_to(out, "The bundled example catalogue is invalid: {}",
                               fmt::join(e.messages, "; "));
            },
            [&](const E::UnknownExample& e) {
                fmt::format_to(out, "There is no example called '{}'.", e.example_id);
            },
            [&](const E::NoExamplesFolder&) {
                sink += "No examples folder is available. Choose one to install examples into.";
            },
            [&](const E::CannotWrite& e) {
                fmt::format_to(out, "Cannot write to '{}': {}", e.path, e.error);
            },
            [&](const E::PathTooLong& e) {
                // The numbers are the length reached and then the limit: 280 and 260 read "paths
                // of 280 characters, over the 260 character limit".
                fmt::format_to(
                    out,
                    "Installing '{}' here would create paths of {} characters, over the {} character limit. Choose a folder closer to the drive root.",
                    e.example_id, e.length, e.limit);
            },
            [&](const E::InstallFailedUnchanged& e) {
                // This text and the next two share their beginning and differ in what they say
                // about the files on disk: untouched, put back, or not put back. The kind chosen
                // where the error is made must therefore match what really happened.
                fmt::format_to(
                    out, "Installing '{}' failed during {}: {}. No installed example files were changed.",
                    e.example_id, e.phase, e.error);
            },
            [&](const E::InstallFailedRestored& e) {
                fmt::format_to(out, "Installing '{}' failed during {}: {}. The previous copy was restored.",
                               e.example_id, e.phase, e.error);
            },
            [&](const E::InstallFailedRestoreFailed& e) {
                // Carries two errors, the one that stopped the installation and the one that
                // stopped the restoring, in that order.
                fmt::format_to(
                    out, "Installing '{}' failed during {}: {}. Restoring the previous copy also failed: {}.",
                    e.example_id, e.phase, e.error, e.restore_error);
            },
            [&](const E::FileInUse& e) {
                fmt::format_to(out, "'{}' is in use by another program and could not be replaced.", e.path);
            },
            [&](const E::UnsafePath& e) {
                fmt::format_to(out, "Refusing to access unsafe example path '{}': {}", e.path, e.reason);
            },
            [&](const E::File& e) { fmt::format_to(out, "'{}': {}", e.path, e.error); },
        },
        error.detail());
}

std::string examples_error_to_string(const ExamplesError& error) {
    std::string text;
    format_examples_error(error, text);
    return text;
}

}  // namespace arborix::examples
