/*
 * Checks the asset packer from its parts up to the finished program. A folder is read into keys
 * and contents, those are built into one pack with the help of a cache of compressed values, and a
 * perfect hash places each key where a lookup will compute it. The last test runs the executable
 * on the fixture folder and compares its output byte for byte with the library's pack. Tests that
 * touch files work in a TempDir of their own.
 */
#include "tools/asset_pack/pack.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "desktop/context/asset_format.hpp"
#include "tests/desktop/context/context_test_support.hpp"
#include "tests/support/program_paths.hpp"
#include "tools/asset_pack/digest.hpp"
#include "tools/asset_pack/perfect_hash.hpp"

namespace arborix::asset_pack {
namespace {

namespace fs = std::filesystem;
namespace format = context::asset_format;
using context::testing::fixture_pack;
using context::testing::read_bytes;
using context::testing::run_command;
using context::testing::TempDir;
using context::testing::write_bytes;

// Every key gets its own slot, and the slot is where the lookup's formula
// (asset_format.hpp) finds it.
TEST(PerfectHash, EveryKeyHasItsOwnSlotWhereTheLookupFindsIt) {
    // The sizes run from a single key, where only slot 0 exists, to thousands.
    for (const std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{17}, std::size_t{250},
                                std::size_t{5000}}) {
        SCOPED_TRACE(n);
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < n; ++i) keys.push_back("/documentation/page_" + std::to_string(i) + ".html");
        const PerfectHash hash = build_perfect_hash(keys);
        ASSERT_EQ(hash.slot_of_key.size(), n);
        std::set<std::uint32_t> slots(hash.slot_of_key.begin(), hash.slot_of_key.end());
        EXPECT_EQ(slots.size(), n);
        // The set is ordered, so its last element is the largest slot. With n distinct slots all
        // below n, each slot is used exactly once: three keys must fill 0, 1 and 2.
        EXPECT_LT(*slots.rbegin(), n);
        const auto buckets = static_cast<std::uint32_t>(hash.displacements.size());
        for (std::size_t i = 0; i < n; ++i) {
            // This repeats the lookup's steps: the seeded hash picks a bucket, the bucket's
            // displacement is read, and hash and displacement together give the slot. Builder and
            // lookup must agree, or a packed key would not be found.
            const std::uint64_t h = format::key_hash(keys[i], hash.seed);
            ASSERT_EQ(format::slot_of(h, hash.displacements[format::bucket_of(h, buckets)], static_cast<std::uint32_t>(n)),
                      hash.slot_of_key[i]);
        }
    }
    // No keys means no buckets, so there is no displacement to index.
    EXPECT_TRUE(build_perfect_hash({}).displacements.empty());
}

