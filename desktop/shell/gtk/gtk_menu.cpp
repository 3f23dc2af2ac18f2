// The application menu as a GMenuModel on the GtkApplication: one action
// with the item's id as its parameter reports every chosen item, accelerators
// are the application's accelerators for that action and id, and the
// standard items act on the focused window's page or window.
#include <fmt/core.h>

#include "desktop/shell/gtk/gtk_shell_impl.hpp"

namespace arborix::shell {

namespace {

// Underscores mark mnemonics in menu labels; a label shows them as written.
std::string menu_label(std::string_view label) {
    std::string out;
    for (char c : label) {
        // The extra underscore makes GTK show one instead of underlining the next letter:
        // "save_as" becomes "save__as".
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// Null when no window is active or the active one is not in the table, so callers must check. The
// entry still belongs to impl.windows and must not be kept beyond the current action.
GtkWindowEntry* active_entry(GtkShell::Impl& impl) {
    GtkWindow* active = gtk_application_get_active_window(impl.app);
    for (auto& [label, entry] : impl.windows)
        if (GTK_WINDOW(entry->window) == active) return entry.get();
    return nullptr;
}

struct StandardAction {
    StandardItem item;
    // The name without its "app." prefix: registration needs it bare, while the menu items and
    // accelerators add the prefix.
    const char* action;
    const char* label;
    const char* accelerator;  // null: none
};

// Both the registered actions and the menu items come from this table, so a new standard item
// needs a row here as well as a case in run_standard.
constexpr StandardAction kStandard[] = {
    {StandardItem::Undo, "std-undo", "Undo", "<Primary>z"},
    {StandardItem::Redo, "std-redo", "Redo", "<Primary><Shift>z"},
    {StandardItem::Cut, "std-cut", "Cut", "<Primary>x"},
    {StandardItem::Copy, "std-copy", "Copy", "<Primary>c"},
    {StandardItem::Paste, "std-paste", "Paste", "<Primary>v"},
    {StandardItem::Minimize, "std-minimize", "Minimize", nullptr},
    {StandardItem::Maximize, "std-maximize", "Maximize", nullptr},
    {StandardItem::CloseWindow, "std-close", "Close Window", nullptr},
    {StandardItem::About, "std-about", "About", nullptr},
};

const StandardAction& standard(StandardItem item) {
    for (const StandardAction& action : kStandard)
        if (action.item == item) return action;
    // An item without a row falls back to the first one, Undo, so the order of the table matters
    // here.
    return kStandard[0];
}

void run_standard(GtkShell::Impl& impl, StandardItem item) {
    // The focused window is looked up when the item is chosen, not when the menu is built, so one
    // action serves all windows.
    GtkWindowEntry* entry = active_entry(impl);
    // Without a focused window of the shell the editing items do nothing.
    const auto edit = [&](const char* command) {
        if (entry) webkit_web_view_execute_editing_command(entry->view, command);
    };
    switch (item) {
        case StandardItem::Undo:
            edit(WEBKIT_EDITING_COMMAND_UNDO);
            break;
        case StandardItem::Redo:
            edit(WEBKIT_EDITING_COMMAND_REDO);
            break;
        case StandardItem::Cut:
            edit(WEBKIT_EDITING_COMMAND_CUT);
            break;
        case StandardItem::Copy:
            edit(WEBKIT_EDITING_COMMAND_COPY);
            break;
        case StandardItem::Paste:
            edit(WEBKIT_EDITING_COMMAND_PASTE);
            break;
        case StandardItem::Minimize:
            if (entry) gtk_window_iconify(GTK_WINDOW(entry->window));
            break;
        case StandardItem::Maximize:
            // The item is a toggle: a window that is already maximized goes back to its former
            // size.
            if (entry) {
                if (gtk_window_is_maximized(GTK_WINDOW(entry->window)))
                    gtk_window_unmaximize(GTK_WINDOW(entry->window));
                else
                    gtk_window_maximize(GTK_WINDOW(entry->window));
            }
            break;
        case StandardItem::CloseWindow:
            // Closing goes through the shell by label instead of destroying the widget here; the
            // result is dropped because a menu item has nobody to report it to.
            if (entry) (void)impl.shell.request_close(entry->label);
            break;
        case StandardItem::About: {
            // The details were stored by Builder when the menu was built; without any, only the
            // program name is filled in. The copy must live to the end of this case, since the
            // author list and the icon stream below point into it.
            const AboutInfo info = impl.about.value_or(AboutInfo{"Arborix", "", {}, {}, {}});
            GtkWidget* dialog = gtk_about_dialog_new();
            GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
            gtk_about_dialog_set_program_name(about, info.name.c_str());
            gtk_about_dialog_set_version(about, info.version.c_str());
            if (info.copyright) gtk_about_dialog_set_copyright(about, info.copyright->c_str());
            std::vector<const char*> authors;
            for (const std::string& author : info.authors) authors.push_back(author.c_str());
            // GTK finds the end of the author list by this null.
            authors.push_back(nullptr);
            if (!info.authors.empty()) gtk_about_dialog_set_authors(about, authors.data());
            if (info.icon_png) {
                // The stream borrows the icon's bytes and frees nothing. That works because the
                // image is decoded in full before info goes out of scope.
                GInputStream* stream = g_memory_input_stream_new_from_data(
                    info.icon_png->data(), gssize(info.icon_png->size()), nullptr);
                // Data that cannot be decoded gives null, and the dialog then appears without this
                // logo. The dialog takes its own reference, so ours is released.
                if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
                    gtk_about_dialog_set_logo(about, icon);
                    g_object_unref(icon);
                }
                g_object_unref(stream);
            }
            if (entry) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(entry->window));
            g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
            gtk_widget_show(dialog);
            break;
        }
    }
}

// Turns menu items into GMenu models and collects the accelerators on the way, nested submenus
// included. It does not register them: install_menu does so once the old ones are cleared.
struct Builder {
    GtkShell::Impl& impl;
    std::vector<std::pair<std::string, std::string>> accels;  // detailed action, accelerator

