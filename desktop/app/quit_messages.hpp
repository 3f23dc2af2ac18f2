// The lines of quitting, word for word, in one place. Every line goes to
// standard output, except the failure to list the documents (standard error).
// Lists of labels are written as ["a", "b"], a next target as Some("label").
//
// Plain constants: no state, no cost, nothing fails.
#pragma once

#include <string_view>

namespace arborix::app {

inline constexpr std::string_view quit_requested_text = "Quit requested - beginning graceful shutdown sequence";
inline constexpr std::string_view quit_duplicate_text =
    "Quit sequence already in progress - ignoring duplicate request";
inline constexpr std::string_view quit_enumerate_failed_text = "Failed to enumerate documents during quit: {}";
inline constexpr std::string_view quit_targeting_text = "Quit workflow targeting {} window(s): {}";
inline constexpr std::string_view quit_no_windows_text = "No document windows open - exiting immediately";
inline constexpr std::string_view quit_no_target_text =
    "QuitManager returned no initial target - exiting immediately.";
inline constexpr std::string_view quit_start_text = "QuitManager start invoked. Queue initialized with {}";

inline constexpr std::string_view quit_request_close_text = "Requesting window '{}' to close for application quit";
inline constexpr std::string_view quit_target_missing_text =
    "Target window '{}' not found during quit sequence - skipping";

inline constexpr std::string_view quit_next_target_text =
    "QuitManager: window '{}' closed. Next target {}. Remaining queue: {}";
inline constexpr std::string_view quit_all_closed_text = "QuitManager: all windows closed, triggering exit.";
inline constexpr std::string_view quit_out_of_order_text =
    "QuitManager: window '{}' closed outside expected order. Remaining queue: {}";
inline constexpr std::string_view quit_continue_text = "QuitManager action: continue with window '{}'";
inline constexpr std::string_view quit_exiting_text = "All document windows closed - exiting application.";
inline constexpr std::string_view quit_cancelling_text =
    "QuitManager: cancelling quit sequence. Pending entries before reset: {}";

inline constexpr std::string_view quit_hook_ready_text =
    "Windows quit hook: initialized (using the shell's run events)";
inline constexpr std::string_view quit_finalize_allow_text = "Windows quit hook: finalizing quit - allowing exit";
inline constexpr std::string_view quit_finalize_cancel_text = "Windows quit hook: finalizing quit - cancelling exit";

// The run events, as the run-event handler reports them.
inline constexpr std::string_view run_ready_text = "Windows: event loop ready";
inline constexpr std::string_view exit_requested_pending_text =
    "Windows: ExitRequested received - quit already pending, allowing exit";
inline constexpr std::string_view exit_requested_in_progress_text =
    "Windows: ExitRequested received - quit already in progress, allowing exit";
inline constexpr std::string_view exit_requested_prevented_text =
    "Windows: ExitRequested received - preventing immediate exit and initiating graceful shutdown";
inline constexpr std::string_view exit_received_text = "Windows: Exit received";
inline constexpr std::string_view exit_without_request_text =
    "Windows: Exit received without ExitRequested - attempting graceful shutdown";
inline constexpr std::string_view close_requested_text = "Windows: CloseRequested received for window '{}'";

// The commands of the page.
inline constexpr std::string_view frontend_quit_text = "Frontend requested graceful quit via command";
inline constexpr std::string_view cancelled_by_user_text = "Quit sequence cancelled by user";
inline constexpr std::string_view cancelled_by_window_text = "Quit sequence cancelled by window '{}'";

// The event that asks one window's page to settle its changes and close
// (payload: the window's label).
inline constexpr std::string_view app_quit_requested_event = "app-quit-requested";

}  // namespace arborix::app
