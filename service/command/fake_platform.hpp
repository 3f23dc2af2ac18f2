// The shell port of tests: a CommandPlatform that touches no shell. Dialogs
// answer what the test set beforehand and remember what they were asked to
// show, the file manager remembers the folders it was asked to show;
// documents and the Documents folder are plain values.
//
// Ownership: a plain value; the event port is shared with the runs it is
// handed to. Threads: the dialog log and answers are guarded by a mutex; set
// the other members up before invoking, afterwards any number of commands may
// read them at once. Cost: one map lookup per asset. Failure: the scripted
// failure of the document store; an asset path the store lacks answers
// "Asset not found: {}".
#pragma once

#include <fmt/core.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/command/command_form.hpp"

namespace arborix::command {

// A port that drops every event.
class DiscardingEventPort final : public WindowEventPort {
  public:
    void send(std::string_view, const Json&) override {}
};

class FakePlatform final : public CommandPlatform {
  public:
    // What the next dialogs answer (none: the user cancels).
    std::optional<std::string> open_answer;
    std::optional<std::string> save_answer;
    std::optional<std::string> folder_answer;
    // A text: the file manager cannot be started, with this error.
    std::optional<std::string> file_manager_failure;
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
    std::optional<std::string> choose_folder(const FolderDialogRequest& request) override {
        std::lock_guard lock(mutex_);
        folder_dialogs_.push_back(request);
        return folder_answer;
    }
    std::expected<void, std::string> open_folder(std::string_view path) override {
        if (file_manager_failure) return std::unexpected(*file_manager_failure);
        std::lock_guard lock(mutex_);
        opened_folders_.emplace_back(path);
        return {};
    }
    std::expected<std::optional<WindowDocument>, std::string> window_document(
        std::string_view window_label) override {
        if (document_store_failure) return std::unexpected(*document_store_failure);
        auto found = documents.find(window_label);
        if (found == documents.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::string> documents_folder() override { return documents_folder_path; }

    // Every dialog shown so far, in order.
    std::vector<FileDialogRequest> dialogs() const {
        std::lock_guard lock(mutex_);
        return dialogs_;
    }
    // Every folder picker shown so far, in order.
    std::vector<FolderDialogRequest> folder_dialogs() const {
        std::lock_guard lock(mutex_);
        return folder_dialogs_;
    }
    // Every folder shown in the file manager so far, in order.
    std::vector<std::string> opened_folders() const {
        std::lock_guard lock(mutex_);
        return opened_folders_;
    }

    // The port every window's events go to; events are dropped while none is set.
    std::shared_ptr<WindowEventPort> events;
    // The asset store, path to bytes. It starts with six small stand-ins for
    // the front end's 3D viewer modules (with a quote, a backslash, a line
    // break and a non-ASCII letter, so that escaping shows).
    std::map<std::string, std::string, std::less<>> assets = {
        {"/model-scene-viewer.js", "export const viewer = \"scene\";\r\n"},
        {"/model-scene-structure.mjs", "export const structure = 'tree\\\\path';\r\n"},
        {"/vendor/three/three.core.js", "export const REVISION = '180';\r\n"},
        {"/vendor/three/three.module.js", "export * from './three.core.js';\r\n\t// \u00e9\r\n"},
        {"/vendor/three/addons/controls/OrbitControls.js", "export class OrbitControls {}\r\n"},
        {"/vendor/three/addons/controls/TransformControls.js", "export class TransformControls {}\r\n"},
    };

    std::shared_ptr<WindowEventPort> window_event_port(std::string_view) override {
        if (events) return events;
        return std::make_shared<DiscardingEventPort>();
    }

    std::expected<std::string, std::string> asset(std::string_view path) const override {
        const auto found = assets.find(path);
        if (found == assets.end()) return std::unexpected(fmt::format("Asset not found: {}", path));
        return found->second;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<FileDialogRequest> dialogs_;
    std::vector<FolderDialogRequest> folder_dialogs_;
    std::vector<std::string> opened_folders_;
};

}  // namespace arborix::command
