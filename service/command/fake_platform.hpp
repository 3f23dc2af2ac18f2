// The shell port of tests: a CommandPlatform that touches no shell.
//
// Ownership: a plain value; the event port is shared with the runs it is
// handed to. Threads: set the members up before invoking; afterwards any
// number of commands may read them at once. Cost: one map lookup per asset.
// Failure: an asset path the store lacks answers "Asset not found: {}".
#pragma once

#include <fmt/format.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "service/command/command.hpp"

namespace arborix::command {

// A port that drops every event.
class DiscardingEventPort final : public WindowEventPort {
  public:
    void send(std::string_view, const Json&) override {}
};

class FakePlatform final : public CommandPlatform {
  public:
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
};

}  // namespace arborix::command
