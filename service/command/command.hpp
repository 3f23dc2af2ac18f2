// The command form with the helpers of handlers: arguments read through the
// record engine (take_arguments, with_state) and answers written by it
// (answer_null, answer_json). The table, the managed states, the shell port
// and the context are in command_form.hpp, whose contract holds here too.
//
// Threads: the helpers run on the invoking thread and touch nothing shared
// but the managed state they are given. Cost: one record read per argument.
// Failure: as the record engine words it (see take_arguments); nothing throws.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
// A handler takes its arguments by value, so every unit that defines one needs
// the whole Json type.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "service/command/command_form.hpp"
#include "service/record/record.hpp"

namespace arborix::command {

// ---------------------------------------------------------------------------
// Helpers for handlers.

// Reads the arguments under `keys`, in that order, each as its type in T...,
// moving each value out of the argument object (large texts are not copied).
// The first failure is answered: "invalid args `{key}` for command `{command}`:
// {message}"; a missing key (or arguments that are no object) gives the
// missing-key message; an optional type is none when its key is missing or null.
template <class... T>
std::expected<std::tuple<T...>, std::string> take_arguments(
    const CommandContext& context, Json& arguments, const std::array<std::string_view, sizeof...(T)>& keys) {
    std::tuple<T...> values;
    std::optional<std::string> failure;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto take_one = [&]<std::size_t J>() {
            if (failure) return;
            using Value = std::tuple_element_t<J, std::tuple<T...>>;
            auto value = record::take_argument<Value>(arguments, context.command, keys[J]);
            if (value)
                std::get<J>(values) = std::move(*value);
            else
                failure = std::move(value.error());
        };
        (void)take_one;  // a command without arguments takes none
        (take_one.template operator()<I>(), ...);
    }
    (std::index_sequence_for<T...>{});
    if (failure) return std::unexpected(std::move(*failure));
    return values;
}

// The body of a command on one managed state: decodes the arguments under
// `keys` (as take_arguments), then finds the state of type State registered
// under `state_key`, then answers run(state, arguments...). An argument
// failure is answered before the state is looked at.
template <class State, class... T, class F>
CommandResult with_state(CommandContext& context, Json& arguments, std::string_view state_key,
                         const std::array<std::string_view, sizeof...(T)>& keys, F&& run) {
    auto values = take_arguments<T...>(context, arguments, keys);
    if (!values) return std::unexpected(std::move(values.error()));
    auto state = context.state<State>(state_key);
    if (!state) return std::unexpected(std::move(state.error()));
    return std::apply([&](auto&&... value) { return run(**state, std::move(value)...); }, std::move(*values));
}

// A changing command's answer: JSON null, or the operation's error text.
inline CommandResult answer_null(const std::expected<void, std::string>& done) {
    if (!done) return std::unexpected(done.error());
    return std::string("null");
}

// A reading command's answer: the value written as JSON by its record, or the
// operation's error text.
template <class T>
CommandResult answer_json(const std::expected<T, std::string>& value) {
    if (!value) return std::unexpected(value.error());
    return record::write_json(*value);
}

}  // namespace arborix::command
