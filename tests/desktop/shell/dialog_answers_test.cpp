// The scripted dialog answers of the real shell's test hook: the JSON Lines
// they are read from, and the file read again for every dialog.
#include "desktop/shell/dialog_answers.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace arborix::shell {
namespace dialog_answers_test {

TEST(DialogAnswers, ReadsOneAnswerPerLineSkippingBlankLines) {
    auto answers = parse_dialog_answers(
        "{\"path\": \"/tmp/a b/data.csv\"}\n\n{\"cancel\": true}\r\n  \n{\"confirm\": false}\n{\"confirm\": true}");
    ASSERT_TRUE(answers.has_value()) << answers.error();
    EXPECT_EQ(*answers,
              (std::vector<DialogAnswer>{DialogAnswer::chosen("/tmp/a b/data.csv"), DialogAnswer::cancelled(),
                                         DialogAnswer::confirmed(false), DialogAnswer::confirmed(true)}));
}

TEST(DialogAnswers, NamesTheLineThatDoesNotRead) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"{\"path\": \"/a\"}\n{\"path\": 3}", "line 2: path must be a text"},
        {"\n\n{\"confirm\": \"yes\"}", "line 3: confirm must be true or false"},
        {"{\"answer\": 1}", "line 1: an answer is an object with one of the keys path, cancel, confirm"},
        {"[\"/a\"]", "line 1: an answer is an object with one of the keys path, cancel, confirm"},
        {"{\"path\": \"/a\", \"cancel\": true}",
         "line 1: an answer is an object with one of the keys path, cancel, confirm"},
        {"{\"path\": ", "line 1: EOF while parsing a value at line 1 column 9"},
    };
    for (const Case& c : cases) {
        auto answers = parse_dialog_answers(c.text);
        ASSERT_FALSE(answers.has_value()) << c.text;
        EXPECT_EQ(answers.error(), c.error);
    }
}

// An answer of the wrong kind is no error. It acts as the harmless choice: no path for a file
// dialog, and false for a question.
TEST(DialogAnswers, EachKindOfDialogTakesOnlyItsOwnKindOfAnswer) {
    EXPECT_EQ(path_from_answer(DialogAnswer::chosen("/x")), "/x");
    EXPECT_EQ(path_from_answer(DialogAnswer::cancelled()), std::nullopt);
    EXPECT_EQ(path_from_answer(DialogAnswer::confirmed(true)), std::nullopt);
    EXPECT_TRUE(confirm_from_answer(DialogAnswer::confirmed(true)));
    EXPECT_FALSE(confirm_from_answer(DialogAnswer::confirmed(false)));
    EXPECT_FALSE(confirm_from_answer(DialogAnswer::cancelled()));
    EXPECT_FALSE(confirm_from_answer(DialogAnswer::chosen("/x")));
}

TEST(ScriptedDialogs, TakesTheAnswersInOrderAndSeesLinesAddedLater) {
    const auto path =
        std::filesystem::temp_directory_path() /
        ("arborix-dialogs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".jsonl");
    { std::ofstream(path) << "{\"path\": \"/first\"}\n"; }
    // The object gets the path, not the content, which is what lets lines added later count.
    ScriptedDialogs dialogs(path.string());
    EXPECT_EQ(dialogs.next("open"), DialogAnswer::chosen("/first"));
    // Nothing left: the dialog is cancelled.
    EXPECT_EQ(dialogs.next("open"), std::nullopt);
    { std::ofstream(path, std::ios::app) << "{\"cancel\": true}\n{\"confirm\": true}\n"; }
    // The appended lines come next and "/first" is not given again, so the position survives both
    // the new reading and the earlier call that found nothing. A scripted cancel is an answer of
    // its own, distinct from the empty result when no line is left.
    EXPECT_EQ(dialogs.next("save"), DialogAnswer::cancelled());
    EXPECT_EQ(dialogs.next("confirm"), DialogAnswer::confirmed(true));
    std::filesystem::remove(path);
    // A file that has vanished gives the same empty result as one that is used up.
    EXPECT_EQ(dialogs.next("open"), std::nullopt);
}

}  // namespace
}  // namespace arborix::shell
