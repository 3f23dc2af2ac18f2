#include "desktop/shell/shell.hpp"

#include <shared_mutex>

#include "service/record/json_writer.hpp"

namespace arborix::shell {

namespace detail {

// What the event ports share with their shell: the shell while it lives.
// Ports send under a shared lock, so many run threads send at once; the
// shell's destructor takes the lock alone to cut the link. emit_to never
// waits for the main thread, so a send holds up that destructor for one post
// at most.
struct PortLink {
    std::shared_mutex mutex;
    Shell* shell = nullptr;
};

}  // namespace detail

namespace {

class ShellEventPort final : public command::WindowEventPort {
  public:
    ShellEventPort(std::shared_ptr<detail::PortLink> link, std::string label)
        : link_(std::move(link)), label_(std::move(label)) {}

    void send(std::string_view event, const Json& payload) override {
        std::shared_lock lock(link_->mutex);
        // A run may outlive the shell: its events are dropped then. A port
        // cannot fail, so a refused emit (the window has gone) is dropped too.
        if (link_->shell) (void)link_->shell->emit_to(label_, event, payload);
    }

  private:
    std::shared_ptr<detail::PortLink> link_;
    std::string label_;
};

}  // namespace

Shell::Shell() : port_link_(std::make_shared<detail::PortLink>()) { port_link_->shell = this; }

void Shell::disconnect_event_ports() {
    std::unique_lock lock(port_link_->mutex);
    port_link_->shell = nullptr;
}

std::shared_ptr<command::WindowEventPort> Shell::window_event_port(std::string_view label) {
    return std::make_shared<ShellEventPort>(port_link_, std::string(label));
}

Done Shell::emit(std::string_view event, const Json& payload) {
    return send_event(
        EventMessage{std::string(event), record::json_text(payload), std::nullopt, std::nullopt});
}

Done Shell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    return send_event(
        EventMessage{std::string(event), record::json_text(payload), std::nullopt, std::string(label)});
}

}  // namespace arborix::shell
