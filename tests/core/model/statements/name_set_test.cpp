// The statement parser's name sets: the compact set and the scopes over it.
#include "core/model/statements/name_set.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/statements/name_scope.hpp"

namespace arborix::model {
namespace name_set_test {

// The set holds exactly the expected names, each once, and answers them in
// byte order.
void expect_exactly(const NameSet& set, const std::set<std::string>& expected) {
    EXPECT_EQ(set.size(), expected.size());
    for (const std::string& name : expected) ASSERT_TRUE(set.contains(name)) << name;
    const std::vector<std::string_view> sorted = set.sorted();
    EXPECT_EQ(std::vector<std::string>(sorted.begin(), sorted.end()),
              std::vector<std::string>(expected.begin(), expected.end()));
}

// Names laid end to end must stay apart: prefixes, the empty name, repeats,
// bytes above 0x7F (ordered as unsigned bytes, as std::string orders them).
TEST(NameSet, KeepsEachNameOnceAndListsThemInByteOrder) {
    const std::vector<std::string> inserted{"ab", "a",        "", "b", "a", "ab", "\xc3\xa9t\xc3\xa9",
                                            "Z",  "deriv(a)", ""};
    NameSet set;
    for (const std::string& name : inserted) set.insert(name);

    const std::set<std::string> expected(inserted.begin(), inserted.end());
    expect_exactly(set, expected);
    for (const char* absent : {"abc", "ba", " a", "deriv(b)", "\xc3\xa9"}) EXPECT_FALSE(set.contains(absent));
    EXPECT_FALSE(NameSet().contains(""));
}

// Growing past many table sizes keeps every name findable.
TEST(NameSet, GrowsWithoutLosingNames) {
    NameSet set;
    std::set<std::string> expected;
    for (int i = 0; i < 20000; ++i) {
        const std::string name = "p[" + std::to_string(i * 7919 % 20000) + "]";
        set.insert(name);
        expected.insert(name);
    }
    expect_exactly(set, expected);
    EXPECT_FALSE(set.contains("p[20000]"));
}

// Room made before, between or after inserts, for more or fewer names than
// come, keeps every name findable and each once.
TEST(NameSet, ReservedRoomKeepsEveryName) {
    struct Case {
        int before;    // names inserted before the reservation
        int reserved;  // names the reservation is for
        int after;     // names inserted after it
    };
    const Case cases[] = {{0, 1000, 1000}, {0, 10, 1000}, {100, 5000, 1000}, {700, 0, 300}, {5, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.before << " " << c.reserved << " " << c.after);
        NameSet set;
        std::set<std::string> expected;
        const auto add = [&](int i) {
            const std::string name = "p[" + std::to_string(i) + "]";
            set.insert(name);
            expected.insert(name);
        };
        for (int i = 0; i < c.before; ++i) add(i);
        set.reserve(c.reserved, c.reserved * 8);
        for (int i = 0; i < c.after; ++i) add(c.before / 2 + i);  // half of them held already
        expect_exactly(set, expected);
        EXPECT_FALSE(set.contains("p[-1]"));
    }
}

// A scope given names out of order, with repeats, reads them through sorted
// views; one given them in order reads them in place. Both answer alike, and
// an inner scope adds only what no enclosing scope holds.
TEST(NameScope, GivenNamesInOrderOrNotAnswerAlike) {
    const std::vector<std::string> unordered{"k", "a", "t", "a"};
    const std::vector<std::string> ordered{"a", "k", "t"};
    for (const auto* given : {&unordered, &ordered}) {
        NameScope outer(*given);
        outer.insert("x");
        outer.insert("k");
        EXPECT_EQ(outer.own_names(), (std::vector<std::string>{"a", "k", "t", "x"}));
        EXPECT_EQ(outer.all_names(), outer.own_names());

        NameScope inner(&outer);
        inner.insert_all(std::vector<std::string>{"x", "b", "deriv(x)"});
        EXPECT_TRUE(inner.contains("t"));
        EXPECT_FALSE(outer.contains("b"));
        EXPECT_EQ(inner.own_names(), (std::vector<std::string>{"b", "deriv(x)"}));
        EXPECT_EQ(inner.all_names(), (std::vector<std::string>{"a", "b", "deriv(x)", "k", "t", "x"}));
    }
}

}  // namespace name_set_test
}  // namespace arborix::model
