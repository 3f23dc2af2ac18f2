// "settings.json", the examples folder in force, the write test, choosing a
// folder with its path budget, and the atomic writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/examples/app_settings.hpp"
#include "desktop/examples/examples_manager.hpp"
#include "desktop/shell/fake/fake_shell.hpp"
#include "tests/desktop/examples/example_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace arborix::examples {
namespace settings_test {

using testing::file_tree;
using testing::FixtureExample;
using testing::read_file;
using testing::TempFolder;
using testing::write_catalogue;
using testing::write_file;
namespace fs = std::filesystem;

// A file system whose whole-file writes fail, as a full disk would make them.
class FailingWrites final : public ExampleFileSystem {
  public:
    // It fails before touching the disk, whatever the path and text, so a test can check that the
    // old file survives. The message carries no path; the text that save_app_settings reports has
    // the quoted path in front of it.
    std::expected<void, std::string> replace_file(const fs::path&, std::string_view) override {
        return std::unexpected(std::string("No space left on device"));
    }
};

// Members are initialised in the order they are declared, so `folder` has to stay first: the paths
// below it are built from it. Apart from the temporary folder nothing is created here; a test that
// needs one of these places on disk creates it itself.
struct Places {
    TempFolder folder;
    fs::path config = folder / "config";
    fs::path documents = folder / "Documents";
    fs::path home = folder / "home";
    fs::path delivered = folder / "arborix-examples";

