/*
 * Runs small handlers through a command table and checks the exact texts they answer, good or bad.
 * A call goes from the table to the named row's handler, which decodes its arguments, fetches its
 * state from the registry and returns a JSON text or an error text. The handlers share one
 * Counter, and its value tells whether a call got as far as doing work. The later tests use the
 * registry, the argument reader and the answer helpers without the fixture.
 */
#include "service/command/command.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "service/command/fake_platform.hpp"
#include "service/record/json_parse.hpp"

namespace arborix::command {
namespace {

// value() throws when the text does not parse, so a mistyped literal ends the test instead of
// reaching a handler.
Json json(std::string_view text) { return record::parse_json(text).value(); }

// Its value shows how often a handler went past decoding and state lookup.
struct Counter {
    int value = 0;
};

// "pair" takes a text "first" and an optional count "second", in that order,
// and answers them back; it needs the Counter state.
CommandResult pair_command(CommandContext& context, Json arguments) {
    // Decoding comes before the state lookup and the step of the counter, so a bad argument leaves
    // the counter as it was. The tests below rely on this order.
    auto values =
        take_arguments<std::string, std::optional<std::uint64_t>>(context, arguments, {"first", "second"});
    if (!values) return std::unexpected(values.error());
    auto counter = context.state<Counter>("counter");
    if (!counter) return std::unexpected(counter.error());
    // The first star opens the expected, the arrow then follows the state handle inside it; this
    // is valid only after the check above.
    ++(*counter)->value;
    const auto& [first, second] = *values;
    return "[\"" + first + "\"," + (second ? std::to_string(*second) : std::string("null")) + "]";
}

// "count" reads no argument: it answers the Counter's value after a step.
CommandResult count_command(CommandContext& context, Json arguments) {
    // The empty key list means no argument is asked for, so even a bytes payload cannot fail the
    // decoding here.
    return with_state<Counter>(context, arguments, "counter", {}, [](Counter& counter) -> CommandResult {
        return std::to_string(++counter.value);
    });
}

// "maybe" takes one optional number.
CommandResult maybe_command(CommandContext& context, Json arguments) {
    auto values = take_arguments<std::optional<double>>(context, arguments, {"limit"});
    if (!values) return std::unexpected(values.error());
    // Answers "1" when a limit was given and "0" when it was absent; it looks up no state.
    return std::get<0>(*values) ? std::string("1") : std::string("0");
}

// The text of what() is expected to come back as the command's error.
CommandResult throwing_command(CommandContext&, Json) { throw std::runtime_error("disk on fire"); }
// An int carries no what(), so the guard has to answer with a general text that names the command.
CommandResult throwing_other_command(CommandContext&, Json) { throw 42; }

// GoogleTest builds a new fixture for each test, so the counter starts at 0 every time, while
// calls within one test add up on it.
class CommandTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(table.add({"pair", pair_command}));
        ASSERT_TRUE(table.add({"throws", throwing_command}));
        ASSERT_TRUE(table.add({"throws_other", throwing_other_command, Runs::Blocking}));
        ASSERT_TRUE(table.add({"count", count_command}));
        ASSERT_TRUE(table.add({"maybe", maybe_command, Runs::Main}));
        // The registry and the fixture share this object, which lets a test read the value that
        // the handlers changed.
        states.add("counter", counter);
    }
    CommandResult invoke(std::string_view name, std::string_view arguments) {
        return invoke_with(name, json(arguments));
    }
    // The context is new for each call, but the states are the fixture's, so what a handler stores
    // is still there at the next call.
    CommandResult invoke_with(std::string_view name, Json arguments) {
        CommandContext context{"main", states, platform};
        return table.invoke(name, context, std::move(arguments));
    }

    CommandTable table;
    StateRegistry states;
    FakePlatform platform;
    std::shared_ptr<Counter> counter = std::make_shared<Counter>();
};

