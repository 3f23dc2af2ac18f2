// Native dialogs: the portal-aware file choosers (GtkFileChooserNative, with
// the overwrite confirmation of save dialogs on), message dialogs and
// questions. A dialog asked for from another thread is shown by the main
// thread without blocking it; the asking thread waits for the answer. Asked
// for on the main thread, a dialog runs its own nested loop. With the test
// hook the answers come from the scripted file and nothing is shown.
//
// Opening with the system: the default application of an address or a
// folder, through GIO.
#include <fmt/core.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <future>

#include "core/utils/console_lines.hpp"
#include "desktop/shell/gtk/gtk_shell_impl.hpp"

namespace arborix::shell {

namespace {

// "*.[aA][rR][bB][xX]": file names match whatever case their extension has.
std::string pattern_of(std::string_view extension) {
    // The bare star has to be caught here, because the loop below would turn it into "*.[*]",
    // which matches only names that end in a literal star.
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        // std::isalpha and its relatives are undefined for negative values, which a plain char can
        // hold for bytes above 127.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += char(std::tolower(u));
            pattern += char(std::toupper(u));
            pattern += ']';
        } else if (c == '[' || c == ']' || c == '*' || c == '?') {
            // A glob character in brackets stands for itself, so an extension holding "*" or "?"
            // matches that very character and not any text.
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            // Digits, dots and the like have no case and go in unchanged: "tar.7z" becomes
            // "*.[tT][aA][rR].7[zZ]".
            pattern += c;
        }
    }
    return pattern;
}

// Waits for an answer that the main thread gives; gives up (none) when the
// application ends first, so no pool thread waits for ever.
template <class T>
T wait_for_answer(GtkShell::Impl& impl, std::future<T>& answer, T cancelled) {
    for (;;) {
        // The wait is cut into turns of 100 ms so that the end of the application is noticed:
        // nothing signals the future when the loop ends.
        if (answer.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) {
            try {
                // get() empties the future, so it is called once and its result returned at once.
                // A promise that went away without a value shows up here as future_error and
                // counts as a cancel.
                return answer.get();
            } catch (const std::future_error&) {
                return cancelled;
            }
        }
        // The callers below keep their own reference to the promise, so a dropped job never makes
        // the future ready; this flag is what releases the asker. The lock lasts only to the end
        // of the turn, which leaves the queue free during the next wait.
        std::lock_guard lock(impl.queue_mutex);
        if (impl.ended) return cancelled;
    }
}

GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning:
            return GTK_MESSAGE_WARNING;
        case MessageKind::Error:
            return GTK_MESSAGE_ERROR;
        case MessageKind::Info:
            // Info leaves the switch and shares the final return, which also gives a value outside
            // the enum a usable type.
            break;
    }
    return GTK_MESSAGE_INFO;
}

GtkWidget* message_dialog(const MessageDialogRequest& request, GtkButtonsType buttons) {
    // The text is passed as an argument of "%s", never as the format itself: a message such as
    // "100%s done" would otherwise make GTK read arguments that are not there. The dialog comes
    // back hidden; the caller shows it and must destroy it.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), message_type(request.kind),
                                               buttons, "%s", request.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    // The dialog has no parent window to stay in front of, so the window manager is asked to keep
    // it on top.
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    return dialog;
}

}  // namespace

