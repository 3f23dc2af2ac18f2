#include "core/light/light_solver.hpp"

#include <fmt/core.h>

namespace arborix::light {

std::string display_light_error(const LightError& error) {
    switch (error.kind) {
        case LightErrorKind::InvalidScene:
            return fmt::format("invalid model scene: {}", error.detail);
        case LightErrorKind::GpuUnavailable:
            return fmt::format("GPU light solver is unavailable: {}", error.detail);
        case LightErrorKind::GpuCalculationFailed:
            return fmt::format("GPU light calculation failed: {}", error.detail);
    }
    return error.detail;
}

}  // namespace arborix::light