    // A submenu's items, in sections split at the separators.
    GMenu* build(const std::vector<MenuItem>& items) {
        GMenu* menu = g_menu_new();
        GMenu* section = g_menu_new();
        // Appends the current section only if it has items, then starts a new one, so leading,
        // doubled or trailing separators leave no empty section. For A, separator, separator, B
        // the second separator finds nothing to append and the menu gets two sections.
        const auto close_section = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
                g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
        };
        for (const MenuItem& item : items) {
            switch (item.kind) {
                case MenuItem::Kind::Separator:
                    close_section();
                    break;
                case MenuItem::Kind::Submenu: {
                    // The recursion returns a menu that the caller owns; the parent item takes its
                    // own reference, so ours is released right after.
                    GMenu* child = build(item.items);
                    g_menu_append_submenu(section, menu_label(item.label).c_str(), G_MENU_MODEL(child));
                    g_object_unref(child);
                    break;
                }
                case MenuItem::Kind::Action: {
                    GMenuItem* entry = g_menu_item_new(menu_label(item.label).c_str(), nullptr);
                    // All enabled items share one action, which cannot be disabled for a single
                    // item, so a disabled item points to a second action that is always off. The
                    // new variant is floating and the item takes it over.
                    g_menu_item_set_action_and_target_value(entry,
                                                            item.enabled ? "app.menu" : "app.menu-disabled",
                                                            g_variant_new_string(item.id.c_str()));
                    if (item.accelerator && item.enabled) {
                        // An accelerator that has no GTK form leaves the item in the menu without
                        // a shortcut.
                        if (auto gtk = accelerator_for_gtk(*item.accelerator)) {
                            g_menu_item_set_attribute(entry, "accel", "s", gtk->c_str());
                            // The id becomes part of the action's name, so each shortcut reports
                            // its own item: the id "open" gives "app.menu::open". The string is
                            // newly allocated and freed after the copy.
                            char* detailed = g_action_print_detailed_name(
                                "app.menu", g_variant_new_string(item.id.c_str()));
                            accels.emplace_back(detailed, *gtk);
                            g_free(detailed);
                        }
                    }
                    g_menu_append_item(section, entry);
                    g_object_unref(entry);
                    break;
                }
                case MenuItem::Kind::Standard: {
                    const StandardAction& action = standard(item.standard);
                    // A label given by the menu wins over the table's.
                    const std::string label = item.label.empty() ? action.label : item.label;
                    GMenuItem* entry = g_menu_item_new(menu_label(label).c_str(), nullptr);
                    g_menu_item_set_detailed_action(entry, (std::string("app.") + action.action).c_str());
                    if (action.accelerator) {
                        g_menu_item_set_attribute(entry, "accel", "s", action.accelerator);
                        accels.emplace_back(std::string("app.") + action.action, action.accelerator);
                    }
                    // Building has this side effect on the shell: run_standard reads these details
                    // when About is chosen. An About item without details leaves the earlier ones
                    // in place.
                    if (item.standard == StandardItem::About && item.about) impl.about = item.about;
                    g_menu_append_item(section, entry);
                    g_object_unref(entry);
                    break;
                }
            }
        }
        close_section();
        // Closing the last section has just started another, empty one, which is released here.
        // The returned menu belongs to the caller.
        g_object_unref(section);
        return menu;
    }
};

}  // namespace

