// `cmake --install` of the desktop files: the desktop entry and the icon at
// every size, where desktop environments look for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/desktop/context/context_test_support.hpp"
#include "tests/support/program_paths.hpp"

namespace arborix::context {
namespace install_test {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::run_command;
using testing::TempDir;

// Width and height from a PNG's header.
std::pair<unsigned, unsigned> png_size(const std::string& bytes) {
    // A PNG stores its numbers high byte first, so the bytes 00 00 02 00 give 512. Going through
    // unsigned char keeps a byte of 0x80 or more from becoming a negative value before the shift.
    const auto be32 = [&](std::size_t at) {
        return (unsigned{static_cast<unsigned char>(bytes[at])} << 24) |
               (unsigned{static_cast<unsigned char>(bytes[at + 1])} << 16) |
               (unsigned{static_cast<unsigned char>(bytes[at + 2])} << 8) |
               unsigned{static_cast<unsigned char>(bytes[at + 3])};
    };
    // The length test has to come first: the height is read from bytes 20 to 23, so 24 bytes are
    // the least that both reads need. Anything that is not a PNG gives 0 by 0, which equals none
    // of the expected sizes and so fails the comparison in the test.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    return {be32(16), be32(20)};
}

TEST(DesktopInstall, EntryAndThemeIconsAreInstalled) {
    TempDir prefix;
    // The single quotes keep a path with spaces as one shell argument. Standard error is joined to
    // the output so that a failed install shows its reason in the assertion message.
    const auto installed = run_command("'" + std::string(ARBORIX_CMAKE_COMMAND) + "' --install '" +
                                       std::string(ARBORIX_BUILD_DIR) + "' --component desktop --prefix '" +
                                       prefix.path().string() + "' 2>&1");
    ASSERT_EQ(installed.status, 0) << installed.out;

    const fs::path entry = prefix.path() / "share/applications/com.arborix.desktop.v2.desktop";
    ASSERT_TRUE(fs::is_regular_file(entry));
    const std::string text = read_bytes(entry);
    // The line breaks on both sides make each match a whole line, so a longer key that merely ends
    // in "Name=Arborix" does not count.
    for (const char* line : {"\nExec=arborix\n", "\nIcon=com.arborix.desktop.v2\n",
                             "\nStartupWMClass=com.arborix.desktop.v2\n", "\nName=Arborix\n", "\nType=Application\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(text.find(line), std::string::npos);
    }
    // The output must be empty too, so a remark printed alongside a zero exit status still fails
    // the test.
    const auto validated = run_command("desktop-file-validate '" + entry.string() + "' 2>&1");
    EXPECT_EQ(validated.status, 0) << validated.out;
    EXPECT_EQ(validated.out, "");

    for (const unsigned size : {16u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
        SCOPED_TRACE(size);
        const std::string side = std::to_string(size);
        const fs::path icon =
            prefix.path() / ("share/icons/hicolor/" + side + "x" + side + "/apps/com.arborix.desktop.v2.png");
        ASSERT_TRUE(fs::is_regular_file(icon));
        EXPECT_EQ(png_size(read_bytes(icon)), std::make_pair(size, size));
    }
}

}  // namespace
}  // namespace arborix::context