// Gives the chosen path, or none for a cancel, a file without a local path, or an application that
// ended first; callers cannot tell these apart. The dialog name serves only the scripted answers.
std::optional<std::string> GtkShell::Impl::file_dialog(GtkFileChooserAction action,
                                                       const command::FileDialogRequest& request,
                                                       std::string_view dialog_name) {
    if (scripted_dialogs) {
        auto answer = scripted_dialogs->next(dialog_name);
        if (!answer) return std::nullopt;
        if (answer->kind == DialogAnswer::Kind::Confirm)
            utils::print_error_line(fmt::format(
                "test dialogs: the {} dialog needs a path or a cancel; it is cancelled", dialog_name));
        return path_from_answer(*answer);
    }

    // Builds the dialog on the main thread.
    const auto make = [action, request]() {
        const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
        // A native chooser is a plain GObject and not a widget: whoever gets it from make() owns
        // one reference and ends it with g_object_unref, not gtk_widget_destroy.
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(request.title.c_str(), nullptr, action, accept, "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        // Without extensions no filter is added, since a filter with no patterns would match no
        // file at all.
        if (!request.filter.extensions.empty()) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, request.filter.name.c_str());
            for (const std::string& extension : request.filter.extensions)
                gtk_file_filter_add_pattern(filter, pattern_of(extension).c_str());
            gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
        }
        if (request.starting_folder)
            gtk_file_chooser_set_current_folder(chooser, request.starting_folder->c_str());
        // GTK accepts a typed name only in the saving modes, so a name proposed for an open dialog
        // is ignored.
        if (request.proposed_name && action == GTK_FILE_CHOOSER_ACTION_SAVE)
            gtk_file_chooser_set_current_name(chooser, request.proposed_name->c_str());
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, request.confirm_overwrite);
        return dialog;
    };
    // GTK returns a newly allocated name, or null when the choice has no local path. The name is
    // copied and freed here, so the result does not depend on the dialog.
    const auto chosen = [](GtkFileChooserNative* dialog) -> std::optional<std::string> {
        char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (!name) return std::nullopt;
        std::string path(name);
        g_free(name);
        return path;
    };

    // The main thread must not take the queued way below: it would block in wait_for_answer while
    // the job that shows the dialog waits for that same thread.
    if (shell.on_main_thread()) {
        GtkFileChooserNative* dialog = make();
        const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
        // The path is read before the reference is released. Every response but accept, closing
        // the dialog included, gives none.
        std::optional<std::string> path = response == GTK_RESPONSE_ACCEPT ? chosen(dialog) : std::nullopt;
        g_object_unref(dialog);
        return path;
    }

    // The promise is shared by this call, the queued job and the pending record, because the asker
    // may give up first and a late set_value still needs a live promise.
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = promise->get_future();
    shell.post_to_main([make, chosen, promise]() mutable {
        GtkFileChooserNative* dialog = make();
        // The response comes after the job has returned, and a C callback gets a single pointer,
        // so what it needs lives on the heap until the handler deletes it.
        struct Pending {
            std::shared_ptr<std::promise<std::optional<std::string>>> promise;
            decltype(chosen) read;
        };
        auto* pending = new Pending{promise, chosen};
        // The order inside the handler matters: the path is read from the dialog first, then the
        // record is deleted and the job's reference to the dialog released.
        g_signal_connect(dialog, "response",
                         G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                             auto* pending = static_cast<Pending*>(data);
                             pending->promise->set_value(response == GTK_RESPONSE_ACCEPT
                                                             ? pending->read(GTK_FILE_CHOOSER_NATIVE(dialog))
                                                             : std::nullopt);
                             delete pending;
                             g_object_unref(dialog);
                         }),
                         pending);
        // Showing returns at once; from here on the reference made in the job belongs to the
        // response handler.
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    return wait_for_answer<std::optional<std::string>>(*this, answer, std::nullopt);
}

std::optional<std::string> GtkShell::choose_file_to_open(const command::FileDialogRequest& request) {
    return impl_->file_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, request, "open");
}

std::optional<std::string> GtkShell::choose_file_to_save(const command::FileDialogRequest& request) {
    return impl_->file_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, request, "save");
}

std::optional<std::string> GtkShell::choose_folder(const FolderDialogRequest& request) {
    // Only the title and the starting folder are carried over; the other fields keep their
    // defaults.
    command::FileDialogRequest folder;
    folder.title = request.title;
    folder.starting_folder = request.starting_folder;
    return impl_->file_dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, folder, "folder");
}

