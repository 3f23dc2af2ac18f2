// The text rules of the catalogue: relative paths, images, documentation
// anchors, example ids, ignored files and the case folding of comparisons.
#include "desktop/examples/manifest_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace arborix::examples {
namespace manifest_rules_test {

using Expected = std::optional<std::string>;

// Each row pairs an input with the exact reason text expected, and nullopt means the path is
// accepted. The length limit is inclusive, so 200 bytes pass and 201 fail. Dots are judged by
// whole segment: "a..b" and "./a" pass, while "a/../b" is refused. The rows "/x" and "a//.." each
// break two rules and pin which one is named: the root before the empty segment, and ".." before
// the empty segment.
TEST(ManifestRules, RelativePathRule) {
    const std::pair<std::string, Expected> cases[] = {
        {"a.arbx", std::nullopt},
        {"data/inputs/a.csv", std::nullopt},
        {"./a", std::nullopt},
        {"a/./b", std::nullopt},
        {".hidden", std::nullopt},
        {"a..b", std::nullopt},
        {std::string(200, 'x'), std::nullopt},
        {"", "must not be empty"},
        {std::string(201, 'x'), "longer than 200 bytes"},
        {"a\\b", "must use '/' as separator"},
        {"C:/x", "must not contain ':'"},
        {"a:b", "must not contain ':'"},
        {"/x", "must be relative"},
        {"//server/share", "must be relative"},
        {"a/../b", "must not contain '..'"},
        {"..", "must not contain '..'"},
        {"a//..", "must not contain '..'"},
        {"a//b", "must not have empty path segments"},
        {"a/", "must not have empty path segments"},
        // The first failing check wins: a backslash before a colon, a colon before the root.
        {"/a\\b:c", "must use '/' as separator"},
        {"/a:b", "must not contain ':'"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // path tells which row it was.
    for (const auto& [path, reason] : cases) EXPECT_EQ(check_manifest_path(path), reason) << path;
}

// The type is read from the extension of the last segment, in upper or lower case. A dot in a
// folder name does not count, so "icons.png/leaf" has no type. A name that is nothing but ".png"
// has none either, and "leaf." ends in an empty one.
TEST(ManifestRules, ImageRule) {
    const std::pair<std::string, Expected> cases[] = {
        {"icons/leaf.PNG", std::nullopt},
        {"x.svg", std::nullopt},
        {"a/b.c.jpeg", std::nullopt},
        {"thumb.jpg", std::nullopt},
        {"thumb.WebP", std::nullopt},
        {"icons/.png", "has an unsupported image type"},
        {"icons/leaf", "has an unsupported image type"},
        {"leaf.gif", "has an unsupported image type"},
        {"icons.png/leaf", "has an unsupported image type"},
        {"leaf.", "has an unsupported image type"},
        // The path rule comes first and its reason is answered as it is.
        {"../leaf.png", "must not contain '..'"},
        {"", "must not be empty"},
    };
    for (const auto& [path, reason] : cases) EXPECT_EQ(check_manifest_image(path), reason) << path;
}

// The text is split at the first '#'. For "models#a#b" the page is "models" and the section "a#b",
// so the second '#' is refused as a section character rather than as a bad split. An empty page or
// section gets the same reason as a bad character. Letters are ASCII letters, which is why the two
// bytes of é fail.
TEST(ManifestRules, DocumentationRule) {
    const std::pair<std::string, Expected> cases[] = {
        {"models#Overview-1", std::nullopt},
        {"light_2#a_b", std::nullopt},
        {"models", "must be '<page>#<section>'"},
        {"", "must be '<page>#<section>'"},
        {"#intro", "page may only contain lowercase letters, digits and '_'"},
        {"Models#x", "page may only contain lowercase letters, digits and '_'"},
        {"mo-dels#x", "page may only contain lowercase letters, digits and '_'"},
        {"models#", "section may only contain letters, digits, '-' and '_'"},
        {"models#a#b", "section may only contain letters, digits, '-' and '_'"},
        {"models#a b", "section may only contain letters, digits, '-' and '_'"},
        {"models#\xc3\xa9", "section may only contain letters, digits, '-' and '_'"},
    };
    for (const auto& [anchor, reason] : cases)
        EXPECT_EQ(check_documentation_anchor(anchor), reason) << anchor;
}

// The device name is compared with the part before the first dot: "com1.a.b" gives "com1" and is
// refused, while "console" and "comx" are different names and pass. The digits that reserve a name
// start at 1, so "com0" and "lpt0.x" are allowed. The first character has its own check ahead of
// the general character set, so "Abc" and "aBc" give different reasons.
TEST(ManifestRules, ExampleIdRule) {
    const std::pair<std::string, Expected> cases[] = {
        {"leaf-area", std::nullopt},
        {"0.1_x", std::nullopt},
        {"console", std::nullopt},
        {"com0", std::nullopt},
        {"lpt0.x", std::nullopt},
        {"comx", std::nullopt},
        {std::string(64, 'a'), std::nullopt},
        {"", "must be 1-64 characters"},
        {std::string(65, 'a'), "must be 1-64 characters"},
        {"-a", "must start with a lowercase letter or digit"},
        {"Abc", "must start with a lowercase letter or digit"},
        {".a", "must start with a lowercase letter or digit"},
        {"a b", "may only contain lowercase letters, digits, '.', '-' and '_'"},
        {"aBc", "may only contain lowercase letters, digits, '.', '-' and '_'"},
        {"a/b", "may only contain lowercase letters, digits, '.', '-' and '_'"},
        {"con", "'con' is a reserved device name on Windows"},
        {"con.backup", "'con' is a reserved device name on Windows"},
        {"lpt9", "'lpt9' is a reserved device name on Windows"},
        {"com1.a.b", "'com1' is a reserved device name on Windows"},
        {"nul", "'nul' is a reserved device name on Windows"},
        {"prn", "'prn' is a reserved device name on Windows"},
        {"aux", "'aux' is a reserved device name on Windows"},
    };
    for (const auto& [id, reason] : cases) EXPECT_EQ(check_example_id(id), reason) << id;
}

// The last path segment decides, whatever its folder and case. A folder called "thumbs.db" does
// not hide the file inside it, and a longer name such as "thumbs.db.txt" is not a match.
TEST(ManifestRules, IgnoredFiles) {
    const std::pair<std::string, bool> cases[] = {
        {"Thumbs.db", true},
        {"data/THUMBS.DB", true},
        {"a/b/.DS_Store", true},
        {".arborix-example.json", true},
        {"deep/.ARBORIX-EXAMPLE.JSON", true},
        {"thumbs.db.txt", false},
        {"thumbs.db/x", false},
        {"a.arbx", false},
    };
    for (const auto& [path, ignored] : cases) EXPECT_EQ(is_ignored_example_file(path), ignored) << path;
}

// Ids and paths compare under the full Unicode lower-case mapping, not ASCII only.
TEST(ManifestRules, LowerCaseKeyIsTheFullUnicodeMapping) {
    // The final sigma row needs a mapping that looks at the neighbouring letters, because mapping
    // one character at a time would end in σ. A key can differ in length from its text: ẞ shrinks
    // from three bytes to two and İ grows from two to three, so byte offsets do not carry over.
    // The last row is written as separate literals because B and b are hex digits and would
    // otherwise be read as part of the escape before them.
    const std::pair<std::string, std::string> cases[] = {
        {"Soil", "soil"},
        {"\xc3\x84PFEL", "\xc3\xa4pfel"},                          // ÄPFEL -> äpfel
        {"\xe1\xba\x9e", "\xc3\x9f"},                              // ẞ -> ß
        {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82"},  // ΣΑΣ -> σας (final sigma)
        {"\xc4\xb0", "i\xcc\x87"},                                 // İ -> i + combining dot above
        {"a\xff"
         "B",
         "a\xef\xbf\xbd"
         "b"},  // an invalid byte becomes U+FFFD
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(lower_case_key(text), key) << text;
    // Empty text counts as blank, so a caller needs no separate test for it.
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank(" \t\xe3\x80\x80"));  // U+3000 is white space too
    // One visible character is enough, and the white space around it does not matter.
    EXPECT_FALSE(is_blank(" a "));
}

}  // namespace
}  // namespace arborix::examples
