/*
 * Builds the application's start-up record from compile-time constants and holds the version
 * parser and formatter it relies on. The project's version text is parsed once, and the result
 * goes into both the record and its package information. Icon pixels and assets are referenced in
 * place, while the permissions object is newly allocated on each call. Window settings and
 * switches not assigned here keep the defaults of their own types.
 */
#include "desktop/context/app_context.hpp"

#include <charconv>

#include "core/utils/version.hpp"
#include "desktop/context/app_identity.hpp"
#include "desktop/context/content_security_policy.hpp"

// The default window icon's pixels, placed in the executable by
// embedded_assets.S from the icon decoded at build time.
extern "C" {
extern const std::uint8_t arborix_icon_pixels_data[];
extern const std::uint64_t arborix_icon_pixels_size;
}

namespace arborix::context {
namespace {

// Gives the width and height only; the span's length comes from the embedded size symbol, so a
// differently sized icon needs this changed too. At four bytes a pixel, 256 by 256 is 262144
// bytes.
constexpr std::uint32_t kIconSize = 256;
constexpr int kHicolorSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

// A numeric identifier of a semantic version: digits, no leading zero.
std::optional<std::uint64_t> numeric_part(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing characters, as in "3x"; a number beyond 64 bits arrives as an
    // error code.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    std::size_t length = 0;
    for (const char c : text) {
        if (c == '.') {
            if (length == 0) return false;
            length = 0;
            continue;
        }
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
        ++length;
    }
    // A trailing dot leaves the length at zero, so "rc." fails here.
    return length > 0;
}

}  // namespace

std::string SemanticVersion::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) out += "-" + pre_release;
    if (!build.empty()) out += "+" + build;
    return out;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    // The build part is cut first because it may contain "-": in "1.2.3+a-b" the dash belongs to
    // the build, not to a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(version.build)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        if (!valid_identifiers(version.pre_release)) return std::nullopt;
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        const auto number = numeric_part(text.substr(0, dot));
        if (!number) return std::nullopt;
        *parts[i] = *number;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return version;
}

IconImage default_window_icon() {
    return {kIconSize, kIconSize, std::span(arborix_icon_pixels_data, arborix_icon_pixels_size)};
}

AppContext generate_app_context() {
    // The version is the project's; it is a constant, so it always parses.
    const SemanticVersion version = parse_semantic_version(utils::kVersion).value();

    AppContext context;
    context.product_name = std::string(kProductName);
    context.version = version;
    context.identifier = std::string(kIdentifier);
    context.package.version = version;
    // The record keeps only a view of this text, so its storage must outlive the context.
    context.security.content_security_policy = content_security_policy();
    context.shell_open.address_pattern = kOpenAddressPattern;
    context.default_window_icon = default_window_icon();
    for (const int size : kHicolorSizes)
        context.packaging_icons.push_back("icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                                          "/apps/" + std::string(kIdentifier) + ".png");
    context.permissions = std::make_shared<Permissions>();
    context.assets = &AssetStore::embedded();
    return context;
}

}  // namespace arborix::context
