#include "core/model/text/model_text_size.hpp"

#include <fmt/core.h>

namespace arborix::model {

std::string model_text_too_large_message(std::string_view what) {
    return fmt::format("the {} is larger than {} MiB, the limit for model code", what,
                       kMaxModelTextBytes >> 20);
}

std::optional<std::string> refuse_model_text_size(std::uint64_t bytes, std::string_view what) {
    if (bytes <= kMaxModelTextBytes) return std::nullopt;
    return model_text_too_large_message(what);
}

}  // namespace arborix::model
