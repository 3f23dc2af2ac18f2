// The model build: a model text in, the model rebuilt from it (components,
// ordered statement blocks, submodel instances, scene-bound components) and the
// messages by source line out. The top of the model pipeline: it runs the
// brace layout and submodel expansion, the scene reference stages, the
// statement parser and the geometry initialisation (see model_build.cpp for
// the stages).
//
// Works on one model on the caller's thread. Cost: linear in the text for flat
// texts; expansion and for statements are bounded by the limits in
// component/limits.hpp. Problems of the text are messages, never exceptions;
// nothing throws but allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/text/model_text_lines.hpp"

namespace arborix::model {

class Model;

// One message of a model build at its source line (counted from 1).
struct LineError {
    std::size_t line = 0;
    std::string message;

    bool operator==(const LineError&) const = default;
};

// Rebuilds the model from a model text: the text is split at every line feed
// (a carriage return stays with its line) and built with `build_from_lines`.
// Answers the messages sorted by line; empty when the text is a valid model.
std::vector<LineError> parse_source(Model& model, std::string_view text);
// The same, for a text the caller gives up: it is freed as soon as it is
// split, so that a large text is not held beside its lines through the build.
std::vector<LineError> parse_source(Model& model, std::string&& text);
// A literal text is read in place (without this, it would fit both above).
inline std::vector<LineError> parse_source(Model& model, const char* text) {
    return parse_source(model, std::string_view(text));
}

// Rebuilds the model in place from the lines of a model text: the
// components are replaced when the text
// declares any, and the blocks are parsed again. Answers (and keeps in
// `model.line_errors`) the messages by source line. A build that stops early
// (submodel expansion or scene references failing) leaves the previous blocks
// in place.
LineErrors build_from_lines(Model& model, std::span<const std::string> lines);

// How many builds (`build_from_lines`, so `parse_source` too) this process has
// run. A build is the costliest part of a run's start-up, so a run builds its
// model once; tests read this count around a run to hold it to that.
std::uint64_t model_build_count() noexcept;

}  // namespace arborix::model
