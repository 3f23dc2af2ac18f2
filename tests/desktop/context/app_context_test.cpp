/*
 * Pins the values that generate_app_context() puts together for the application: identity, main
 * window, security settings, page scripts, permissions, assets and icons. Each test generates its
 * own context and compares it with literals, or with the function or store that the value comes
 * from, so a changed default shows up here. The window icon is also decoded a second time by a
 * Python script run through the shell. The last test covers parse_semantic_version() and its way
 * back through text().
 */
#include "desktop/context/app_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/context/content_security_policy.hpp"
#include "tests/desktop/context/context_test_support.hpp"

namespace arborix::context {
namespace app_context_test {

using testing::run_command;

TEST(AppContext, IdentityAndPackage) {
    const AppContext context = generate_app_context();
    EXPECT_EQ(context.product_name, "Arborix");
    EXPECT_EQ(context.identifier, "com.arborix.desktop.v2");
    EXPECT_EQ(context.version, (SemanticVersion{2, 3, 0, "", ""}));
    EXPECT_EQ(context.version.text(), "2.3.0");
    EXPECT_FALSE(context.publisher.has_value());
    EXPECT_FALSE(context.copyright.has_value());
    EXPECT_EQ(context.package.name, "Arborix");
    EXPECT_EQ(context.package.package_name, "Arborix");
    EXPECT_EQ(context.package.version, context.version);
    EXPECT_TRUE(context.package.authors.empty());
    EXPECT_TRUE(context.package.description.empty());
}

TEST(AppContext, MainWindow) {
    const WindowConfig window = generate_app_context().main_window;
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.page, "index.html");
    EXPECT_EQ(window.title, "Arborix");
    EXPECT_EQ(window.inner_size, (LogicalSize{1100, 600}));
    // it cannot be made smaller than 1000 by 600, starts at the minimum
    // height and has no maximum
    EXPECT_EQ(window.min_inner_size, (LogicalSize{1000, 600}));
    EXPECT_EQ(window.inner_size.height, window.min_inner_size->height);
    EXPECT_FALSE(window.max_inner_size.has_value());
    EXPECT_FALSE(window.position.has_value());
    EXPECT_FALSE(window.center);
    const bool on[] = {window.create_at_start, window.visible,      window.focus,        window.focusable,
                       window.resizable,       window.maximizable,  window.minimizable,  window.closable,
                       window.decorations,     window.title_bar_visible, window.shadow,  window.drag_drop_enabled,
                       window.javascript_enabled, window.accept_first_mouse};
    for (const bool value : on) EXPECT_TRUE(value);
    const bool off[] = {window.fullscreen,   window.maximized,   window.transparent, window.always_on_top,
                        window.always_on_bottom, window.visible_on_all_workspaces, window.skip_taskbar,
                        window.content_protected, window.zoom_hotkeys_enabled, window.browser_extensions_enabled,
                        window.incognito,    window.use_https_scheme, window.prevent_overflow};
    for (const bool value : off) EXPECT_FALSE(value);
    // One set member is enough to make the whole chain true, so the check passes only if all ten
    // are unset.
    EXPECT_FALSE(window.theme || window.background_rgba || window.user_agent || window.proxy_url ||
                 window.data_directory || window.data_store_identifier || window.window_class_name ||
                 window.parent || window.additional_browser_args || window.devtools);
}

TEST(AppContext, PagesSecurityScriptsAndStore) {
    const AppContext context = generate_app_context();
    EXPECT_EQ(context.security.content_security_policy, content_security_policy());
    EXPECT_FALSE(context.security.freeze_prototype);
    EXPECT_EQ(context.security.capabilities, (std::vector<std::string_view>{"main-capability"}));
    EXPECT_TRUE(context.page_scripts.open_blank_links_with_system);
    EXPECT_TRUE(context.page_scripts.native_alert);
    EXPECT_TRUE(context.page_scripts.confirm_answers_promise);
    EXPECT_TRUE(context.shell_open.enabled);
    // Only the pattern's text is compared; nothing is matched here. After the scheme it needs a
    // word character and then at least one more character, so tel:5 would not match, while tel:55
    // would: \w+ takes the first 5 and .+ the second.
    EXPECT_EQ(context.shell_open.address_pattern, R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    ASSERT_NE(context.permissions, nullptr);
    EXPECT_TRUE(context.permissions->check("plugin:dialog|open", true).has_value());
    // The addresses are compared: the context must point at the one embedded store, not at a copy.
    EXPECT_EQ(context.assets, &AssetStore::embedded());
    // each context has its own picked paths
    EXPECT_NE(generate_app_context().permissions, context.permissions);
}

TEST(AppContext, PackagingIconsNameTheInstalledThemeFiles) {
    const std::vector<std::string> expected = {
        "icons/hicolor/16x16/apps/com.arborix.desktop.v2.png",   "icons/hicolor/24x24/apps/com.arborix.desktop.v2.png",
        "icons/hicolor/32x32/apps/com.arborix.desktop.v2.png",   "icons/hicolor/48x48/apps/com.arborix.desktop.v2.png",
        "icons/hicolor/64x64/apps/com.arborix.desktop.v2.png",   "icons/hicolor/128x128/apps/com.arborix.desktop.v2.png",
        "icons/hicolor/256x256/apps/com.arborix.desktop.v2.png", "icons/hicolor/512x512/apps/com.arborix.desktop.v2.png",
    };
    // The vectors are compared element by element, so the order from the smallest size to the
    // largest counts as well.
    EXPECT_EQ(generate_app_context().packaging_icons, expected);
}

// The default icon's pixels are the 256 px icon file decoded, checked against
// a second decoder: the icon files hold one unfiltered IDAT stream, so zlib
// alone gives the rows (each led by its filter byte, 0).
TEST(AppContext, DefaultWindowIconIsTheIconFileDecoded) {
    const IconImage icon = generate_app_context().default_window_icon;
    EXPECT_EQ(icon.width, 256u);
    EXPECT_EQ(icon.height, 256u);
    // 256 by 256 pixels at four bytes each make 262144.
    ASSERT_EQ(icon.rgba.size(), 262144u);

    const std::string png = std::string(ARBORIX_SOURCE_DIR) + "/desktop/context/data/icons/icon-256.png";
    // The script skips the 8-byte PNG signature and walks the chunks. Each takes 12 + n bytes:
    // length, type, n bytes of data and a checksum. A row is 1 filter byte and 256 * 4 colour
    // bytes, 1025 in all. Should a row have a filter byte other than 0, the assert ends Python
    // with a non-zero status and the status check below fails.
    const auto decoded = run_command(
        "python3 -c \"import sys, zlib, struct\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "pos, idat = 8, b''\n"
        "while pos < len(data):\n"
        "    n, kind = struct.unpack('>I4s', data[pos:pos + 8])\n"
        "    if kind == b'IDAT': idat += data[pos + 8:pos + 8 + n]\n"
        "    pos += 12 + n\n"
        "raw = zlib.decompress(idat)\n"
        "assert all(raw[y * 1025] == 0 for y in range(256))\n"
        "sys.stdout.buffer.write(b''.join(raw[y * 1025 + 1:(y + 1) * 1025] for y in range(256)))\" '" +
        png + "'");
    ASSERT_EQ(decoded.status, 0);
    // The three-argument std::equal below reads as many bytes from decoded.out as the icon has, so
    // the sizes must be equal before it runs.
    ASSERT_EQ(decoded.out.size(), icon.rgba.size());
    EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(),
                           reinterpret_cast<const std::uint8_t*>(decoded.out.data())));
    // the corners lie outside the rounded tile: transparent
    EXPECT_EQ(icon.rgba[3], 0);
    // Alpha is the last of a pixel's four bytes, so index 3 belongs to the first pixel and index
    // 262143 to the last, which are opposite corners.
    EXPECT_EQ(icon.rgba[icon.rgba.size() - 1], 0);
}

