// The shell port of tests: a CommandPlatform that touches no shell. Dialogs
// answer what the test set beforehand and remember what they were asked to
// show; documents and the Documents folder are plain values.
//
// Ownership: a plain value; the event port is shared with the runs it is
// handed to. Threads: the dialog log and answers are guarded by a mutex;
// set the other members before commands run. Cost and failure: none
// beyond the scripted failure of the document store.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/command/command.hpp"

namespace arborix::command {

class FakePlatform final : public CommandPlatform {
  public:
    // What the next dialogs answer (none: the user cancels).
    std::optional<std::string> open_answer;
    std::optional<std::string> save_answer;
    // Window label -> its document; a window missing here has none.
    std::map<std::string, WindowDocument, std::less<>> documents;
    // A text: the document store fails with it.
    std::optional<std::string> document_store_failure;
    std::optional<std::string> documents_folder_path;

    std::optional<std::string> choose_file_to_open(const FileDialogRequest& request) override {
        std::lock_guard lock(mutex_);
        dialogs_.push_back(request);
        return open_answer;
    }
    std::optional<std::string> choose_file_to_save(const FileDialogRequest& request) override {
        std::lock_guard lock(mutex_);
        dialogs_.push_back(request);
        return save_answer;
    }
    std::expected<std::optional<WindowDocument>, std::string> window_document(
        std::string_view window_label) override {
        if (document_store_failure) return std::unexpected(*document_store_failure);
        auto found = documents.find(window_label);
        if (found == documents.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::string> documents_folder() override { return documents_folder_path; }

    // The port every window's events go to; null drops them.
    std::shared_ptr<WindowEventPort> events;

    std::shared_ptr<WindowEventPort> window_event_port(std::string_view) override { return events; }

    // Every dialog shown so far, in order.
    std::vector<FileDialogRequest> dialogs() const {
        std::lock_guard lock(mutex_);
        return dialogs_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<FileDialogRequest> dialogs_;
};

}  // namespace arborix::command
