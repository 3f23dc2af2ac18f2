/*
 * Carries a run's events and console lines to their outlets and drops them where there is none. An
 * event needs only a port; a line needs a console sink and a verbosity that lets it through. The
 * two factories settle port and verbosity once, so a run's body calls emit and print without
 * asking which kind of run it is in.
 */
#include "service/runs/driver/run_output.hpp"

#include <fmt/core.h>

namespace arborix::runs {

// The message passes through the JSON writer, which quotes and escapes it, so a quote inside the
// text cannot end the string early.
std::string serialize_run_start_response(const RunStartResponse& response) {
    // Written by hand to keep the declared key order ("success" first).
    return fmt::format("{{\"success\":{},\"message\":{}}}", response.success ? "true" : "false",
                       record::Json(response.message).dump());
}

void RecordingEventPort::send(std::string_view event, const record::Json& payload) {
    (void)events_.with([&](std::vector<Event>& events) { events.push_back({std::string(event), payload}); });
}

// Copies the list under the lock, so the caller's copy stays unchanged while a run goes on
// sending. A poisoned lock gives an empty list, which looks the same as no events.
std::vector<RecordingEventPort::Event> RecordingEventPort::events() const {
    return events_.with([](const std::vector<Event>& events) { return events; }).value_or(std::vector<Event>{});
}

RunOutput::RunOutput(bool for_window, std::shared_ptr<WindowEventPort> port, std::string label,
                     RunVerbosity verbosity, ConsoleSink console)
    : for_window_(for_window),
      port_(std::move(port)),
      window_label_(std::move(label)),
      verbosity_(verbosity),
      console_(std::move(console)) {}

RunOutput RunOutput::window(std::shared_ptr<WindowEventPort> port, std::string window_label, ConsoleSink console) {
    return RunOutput(true, std::move(port), std::move(window_label), RunVerbosity::normal, std::move(console));
}

RunOutput RunOutput::command_line(std::string window_label, RunVerbosity verbosity, ConsoleSink console) {
    return RunOutput(false, nullptr, std::move(window_label), verbosity, std::move(console));
}

void RunOutput::emit(std::string_view event, const record::Json& payload) const {
    if (port_) port_->send(event, payload);
}

void RunOutput::print(std::string_view line) const {
    if (verbosity_ != RunVerbosity::quiet && console_) console_(line);
}

void RunOutput::print_detailed(std::string_view line) const {
    if (verbosity_ == RunVerbosity::detailed && console_) console_(line);
}

// A missing console also gives the silent sink, so the answer can be called without a check.
ConsoleSink RunOutput::lines() const {
    if (verbosity_ == RunVerbosity::quiet || !console_) return [](std::string_view) {};
    return console_;
}

}  // namespace arborix::runs
