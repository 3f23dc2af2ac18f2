#include "cli/entry.hpp"

#include <exception>
#include <new>
#include <type_traits>
#include <variant>

#include "core/utils/error_text.hpp"

namespace arborix::cli {
namespace {

template <typename Args>
HandlerResult call(const std::function<HandlerResult(const Args&)>& handler, const Args& args) {
    if (!handler) {
        return std::unexpected(std::string("this subcommand has no handler"));
    }
    return handler(args);
}

HandlerResult dispatch(const Cli& cli, const Handlers& handlers, bool has_arguments) {
    if (!cli.subcommand) {
        if (!handlers.start_desktop) {
            return std::unexpected(std::string("the desktop application has no handler"));
        }
        return handlers.start_desktop(has_arguments);
    }
    return std::visit(
        [&](const auto& sub) -> HandlerResult {
            using T = std::decay_t<decltype(sub)>;
            if constexpr (std::is_same_v<T, Simulate>) {
                return call(handlers.run_simulation, sub);
            } else if constexpr (std::is_same_v<T, Calibrate>) {
                return call(handlers.run_calibration, sub);
            } else if constexpr (std::is_same_v<T, Sensitivity>) {
                return call(handlers.run_sensitivity, sub);
            } else if constexpr (std::is_same_v<T, Uncertainty>) {
                return call(handlers.run_uncertainty, sub);
            } else {
                return call(handlers.validate_model, sub);
            }
        },
        *cli.subcommand);
}

}  // namespace

int run_entry(const std::vector<std::string>& args, const Handlers& handlers, std::ostream& out,
              std::ostream& err) {
    // Decided before anything else: an empty string after the program name
    // still counts as an argument.
    const bool has_arguments = args.size() > 1;

    const ParseOutcome parsed = parse_command_line(args);
    if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
        out << exit->out << std::flush;
        err << exit->err << std::flush;
        return exit->exit_code;
    }
    const Cli& cli = std::get<Cli>(parsed);

    // The version flag wins over everything else on the line.
    if (cli.version) {
        out << kVersionLine << '\n' << std::flush;
        return kExitSuccess;
    }

    HandlerResult result;
    try {
        result = dispatch(cli, handlers, has_arguments);
    } catch (const std::bad_alloc&) {
        // Outside a run (the runs answer their own): reading or preparing.
        result = std::unexpected(std::string("out of memory while running the command"));
    } catch (const std::exception& error) {
        // Handlers answer errors as values; this is the last guard so that a
        // stray exception still ends as one "Error:" block and exit code 1.
        result = std::unexpected(std::string("internal error: ") + error.what());
    }

    out << std::flush;
    if (!result) {
        // A value of megabytes in the message is shown by its start.
        err << "Error: " << utils::shorten_quoted_values(result.error()) << '\n' << std::flush;
        return kExitHandlerError;
    }
    return kExitSuccess;
}

}  // namespace arborix::cli
