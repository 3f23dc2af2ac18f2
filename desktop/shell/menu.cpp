/*
 * Builds menu items as plain values, translates accelerator texts into the toolkit's notation and
 * checks a whole menu. The factories fill in the fields their kind uses and validate nothing, so
 * faults surface only in check_menu. It walks the bar, descends through nested submenus with one
 * shared set of ids, and runs each action's accelerator through accelerator_for_gtk, stopping at
 * the first error. The translated text is discarded there; only its success counts.
 */
#include "desktop/shell/menu.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <utility>

#include "desktop/shell/shell_messages.hpp"

namespace arborix::shell {

MenuItem MenuItem::action(std::string id, std::string label, std::optional<std::string> accelerator,
                          bool enabled) {
    MenuItem item;
    item.kind = Kind::Action;
    item.id = std::move(id);
    item.label = std::move(label);
    item.accelerator = std::move(accelerator);
    item.enabled = enabled;
    return item;
}

MenuItem MenuItem::separator() {
    MenuItem item;
    item.kind = Kind::Separator;
    return item;
}

MenuItem MenuItem::submenu(std::string label, std::vector<MenuItem> items) {
    MenuItem item;
    item.kind = Kind::Submenu;
    item.label = std::move(label);
    item.items = std::move(items);
    return item;
}

MenuItem MenuItem::standard_item(StandardItem which) {
    MenuItem item;
    item.kind = Kind::Standard;
    item.standard = which;
    return item;
}

MenuItem MenuItem::about_item(std::string label, AboutInfo info) {
    // Starts from the standard item so that kind and standard are set in one place; only the label
    // and the metadata are added.
    MenuItem item = standard_item(StandardItem::About);
    item.label = std::move(label);
    item.about = std::move(info);
    return item;
}

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Modifier words, lower case, with the toolkit's modifier.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> modifiers{{
    {"cmdorctrl", "<Primary>"},
    {"commandorcontrol", "<Primary>"},
    {"cmd", "<Primary>"},
    {"command", "<Primary>"},
    {"ctrl", "<Primary>"},
    {"control", "<Primary>"},
    {"super", "<Super>"},
    {"meta", "<Super>"},
    {"alt", "<Alt>"},
    {"option", "<Alt>"},
    {"shift", "<Shift>"},
}};

// Named keys, lower case, with the toolkit's key name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> named_keys{{
    {"enter", "Return"},
    {"return", "Return"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"space", "space"},
    {"tab", "Tab"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"plus", "plus"},
    {"minus", "minus"},
    {"=", "equal"},
    {"-", "minus"},
    {",", "comma"},
    {".", "period"},
    {"/", "slash"},
    {";", "semicolon"},
    {"[", "bracketleft"},
    {"]", "bracketright"},
}};

// Tries a single letter or digit first, then the named keys, then the function keys. Letters come
// back in lower case, so "S" gives "s"; Shift has to be written as a modifier.
std::expected<std::string, std::string> key_name(std::string_view key) {
    const std::string low = lower(key);
    if (low.size() == 1 && std::isalnum(static_cast<unsigned char>(low[0]))) return low;
    for (const auto& [name, gtk] : named_keys)
        if (low == name) return std::string(gtk);
    // F1 .. F24
    if (low.size() >= 2 && low.size() <= 3 && low[0] == 'f' &&
        std::all_of(low.begin() + 1, low.end(), [](unsigned char c) { return std::isdigit(c); })) {
        // At most two digits reach this point, so std::stoi can neither fail nor overflow. "f5"
        // gives "F5", while "f0", "f05" and "f25" fall through to the error.
        const int number = std::stoi(low.substr(1));
        if (number >= 1 && number <= 24 && low[1] != '0') return "F" + std::to_string(number);
    }
    return std::unexpected(fmt::format("`{}` is no key", key));
}

}  // namespace

