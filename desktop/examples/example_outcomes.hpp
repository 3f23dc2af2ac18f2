// The answers of installing and opening an example, as the Examples page
// reads them (compact JSON, members in the order below, snake_case names).
//
//   install_example: {"outcome":"installed","example_id":...} or
//     {"outcome":"needsConfirmation","example_id":...,"name":...,"modified":[...]}
//   open_example: {"outcome":"alreadyOpen","example_id","name","workspace_path","window_label","deferred"},
//     {"outcome":"needsConfirmation","example_id","name","modified"} or
//     {"outcome":"opened","example_id","workspace_path","target","installed","updated","restored","removed","kept"}
//     with "target" "existing" or "newWindow".
//
// Ownership: plain values. Threads: any. Cost: one text. Failure: none.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "desktop/examples/installation.hpp"

namespace arborix::examples {

struct InstallExampleOutcome {
    struct Installed {
        std::string example_id;
    };
    struct NeedsConfirmation {
        std::string example_id;
        std::string name;
        std::vector<std::string> modified;
    };
    std::variant<Installed, NeedsConfirmation> kind;
};
std::string install_example_outcome_json(const InstallExampleOutcome& outcome);

enum class OpenExampleTarget {
    Existing,   // a document window showed the workspace already (and was focused)
    NewWindow,  // this call loaded it into a window (the calling one when blank)
};

struct OpenExampleOutcome {
    struct AlreadyOpen {
        std::string example_id;
        std::string name;
        std::string workspace_path;
        std::string window_label;
        bool deferred = false;  // an update is pending (asked only with overwrite)
    };
    struct NeedsConfirmation {
        std::string example_id;
        std::string name;
        std::vector<std::string> modified;
    };
    struct Opened {
        std::string example_id;
        std::string workspace_path;
        OpenExampleTarget target = OpenExampleTarget::NewWindow;
        bool installed = false;  // a fresh installation
        bool updated = false;    // files were written into an earlier installation
        std::vector<std::string> restored;
        std::vector<std::string> removed;
        std::vector<std::string> kept;
    };
    std::variant<AlreadyOpen, NeedsConfirmation, Opened> kind;
};
std::string open_example_outcome_json(const OpenExampleOutcome& outcome);

// "opened" from an installation's report: installed is the report's fresh
// install, updated whether files were written into an earlier installation.
OpenExampleOutcome::Opened opened_example(std::string example_id, std::string workspace_path,
                                          OpenExampleTarget target, const InstallReport& report);

}  // namespace arborix::examples