void GtkShell::show_message(const MessageDialogRequest& request) {
    if (impl_->scripted_dialogs) {
        // Nothing to answer: the message goes to the log instead of the screen.
        utils::print_error_line(fmt::format("test dialogs: message \"{}\": {}", request.title, request.text));
        return;
    }
    // The message is queued even when asked for on the main thread, so this returns before the
    // dialog is on the screen. The request is copied because the caller's may be gone by then.
    post_to_main([request] {
        GtkWidget* dialog = message_dialog(request, GTK_BUTTONS_OK);
        // The handler gets the dialog as its first argument, so gtk_widget_destroy can serve
        // directly; closing the window is a response too and ends the dialog the same way.
        g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(dialog);
    });
}

// True only for an explicit yes or OK. A cancel, a closed window, a missing scripted answer and an
// application that ended all count as no.
bool GtkShell::ask(const MessageDialogRequest& request, QuestionButtons buttons) {
    if (impl_->scripted_dialogs) {
        auto answer = impl_->scripted_dialogs->next("question");
        if (answer && answer->kind == DialogAnswer::Kind::Path)
            utils::print_error_line("test dialogs: a question needs a confirm or a cancel; it is cancelled");
        return answer && confirm_from_answer(*answer);
    }
    const GtkButtonsType type =
        buttons == QuestionButtons::YesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK_CANCEL;
    // One test serves both button sets, as only one of the two responses can come from a given
    // dialog.
    const auto yes = [](gint response) {
        return response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
    };
    if (on_main_thread()) {
        GtkWidget* dialog = message_dialog(request, type);
        const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
        // gtk_dialog_run leaves the dialog alive after the answer, so it is destroyed here.
        gtk_widget_destroy(dialog);
        return yes(response);
    }
    auto promise = std::make_shared<std::promise<bool>>();
    auto answer = promise->get_future();
    post_to_main([request, type, promise, yes] {
        GtkWidget* dialog = message_dialog(request, type);
        struct Pending {
            std::shared_ptr<std::promise<bool>> promise;
            decltype(yes) decide;
        };
        // As with the file choosers, the record outlives the job and is deleted by the response
        // handler, which also destroys the dialog.
        auto* pending = new Pending{promise, yes};
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                             auto* pending = static_cast<Pending*>(data);
                             pending->promise->set_value(pending->decide(response));
                             delete pending;
                             gtk_widget_destroy(GTK_WIDGET(dialog));
                         }),
                         pending);
        gtk_widget_show(dialog);
    });
    return wait_for_answer<bool>(*impl_, answer, false);
}

Done GtkShell::open_address(std::string_view address) {
    // The capture by reference holds only as long as the call does not return before the job has
    // run.
    return run_on_main_sync([&]() -> Done {
        GError* error = nullptr;
        // The view need not end in a null byte, hence the copy into a string. Success means that
        // an application was launched, not that it could show the address.
        if (!g_app_info_launch_default_for_uri(std::string(address).c_str(), nullptr, &error)) {
            std::string text =
                fmt::format("cannot open {}: {}", address, error ? error->message : "no application");
            if (error) g_error_free(error);
            return std::unexpected(std::move(text));
        }
        return {};
    });
}

Done GtkShell::open_folder(std::string_view path) {
    return run_on_main_sync([&]() -> Done {
        GError* error = nullptr;
        char* uri = g_filename_to_uri(std::string(path).c_str(), nullptr, &error);
        if (!uri) {
            std::string text = fmt::format("cannot open {}: {}", path, error ? error->message : "not a path");
            if (error) g_error_free(error);
            return std::unexpected(std::move(text));
        }
        // The error is still null here, as GLib requires, because a failed conversion has already
        // returned. The address is freed before the result is looked at, so both outcomes release
        // it.
        const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
        g_free(uri);
        if (!launched) {
            std::string text =
                fmt::format("cannot open {}: {}", path, error ? error->message : "no file manager");
            if (error) g_error_free(error);
            return std::unexpected(std::move(text));
        }
        return {};
    });
}

}  // namespace arborix::shell
