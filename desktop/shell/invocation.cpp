/*
 * Settles a page's call through one shared slot. Resolve, reject and answer all end in give, which
 * passes the first result to the deliver callback and ignores later ones. Destroying or
 * overwriting a responder that still owes an answer goes the same way, as a rejection naming the
 * command.
 */
#include "desktop/shell/invocation.hpp"

#include <fmt/core.h>

#include "desktop/shell/shell_messages.hpp"

namespace arborix::shell {

struct Responder::State {
    std::string command;
    Deliver deliver;
    std::atomic<bool> answered{false};
};

Responder::Responder(std::string command, Deliver deliver) : state_(std::make_shared<State>()) {
    state_->command = std::move(command);
    state_->deliver = std::move(deliver);
}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        // The answer this responder still owes is given before it is replaced.
        if (state_ && !state_->answered.load())
            give(false, fmt::format(fmt::runtime(command_dropped_text), state_->command));
        state_ = std::move(other.state_);
    }
    return *this;
}

// A moved-from responder has a null state_, so only the one that took over the slot can report a
// dropped command.
Responder::~Responder() {
    if (state_ && !state_->answered.load())
        give(false, fmt::format(fmt::runtime(command_dropped_text), state_->command));
}

void Responder::resolve(std::string json_text) { give(true, std::move(json_text)); }

void Responder::reject(std::string error_text) { give(false, std::move(error_text)); }

void Responder::answer(std::expected<std::string, std::string> result) {
    if (result)
        give(true, std::move(*result));
    else
        give(false, std::move(result.error()));
}

bool Responder::answered() const { return !state_ || state_->answered.load(); }

void Responder::give(bool ok, std::string text) {
    // The atomic exchange lets exactly one of several racing callers see false and go on to
    // deliver.
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->deliver) state_->deliver(ok, std::move(text));
}

}  // namespace arborix::shell
