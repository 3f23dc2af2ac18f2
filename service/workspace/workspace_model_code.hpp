// The model code of a workspace document ("modelling"."modelCode"), bounded
// as soon as the document is parsed: a document window, a run from the
// command line and the validation of a workspace each refuse a model code
// over model::kMaxModelTextBytes with this one text, before anything reads
// it as model text. The workspace itself is bounded by the file reads
// (files::kMaxReadBytes): it may hold more than its model code.
//
// A pure function of the value handed over: any thread; a few look-ups (the
// text's size is read, not its bytes); nothing fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/record/record_fwd.hpp"

namespace arborix::workspace {

// The refusal of a model code that is too large, as its one line.
inline constexpr std::string_view kModelCodeTooLarge = "Invalid modelling.modelCode: {}";

// "Invalid modelling.modelCode: the text is larger than 16 MiB, the limit for
// model code" when the document's model code is a text over the limit; none
// otherwise, also when there is none or it is no text (each reader of a
// workspace reports that in its own words).
std::optional<std::string> refuse_workspace_model_code(const record::Json& document);

}  // namespace arborix::workspace
