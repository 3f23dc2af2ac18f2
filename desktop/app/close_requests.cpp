/*
 * Emits a window's close requests, or keeps them until its page listens. send and page_listens
 * decide under the same lock, so a request either joins the held list before the page takes it or
 * sees the listening flag and goes out itself.
 */
#include "desktop/app/close_requests.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace arborix::app {

shell::Done CloseRequests::send(shell::Shell& shell, std::string_view event, std::string_view label) {
    if (on_request_) on_request_(label);
    auto held = pages_.with([&](Pages& pages) {
        auto page = pages.find(label);
        if (page == pages.end()) page = pages.emplace(std::string(label), Page{}).first;
        if (page->second.listening) return false;
        if (std::ranges::find(page->second.held, event) == page->second.held.end())
            page->second.held.emplace_back(event);
        return true;
    });
    // An empty result means the lock failed and false means the page listens; both fall through to
    // the emit.
    if (held && *held) return {};
    return shell.emit(event, shell::Json(std::string(label)));
}

shell::Done CloseRequests::page_listens(shell::Shell& shell, std::string_view label) {
    auto held = pages_.with([&](Pages& pages) {
        Page& page = pages[std::string(label)];
        page.listening = true;
        // Leaves the list empty, so a repeated call does not send the same requests again.
        return std::exchange(page.held, {});
    });
    if (!held) return {};
    shell::Done first;
    for (const std::string& event : *held) {
        auto sent = shell.emit(event, shell::Json(std::string(label)));
        if (!sent && first) first = std::move(sent);
    }
    return first;
}

void CloseRequests::forget(std::string_view label) {
    (void)pages_.with([&](Pages& pages) {
        if (auto page = pages.find(label); page != pages.end()) pages.erase(page);
    });
}

}  // namespace arborix::app
