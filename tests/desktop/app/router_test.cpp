// The command router on FakeShell with the desktop's command table: names
// matched byte for byte, the listed names, where commands run, how their
// arguments are read, and the two commands of the application itself.

#include "desktop/app/router.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <set>
#include <string>
#include <thread>

#include "app_fixture.hpp"
#include "desktop/app/command_names.hpp"
#include "service/command/command.hpp"
#include "service/record/json_parse.hpp"

namespace arborix::app::testing {
namespace router_test {

using Answer = shell::FakeShell::PageAnswer;

Answer rejected(std::string text) { return Answer{false, std::move(text)}; }
Answer resolved(std::string json) { return Answer{true, std::move(json)}; }

std::string bytes_reason(std::string_view command, std::string_view key) {
    return fmt::format(
        "invalid args `{}` for command `{}`: command {} expected a value for key {} but the IPC call "
        "used a bytes payload",
        key, command, command, key);
}

// A call with a byte body, handed to the router as the shell would.
Answer call_with_bytes(shell::FakeShell& shell, Application& app, std::string_view label,
                       std::string_view command) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    shell.post_to_main([&app, label = std::string(label), command = std::string(command), promise]() mutable {
        shell::Invocation call;
        call.command = command;
        call.window_label = label;
        call.body = std::string("\x00\x01\xff", 3);
        call.body_is_bytes = true;
        call.responder = shell::Responder(command, [promise](bool ok, std::string text) {
            promise->set_value(Answer{ok, text});
        });
        if (!app.handlers().invoke(call)) call.responder.reject("declined");
    });
    // A task answers from its worker without waking the main queue: run the
    // queue in short turns until the answer is there.
    const auto ready = [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!shell.run_main_queue_until(ready, std::chrono::milliseconds(5)) &&
           std::chrono::steady_clock::now() < deadline) {
    }
    return answer.get();
}

// Every name of the application, and set_document_modified: each has its row
// in the desktop's table, whose mode agrees with the list; the table holds
// nothing else.
TEST_F(AppTest, EveryCommandNameIsRoutedByItsMode) {
    start();
    const command::CommandTable& table = desktop_command_table();
    std::set<std::string_view> listed;
    int synchronous = 0;
    std::vector<std::string_view> without_parameters;
    for (const CommandName& entry : command_names()) {
        SCOPED_TRACE(std::string(entry.name));
        EXPECT_TRUE(listed.insert(entry.name).second) << "listed twice";
        if (entry.mode == Mode::Synchronous) ++synchronous;
        if (entry.mode == Mode::WithoutParameters) without_parameters.push_back(entry.name);
        EXPECT_EQ(find_command_name(entry.name), &entry);
        const command::Command* row = table.find(entry.name);
        if (row == nullptr) {
            ADD_FAILURE() << "no row in the desktop's table";
            continue;
        }
        EXPECT_EQ(row->runs == command::Runs::Main, entry.mode == Mode::Synchronous);
    }
    EXPECT_EQ(listed.size(), std::size_t{180});
    EXPECT_EQ(synchronous, 5);
    EXPECT_EQ(without_parameters,
              (std::vector<std::string_view>{"check_compiled_model_support", "get_model_scene_module_sources",
                                             "sim_get_light_gpu_adapters"}));
    for (std::string_view name : table.names())
        EXPECT_TRUE(listed.contains(name)) << name << " is not listed";
    // The commands of the service, of the documents and of the application are there.
    for (std::string_view name : {"parse_model_code", "stop_calibration", "save_document_as",
                                  "set_document_modified", "greet", "log_to_terminal"})
        EXPECT_NE(table.find(name), nullptr) << name;
}

// A name is a command only when it is equal byte for byte: the shell answers
// any other name with the name as it was sent.
TEST_F(AppTest, NamesDifferingInCaseOrBlanksAreNotFound) {
    start();
    for (std::string name : {"Greet", "greet ", " greet", "", "gree", "plugin:greet", "greet\n"})
        EXPECT_EQ(call("main", name, R"({"name":"x"})"), rejected("Command " + name + " not found")) << name;
    EXPECT_EQ(call("main", "greet", R"({"name":"x"})"),
              resolved(R"("Hello, x! You've been greeted from C++!")"));
}

TEST_F(AppTest, ArgumentsThatDoNotDecodeAreAnsweredAndNothingRuns) {
    start();
    const std::string missing_window =
        "invalid args `windowLabel` for command `stop_calibration`: command stop_calibration missing required key "
        "windowLabel";
    struct Case {
        const char* command;
        const char* arguments;
        Answer answer;
    };
    const Case cases[] = {
        {"stop_calibration", "{}", rejected(missing_window)},
        {"stop_calibration", "[]", rejected(missing_window)},
        {"stop_calibration", R"({"windowlabel":"main"})", rejected(missing_window)},
        {"greet", R"({"name":3})",
         rejected("invalid args `name` for command `greet`: invalid type: integer `3`, expected a string")},
        {"greet", R"({"name":null})",
         rejected("invalid args `name` for command `greet`: invalid type: null, expected a string")},
        {"greet", "{}",
         rejected("invalid args `name` for command `greet`: command greet missing required key name")},
        // Extra keys change nothing.
        {"greet", R"({"name":"Ann","extra":[1,2],"Name":"Bob"})",
         resolved(R"("Hello, Ann! You've been greeted from C++!")")},
        {"greet", R"({"name":"été \"q\""})",
         resolved(R"("Hello, été \"q\"! You've been greeted from C++!")")},
        {"greet", "{",
         rejected(
             "Command greet received arguments that are not JSON: EOF while parsing an object at line 1 column 1")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call("main", c.command, c.arguments), c.answer) << c.command << c.arguments;
}

// A byte body: every plain parameter fails with the bytes-payload reason, on
// the main thread and in a task alike; a command without parameters runs.
TEST_F(AppTest, AByteBodyFailsEveryPlainParameter) {
    start();
    EXPECT_EQ(call_with_bytes(shell_, *app_, "main", "greet"), rejected(bytes_reason("greet", "name")));
    EXPECT_EQ(call_with_bytes(shell_, *app_, "main", "stop_calibration"),
              rejected(bytes_reason("stop_calibration", "windowLabel")));
    EXPECT_EQ(call_with_bytes(shell_, *app_, "main", "set_document_modified"),
              rejected(bytes_reason("set_document_modified", "modified")));
    const Answer support = call_with_bytes(shell_, *app_, "main", "check_compiled_model_support");
    EXPECT_TRUE(support.ok) << support.text;
}

TEST_F(AppTest, LogToTerminalPrintsTheMessageAndALineFeed) {
    start();
    ::testing::internal::CaptureStdout();
    const Answer answer = call("main", "log_to_terminal", R"({"message":"abc"})");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "abc\n");
    EXPECT_EQ(answer, resolved("null"));
}

// The desktop's commands run through the router on its command platform
// over the shell: the page's edit reaches the window's document.
TEST_F(AppTest, DocumentCommandsReachTheWindowsDocument) {
    start();
    EXPECT_EQ(call("main", "set_document_modified", R"({"modified":true})"), resolved("null"));
    EXPECT_TRUE(app_->documents().get_document("main").value()->is_modified);
    const Answer recent = call("main", "get_recent_files");
    EXPECT_EQ(recent, resolved("[]"));
}

// Synchronous commands answer before the router returns, on the delivering
// thread; an asynchronous command is handed over whole: nothing of it (its
// arguments included) is looked at until a worker takes it.
TEST(RouterTest, SynchronousCommandsAnswerAtOnceAndTasksDecodeOnTheirWorker) {
    ConfigFolder config;
    command::CommandTable table;
    static std::thread::id handler_thread;
    ASSERT_TRUE(table.add({"now",
                           [](command::CommandContext&, command::Json) -> command::CommandResult {
                               handler_thread = std::this_thread::get_id();
                               return std::string("1");
                           },
                           command::Runs::Main}));
    ASSERT_TRUE(table.add({"later", [](command::CommandContext& context, command::Json arguments) {
                               handler_thread = std::this_thread::get_id();
                               auto values = command::take_arguments<int>(context, arguments, {"n"});
                               if (!values) return command::CommandResult(std::unexpected(values.error()));
                               return command::CommandResult(std::to_string(std::get<0>(*values)));
                           }}));
    shell::FakeShell shell(shell::FakeShell::Options{.command_threads = 1});
    Application app;
    app.attach(shell, table);
    Router router(table, app.states(), app.platform(), shell);

    auto invocation = [](std::string command, std::string body,
                         std::shared_ptr<std::promise<Answer>> promise) {
        shell::Invocation call;
        call.command = std::move(command);
        call.window_label = "main";
        call.body = std::move(body);
        call.responder = shell::Responder(call.command, [promise](bool ok, std::string text) {
            promise->set_value(Answer{ok, text});
        });
        return call;
    };

    auto now = std::make_shared<std::promise<Answer>>();
    shell::Invocation first = invocation("now", "{}", now);
    ASSERT_TRUE(router.invoke_handler(first));
    auto now_answer = now->get_future();
    ASSERT_EQ(now_answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(now_answer.get(), resolved("1"));
    EXPECT_EQ(handler_thread, std::this_thread::get_id());

    // The only worker waits: the call with broken arguments stays unanswered
    // after the router returned.
    std::latch gate(1);
    shell.command_pool().run([&gate] { gate.wait(); });
    auto later = std::make_shared<std::promise<Answer>>();
    shell::Invocation second = invocation("later", R"({"n":"x"})", later);
    ASSERT_TRUE(router.invoke_handler(second));
    auto later_answer = later->get_future();
    EXPECT_EQ(later_answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    gate.count_down();
    EXPECT_EQ(later_answer.get(),
              rejected("invalid args `n` for command `later`: invalid type: string \"x\", expected i32"));
    EXPECT_NE(handler_thread, std::this_thread::get_id());

    // A name the list knows but this table lacks, and a name nobody knows,
    // are both declined: the shell answers that they are not found.
    auto listed = std::make_shared<std::promise<Answer>>();
    shell::Invocation third = invocation("parse_model_code", "{}", listed);
    EXPECT_FALSE(router.invoke_handler(third));
    auto unknown = std::make_shared<std::promise<Answer>>();
    shell::Invocation fourth = invocation("nothing_at_all", "{}", unknown);
    EXPECT_FALSE(router.invoke_handler(fourth));
}

}  // namespace
}  // namespace arborix::app::testing
