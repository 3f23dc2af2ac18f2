// The close requests of document windows ("window-close", "menu-close",
// "app-quit-requested", each with the window's label as payload, to every
// window) wait for the window's page. A page hears an event only once its
// listener is registered, and a new window's page takes a while to load its
// scripts: a close button pressed meanwhile would be lost, and a quit would
// wait for a window that never heard it. So a request for a window whose page
// has not yet said that it listens (the command close_listener_ready) is held
// and sent, in order, when it does. A request that is already held is not
// held twice: the page's close flow takes one close at a time anyway.
//
// Ownership: one per application, inside the QuitManager (the one state that
// every sender of these requests reaches). Threads: any; one lock around the
// per-window records, never held while an event is sent. Cost: a map lookup
// per request. Failure: a broken lock sends every request at once, as if the
// page listened; the shell's failure to send is answered to the caller.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/shell.hpp"
#include "service/locks/guarded.hpp"

namespace arborix::app {

class CloseRequests {
  public:
    // Called with the label of every request as it comes, before it is sent
    // or held: the application asks the runs of a window that closes without
    // a question to stop there, rather than once the page has answered. Set
    // before the first request; empty: nothing.
    void on_request(std::function<void(std::string_view label)> hook) { on_request_ = std::move(hook); }

    // Sends `event` with `label` as payload to every window, or holds it until
    // the page of `label` listens.
    shell::Done send(shell::Shell& shell, std::string_view event, std::string_view label);

    // The page of `label` listens for close requests: what was held for it is
    // sent in the order it came, and later requests go at once. The first
    // failure to send is answered (the rest are still sent).
    shell::Done page_listens(shell::Shell& shell, std::string_view label);

    // The window `label` has gone: whatever was held for it is dropped.
    void forget(std::string_view label);

  private:
    struct Page {
        bool listening = false;
        std::vector<std::string> held;
    };
    using Pages = std::map<std::string, Page, std::less<>>;
    locks::Guarded<Pages> pages_;
    std::function<void(std::string_view label)> on_request_;
};

}  // namespace arborix::app