std::expected<std::string, std::string> accelerator_for_gtk(std::string_view accelerator) {
    const auto fail = [&](const std::string& reason) {
        return std::unexpected(fmt::format(fmt::runtime(invalid_accelerator_text), accelerator, reason));
    };
    // Split on "+"; a trailing "+" after a separator is the plus key itself.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Uses <= so that a text ending in a separator still yields its empty last part: "Ctrl+"
    // splits into "Ctrl" and "", which is later refused as naming no key. Every pass adds a part,
    // so parts is never empty after the loop.
    while (start <= accelerator.size()) {
        std::size_t plus = accelerator.find('+', start);
        // For "Ctrl++" the first pass takes "Ctrl" and moves start to 5; the next "+" is found at
        // 5, the last character, and becomes the key. A lone "+" matches on the first pass.
        if (plus == start && plus + 1 == accelerator.size()) {  // "Ctrl++"
            parts.push_back(accelerator.substr(plus, 1));
            break;
        }
        if (plus == std::string_view::npos) {
            parts.push_back(accelerator.substr(start));
            break;
        }
        parts.push_back(accelerator.substr(start, plus - start));
        start = plus + 1;
    }
    if (accelerator.empty()) return fail("it is empty");

    std::string prefix;
    std::set<std::string_view> seen;
    // Every part but the last must be a modifier. Prefixes keep the order in which they were
    // written, so "Shift+Ctrl+S" gives "<Shift><Primary>s".
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string word = lower(parts[i]);
        // Reached when separators meet before the end, as in "Ctrl++A", whose middle part is
        // empty.
        if (word.empty()) return fail("an empty part");
        const auto found = std::find_if(modifiers.begin(), modifiers.end(),
                                        [&](const auto& entry) { return entry.first == word; });
        if (found == modifiers.end()) return fail(fmt::format("`{}` is no modifier", parts[i]));
        // The same modifier twice ("Ctrl+CmdOrCtrl") is written once.
        if (seen.insert(found->second).second) prefix += found->second;
    }
    const std::string_view key = parts.back();
    if (key.empty()) return fail("it names no key");
    // A text made of modifiers alone, such as "Ctrl+Shift", gets this clearer reason instead of
    // key_name's "is no key".
    for (const auto& [word, gtk] : modifiers)
        if (lower(key) == word) return fail("it names no key");
    // "+" is handled here because named_keys lists only the word "plus".
    auto name = key == "+" ? std::expected<std::string, std::string>("plus") : key_name(key);
    if (!name) return fail(name.error());
    return prefix + *name;
}

namespace {

// The caller owns ids and passes it by reference through each recursion, so an id used in one
// submenu also clashes with the same id in any other, at any depth.
std::expected<void, std::string> check_items(const std::vector<MenuItem>& items, std::set<std::string>& ids) {
    for (const MenuItem& item : items) {
        switch (item.kind) {
            case MenuItem::Kind::Action:
                if (item.id.empty())
                    return std::unexpected(fmt::format(fmt::runtime(menu_item_without_id_text), item.label));
                // insert reports false when the id is already present, so the test and the
                // registration are one step.
                if (!ids.insert(item.id).second)
                    return std::unexpected(fmt::format(fmt::runtime(menu_duplicate_id_text), item.id));
                if (item.accelerator) {
                    auto accelerator = accelerator_for_gtk(*item.accelerator);
                    if (!accelerator) return std::unexpected(accelerator.error());
                }
                break;
            case MenuItem::Kind::Submenu: {
                auto nested = check_items(item.items, ids);
                if (!nested) return nested;
                break;
            }
            // Nothing is checked for these kinds; an id or accelerator set on them by hand is
            // ignored.
            case MenuItem::Kind::Separator:
            case MenuItem::Kind::Standard:
                break;
        }
    }
    return {};
}

}  // namespace

std::expected<void, std::string> check_menu(const Menu& menu) {
    std::set<std::string> ids;
    for (const MenuItem& bar_item : menu.submenus) {
        // Rejects an action, separator or standard item placed directly on the bar. The error
        // names it by its label, or by its id when the label is empty.
        if (bar_item.kind != MenuItem::Kind::Submenu)
            return std::unexpected(fmt::format(fmt::runtime(menu_bar_item_text),
                                               bar_item.label.empty() ? bar_item.id : bar_item.label));
        auto checked = check_items(bar_item.items, ids);
        if (!checked) return checked;
    }
    return {};
}

}  // namespace arborix::shell
