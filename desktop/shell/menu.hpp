// The application menu as a plain value: a bar of submenus holding items
// with ids, labels, accelerators and an enabled flag, separators, nested
// submenus and the shell's standard items (edit commands on the focused page,
// window commands, the About box). The shell turns it into the menu bar of
// every window and reports a chosen item by its id.
//
// Accelerators are written as "cmdOrCtrl+Shift+S": modifiers and one key
// joined by "+", modifiers in any case (cmdOrCtrl, CommandOrControl, Cmd,
// Command, Ctrl, Control, Super, Meta, Alt, Option, Shift); "cmdOrCtrl" is
// the Control key here. accelerator_for_gtk turns one into the toolkit's
// form ("<Primary><Shift>s").
//
// Plain values: no state, any thread. Failure: a text that cannot be read as
// an accelerator answers invalid_accelerator_text with the reason.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace arborix::shell {

// The shell's own items: their labels and behaviour are the shell's.
enum class StandardItem : std::uint8_t {
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    Minimize,
    Maximize,
    // Asks to close the focused window, as its close button does.
    CloseWindow,
    // The About box, with the metadata of MenuItem::about.
    About,
};

// What the About box shows; absent members are left out.
struct AboutInfo {
    std::string name;
    std::string version;
    std::vector<std::string> authors;
    std::optional<std::string> copyright;
    // The icon as PNG bytes.
    std::optional<std::string> icon_png;
    bool operator==(const AboutInfo&) const = default;
};

struct MenuItem {
    enum class Kind : std::uint8_t { Action, Separator, Submenu, Standard };

    Kind kind = Kind::Action;
    // Action: reported to the menu handler when chosen.
    std::string id;
    // Action, Submenu, and the About item's label.
    std::string label;
    std::optional<std::string> accelerator;
    bool enabled = true;
    // Submenu.
    std::vector<MenuItem> items;
    // Standard.
    StandardItem standard = StandardItem::Undo;
    std::optional<AboutInfo> about;

    bool operator==(const MenuItem&) const = default;

    static MenuItem action(std::string id, std::string label,
                           std::optional<std::string> accelerator = std::nullopt, bool enabled = true);
    static MenuItem separator();
    static MenuItem submenu(std::string label, std::vector<MenuItem> items);
    static MenuItem standard_item(StandardItem which);
    static MenuItem about_item(std::string label, AboutInfo info);
};

// The menu bar: its submenus, left to right.
struct Menu {
    std::vector<MenuItem> submenus;
    bool operator==(const Menu&) const = default;
};

// The toolkit's form of an accelerator text, or invalid_accelerator_text.
std::expected<std::string, std::string> accelerator_for_gtk(std::string_view accelerator);

// Checks a menu before it is installed: the bar holds only submenus, every
// action has an id, no id is used twice, every accelerator reads. The first
// fault answers its text.
std::expected<void, std::string> check_menu(const Menu& menu);

}  // namespace arborix::shell
