#include "service/data_io/window_items.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace arborix::data_io {

namespace {

template <class List>
auto first_with_id(List& list, std::string_view id) -> decltype(&list.front()) {
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& item) { return item.id == id; });
    return found == list.end() ? nullptr : &*found;
}

}  // namespace

workspace::InputConfig* find_input(DataIOWindowState& state, std::string_view id) {
    return first_with_id(state.inputs, id);
}
const workspace::InputConfig* find_input(const DataIOWindowState& state, std::string_view id) {
    return first_with_id(state.inputs, id);
}
workspace::OutputConfig* find_output(DataIOWindowState& state, std::string_view id) {
    return first_with_id(state.outputs, id);
}
const workspace::OutputConfig* find_output(const DataIOWindowState& state, std::string_view id) {
    return first_with_id(state.outputs, id);
}

std::string input_not_found(std::string_view id) { return fmt::format("Input not found: {}", id); }
std::string output_not_found(std::string_view id) { return fmt::format("Output not found: {}", id); }

}  // namespace arborix::data_io