TEST_F(CommandTableTest, NamesMatchOnlyByteForByte) {
    EXPECT_EQ(invoke("pair", R"({"first":"a"})").value(), R"(["a",null])");
    // Wrong case, a space at either end, a name cut short, one too long and an empty one. The
    // empty name leaves two spaces in the answer: "Command  not found".
    for (std::string_view name : {"Pair", "pair ", " pair", "pai", "pairs", ""}) {
        EXPECT_EQ(invoke(name, R"({"first":"a"})").error(), "Command " + std::string(name) + " not found");
    }
    // One step for the exact name; the six near names ran no handler.
    EXPECT_EQ(counter->value, 1);
    EXPECT_EQ(table.find("PAIR"), nullptr);
    ASSERT_NE(table.find("throws_other"), nullptr);
    EXPECT_EQ(table.find("throws_other")->runs, Runs::Blocking);
}

TEST_F(CommandTableTest, ASecondRowUnderOneNameIsRefused) {
    // The refused row must not replace the first: the call below still gets pair_command's answer,
    // not the exception.
    EXPECT_EQ(table.add({"pair", throwing_command}).error(), "Command pair is already registered");
    EXPECT_EQ(invoke("pair", R"({"first":"x"})").value(), R"(["x",null])");
    // The names come back sorted, although SetUp added "pair" first and "maybe" last.
    EXPECT_EQ(table.names(),
              (std::vector<std::string_view>{"count", "maybe", "pair", "throws", "throws_other"}));
}

TEST_F(CommandTableTest, AnExceptionEscapingAHandlerIsAnsweredAsText) {
    EXPECT_EQ(invoke("throws", "{}").error(), "disk on fire");
    EXPECT_EQ(invoke("throws_other", "{}").error(), "Command throws_other failed with an unknown exception");
}

// Arguments are decoded in the handler's order; the first failure is the
// answer and the command does no work.
TEST_F(CommandTableTest, ArgumentDecoding) {
    struct Case {
        const char* arguments;
        const char* answer;  // value or error text
        bool ok;
    };
    // An unknown key such as "extra" is ignored, and null for the optional count reads as absent.
    // Arguments that are no object, such as [] or null, count as lacking the first key.
    const Case cases[] = {
        {R"({"first":"a","second":7,"extra":true})", R"(["a",7])", true},
        {R"({"first":"a","second":null})", R"(["a",null])", true},
        {R"({"second":7})",
         "invalid args `first` for command `pair`: command pair missing required key first", false},
        // Both missing or wrong: the first key in order is named.
        {R"({"second":-1})",
         "invalid args `first` for command `pair`: command pair missing required key first", false},
        {"[]", "invalid args `first` for command `pair`: command pair missing required key first", false},
        {"\"first\"", "invalid args `first` for command `pair`: command pair missing required key first",
         false},
        {"null", "invalid args `first` for command `pair`: command pair missing required key first", false},
        {R"({"first":1,"second":-1})",
         "invalid args `first` for command `pair`: invalid type: integer `1`, expected a string", false},
        {R"({"first":"a","second":-1})",
         "invalid args `second` for command `pair`: invalid value: integer `-1`, expected usize", false},
        {R"({"first":"a","second":1.5})",
         "invalid args `second` for command `pair`: invalid type: floating point `1.5`, expected usize",
         false},
    };
    for (const Case& c : cases) {
        const CommandResult answer = invoke("pair", c.arguments);
        if (c.ok) {
            EXPECT_EQ(answer.value_or("<error>"), c.answer) << c.arguments;
        } else {
            // error() may be read only when there is no value, so an unexpected success is shown
            // as "<value>" instead.
            EXPECT_EQ(answer.has_value() ? "<value>" : answer.error(), c.answer) << c.arguments;
        }
    }
    // Two of the ten cases are good and step the counter; the other eight end at decoding.
    EXPECT_EQ(counter->value, 2);
}

// A call that sent bytes instead of a JSON object: every argument fails with
// the bytes-payload reason (an optional one too) and the command does no
// work; a command that reads no argument runs.
TEST_F(CommandTableTest, AByteBodyFailsEveryArgumentButNotACommandWithoutArguments) {
    EXPECT_EQ(
        invoke_with("pair", record::bytes_body_arguments()).error(),
        "invalid args `first` for command `pair`: command pair expected a value for key first but the IPC "
        "call used a bytes payload");
    // With an ordinary object a missing "limit" would simply read as absent; here the optional
    // argument must fail too.
    EXPECT_EQ(
        invoke_with("maybe", record::bytes_body_arguments()).error(),
        "invalid args `limit` for command `maybe`: command maybe expected a value for key limit but the IPC "
        "call used a bytes payload");
    EXPECT_EQ(counter->value, 0);
    // The counter goes from 0 to 1, which also shows that the two failed calls above did not touch
    // it.
    EXPECT_EQ(invoke_with("count", record::bytes_body_arguments()).value(), "1");
    // No JSON text reads as the marker.
    for (std::string_view text : {"{}", "[]", "null", "\"\"", "[0,1]"})
        EXPECT_FALSE(record::is_bytes_body(json(text))) << text;
    EXPECT_TRUE(record::is_bytes_body(record::bytes_body_arguments()));
}

