/*
 * Checks how the configuration and web data folders are worked out from environment variables.
 * Each row sets the three variables through ScopedEnv objects, calls the function under test while
 * they are alive, and compares either the path or the error text.
 */
#include "desktop/context/app_folders.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/scoped_env.hpp"

namespace arborix::context {
namespace app_folders_test {

using arborix::testing::ScopedEnv;

// An empty optional stands for an unset variable, an empty string for one set to nothing. The xdg
// field feeds XDG_CONFIG_HOME in the first test and XDG_DATA_HOME in the second.
struct FolderCase {
    const char* name;
    std::optional<std::string> appdata;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> expected;  // none: the error text
};

TEST(AppFolders, ConfigFolderComesFromAppdataThenXdgThenHome) {
    // APPDATA may be relative, but a relative XDG value is passed over: conf leads to
    // /home/ann/.config/Arborix. In the last row rel is passed over too and HOME is empty, so no
    // folder is left.
    const FolderCase cases[] = {
        {"appdata wins", "/roaming", "/xdg", "/home/ann", "/roaming/Arborix"},
        {"appdata taken as it is", "relative/roaming", "/xdg", "/home/ann", "relative/roaming/Arborix"},
        {"xdg without appdata", std::nullopt, "/xdg", "/home/ann", "/xdg/Arborix"},
        {"empty appdata counts as unset", "", "/xdg", "/home/ann", "/xdg/Arborix"},
        {"home without xdg", std::nullopt, std::nullopt, "/home/ann", "/home/ann/.config/Arborix"},
        {"empty xdg counts as unset", std::nullopt, "", "/home/ann", "/home/ann/.config/Arborix"},
        {"relative xdg is ignored", std::nullopt, "conf", "/home/ann", "/home/ann/.config/Arborix"},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"empty home", std::nullopt, "rel", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These must be named objects, since a temporary would be destroyed before
        // app_config_dir() runs.
        ScopedEnv appdata("APPDATA", c.appdata);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        const auto folder = app_config_dir();
        if (c.expected) {
            ASSERT_TRUE(folder.has_value()) << folder.error();
            EXPECT_EQ(folder->string(), *c.expected);
        } else {
            ASSERT_FALSE(folder.has_value());
            EXPECT_EQ(folder.error(), "Could not find APPDATA directory");
        }
    }
}

TEST(AppFolders, WebDataFolderIsNamedByTheIdentifier) {
    const FolderCase cases[] = {
        // appdata plays no part in the web data folder
        {"xdg", "/roaming", "/data", "/home/ann", "/data/com.arborix.desktop.v2"},
        {"home", std::nullopt, std::nullopt, "/home/ann", "/home/ann/.local/share/com.arborix.desktop.v2"},
        {"relative xdg is ignored", std::nullopt, "data", "/home/ann",
         "/home/ann/.local/share/com.arborix.desktop.v2"},
        {"nothing", "/roaming", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv appdata("APPDATA", c.appdata);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        const auto folder = web_data_dir();
        if (c.expected) {
            ASSERT_TRUE(folder.has_value()) << folder.error();
            EXPECT_EQ(folder->string(), *c.expected);
        } else {
            ASSERT_FALSE(folder.has_value());
            EXPECT_EQ(folder.error(), kNoDataDir);
        }
    }
}

}  // namespace
}  // namespace arborix::context
