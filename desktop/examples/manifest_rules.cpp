/*
 * Judges the strings of a catalogue or an install record by their bytes alone, without touching
 * the file system. Each check returns at its first failing test, so a caller that tests the result
 * as a bool is asking whether the text was refused. The image rule starts with the path rule, and
 * the anchor and id rules share the ASCII helpers. Two foldings serve different needs: an ASCII
 * one for fixed names and extensions, and GLib's Unicode one for comparison keys.
 */
#include "desktop/examples/manifest_rules.hpp"

#include <fmt/core.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/utils/utf8.hpp"

namespace arborix::examples {

namespace {

// Arithmetic on byte values keeps the locale out of it and passes the bytes of multi-byte UTF-8
// characters unchanged. 'Q' is 81, so it becomes 81 - 65 + 97 = 113, 'q'.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

// Device names that Windows reserves in every folder, with or without an extension.
bool is_reserved_device_name(std::string_view part) {
    // Lower-case names suffice because check_example_id refuses capitals before it asks; a caller
    // with mixed-case text would have to fold it first.
    static constexpr std::array<std::string_view, 4> plain = {"con", "prn", "aux", "nul"};
    if (std::find(plain.begin(), plain.end(), part) != plain.end()) return true;
    // com1-com9 and lpt1-lpt9; com0 and lpt0 are ordinary names.
    return part.size() == 4 && (part.starts_with("com") || part.starts_with("lpt")) && part[3] >= '1' &&
           part[3] <= '9';
}

}  // namespace

std::optional<std::string> check_manifest_path(std::string_view path) {
    if (path.empty()) return "must not be empty";
    if (path.size() > kMaxManifestPathBytes)
        return fmt::format("longer than {} bytes", kMaxManifestPathBytes);
    if (path.find('\\') != std::string_view::npos) return "must use '/' as separator";
    if (path.find(':') != std::string_view::npos) return "must not contain ':'";
    if (path.front() == '/') return "must be relative";
    // Segments in order: ".." refuses, "." passes; empty segments are judged last.
    std::size_t start = 0;
    // The bound includes path.size() so that the empty segment after a trailing '/' is still a
    // valid substr. For "a/.." the first round takes "a" and sets start to 2; the second finds no
    // '/', caps end at 4 and refuses "..". Whole segments are compared, so "a..b" passes.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return "must not contain '..'";
        start = end + 1;
    }
    // back() needs the empty path refused above. A leading empty segment has already been answered
    // as "must be relative".
    if (path.back() == '/' || path.find("//") != std::string_view::npos)
        return "must not have empty path segments";
    return std::nullopt;
}

std::optional<std::string> check_manifest_image(std::string_view path) {
    if (auto reason = check_manifest_path(path)) return reason;
    const std::size_t slash = path.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Searching only the last segment keeps a dotted folder from lending its extension:
    // "img.d/logo" has none.
    const std::size_t dot = segment.rfind('.');
    // A name whose only dot is its first character (".png") has no extension.
    if (dot == std::string_view::npos || dot == 0) return "has an unsupported image type";
    // A trailing dot, as in "logo.", leaves an empty extension, which matches no entry below.
    const std::string extension = ascii_lowered(segment.substr(dot + 1));
    static constexpr std::array<std::string_view, 5> images = {"png", "jpg", "jpeg", "webp", "svg"};
    if (std::find(images.begin(), images.end(), extension) == images.end())
        return "has an unsupported image type";
    return std::nullopt;
}

std::optional<std::string> check_documentation_anchor(std::string_view anchor) {
    // The first '#' splits the anchor, so a second one falls into the section and is refused
    // there, as in "guide#a#b".
    const std::size_t hash = anchor.find('#');
    if (hash == std::string_view::npos) return "must be '<page>#<section>'";
    const std::string_view page = anchor.substr(0, hash);
    const std::string_view section = anchor.substr(hash + 1);
    const auto page_char = [](char c) { return is_lower_or_digit(c) || c == '_'; };
    if (page.empty() || !std::all_of(page.begin(), page.end(), page_char))
        return "page may only contain lowercase letters, digits and '_'";
    const auto section_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    };
    if (section.empty() || !std::all_of(section.begin(), section.end(), section_char))
        return "section may only contain letters, digits, '-' and '_'";
    return std::nullopt;
}

std::optional<std::string> check_example_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return "must be 1-64 characters";
    // This test also keeps out ".", ".." and hidden-folder names, which the character set below
    // would let through.
    if (!is_lower_or_digit(id.front())) return "must start with a lowercase letter or digit";
    const auto id_char = [](char c) { return is_lower_or_digit(c) || c == '.' || c == '-' || c == '_'; };
    if (!std::all_of(id.begin(), id.end(), id_char))
        return "may only contain lowercase letters, digits, '.', '-' and '_'";
    // Without a dot, find gives npos and the whole id is taken. "con.v2" yields "con" and is
    // refused, while "console" passes.
    const std::string_view part = id.substr(0, id.find('.'));
    if (is_reserved_device_name(part)) return fmt::format("'{}' is a reserved device name on Windows", part);
    return std::nullopt;
}

bool is_ignored_example_file(std::string_view relative_path) {
    const std::size_t slash = relative_path.rfind('/');
    const std::string_view name =
        slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
    return equals_ignoring_ascii_case(name, "thumbs.db") || equals_ignoring_ascii_case(name, ".ds_store") ||
           equals_ignoring_ascii_case(name, kSidecarFileName);
}

std::string lower_case_key(std::string_view text) {
    // GLib's mapping is the full one (final sigma, dotted capital I, ...); it
    // needs valid UTF-8, so file names from disk are made valid first.
    const std::string valid = utils::is_valid_utf8(text) ? std::string(text) : utils::utf8_lossy(text);
    // GLib allocates the result, so g_free has to release it. The mapping can change the byte
    // length, so the key is for comparing and not for use as a path.
    std::unique_ptr<gchar, decltype(&g_free)> lowered(
        g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size())), &g_free);
    return lowered ? std::string(lowered.get()) : valid;
}

// The size test must come first: this form of std::equal takes no end for b and would read past a
// shorter one.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

bool is_blank(std::string_view text) { return utils::trim(text).empty(); }

}  // namespace arborix::examples
