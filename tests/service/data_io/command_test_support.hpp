// Test helper: the data commands driven as the shell drives them, a name and a
// JSON text of arguments in, a JSON text or an error text out, on a fresh
// manager and a FakePlatform.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "service/command/fake_platform.hpp"
#include "service/data_io/data_io_commands.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/record.hpp"

namespace arborix::data_io::test {

class CommandHarness {
  public:
    CommandHarness() {
        register_commands(table);
        states.add(std::string(data_io_manager_key), manager);
    }

    static command::Json json(std::string_view text) { return record::parse_json(text).value(); }

    command::CommandResult invoke(std::string_view name, std::string_view arguments = "{}",
                                  std::string window = "main") {
        command::CommandContext context{std::move(window), states, platform};
        return table.invoke(name, context, json(arguments));
    }
    // The answer of a command that must succeed, as a JSON value.
    command::Json call(std::string_view name, std::string_view arguments = "{}",
                       std::string window = "main") {
        const command::CommandResult answer = invoke(name, arguments, std::move(window));
        EXPECT_TRUE(answer) << name << " " << arguments << ": " << (answer ? std::string() : answer.error());
        return answer ? json(*answer) : command::Json();
    }
    // The error text of a command that must fail.
    std::string fail(std::string_view name, std::string_view arguments = "{}", std::string window = "main") {
        const command::CommandResult answer = invoke(name, arguments, std::move(window));
        EXPECT_FALSE(answer) << name << " " << arguments << " answered " << answer.value_or("");
        return answer ? std::string() : answer.error();
    }

    command::CommandTable table;
    command::StateRegistry states;
    command::FakePlatform platform;
    std::shared_ptr<DataIOManager> manager = std::make_shared<DataIOManager>();
};

}  // namespace arborix::data_io::test