// FIPS 180-2's "abc" and RFC 4648's Base64 vectors.
TEST(Digest, KnownAnswers) {
    EXPECT_EQ(hex_text(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex_text(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The lengths cover each remainder modulo three: "f" ends in two padding signs, "fo" in one
    // and "foo" in none.
    const std::pair<const char*, const char*> base64[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, out] : base64) EXPECT_EQ(base64_text(in), out) << in;
    // CR LF pairs become LF; a lone CR stays
    EXPECT_EQ(script_hash_source("a\r\nb\r\n"), script_hash_source("a\nb\n"));
    EXPECT_NE(script_hash_source("a\rb"), script_hash_source("ab"));
    // This is the "abc" digest from above in Base64: its first bytes ba 78 16 become "ungW". The
    // single quotes belong to the result, as a Content-Security-Policy hash source needs them.
    EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(ReadAssetFolder, KeysInByteOrderWithOneLeadingSlash) {
    TempDir dir;
    const fs::path ui = dir.path() / "ui";
    // Each file holds its own name, so a content tells which file it was read from. The names tell
    // byte order from other orders: "B" sorts before "a", "." before "/", and the two-byte UTF-8
    // letter after all ASCII.
    for (const char* name : {"b.js", "B.js", "a/z.css", "a.js", "\xc3\xa9.html", "a/b/c.svg"}) write_bytes(ui / name, name);
    fs::create_symlink(ui / "a.js", ui / "link.js");
    fs::create_directory_symlink(ui / "a", ui / "folder-link");  // not followed
    const auto files = read_asset_folder(ui);
    ASSERT_TRUE(files.has_value()) << files.error();
    std::vector<std::string> keys;
    for (const auto& file : *files) keys.push_back(file.key);
    const std::vector<std::string> expected = {"/B.js", "/a.js", "/a/b/c.svg", "/a/z.css", "/b.js", "/link.js",
                                               "/\xc3\xa9.html"};
    EXPECT_EQ(keys, expected);
    // Index 5 is "/link.js" in the sorted list.
    EXPECT_EQ((*files)[5].content, "a.js");  // the link packs the file it names
}

// A folder that does not exist counts as one without files, while a path that is there but is no
// folder is an error.
TEST(ReadAssetFolder, MissingFolderIsEmptyOtherFaultsFail) {
    TempDir dir;
    const auto missing = read_asset_folder(dir.path() / "ui");
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->empty());

    write_bytes(dir.path() / "file", "x");
    const auto not_folder = read_asset_folder(dir.path() / "file");
    ASSERT_FALSE(not_folder.has_value());
    EXPECT_EQ(not_folder.error(), "not a folder: " + (dir.path() / "file").string());

    // The byte ff cannot occur in UTF-8. The message shows U+FFFD in its place (ef bf bd), so the
    // error text itself stays valid UTF-8.
    write_bytes(dir.path() / "ui" / "bad\xff.js", "x");
    const auto bad_name = read_asset_folder(dir.path() / "ui");
    ASSERT_FALSE(bad_name.has_value());
    EXPECT_EQ(bad_name.error(), "file name is not UTF-8: /bad\xef\xbf\xbd.js");
}

TEST(BuildPack, DuplicateKeysAreRefused) {
    const auto pack = build_pack({{"/a.js", "1"}, {"/a.js", "2"}}, std::nullopt, 1);
    ASSERT_FALSE(pack.has_value());
    EXPECT_EQ(pack.error(), "two files under one key: /a.js");
}

// A warm cache gives the same pack as a cold one, compressing nothing; a
// damaged cache file is compressed again; files the front end no longer has
// leave the cache.
TEST(BuildPack, CacheIsReusedCheckedAndPruned) {
    TempDir dir;
    const fs::path cache = dir.path() / "cache";
    // Two of the four files share their content, and the empty file still needs a value, so three
    // distinct values are stored and compressed.
    const std::vector<AssetFile> files = {
        {"/index.html", "<!doctype html><p>page</p>\n"}, {"/app.js", "export const a = 1;\n"},
        {"/same.js", "export const a = 1;\n"}, {"/empty.txt", ""}};

    PackSummary cold;
    const auto first = build_pack(files, cache, 2, &cold);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(cold.files, 4u);
    EXPECT_EQ(cold.values, 3u);
    EXPECT_EQ(cold.compressed_now, 3u);
    std::vector<fs::path> cached;
    for (const auto& entry : fs::directory_iterator(cache)) cached.push_back(entry.path());
    ASSERT_EQ(cached.size(), 3u);

    PackSummary warm;
    const auto second = build_pack(files, cache, 2, &warm);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(warm.compressed_now, 0u);
    // The cache may save time but must not alter a byte of the pack.
    EXPECT_EQ(*second, *first);

    // A cache file is named by the SHA-256 of the uncompressed content, not by the key. Damaging
    // this one therefore touches both "/app.js" and "/same.js", yet only one value is compressed
    // again.
    const fs::path damaged = cache / (hex_text(sha256("export const a = 1;\n")) + "-q11-w22.br");
    ASSERT_TRUE(fs::exists(damaged));
    write_bytes(damaged, "not brotli");
    PackSummary repaired;
    const auto third = build_pack(files, cache, 1, &repaired);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(repaired.compressed_now, 1u);
    EXPECT_EQ(*third, *first);
    // The damaged file was also replaced, so the next build can use it.
    EXPECT_NE(read_bytes(damaged), "not brotli");

    write_bytes(cache / "stale-q11-w22.br", "old");
    const auto fewer = build_pack({files[0]}, cache, 1);
    ASSERT_TRUE(fewer.has_value());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(cache)) left.push_back(entry.path().filename().string());
    // Besides the stale file, the values of the dropped script and empty file are gone; only the
    // page's value is left.
    EXPECT_EQ(left, std::vector<std::string>{hex_text(sha256(files[0].content)) + "-q11-w22.br"});
}

// The program writes the same pack as the library, and answers usage faults.
TEST(AssetPackProgram, WritesThePackOfAFolder) {
    TempDir dir;
    const std::string program = ARBORIX_ASSET_PACK_PROGRAM;
    const fs::path out = dir.path() / "out.pack";
    // Standard error is joined to standard output, so the empty text expected below proves silence
    // on both.
    const auto packed = run_command("'" + program + "' '" + context::testing::fixture_ui().string() + "' '" +
                                    out.string() + "' --cache '" + (dir.path() / "cache").string() +
                                    "' --threads 3 2>&1");
    ASSERT_EQ(packed.status, 0) << packed.out;
    EXPECT_EQ(packed.out, "");
    EXPECT_EQ(read_bytes(out), fixture_pack());
    EXPECT_FALSE(fs::exists(dir.path() / "out.pack.tmp"));

    const auto missing = run_command("'" + program + "' '" + (dir.path() / "no-ui").string() + "' '" +
                                     (dir.path() / "empty.pack").string() + "' 2>&1");
    EXPECT_EQ(missing.status, 0) << missing.out;
    // A missing folder still gives a valid pack, made of the header alone.
    EXPECT_EQ(read_bytes(dir.path() / "empty.pack").size(), format::kHeaderSize);

    write_bytes(dir.path() / "file", "x");
    const auto failed = run_command("'" + program + "' '" + (dir.path() / "file").string() + "' '" +
                                    (dir.path() / "bad.pack").string() + "' 2>&1");
    EXPECT_NE(failed.status, 0);
    EXPECT_EQ(failed.out, "asset_pack: not a folder: " + (dir.path() / "file").string() + "\n");
    // A failed run must leave no output that a later build step could take for a pack.
    EXPECT_FALSE(fs::exists(dir.path() / "bad.pack"));

    // In turn: no arguments, one path too few, one too many, a thread count of zero and an unknown
    // option.
    for (const char* args : {"", "one", "a b c", "a b --threads 0", "a b --bogus"}) {
        SCOPED_TRACE(args);
        EXPECT_NE(run_command("'" + program + "' " + args + " 2>/dev/null").status, 0);
    }
}

}  // namespace
}  // namespace arborix::asset_pack