// The row found once is run without a second lookup, with the same guard.
TEST_F(CommandTableTest, ARowFoundBeforeRunsWithItsName) {
    const Command* row = table.find("maybe");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->runs, Runs::Main);
    CommandContext context{"main", states, platform};
    // run() gets no table, just the row, and must put the row's name into the context itself,
    // since the error text needs it. The context was made without a name.
    EXPECT_EQ(CommandTable::run(*row, context, json(R"({"limit":"x"})")).error(),
              "invalid args `limit` for command `maybe`: invalid type: string \"x\", expected f64");
    EXPECT_EQ(context.command, "maybe");
    // The same context serves a second row, and the exception is still turned into text.
    EXPECT_EQ(CommandTable::run(*table.find("throws"), context, json("{}")).error(), "disk on fire");
}

// The two keys differ but the type is the same, so the type decides. The statement runs in a child
// process, and the ".*" in the pattern covers the unnamed namespace, which compilers spell
// differently.
TEST(StateRegistryDeathTest, ASecondStateOfOneTypeEndsTheProcess) {
    EXPECT_DEATH(
        {
            StateRegistry states;
            states.add("counter", std::make_shared<Counter>());
            states.add("other", std::make_shared<Counter>());
        },
        "state for type 'arborix::command::.*Counter' is already being managed");
}

TEST(StateRegistryTest, AStateLeftOutIsNamedWithItsCommand) {
    CommandTable table;
    ASSERT_TRUE(table.add({"pair", pair_command}));
    StateRegistry states;
    FakePlatform platform;
    CommandContext context{"main", states, platform};
    // The argument must be valid here, because pair_command would otherwise stop at decoding and
    // never ask for the state.
    EXPECT_EQ(
        table.invoke("pair", context, json(R"({"first":"a"})")).error(),
        "state `counter` is not registered for command `pair`: register it in the state registry before invoking this command");
    // A registered state of another type is not taken for it.
    states.add("number", std::make_shared<int>(3));
    // The lookup fails for Counter although the registry now holds an int.
    EXPECT_FALSE(states.find<Counter>("counter", "pair"));
    ASSERT_TRUE(states.find<int>("number", "pair"));
    EXPECT_EQ(*states.find<int>("number", "pair").value(), 3);
}

// The moving form leaves the argument object without the value it took, so a
// large text is handed over, not copied.
TEST(TakeArgumentsTest, MovesValuesOutOfTheArguments) {
    StateRegistry states;
    FakePlatform platform;
    CommandContext context{"main", states, platform, "take"};
    Json arguments = json(R"({"text":"a long text","list":[1,2]})");
    auto values = take_arguments<std::string, std::vector<int>>(context, arguments, {"text", "list"});
    ASSERT_TRUE(values);
    EXPECT_EQ(std::get<0>(*values), "a long text");
    EXPECT_EQ(std::get<1>(*values), (std::vector<int>{1, 2}));
    // After the call the key reads as null, so a handler must use the returned tuple and not go
    // back to the arguments.
    EXPECT_TRUE(arguments["text"].is_null());
}

TEST(CommandAnswersTest, NullAndJsonAnswers) {
    // A success without a value becomes the JSON text null, while an error passes through
    // unchanged.
    EXPECT_EQ(answer_null({}).value(), "null");
    EXPECT_EQ(answer_null(std::unexpected(std::string("Input not found: x"))).error(), "Input not found: x");
    // A whole double keeps its fraction, so 2.0 is written as "2.0" and not as "2".
    EXPECT_EQ(
        answer_json(std::expected<std::vector<double>, std::string>(std::vector<double>{1.5, 2.0})).value(),
        "[1.5,2.0]");
}

}  // namespace
}  // namespace arborix::command
