// ExamplesError: the one error type of the examples catalogue (loading the
// delivered examples, choosing the examples folder, inspecting and installing
// examples), with the text each variant reads as.
//
// Ownership: a plain value. Threads: any. Cost: formatting builds one text.
// Failure: none; every variant has a text:
//   DeliveredExamplesMissing "The bundled examples could not be found. This usually means the installation is
//   incomplete ({reason})." CatalogueInvalid         "The bundled example catalogue is invalid: " + messages
//   joined with "; " UnknownExample           "There is no example called '{id}'." NoExamplesFolder "No
//   examples folder is available. Choose one to install examples into." CannotWrite              "Cannot
//   write to '{path}': {error}" PathTooLong              "Installing '{id}' here would create paths of
//   {length} characters, over the {limit} character limit. Choose a folder closer to the drive root."
//   InstallFailedUnchanged   "Installing '{id}' failed during {phase}: {error}. No installed example files
//   were changed." InstallFailedRestored    "Installing '{id}' failed during {phase}: {error}. The previous
//   copy was restored." InstallFailedRestoreFailed "Installing '{id}' failed during {phase}: {error}.
//   Restoring the previous copy also failed: {restore error}." FileInUse                "'{path}' is in use
//   by another program and could not be replaced." UnsafePath               "Refusing to access unsafe
//   example path '{path}': {reason}" File                     "'{path}': {error}"
// Paths are carried in their display form (invalid UTF-8 replaced), errors as
// the operating system's or the JSON reader's text.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace arborix::examples {

class ExamplesError {
  public:
    struct DeliveredExamplesMissing {
        std::string reason;
        bool operator==(const DeliveredExamplesMissing&) const = default;
    };
    struct CatalogueInvalid {
        std::vector<std::string> messages;
        bool operator==(const CatalogueInvalid&) const = default;
    };
    struct UnknownExample {
        std::string example_id;
        bool operator==(const UnknownExample&) const = default;
    };
    struct NoExamplesFolder {
        bool operator==(const NoExamplesFolder&) const = default;
    };
    struct CannotWrite {
        std::string path;
        std::string error;
        bool operator==(const CannotWrite&) const = default;
    };
    struct PathTooLong {
        std::string example_id;
        std::size_t length = 0;
        std::size_t limit = 0;
        bool operator==(const PathTooLong&) const = default;
    };
    struct InstallFailedUnchanged {
        std::string example_id;
        std::string phase;
        std::string error;
        bool operator==(const InstallFailedUnchanged&) const = default;
    };
    struct InstallFailedRestored {
        std::string example_id;
        std::string phase;
        std::string error;
        bool operator==(const InstallFailedRestored&) const = default;
    };
    struct InstallFailedRestoreFailed {
        std::string example_id;
        std::string phase;
        std::string error;
        std::string restore_error;
        bool operator==(const InstallFailedRestoreFailed&) const = default;
    };
    struct FileInUse {
        std::string path;
        bool operator==(const FileInUse&) const = default;
    };
    struct UnsafePath {
        std::string path;
        std::string reason;
        bool operator==(const UnsafePath&) const = default;
    };
    struct File {
        std::string path;
        std::string error;
        bool operator==(const File&) const = default;
    };

    using Detail = std::variant<DeliveredExamplesMissing, CatalogueInvalid, UnknownExample, NoExamplesFolder,
                                CannotWrite, PathTooLong, InstallFailedUnchanged, InstallFailedRestored,
                                InstallFailedRestoreFailed, FileInUse, UnsafePath, File>;

    template <class T>
    requires std::is_constructible_v<Detail, T&&> ExamplesError(
        T&& detail)  // NOLINT(google-explicit-constructor)
        : detail_(std::forward<T>(detail)) {}

    const Detail& detail() const { return detail_; }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&detail_);
    }
    bool operator==(const ExamplesError&) const = default;

  private:
    Detail detail_;
};

template <class T>
using ExamplesResult = std::expected<T, ExamplesError>;

// Appends the error's text to `sink`.
void format_examples_error(const ExamplesError& error, std::string& sink);
// The error's text.
std::string examples_error_to_string(const ExamplesError& error);

}  // namespace arborix::examples
