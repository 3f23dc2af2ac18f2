// Menus as values: accelerator texts turned into the toolkit's form, and the
// checks a menu passes before it is installed.
#include "desktop/shell/menu.hpp"

#include <gtest/gtest.h>

#include <string>

namespace arborix::shell {
namespace menu_test {

// Checks the two functions a menu relies on, `accelerator_for_gtk` and `check_menu`, by comparing
// their results with exact texts. Both return either a success or an error message, so the
// refusals are pinned down word for word. The accelerator tests walk tables of cases, while the
// menu tests build whole menus from `MenuItem` factories. The two halves meet in the last check,
// where a menu with a bad accelerator reports the accelerator's own message.
TEST(Accelerator, ReadsTheAcceleratorsOfTheApplicationMenu) {
    struct Case {
        const char* text;
        const char* gtk;
    };
    // Modifier and key names match in any letter case, and the Control spellings used here all end
    // as `<Primary>`: `cmdorctrl+ENTER` gives `<Primary>Return`. Single letters come out in lower
    // case, so Shift shows only as its own modifier.
    const Case cases[] = {
        {"cmdOrCtrl+N", "<Primary>n"},
        {"cmdOrCtrl+Shift+S", "<Primary><Shift>s"},
        {"CmdOrCtrl+Shift+G", "<Primary><Shift>g"},
        {"Alt+G", "<Alt>g"},
        {"CommandOrControl+Q", "<Primary>q"},
        {"Ctrl+Alt+Delete", "<Primary><Alt>Delete"},
        {"Super+F12", "<Super>F12"},
        {"Shift+F1", "<Shift>F1"},
        {"Ctrl+Plus", "<Primary>plus"},
        {"Ctrl++", "<Primary>plus"},
        {"Ctrl+=", "<Primary>equal"},
        {"Ctrl+-", "<Primary>minus"},
        {"cmdorctrl+ENTER", "<Primary>Return"},
        {"Ctrl+PageDown", "<Primary>Page_Down"},
        {"Ctrl+1", "<Primary>1"},
        {"Escape", "Escape"},
        // The Control key named twice is one modifier.
        {"Ctrl+CmdOrCtrl+K", "<Primary>k"},
    };
    for (const Case& c : cases) {
        auto gtk = accelerator_for_gtk(c.text);
        // The assertion ends the test before `*gtk` is read without a value. The streamed
        // `gtk.error()` is evaluated only when the assertion fails, which is the only time an
        // error exists.
        ASSERT_TRUE(gtk.has_value()) << c.text << ": " << gtk.error();
        EXPECT_EQ(*gtk, c.gtk) << c.text;
    }
}

TEST(Accelerator, RefusesTextsThatNameNoKeyOrAnUnknownModifier) {
    struct Case {
        const char* text;
        const char* error;
    };
    // A plus sign is both separator and key, so its position decides: `Ctrl+` lacks a key,
    // `Ctrl++` in the table above is the plus key, and `Ctrl++A` has an empty part between its two
    // signs. `F0` and `F25` lie outside the accepted function keys, of which `F1` and `F12` are
    // tried above.
    const Case cases[] = {
        {"", "invalid accelerator ``: it is empty"},
        {"Ctrl+", "invalid accelerator `Ctrl+`: it names no key"},
        {"Ctrl+Shift", "invalid accelerator `Ctrl+Shift`: it names no key"},
        {"Hyper+A", "invalid accelerator `Hyper+A`: `Hyper` is no modifier"},
        {"Ctrl++A", "invalid accelerator `Ctrl++A`: an empty part"},
        {"Ctrl+Banana", "invalid accelerator `Ctrl+Banana`: `Banana` is no key"},
        {"F0", "invalid accelerator `F0`: `F0` is no key"},
        {"F25", "invalid accelerator `F25`: `F25` is no key"},
    };
    for (const Case& c : cases) {
        auto gtk = accelerator_for_gtk(c.text);
        ASSERT_FALSE(gtk.has_value()) << c.text << " read as " << *gtk;
        EXPECT_EQ(gtk.error(), c.error);
    }
}

TEST(MenuCheck, AcceptsNestedSubmenusSeparatorsAndStandardItems) {
    Menu menu{{
        MenuItem::submenu("File",
                          {MenuItem::action("new", "New", "cmdOrCtrl+N"),
                           MenuItem::submenu("Open Recent", {MenuItem::action("no_recent", "No Recent Files",
                                                                              std::nullopt, false)}),
                           MenuItem::separator(), MenuItem::action("app_quit", "Exit", "cmdOrCtrl+Q")}),
        MenuItem::submenu("Edit", {MenuItem::standard_item(StandardItem::Undo),
                                   MenuItem::standard_item(StandardItem::Copy)}),
        MenuItem::submenu("Help",
                          {MenuItem::about_item("About Arborix", AboutInfo{"Arborix", "2.3.0", {}, {}, {}})}),
    }};
    EXPECT_TRUE(check_menu(menu).has_value());
}

TEST(MenuCheck, NamesTheFirstFault) {
    // Suits only menus that must fail, because `error()` may not be called on a result that holds
    // success.
    const auto check = [](Menu menu) { return check_menu(menu).error(); };
    // The message names the item by its label `New`, not by its id `new`.
    EXPECT_EQ(check(Menu{{MenuItem::action("new", "New")}}), "the menu bar holds only submenus, not `New`");
    EXPECT_EQ(check(Menu{{MenuItem::submenu("File", {MenuItem::action("", "Nameless")})}}),
              "the menu item `Nameless` has no id");
    // Ids are unique across submenus, nested ones included.
    EXPECT_EQ(check(Menu{{MenuItem::submenu("File", {MenuItem::action("save", "Save")}),
                          MenuItem::submenu(
                              "More", {MenuItem::submenu("Deep", {MenuItem::action("save", "Again")})})}}),
              "the menu id `save` is used twice");
    EXPECT_EQ(check(Menu{{MenuItem::submenu("File", {MenuItem::action("find", "Find", "Ctrl+Nope")})}}),
              "invalid accelerator `Ctrl+Nope`: `Nope` is no key");
}

}  // namespace
}  // namespace arborix::shell