TEST(SemanticVersion, ParsesOnlyWholeVersions) {
    struct Case {
        const char* text;
        std::optional<SemanticVersion> version;
    };
    // The first hyphen starts the pre-release part, so 1.0.0-rc-1 gives rc-1 with its own hyphen
    // kept, and a plus sign starts the build part. Leading zeros, blanks at either end, empty
    // parts after a hyphen or plus, and numbers too large to hold yield no version at all rather
    // than a partial one.
    const Case cases[] = {
        {"2.3.0", SemanticVersion{2, 3, 0, "", ""}},
        {"0.0.0", SemanticVersion{0, 0, 0, "", ""}},
        {"10.20.30", SemanticVersion{10, 20, 30, "", ""}},
        {"1.0.0-alpha.1", SemanticVersion{1, 0, 0, "alpha.1", ""}},
        {"1.0.0+build.5", SemanticVersion{1, 0, 0, "", "build.5"}},
        {"1.0.0-rc-1+exp.sha.5114f85", SemanticVersion{1, 0, 0, "rc-1", "exp.sha.5114f85"}},
        {"", std::nullopt},
        {"2.3", std::nullopt},
        {"2.3.0.1", std::nullopt},
        {"02.3.0", std::nullopt},
        {"2.3.x", std::nullopt},
        {"2..3", std::nullopt},
        {"-1.0.0", std::nullopt},
        {"2.3.0-", std::nullopt},
        {"2.3.0+", std::nullopt},
        {"2.3.0-a..b", std::nullopt},
        {" 2.3.0", std::nullopt},
        {"2.3.0 ", std::nullopt},
        {"99999999999999999999.0.0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto version = parse_semantic_version(c.text);
        EXPECT_EQ(version, c.version);
        if (version) {
            // A parsed version must write itself back exactly as it was read.
            EXPECT_EQ(version->text(), c.text);
        }
    }
}

}  // namespace
}  // namespace arborix::context
