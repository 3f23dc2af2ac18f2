// The size limit of a model text, checked before anything reads the text as
// model text. Every entry that takes a model text (a file or standard input
// given to validate-model, a workspace's "modelling"."modelCode" for a run,
// a validation or a document window, the editor's text) refuses a larger one
// with the same message, before the text is split into lines: the reading of
// lines, comments and statements costs far more memory and time than the
// bytes themselves (a workspace with 50 MB of comment lines once ran a
// minute at 4 GB before its run completed).
//
// Pure functions: no state, any thread, nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/component/limits.hpp"

namespace arborix::model {

// "the {what} is larger than 16 MiB, the limit for model code", where `what`
// names the source ("file", "input", "model code").
std::string model_text_too_large_message(std::string_view what);

// The message above when `bytes` pass kMaxModelTextBytes; none otherwise.
std::optional<std::string> refuse_model_text_size(std::uint64_t bytes, std::string_view what);

}  // namespace arborix::model
