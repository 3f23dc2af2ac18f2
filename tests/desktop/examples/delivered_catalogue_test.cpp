// The delivered catalogue: SHA-256 against known answers and sha256sum, the
// load with its containment checks, its cache and its retries.
#include "desktop/examples/delivered_catalogue.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/examples/examples_manager.hpp"
#include "desktop/examples/sha256.hpp"
#include "tests/desktop/examples/example_fixture.hpp"

namespace arborix::examples {
namespace delivered_catalogue_test {

using testing::FixtureExample;
using testing::TempFolder;
using testing::write_catalogue;
using testing::write_file;
namespace fs = std::filesystem;

// The digest that the system's sha256sum gives for a file.
std::string sha256sum(const fs::path& path) {
    // The quotes keep a path with spaces together as one shell argument.
    const std::string command = "sha256sum '" + path.string() + "'";
    // The deleter closes the pipe on every way out of the function, and it is not called when
    // popen returned null.
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    // The tool prints 64 hex digits before the file name, so only those are read. If that fails,
    // the text returned cannot equal a digest and the comparing test fails with a readable reason.
    std::array<char, 65> digest{};
    if (!pipe || std::fread(digest.data(), 1, 64, pipe.get()) != 64) return "(sha256sum failed)";
    return std::string(digest.data(), 64);
}

// The FIPS 180-4 example messages, in memory and as files.
TEST(Sha256, KnownAnswersAndSha256sum) {
    // The lengths exercise the padding. 56 bytes plus the marker byte and the 8-byte length make
    // 65, one more than a 64-byte block, so a second block is needed. The million bytes fill
    // exactly 15,625 blocks, which leaves the padding a block of its own.
    const std::pair<std::string, std::string> vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    TempFolder folder;
    int n = 0;
    for (const auto& [message, digest] : vectors) {
        // Files are named v0 to v3 by a counter, since the messages themselves cannot serve as
        // file names.
        const fs::path path = folder / ("v" + std::to_string(n++));
        write_file(path, message);
        EXPECT_EQ(sha256_hex(message), digest);
        EXPECT_EQ(sha256_file_hex(path), digest);
    }
    // Files that are not text, and one longer than the read buffer.
    std::string bytes;
    // Each step adds 7919, which is 239 modulo 256. As 239 is odd, the bytes run through all 256
    // values, zero included, before repeating. The largest product, 199,999 * 7919 =
    // 1,583,792,081, still fits a 32-bit int.
    for (int i = 0; i < 200'000; ++i) bytes += static_cast<char>((i * 7919) % 256);
    write_file(folder / "binary.bin", bytes);
    // Has CRLF line ends and a two-byte UTF-8 letter. The digest must be that of the stored bytes,
    // with no conversion of line ends or text.
    write_file(folder / "crlf.arbx", "{\r\n  \"a\": \"\xc3\xa9\"\r\n}");
    for (const char* name : {"binary.bin", "crlf.arbx"})
        EXPECT_EQ(sha256_file_hex(folder / name), sha256sum(folder / name)) << name;
}

TEST(Sha256, RefusesWhatIsNotARegularFile) {
    TempFolder folder;
    EXPECT_EQ(sha256_file_hex(folder / "missing").error(), "No such file or directory");
    EXPECT_EQ(sha256_file_hex(folder.path()).error(), "not a regular file");
    // Opening a pipe for reading normally blocks until someone opens it for writing. If the type
    // check came too late, this test would hang instead of failing.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(sha256_file_hex(folder / "pipe").error(),
              "not a regular file");  // without waiting for a writer
}

// "leaf" has two files, one in a subfolder, and "root" has one. Tests count on this order and on
// leaf's revision 2.
std::vector<FixtureExample> two_examples() {
    return {
        {"leaf", {{"main.arbx", "{\"leaf\": 1}"}, {"data/area.csv", "t,a\n0,1\n"}}, "main.arbx", 2},
        {"root", {{"root.arbx", "{}"}}, "root.arbx", 1},
    };
}

// The paths are captured by copy, so the environment does not depend on the arguments staying
// alive. No documents folder is set, as these tests only load the catalogue.
ExamplesEnvironment environment_for(const fs::path& delivered, const fs::path& config) {
    ExamplesEnvironment environment;
    environment.delivered_folder = [delivered] { return delivered; };
    environment.config_folder = [config] { return std::optional<fs::path>(config); };
    return environment;
}

TEST(DeliveredCatalogue, LoadsManifestHashesAndIndex) {
    TempFolder folder;
    const fs::path root = folder / "arborix-examples";
    write_catalogue(root, two_examples());
    // Added after the manifest was written, so it is undeclared: it must show up as a warning and
    // stay out of the file hashes.
    write_file(root / "src/leaf/notes.txt", "undeclared");
    auto catalogue = build_delivered_catalogue(root);
    ASSERT_TRUE(catalogue) << examples_error_to_string(catalogue.error());
    ASSERT_EQ(catalogue->examples.size(), 2u);
    const DeliveredExample& leaf = catalogue->examples[0];
    EXPECT_EQ(leaf.entry.id, "leaf");
    EXPECT_EQ(leaf.entry.revision, 2u);
    EXPECT_EQ(leaf.source_dir, root / "src/leaf");
    // The expected digests come from the system tool, so a fault in the project's own SHA-256
    // cannot confirm itself. The map sorts by path, which puts data/area.csv before main.arbx.
    EXPECT_EQ(leaf.file_hashes, (std::map<std::string, std::string>{
                                    {"data/area.csv", sha256sum(root / "src/leaf/data/area.csv")},
                                    {"main.arbx", sha256sum(root / "src/leaf/main.arbx")},
                                }));
    EXPECT_EQ(
        catalogue->warnings,
        std::vector<std::string>{"example 'leaf' has undeclared file 'notes.txt' in its source directory"});
    EXPECT_EQ(catalogue->manifest.categories.size(), 1u);

    // Compares addresses: the lookup returns a pointer into the catalogue's own list, which must
    // not be used after the catalogue is gone.
    EXPECT_EQ(find_delivered_example(*catalogue, "root"), &catalogue->examples[1]);
    EXPECT_EQ(find_delivered_example(*catalogue, "Root"), nullptr);  // exact lookup
    EXPECT_EQ(find_delivered_example(*catalogue, "stem"), nullptr);

    // The copy starts out equal but shares nothing: clearing its hashes must leave both of leaf's
    // in place.
    DeliveredExample copy = clone_delivered_example(leaf);
    EXPECT_EQ(copy, leaf);
    copy.file_hashes.clear();
    EXPECT_EQ(leaf.file_hashes.size(), 2u);

    // A manifest without examples is valid and gives an empty list and an empty index, not an
    // error.
    write_catalogue(folder / "empty", {});
    auto empty = build_delivered_catalogue(folder / "empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->examples.empty());
    EXPECT_TRUE(empty->index_by_id.empty());
}

TEST(DeliveredCatalogue, RefusesWhatLeavesTheExamplesFolder) {
    TempFolder folder;
    const fs::path root = folder / "arborix-examples";
    write_catalogue(root, two_examples());
    // The file outside has the very name that the manifest declares, so the load cannot fail
    // because of a missing file. Only its location is wrong.
    write_file(folder / "outside/root.arbx", "{}");
    write_file(folder / "secret.arbx", "{}");

    // A source folder that is a link out of the examples folder.
    fs::remove_all(root / "src/root");
    fs::create_directory_symlink(folder / "outside", root / "src/root");
    // Texts name the example and its path relative to the examples folder,
    // never the folder's absolute place.
    auto source = build_delivered_catalogue(root);
    ASSERT_FALSE(source);
    EXPECT_EQ(examples_error_to_string(source.error()),
              "Refusing to access unsafe example path 'src/root': bundled source resolves outside the examples "
              "resource (example 'root')");

    // A file that is a link out of its source folder (into another example's is out too).
    fs::remove(root / "src/root");
    // The removal above deleted just the link and not the folder it led to. A real folder takes
    // its place, so that now only the file inside it is a link.
    fs::create_directory(root / "src/root");
    fs::create_symlink(folder / "secret.arbx", root / "src/root/root.arbx");
    auto file = build_delivered_catalogue(root);
    ASSERT_FALSE(file);
    EXPECT_EQ(examples_error_to_string(file.error()),
              "Refusing to access unsafe example path 'src/root/root.arbx': bundled file resolves outside its "
              "source directory (example 'root')");
    fs::remove(root / "src/root/root.arbx");
    // A relative link is resolved from the folder it lies in, so this one leads to
    // src/leaf/main.arbx. That is still inside the examples folder but outside src/root, and each
    // file must stay within its own example's source folder.
    fs::create_symlink("../leaf/main.arbx", root / "src/root/root.arbx");
    EXPECT_FALSE(build_delivered_catalogue(root));
    // A link that stays inside its source folder is followed.
    fs::remove(root / "src/root/root.arbx");
    write_file(root / "src/root/real.arbx", "{}");
    // Here the link and its target are both in src/root. The target real.arbx is not declared,
    // which does not make the load fail.
    fs::create_symlink("real.arbx", root / "src/root/root.arbx");
    EXPECT_TRUE(build_delivered_catalogue(root));
}

TEST(DeliveredCatalogue, ErrorsOfTheLoad) {
    TempFolder folder;
    const fs::path root = folder / "arborix-examples";
    // The function also takes a failed folder lookup, and its reason ends up in the parentheses of
    // the message.
    EXPECT_EQ(
        examples_error_to_string(
            build_delivered_catalogue(std::unexpected(std::string("no executable"))).error()),
        "The bundled examples could not be found. This usually means the installation is incomplete (no executable).");
    // A manifest with two faults: one error carrying both.
    write_catalogue(root, two_examples());
    // Replaces only the manifest, so leaf's files are still there. That makes main.arbx valid and
    // leaves two faults: the capital letter in the id and the missing gone.csv.
    write_file(root / "examples.json", R"({"schemaVersion": 1, "examples": [
        {"id": "Leaf", "name": "L", "description": "", "revision": 1, "sourceDir": "src/leaf",
         "workspaceFile": "main.arbx", "files": ["main.arbx", "gone.csv"]}]})");
    // Checking goes on after the first fault, and the findings are joined with "; " in the order
    // they were found.
    EXPECT_EQ(
        examples_error_to_string(build_delivered_catalogue(root).error()),
        "The bundled example catalogue is invalid: example id 'Leaf': must start with a lowercase letter or "
        "digit; example 'Leaf' declares missing file 'gone.csv'");
}

// A missing folder fails each time it is asked for, until it is put back.
TEST(DeliveredCatalogue, ManagerRetriesAFailedLoadAndThenCaches) {
    TempFolder folder;
    const fs::path root = folder / "arborix-examples";
    // The manager is built while the folder is missing. This must work, since the catalogue is
    // loaded on request and not in the constructor.
    ExamplesManager manager(environment_for(root, folder / "config"));
    auto missing = manager.load_delivered_catalogue();
    ASSERT_FALSE(missing);
    EXPECT_EQ(examples_error_to_string(missing.error()),
              "The bundled examples could not be found. This usually means the installation is incomplete (" +
                  root.string() + " is not a directory).");
    // The same manager is asked again after the repair, so a remembered failure would show up
    // here.
    write_catalogue(root, two_examples());
    auto loaded = manager.load_delivered_catalogue();
    ASSERT_TRUE(loaded) << examples_error_to_string(loaded.error());
    EXPECT_EQ((*loaded)->examples.size(), 2u);
    // Cached: later changes to the folder are not seen during the run.
    fs::remove_all(root);
    // With the folder gone a fresh load would fail like the first one, so success proves that the
    // stored catalogue was used.
    auto cached = manager.load_delivered_catalogue();
    ASSERT_TRUE(cached);
    // Compares pointers: the caller gets the same object, not an equal copy.
    EXPECT_EQ(cached->get(), loaded->get());
}

TEST(DeliveredCatalogue, ConcurrencyTwoFirstCallersLoadOnce) {
    TempFolder folder;
    const fs::path root = folder / "arborix-examples";
    write_catalogue(root, two_examples());
    // Atomic because either thread may run the lookup. It is declared before the manager whose
    // environment refers to it, and so outlives it.
    std::atomic<int> resolutions{0};
    ExamplesEnvironment environment = environment_for(root, folder / "config");
    // Each load asks for the delivered folder, so counting these calls counts the loads.
    environment.delivered_folder = [&] {
        ++resolutions;
        return std::expected<fs::path, std::string>(root);
    };
    ExamplesManager manager(std::move(environment));
    std::shared_ptr<const DeliveredCatalogue> first;
    std::shared_ptr<const DeliveredCatalogue> second;
    // Each thread writes its own pointer, and both are read only after the joins, so the test
    // itself needs no lock.
    std::thread a([&] { first = *manager.load_delivered_catalogue(); });
    std::thread b([&] { second = *manager.load_delivered_catalogue(); });
    a.join();
    b.join();
    // Whichever thread comes second must get the first one's result, whether it arrives during the
    // load or after it.
    EXPECT_EQ(resolutions.load(), 1);
    ASSERT_NE(first, nullptr);
    // Both callers hold the same object. The null check before it rules out two empty pointers
    // passing as equal.
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace arborix::examples
