/*
 * Tests the store that serves the user interface's files out of one packed block of bytes. Most
 * tests open a pack built from a fixture tree and compare the answers with the files on disk.
 * resolve_request() takes a request path, tidies it and falls back to other pages, while get() and
 * contains() want the exact key. Stored values and script hashes are also checked with the brotli
 * and openssl command-line tools. Damage to the index must be refused when the pack is opened,
 * damage to a value when that value is read.
 */
#include "desktop/context/asset_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/desktop/context/context_test_support.hpp"

namespace arborix::context {
namespace asset_store_test {

using testing::as_bytes;
using testing::fixture_pack;
using testing::fixture_ui;
using testing::read_bytes;
using testing::run_command;
using testing::TempDir;
using testing::write_bytes;

AssetStore fixture_store() {
    // The entries' stored spans point into the pack, as the offset computed in the corrupt-value
    // test shows, so the bytes behind fixture_pack() have to outlive the store returned here.
    auto store = AssetStore::from_pack(as_bytes(fixture_pack()));
    // A helper that returns a value cannot use ASSERT; the exception makes GoogleTest fail the
    // calling test.
    if (!store) throw std::runtime_error(store.error());
    return std::move(*store);
}

// The fixture's files as the packer must see them: every regular file, keyed
// by its path below ui/ with a leading "/".
std::set<std::string> fixture_keys() {
    std::set<std::string> keys;
    // A file ui/documentation/units.html gets the key /documentation/units.html. The set keeps the
    // keys sorted, and the script hash test relies on that order.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fixture_ui()))
        if (entry.is_regular_file()) keys.insert("/" + entry.path().lexically_relative(fixture_ui()).generic_string());
    return keys;
}

TEST(AssetStoreRequests, AnswerTheFileTheShellShouldServe) {
    const AssetStore store = fixture_store();
    struct Case {
        const char* request;
        const char* key;  // served key; its file below ui/ is the expected body
        const char* content_type;
        const char* charset;
    };
    // A request is percent-decoded and loses its trailing slash, then is tried as a key, with
    // .html added and with /index.html added, and at last gives way to the root page. So
    // /documentation/r%C3%A9sum%C3%A9 decodes to a path that is no key itself but is one with
    // .html. Binary types carry an empty charset.
    const Case cases[] = {
        {"", "/index.html", "text/html", "utf-8"},
        {"/", "/index.html", "text/html", "utf-8"},
        {"/index.html", "/index.html", "text/html", "utf-8"},
        {"index.html", "/index.html", "text/html", "utf-8"},
        {"/documentation/units", "/documentation/units.html", "text/html", "utf-8"},
        {"/documentation/units.html", "/documentation/units.html", "text/html", "utf-8"},
        {"/documentation", "/documentation/index.html", "text/html", "utf-8"},
        {"/documentation/", "/documentation/index.html", "text/html", "utf-8"},
        // a path that names no file answers the document page, not an error
        {"/nothing", "/index.html", "text/html", "utf-8"},
        {"/nothing/deeper.js", "/index.html", "text/html", "utf-8"},
        // the trailing slash is dropped
        {"/app.js/", "/app.js", "text/javascript", "utf-8"},
        // percent-decoding, ASCII and UTF-8
        {"/a%5Fb.js", "/a_b.js", "text/javascript", "utf-8"},
        {"/a%5fb.js", "/a_b.js", "text/javascript", "utf-8"},
        {"/documentation/r%C3%A9sum%C3%A9", "/documentation/résumé.html", "text/html", "utf-8"},
        // a "%" without two hex digits stays as it is
        {"/a%5Gb.js", "/index.html", "text/html", "utf-8"},
        {"/app.js%", "/index.html", "text/html", "utf-8"},
        // keys are case-sensitive: the key and both variants miss
        {"/Index.html", "/index.html", "text/html", "utf-8"},
        {"/APP.js", "/index.html", "text/html", "utf-8"},
        // the content type comes from the key actually served
        {"/model.mjs", "/model.mjs", "text/javascript", "utf-8"},
        {"/style.css", "/style.css", "text/css", "utf-8"},
        {"/logo.svg", "/logo.svg", "image/svg+xml", "utf-8"},
        {"/pixel.png", "/pixel.png", "image/png", ""},
        {"/data.json", "/data.json", "application/json", "utf-8"},
        {"/notes.bin", "/notes.bin", "application/octet-stream", ""},
        {"/empty.txt", "/empty.txt", "application/octet-stream", ""},
        {"/crlf.js", "/crlf.js", "text/javascript", "utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto response = store.resolve_request(c.request);
        ASSERT_TRUE(response.has_value()) << response.error();
        EXPECT_EQ(response->key, c.key);
        EXPECT_EQ(response->content_type, c.content_type);
        EXPECT_EQ(response->charset, c.charset);
        // The leading slash is cut off because joining a path that starts with "/" would replace
        // the fixture folder instead of extending it.
        EXPECT_EQ(response->body, read_bytes(fixture_ui() / std::string(c.key).substr(1)));
    }
}

TEST(AssetStoreRequests, StoreWithoutIndexPageFailsWithThePath) {
    auto pack = asset_pack::build_pack({{"/app.js", "x"}}, std::nullopt, 1);
    ASSERT_TRUE(pack.has_value()) << pack.error();
    const auto store = AssetStore::from_pack(as_bytes(*pack));
    ASSERT_TRUE(store.has_value()) << store.error();
    struct Case {
        const char* request;
        const char* error;
    };
    // The error names the tidied path, not the request: /a%5Fb/ is decoded, loses both slashes and
    // is reported as a_b. An empty path is reported as index.html.
    const Case cases[] = {
        {"", "asset not found: index.html"},
        {"/", "asset not found: index.html"},
        {"/nothing", "asset not found: nothing"},
        {"/a%5Fb/", "asset not found: a_b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto response = store->resolve_request(c.request);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error(), c.error);
    }
    EXPECT_EQ(store->resolve_request("/app.js")->body, "x");
}

TEST(AssetStoreRequests, EmptyStoreAnswersNothing) {
    auto pack = asset_pack::build_pack({}, std::nullopt, 1);
    ASSERT_TRUE(pack.has_value()) << pack.error();
    const auto store = AssetStore::from_pack(as_bytes(*pack));
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ(store->size(), 0u);
    EXPECT_TRUE(store->entries().empty());
    EXPECT_TRUE(store->script_hashes().empty());
    EXPECT_FALSE(store->contains("/index.html"));
    // get() repeats the key as given, with its slash, whereas resolve_request() below reports the
    // path without one.
    EXPECT_EQ(store->get("/index.html").error(), "asset not found: /index.html");
    EXPECT_EQ(store->resolve_request("/").error(), "asset not found: index.html");
}

// A damaged value fails the request that reaches it; it must not fall through
// to the document page as if the file were absent.
TEST(AssetStoreRequests, CorruptValueFailsInsteadOfFallingBack) {
    std::string pack = fixture_pack();
    {
        const auto store = AssetStore::from_pack(as_bytes(pack));
        ASSERT_TRUE(store.has_value());
        for (const auto& entry : store->entries()) {
            if (entry.key != "/documentation/units.html") continue;
            // The first store serves only to find where the value lies. Its span points into pack,
            // so the distance from the start of pack is the offset to overwrite.
            const auto at = static_cast<std::size_t>(entry.stored.data() - as_bytes(pack).data());
            // The length stays the same and the index is not touched, so the pack still opens
            // below and the damage shows only when the value is decoded.
            std::fill_n(pack.begin() + static_cast<std::ptrdiff_t>(at), entry.stored.size(), '\xff');
        }
    }
    const auto store = AssetStore::from_pack(as_bytes(pack));
    ASSERT_TRUE(store.has_value()) << store.error();
    for (const char* request : {"/documentation/units", "/documentation/units.html"}) {
        SCOPED_TRACE(request);
        const auto response = store->resolve_request(request);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error(), "asset corrupt: /documentation/units.html");
    }
    EXPECT_EQ(store->get("/documentation/units.html").error(), "asset corrupt: /documentation/units.html");
    // the other entries are untouched
    EXPECT_EQ(store->resolve_request("/documentation")->key, "/documentation/index.html");
    EXPECT_EQ(store->resolve_request("/nothing")->key, "/index.html");
}

// Every fixture file comes back byte for byte, under exactly its key, and its
// stored value is a plain brotli stream that Debian's brotli decodes too.
TEST(AssetStoreContent, FixtureTreeRoundTripsAndDecodesWithBrotli) {
    const AssetStore store = fixture_store();
    const std::set<std::string> keys = fixture_keys();
    // Equal counts together with the lookup of each key below leave no room for an extra entry.
    EXPECT_EQ(store.size(), keys.size());
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(store.contains(key));
        const auto bytes = store.get(key);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        EXPECT_EQ(*bytes, read_bytes(fixture_ui() / key.substr(1)));
    }

    TempDir dir;
    std::set<std::string> listed;
    for (const auto& entry : store.entries()) {
        SCOPED_TRACE(std::string(entry.key));
        listed.insert(std::string(entry.key));
        const auto stored = dir.path() / "value.br";
        write_bytes(stored, std::string(reinterpret_cast<const char*>(entry.stored.data()), entry.stored.size()));
        const auto decoded = run_command("brotli -d -c '" + stored.string() + "'");
        ASSERT_EQ(decoded.status, 0);
        EXPECT_EQ(decoded.out, read_bytes(fixture_ui() / std::string(entry.key).substr(1)));
        // An entry's size is the decoded length, not the length of its compressed bytes.
        EXPECT_EQ(entry.size, decoded.out.size());
    }
    EXPECT_EQ(listed, keys);
}

TEST(AssetStoreContent, LookupMissesKeysThatAreNotStored) {
    const AssetStore store = fixture_store();
    using namespace std::string_view_literals;
    // The sv suffix keeps the zero byte in the last key, which makes it 8 characters long; as a
    // plain C string it would end at /app.js and be found. Keys such as /documentation/units miss
    // here although resolve_request() answers them, because get() tries no variants.
    for (const std::string_view key : {""sv, "/"sv, "index.html"sv, "/index.htm"sv, "/index.html/"sv, "/INDEX.HTML"sv,
                                       "/documentation"sv, "/documentation/units"sv, "/app.js\n"sv, "/app.js\0"sv}) {
        SCOPED_TRACE(std::string(key));
        EXPECT_FALSE(store.contains(key));
        EXPECT_EQ(store.get(key).error(), "asset not found: " + std::string(key));
    }
}

TEST(AssetStoreContent, IdenticalFilesShareOneStoredValue) {
    const AssetStore store = fixture_store();
    std::span<const std::byte> app;
    std::span<const std::byte> copy;
    for (const auto& entry : store.entries()) {
        if (entry.key == "/app.js") app = entry.stored;
        if (entry.key == "/copy-of-app.js") copy = entry.stored;
    }
    // If neither key were listed, both spans would be empty and compare equal, so the test first
    // makes sure that one was found.
    ASSERT_FALSE(app.empty());
    EXPECT_EQ(app.data(), copy.data());
    EXPECT_EQ(app.size(), copy.size());
}

// The hash list, checked against OpenSSL's command line on each module with
// its CR LF pairs turned into LF (the CR LF fixture keeps a lone CR).
TEST(AssetStoreContent, ScriptHashesMatchOpensslPerModule) {
    const AssetStore store = fixture_store();
    std::vector<std::string> expected;
    TempDir dir;
    for (const auto& key : fixture_keys()) {  // key order
        if (!key.ends_with(".js") && !key.ends_with(".mjs")) continue;
        std::string text = read_bytes(fixture_ui() / key.substr(1));
        // Only the CR of each pair is erased: a, CR, LF, b becomes a, LF, b, and a CR without an
        // LF after it stays.
        for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
        write_bytes(dir.path() / "module", text);
        const auto digest =
            run_command("openssl dgst -sha256 -binary '" + (dir.path() / "module").string() + "' | openssl base64");
        ASSERT_EQ(digest.status, 0);
        // A 32-byte digest gives 44 base64 characters, short enough for one output line, so only
        // the line end has to be removed.
        std::string base64 = digest.out;
        while (!base64.empty() && (base64.back() == '\n' || base64.back() == '\r')) base64.pop_back();
        expected.push_back("'sha256-" + base64 + "'");
    }
    ASSERT_FALSE(expected.empty());
    const auto hashes = store.script_hashes();
    // Order and repeats both count: there is one hash per module in key order, so two modules with
    // the same content, such as app.js and its copy, give the same hash twice.
    EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
    EXPECT_TRUE(store.inline_script_hashes().empty());
}

TEST(AssetStorePack, DamagedIndexIsRefused) {
    const std::string good = fixture_pack();
    ASSERT_TRUE(AssetStore::from_pack(as_bytes(good)).has_value());
    // The pack is taken by value, so each case damages its own copy and good stays intact. memcpy
    // writes the number at any offset without regard to alignment.
    const auto set_u64 = [](std::string pack, std::size_t at, std::uint64_t value) {
        std::memcpy(pack.data() + at, &value, sizeof value);
        return pack;
    };
    // The header holds the offset of the slot table at byte 32, and the cases below use it to
    // reach the fields of the first slot.
    const std::uint64_t slots_at = [&] {
        std::uint64_t v;
        std::memcpy(&v, good.data() + 32, sizeof v);
        return v;
    }();
    struct Case {
        const char* name;
        std::string pack;
        const char* error;
    };
    // Each row breaks one thing and expects from_pack() itself to refuse. The value offset ~0 - 2
    // is 2^64 - 3, where adding a length of 3 or more wraps round to a small number, so a plain
    // sum would pass the bounds check. A decoded size of 2^40 must be turned down before anything
    // tries to allocate it. Changing the seed leaves the entries whole but no longer in the slots
    // where their keys belong.
    const Case cases[] = {
        {"empty", "", "not an asset pack"},
        {"not a pack", std::string(200, 'x'), "not an asset pack"},
        {"truncated", good.substr(0, good.size() - 1), "asset pack: size does not match its header"},
        {"slots beyond the end", set_u64(good, 32, good.size()), "asset pack: index outside the pack"},
        {"key beyond the end", set_u64(good, slots_at, good.size()), "asset pack: entry outside the pack"},
        {"value beyond the end", set_u64(good, slots_at + 8, ~std::uint64_t{0} - 2),
         "asset pack: entry outside the pack"},
        {"huge decoded size", set_u64(good, slots_at + 24, std::uint64_t{1} << 40),
         "asset pack: entry outside the pack"},
        {"other seed", set_u64(good, 16, 12345), "asset pack: entry in the wrong slot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = AssetStore::from_pack(as_bytes(c.pack));
        ASSERT_FALSE(store.has_value());
        EXPECT_EQ(store.error(), c.error);
    }
}

// The application's own store, packed from whatever ui/ holds now (possibly
// nothing): its index is sound and every value decodes to its size.
TEST(AssetStorePack, EmbeddedStoreDecodesEveryEntry) {
    const AssetStore& store = AssetStore::embedded();
    EXPECT_EQ(&store, &AssetStore::embedded());
    // With an empty ui/ folder the loop has nothing to visit and the test still passes.
    for (const auto& entry : store.entries()) {
        SCOPED_TRACE(std::string(entry.key));
        const auto bytes = store.get(entry.key);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        EXPECT_EQ(bytes->size(), entry.size);
    }
}

}  // namespace
}  // namespace arborix::context
