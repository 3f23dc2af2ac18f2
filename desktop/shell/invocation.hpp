// One call of a page: a command name, its argument body and the window that
// sent it, with the Responder that answers the page's promise exactly once.
//
// Ownership: an Invocation is moved to whoever runs the command (a command
// task may own it); its Responder shares one answer slot with the shell.
// Threads: answer from any thread; the shell carries the answer to the page
// on the main thread in the order answers were given. Cost: the body is
// moved, never copied or parsed on the way. Failure: a Responder destroyed
// without an answer rejects the call with command_dropped_text, so a page's
// promise always settles.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace arborix::shell {

class Responder {
  public:
    // Takes the answer once: true and the JSON text of the result, or false
    // and the error text.
    using Deliver = std::function<void(bool ok, std::string text)>;

    Responder() = default;
    Responder(std::string command, Deliver deliver);
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    // Answers the call with a JSON value (its text, e.g. "null").
    void resolve(std::string json_text);
    // Answers the call with an error text; the page's promise rejects with it.
    void reject(std::string error_text);
    // Either, as a command answers.
    void answer(std::expected<std::string, std::string> result);
    // Whether an answer was given (or the responder is empty).
    bool answered() const;

  private:
    struct State;
    void give(bool ok, std::string text);
    std::shared_ptr<State> state_;
};

struct Invocation {
    // The command as the page named it, compared byte for byte.
    std::string command;
    // The label of the window whose page sent the call: the shell takes it
    // from the sending web view, never from the message.
    std::string window_label;
    // The JSON text of the argument object, or the raw bytes of a byte body.
    std::string body;
    bool body_is_bytes = false;
    Responder responder;
};

}  // namespace arborix::shell