void GtkShell::Impl::register_standard_actions() {
    // One menu bar model for the whole run, in place before any window exists.
    menubar = g_menu_new();
    gtk_application_set_menubar(app, G_MENU_MODEL(menubar));

    // The parameter type must match the string target that the menu items carry, or GTK treats
    // them as unusable. The id handed to the handler is borrowed from the parameter and lasts only
    // for the call.
    GSimpleAction* chosen = g_simple_action_new("menu", G_VARIANT_TYPE_STRING);
    g_signal_connect(chosen, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
                         auto* impl = static_cast<GtkShell::Impl*>(data);
                         if (impl->handlers.menu_event)
                             impl->handlers.menu_event(g_variant_get_string(parameter, nullptr));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(chosen));
    g_object_unref(chosen);

    // It takes the same string parameter, so items with a target fit it, and it needs no handler
    // because a disabled action is never activated.
    GSimpleAction* disabled = g_simple_action_new("menu-disabled", G_VARIANT_TYPE_STRING);
    g_simple_action_set_enabled(disabled, FALSE);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(disabled));
    g_object_unref(disabled);

    for (const StandardAction& action : kStandard) {
        GSimpleAction* simple = g_simple_action_new(action.action, nullptr);
        // Each action gets its own heap record, deleted by the closure's destroy function together
        // with the handler. The raw pointer requires the Impl to outlive the application's
        // actions.
        struct Target {
            GtkShell::Impl* impl;
            StandardItem item;
        };
        g_signal_connect_data(
            simple, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                auto* target = static_cast<Target*>(data);
                run_standard(*target->impl, target->item);
            }),
            new Target{this, action.item},
            +[](gpointer data, GClosure*) { delete static_cast<Target*>(data); }, GConnectFlags(0));
        g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(simple));
        g_object_unref(simple);
    }
}

Done GtkShell::Impl::install_menu(const Menu& menu) {
    // The check comes before any change, so a refused menu leaves the one in place untouched.
    auto checked = check_menu(menu);
    if (!checked) return checked;
    Builder builder{*this, {}};
    // The bar is changed in place: windows follow the changes of the model
    // they were given, not a model set later.
    g_menu_remove_all(menubar);
    for (const MenuItem& submenu : menu.submenus) {
        GMenu* child = builder.build(submenu.items);
        g_menu_append_submenu(menubar, menu_label(submenu.label).c_str(), G_MENU_MODEL(child));
        g_object_unref(child);
    }
    // The accelerators of the menu in place go with it.
    const char* none[] = {nullptr};
    // The old accelerators are cleared before the new ones are set. In the other order an action
    // found in both menus, such as "app.std-copy", would lose the shortcut it had just been given.
    for (const std::string& detailed : menu_accels)
        gtk_application_set_accels_for_action(app, detailed.c_str(), none);
    menu_accels.clear();
    for (const auto& [detailed, accelerator] : builder.accels) {
        // GTK expects a list ended by null and replaces the action's former list with it, so if an
        // action occurs twice the last accelerator stands.
        const char* accels[] = {accelerator.c_str(), nullptr};
        gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
        menu_accels.push_back(detailed);
    }
    return {};
}

Done GtkShell::set_menu(const Menu& menu) {
    return run_on_main_sync([&]() -> Done {
        // activate() sets started and creates the menubar model, so before it there is no bar for
        // install_menu to change, and after the loop the application is gone.
        if (!impl_->app || !impl_->started) return std::unexpected(std::string(shell_ended_text));
        return impl_->install_menu(menu);
    });
}

}  // namespace arborix::shell