    // Each callback captures its own copy of a path, so the environment holds no reference into
    // this object. With `with_config` false the config callback keeps its initial state, which the
    // tests below see as an unavailable configuration directory.
    ExamplesEnvironment environment(bool with_config = true) const {
        ExamplesEnvironment environment;
        environment.delivered_folder = [d = delivered] { return std::expected<fs::path, std::string>(d); };
        if (with_config) environment.config_folder = [c = config] { return std::optional<fs::path>(c); };
        environment.documents_folder = [d = documents] { return std::optional<fs::path>(d); };
        environment.home_folder = [h = home] { return std::optional<fs::path>(h); };
        return environment;
    }
    fs::path settings() const { return config / "settings.json"; }
};

// Each row sets up the file, starts a manager and checks three answers together: the folder in
// force, the error and the default flag. A row has either a folder or an error, never both,
// because a file that cannot be used must not silently lead to the default folder.
TEST(ExamplesSettings, StartUpReadingOfSettingsFile) {
    struct Case {
        std::string name;
        std::optional<std::string> content;  // none: no file
        std::optional<std::string> folder;   // "{default}": Documents/Arborix/Examples
        std::optional<std::string> error;    // "{p}": the settings file's path
    };
    // A missing version and version 0 are accepted like version 1, while 2 is refused. In the
    // array form the members go by position: version first, then an examples array with the folder
    // first. The column of a duplicate is where the second key's closing quote stands: in the
    // schemaVersion row the second key fills columns 22 to 36, hence column 36.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, "{default}", std::nullopt},
        {"version 0 with a folder", R"({"schemaVersion": 0, "examples": {"folder": "/data/ex"}})", "/data/ex",
         std::nullopt},
        {"no version", R"({"examples": {"folder": "/data/ex"}})", "/data/ex", std::nullopt},
        {"no examples", R"({"schemaVersion": 1})", "{default}", std::nullopt},
        {"null folder", R"({"examples": {"folder": null}})", "{default}", std::nullopt},
        {"extra members",
         R"({"schemaVersion": 1, "examples": {"folder": "/data/ex", "sort": 1}, "theme": "dark"})",
         "/data/ex", std::nullopt},
        {"array form", R"([1, ["/data/ex"]])", "/data/ex", std::nullopt},
        {"short array form", R"([1])", "{default}", std::nullopt},
        {"version 2", R"({"schemaVersion": 2, "examples": {"folder": "/data/ex"}})", std::nullopt,
         "{p} uses unsupported schemaVersion 2 (expected 1)"},
        {"repeated member", R"({"schemaVersion": 1, "schemaVersion": 1})", std::nullopt,
         "Cannot parse {p}: duplicate field `schemaVersion` at line 1 column 36"},
        {"repeated folder", R"({"examples": {"folder": "/a", "folder": "/b"}})", std::nullopt,
         "Cannot parse {p}: duplicate field `folder` at line 1 column 38"},
        {"wrong type", R"({"examples": {"folder": 3}})", std::nullopt,
         "Cannot parse {p}: invalid type: integer `3`, expected a string"},
        {"negative version", R"({"schemaVersion": -1})", std::nullopt,
         "Cannot parse {p}: invalid value: integer `-1`, expected u32"},
        {"not JSON", "schemaVersion = 1", std::nullopt,
         "Cannot parse {p}: expected value at line 1 column 1"},
        {"invalid UTF-8", "{\"examples\": {\"folder\": \"/d\xe9j\xe0\"}}", std::nullopt,
         "Cannot read {p}: stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New places for each row, so no settings file from an earlier row can be read by the
        // next.
        Places places;
        if (c.content) write_file(places.settings(), *c.content);
        // Taken before the manager exists, so that a rewrite during its construction would also
        // show up in the comparison at the end of the row.
        const std::string before = c.content ? read_file(places.settings()) : "";
        ExamplesManager manager(places.environment());

        std::optional<fs::path> expected_folder;
        // An optional without a value is unequal to any string, so error rows skip both branches
        // and `expected_folder` stays empty: no folder at all is in force.
        if (c.folder == "{default}")
            expected_folder = places.documents / "Arborix" / "Examples";
        else if (c.folder)
            expected_folder = fs::path(*c.folder);
        EXPECT_EQ(manager.current_examples_folder(), expected_folder);
        // Works on a copy because the rows are const. The path differs on each run, so the three
        // characters "{p}" are replaced here; in "Cannot parse {p}: ..." they start at offset 13.
        std::optional<std::string> expected_error = c.error;
        if (expected_error)
            if (auto at = expected_error->find("{p}"); at != std::string::npos)
                expected_error->replace(at, 3, places.settings().string());
        EXPECT_EQ(manager.settings_error(), expected_error);
        // The flag is also true when the file is broken, although current_examples_folder() then
        // answers nothing. It means that no folder of the user's own is in force, not that the
        // default one can be used.
        EXPECT_EQ(manager.uses_default_examples_folder(), !c.folder || c.folder == "{default}");
        // Reading never changes the file.
        if (c.content) {
            EXPECT_EQ(read_file(places.settings()), before);
        }
    }

    // A settings file that is a folder cannot be read.
    Places places;
    // This creates the configuration folder and, inside it, a folder with the name of the settings
    // file. It must count as an error and not as a missing file, which would give the default
    // folder.
    fs::create_directories(places.settings());
    ExamplesManager manager(places.environment());
    EXPECT_EQ(manager.settings_error(), "Cannot read " + places.settings().string() + ": not a regular file");
    EXPECT_EQ(manager.current_examples_folder(), std::nullopt);
}

// The sources are taken away one after another, and a new manager is made after each step, so each
// result comes from the next source in line: Documents, then home, then the configuration folder.
TEST(ExamplesSettings, DefaultFolderFallsBackInOrder) {
    Places places;
    ExamplesEnvironment environment = places.environment();
    environment.documents_folder = nullptr;
    EXPECT_EQ(ExamplesManager(environment).current_examples_folder(), places.home / "Arborix" / "Examples");
    // Here the callback stays but answers nothing, whereas the Documents callback was removed
    // altogether. Both forms must lead on to the next source.
    environment.home_folder = [] { return std::optional<fs::path>(); };
    // This last fallback has no "Arborix" level, unlike the two before it.
    EXPECT_EQ(ExamplesManager(environment).current_examples_folder(), places.config / "Examples");
    // Without this callback there is neither a last fallback nor a place for the settings file, so
    // the manager reports an error as well as having no folder.
    environment.config_folder = nullptr;
    ExamplesManager nothing(environment);
    EXPECT_EQ(nothing.current_examples_folder(), std::nullopt);
    EXPECT_EQ(nothing.settings_error(), "Arborix's configuration directory is unavailable");
}

// The one way out of a broken settings file during a run: saving rewrites it.
TEST(ExamplesSettings, ResetAfterABrokenStartWritesTheDefaults) {
    Places places;
    write_file(places.settings(), R"({"schemaVersion": 7})");
    ExamplesManager manager(places.environment());
    ASSERT_TRUE(manager.settings_error());
    EXPECT_EQ(manager.current_examples_folder(), std::nullopt);

    // No folder means "use the default". A successful save also clears the start-up error and puts
    // the default folder in force in the same manager, without a restart.
    ASSERT_TRUE(manager.save_app_settings(std::nullopt));
    // The default is written by leaving "folder" out, not as null, and the text ends without a
    // newline. The comparison is exact, so a change of indentation fails it too.
    EXPECT_EQ(read_file(places.settings()), "{\n  \"schemaVersion\": 1,\n  \"examples\": {}\n}");
    EXPECT_EQ(manager.settings_error(), std::nullopt);
    EXPECT_EQ(manager.current_examples_folder(), places.documents / "Arborix" / "Examples");

    // The path holds quotes and a final backslash, which JSON must escape: `"1"\` becomes
    // `\"1\"\\` in the file. An unescaped backslash at the end would swallow the closing quote.
    ASSERT_TRUE(manager.save_app_settings(fs::path("/data/Ex \"1\"\\")));
    EXPECT_EQ(
        read_file(places.settings()),
        "{\n  \"schemaVersion\": 1,\n  \"examples\": {\n    \"folder\": \"/data/Ex \\\"1\\\"\\\\\"\n  }\n}");
    EXPECT_FALSE(manager.uses_default_examples_folder());
    // The next start reads back what was written.
    EXPECT_EQ(ExamplesManager(places.environment()).current_examples_folder(), fs::path("/data/Ex \"1\"\\"));
    // Comparing the whole tree shows that the saves left no temporary file beside settings.json.
    EXPECT_EQ(file_tree(places.config),
              (std::map<std::string, std::string>{{"settings.json", read_file(places.settings())}}));
}

// The order behind this test is that the file is written first and the folder in force changes
// only after that has succeeded. Otherwise the running application and its next start would
// disagree about the folder.
TEST(ExamplesSettings, FailedWriteKeepsFileAndFolder) {
    Places places;
    write_file(places.settings(), R"({"examples": {"folder": "/data/old"}})");
    ExamplesEnvironment environment = places.environment();
    // Must be set before the environment is moved into the manager on the next line.
    environment.files = std::make_shared<FailingWrites>();
    ExamplesManager manager(std::move(environment));
    auto saved = manager.save_app_settings(fs::path("/data/new"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(examples_error_to_string(saved.error()),
              "'" + places.settings().string() + "': No space left on device");
    EXPECT_EQ(manager.current_examples_folder(), fs::path("/data/old"));
    EXPECT_EQ(
        file_tree(places.config),
        (std::map<std::string, std::string>{{"settings.json", R"({"examples": {"folder": "/data/old"}})"}}));

    // A folder that is no valid UTF-8 cannot be written into JSON text.
    ExamplesManager real(places.environment());
    // The byte 0xff occurs nowhere in valid UTF-8. This manager has the ordinary file system, so
    // the refusal comes from the path itself and not from a failing write.
    auto invalid = real.save_app_settings(fs::path("/data/\xff"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(examples_error_to_string(invalid.error()),
              "'" + places.settings().string() + "': path contains invalid UTF-8 characters");
    EXPECT_EQ(real.current_examples_folder(), fs::path("/data/old"));

    // Without a configuration folder there is nowhere to save.
    ExamplesManager homeless(places.environment(false));
    // Even a reset to the default is refused here, because it too has to be written to a file.
    EXPECT_EQ(homeless.save_app_settings(std::nullopt).error(),
              ExamplesError(ExamplesError::NoExamplesFolder{}));
}

TEST(ExamplesSettings, WriteJsonAtomically) {
    TempFolder folder;
    ExampleFileSystem files;
    // Neither "a" nor "a/b" exists yet; the writer creates the missing parents.
    ASSERT_TRUE(write_json_atomically(files, folder / "a/b/state.json", "{}"));
    EXPECT_EQ(file_tree(folder.path()), (std::map<std::string, std::string>{{"a/b/state.json", "{}"}}));
    // The second write replaces the whole content, and the tree again holds a single file, so no
    // intermediate file stays behind.
    ASSERT_TRUE(write_json_atomically(files, folder / "a/b/state.json", "[1]"));
    EXPECT_EQ(file_tree(folder.path()), (std::map<std::string, std::string>{{"a/b/state.json", "[1]"}}));
    // A bare file name has an empty parent path. It is refused rather than written into the
    // working directory.
    EXPECT_EQ(write_json_atomically(files, "state.json", "{}").error(), "state.json has no parent directory");
    write_file(folder / "file", "");
    // "file" is a regular file, so it cannot become the parent folder. The error is the system's
    // plain text, without the path.
    EXPECT_EQ(write_json_atomically(files, folder / "file/state.json", "{}").error(), "Not a directory");
}

TEST(ExamplesSettings, WriteTestAndFolderInfo) {
    TempFolder folder;
    // A folder that does not exist yet is tested in its nearest existing ancestor; nothing is left.
    EXPECT_TRUE(probe_folder_writable(folder / "not/yet"));
    EXPECT_TRUE(file_tree(folder.path()).empty());
    // The second argument is not worked out from the path: it comes back unchanged as isDefault.
    // Existence and writability are independent, so a folder that is still missing can be reported
    // as writable.
    const ExamplesFolderInfo info = examples_folder_info(folder / "not/yet", true);
    EXPECT_EQ(info, (ExamplesFolderInfo{(folder / "not/yet").string(), true, false, true}));
    EXPECT_EQ(examples_folder_info_to_json_text(info),
              R"({"path":")" + (folder / "not/yet").string() +
                  R"(","isDefault":true,"exists":false,"writable":true})");
    EXPECT_EQ(examples_folder_info(folder.path(), false),
              (ExamplesFolderInfo{folder.path().string(), false, true, true}));

    // Even root cannot create files in /proc.
    auto proc = probe_folder_writable("/proc/arborix-nowhere/examples");
    ASSERT_FALSE(proc);
    const auto* refused = proc.error().get_if<ExamplesError::CannotWrite>();
    ASSERT_NE(refused, nullptr);
    // The error names the nearest existing ancestor, where the test was tried, and not the folder
    // that was asked for.
    EXPECT_EQ(refused->path, "/proc");
    // The folder info turns the same refusal into a plain false and drops the reason.
    EXPECT_FALSE(examples_folder_info("/proc/arborix-nowhere", false).writable);
    // Neither "rel/dir" nor "rel" exists, and the search ends there: the working directory is not
    // taken as the ancestor of a relative path.
    EXPECT_EQ(probe_folder_writable("rel/dir").error(),
              ExamplesError(ExamplesError::CannotWrite{"rel/dir", "no existing parent directory"}));
}

TEST(ExamplesSettings, ChoosingAFolder) {
    Places places;
    // An example whose longest path takes F + I + L + 66 = 260 for the folder F below.
    const fs::path chosen = places.folder / "f";
    // L is what remains of 260 after 66, the 4 characters of "leaf" and the folder's length. With
    // a folder of 40 characters, L is 150 and the name after "d/" has 148. The arithmetic is
    // unsigned, so it needs a chosen path of at most 188 characters.
    const std::size_t file_length = 260 - 66 - 4 - chosen.string().size();
    const std::string long_file = "d/" + std::string(file_length - 2, 'x');
    // Only "leaf" has the long file, so the error further down must name it and not "root".
    write_catalogue(places.delivered,
                    {{"root", {{"main.arbx", "{}"}}}, {"leaf", {{"main.arbx", "{}"}, {long_file, ""}}}});
    ExamplesManager manager(places.environment());

    auto info = manager.apply_examples_folder(chosen);
    ASSERT_TRUE(info) << examples_error_to_string(info.error());
    EXPECT_EQ(*info, (ExamplesFolderInfo{chosen.string(), false, false, true}));
    EXPECT_FALSE(fs::exists(chosen));  // neither created nor probed at the path itself
    EXPECT_EQ(manager.current_examples_folder(), chosen);
    EXPECT_FALSE(manager.uses_default_examples_folder());

    // "fg" is one character longer than "f", which takes the longest path from exactly 260, still
    // allowed, to 261.
    auto too_long = manager.apply_examples_folder(places.folder / "fg");
    ASSERT_FALSE(too_long);
    EXPECT_EQ(
        examples_error_to_string(too_long.error()),
        "Installing 'leaf' here would create paths of 261 characters, over the 260 character limit. Choose a "
        "folder closer to the drive root.");
    EXPECT_EQ(manager.current_examples_folder(), chosen);

    // An empty error text marks a row where only the path is compared, because the reason for
    // /proc is the operating system's own wording.
    const std::pair<fs::path, ExamplesError> refusals[] = {
        {"rel/dir", ExamplesError::CannotWrite{"rel/dir", "must be an absolute path"}},
        {places.settings().parent_path() / "settings.json",
         ExamplesError::CannotWrite{places.settings().string(), "not a directory"}},
        {"/proc/arborix", ExamplesError::CannotWrite{"/proc", ""}},
    };
    // The second row needs settings.json to exist as a regular file; otherwise the path would
    // simply be a folder not yet created.
    ASSERT_TRUE(manager.save_app_settings(chosen));
    for (const auto& [folder, error] : refusals) {
        SCOPED_TRACE(folder.string());
        auto refused = manager.apply_examples_folder(folder);
        ASSERT_FALSE(refused);
        // Dereferencing `cannot` relies on each row holding a CannotWrite. A row with another kind
        // of error would need its own branch.
        if (const auto* cannot = error.get_if<ExamplesError::CannotWrite>(); cannot->error.empty())
            EXPECT_EQ(refused.error().get_if<ExamplesError::CannotWrite>()->path, cannot->path);
        else
            EXPECT_EQ(refused.error(), error);
        // Checked after each refusal: a rejected choice leaves the earlier folder in force.
        EXPECT_EQ(manager.current_examples_folder(), chosen);
    }

    // A broken delivered catalogue also prevents choosing a folder.
    fs::remove(places.delivered / "examples.json");
    ExamplesManager broken(places.environment());
    auto catalogue = broken.apply_examples_folder(places.folder / "other");
    ASSERT_FALSE(catalogue);
    EXPECT_NE(catalogue.error().get_if<ExamplesError::CatalogueInvalid>(), nullptr);

    // Without a configuration folder: the write test and the budget pass, the save cannot.
    write_catalogue(places.delivered, {{"root", {{"main.arbx", "{}"}}}});
    // The catalogue was written again just before, so the refusal below cannot come from the file
    // removed earlier.
    ExamplesManager homeless(places.environment(false));
    EXPECT_EQ(homeless.apply_examples_folder(places.folder / "other").error(),
              ExamplesError(ExamplesError::NoExamplesFolder{}));
    EXPECT_EQ(homeless.settings_error(), "Arborix's configuration directory is unavailable");
}

// The running application's places: APPDATA (or the XDG folders) for the
// settings, the Documents folder, and the examples in the shell's resource folder.
TEST(ExamplesSettings, DesktopEnvironmentUsesTheApplicationFolders) {
    TempFolder folder;
    // The settings file is put only under APPDATA, so reading "/data/ex" back shows that this
    // variable decides the place even though HOME is set too.
    arborix::testing::ScopedEnv appdata("APPDATA", (folder / "appdata").string());
    arborix::testing::ScopedEnv home("HOME", (folder / "home").string());
    arborix::testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    fs::create_directories(folder / "home");
    write_file(folder / "appdata/Arborix/settings.json", R"({"examples": {"folder": "/data/ex"}})");
    shell::FakeShell::Options options;
    options.resource_folder = (folder / "share").string();
    shell::FakeShell shell(options);
    ExamplesManager manager(desktop_examples_environment(shell));
    EXPECT_EQ(manager.current_examples_folder(), fs::path("/data/ex"));
    ASSERT_TRUE(manager.save_app_settings(std::nullopt));
    // The temporary home is empty, and the default lies directly under it, with no "Documents"
    // level.
    EXPECT_EQ(manager.current_examples_folder(), folder / "home/Arborix/Examples");
    EXPECT_EQ(read_file(folder / "appdata/Arborix/settings.json"),
              "{\n  \"schemaVersion\": 1,\n  \"examples\": {}\n}");
    // The resource folder was never created. That breaks only the catalogue; reading and saving
    // settings above worked without it.
    EXPECT_EQ(examples_error_to_string(manager.load_delivered_catalogue().error()),
              "The bundled examples could not be found. This usually means the installation is incomplete (" +
                  (folder / "share/arborix-examples").string() + " is not a directory).");
    write_catalogue(folder / "share/arborix-examples", {{"leaf", {{"main.arbx", "{}"}}}});
    // The same manager succeeds once the catalogue is there, so an earlier failure is not
    // remembered.
    EXPECT_TRUE(manager.load_delivered_catalogue());
}

}  // namespace
}  // namespace arborix::examples
