#include "core/utils/console_lines.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/piped_output.hpp"

namespace arborix::utils {
namespace {

using testing::run_with_piped_output;

// Lines on both streams into one pipe, from a process that ends without
// flushing anything: each line is there, whole, in the order printed.
TEST(ConsoleLines, EveryLineReachesAPipeWholeAndInOrder) {
    const std::string long_line(100'000, 'x');
    struct Case {
        const char* name;
        std::function<void()> print;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"standard output alone", [] { print_line("Removed model and simulation state for window 'a'"); },
         "Removed model and simulation state for window 'a'\n"},
        {"both streams, one after the other",
         [] {
             print_line("first");
             print_error_line("second");
             print_line("third");
             print_error_line("fourth");
         },
         "first\nsecond\nthird\nfourth\n"},
        {"an empty line and text with a line feed of its own",
         [] {
             print_line("");
             print_line("one\ntwo");
         },
         "\none\ntwo\n"},
        {"a line longer than any buffer", [&] { print_line(long_line); }, long_line + "\n"},
    };
    for (const Case& c : cases) {
        auto output = run_with_piped_output(c.print, /*one_pipe=*/true);
        ASSERT_TRUE(output) << c.name << ": " << output.error();
        EXPECT_EQ(output->out, c.expected) << c.name;
    }
}

TEST(ConsoleLines, EachStreamGetsItsOwnLines) {
    auto output = run_with_piped_output([] {
        print_line("to the output");
        print_error_line("to the errors");
    });
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->out, "to the output\n");
    EXPECT_EQ(output->err, "to the errors\n");
}

// Lines of several threads never mix, and each thread's lines keep their order.
TEST(ConsoleLines, LinesOfSeveralThreadsStayWhole) {
    constexpr int threads = 6;
    constexpr int lines = 300;
    auto output = run_with_piped_output(
        [] {
            std::vector<std::thread> printers;
            for (int t = 0; t < threads; ++t)
                printers.emplace_back([t] {
                    for (int i = 0; i < lines; ++i) {
                        const std::string line = "thread " + std::to_string(t) + " line " +
                                                 std::to_string(i) + " " +
                                                 std::string(std::size_t(i % 97), char('a' + t));
                        if (i % 3 == 0)
                            print_error_line(line);
                        else
                            print_line(line);
                    }
                });
            for (std::thread& printer : printers) printer.join();
        },
        /*one_pipe=*/true);
    ASSERT_TRUE(output) << output.error();
    std::vector<int> next(threads, 0);
    std::size_t start = 0;
    while (start < output->out.size()) {
        const std::size_t end = output->out.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "a line without its line feed";
        const std::string line = output->out.substr(start, end - start);
        start = end + 1;
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        ASSERT_EQ(i, next[t]) << "out of order: " << line;
        EXPECT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                            std::string(std::size_t(i % 97), char('a' + t)));
        ++next[t];
    }
    EXPECT_EQ(next, std::vector<int>(threads, lines));
}

}  // namespace
}  // namespace arborix::utils
