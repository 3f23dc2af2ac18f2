/*
 * Turns the inputs of a workspace into data and meshes a run can use, and keeps the reason for
 * what could not be loaded. load_workspace_inputs fills the manager, and
 * apply_object_geometries_to_scene later takes the meshes out of it, so the load has to come
 * first. Reasons travel by two routes: object errors sit in the manager's window state and are
 * joined to a scene check's message, while InputProblems is carried by the caller to
 * explain_unparsed_input. Validation repeats the object loading and mesh steps on a manager that
 * lives for that call. The name helpers keep no state.
 */
#include "service/runs/preparation/workspace_loading.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/model_scene/geometry.hpp"
#include "core/model_scene/light_topology.hpp"
#include "core/utils/utf8.hpp"
#include "service/data_io/csv_parse.hpp"
#include "service/files/files.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/record.hpp"
#include "service/runs/outputs/output_files.hpp"
#include "service/runs/preparation/preparation_messages.hpp"
#include "service/workspace/scene_document.hpp"
#include "service/workspace/workspace_model_code.hpp"
#include "service/workspace/workspace_paths.hpp"

namespace arborix::runs {

namespace {

// Whether the file system can report the path's metadata (following links).
bool has_metadata(const std::string& path) {
    // The search for a NUL comes first because c_str() ends at one for stat: a path "a", NUL, "b"
    // would otherwise report on the file "a".
    struct stat info {};
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0;
}

// A scene check's message with the reason each 3D object input named in it
// failed to load ("... 'mesh1' is missing or invalid: {reason}"): the check
// sees only that the mesh is absent, the load knew why.
std::string with_object_load_reasons(std::string message, const data_io::DataIOManager& manager,
                                     std::string_view window) {
    // Without a state there are no reasons to add, and the message goes back as it came.
    auto state = manager.get_window_state(window);
    if (!state) return message;
    for (const auto& [id, reason] : state->object_errors) {
        // The whole phrase is rebuilt with the id and searched for, not the bare id, which could
        // also turn up elsewhere in the message.
        const std::string named = fmt::format(fmt::runtime(kObjectInputMissingOrInvalid), id);
        const std::size_t at = message.find(named);
        if (at == std::string::npos) continue;
        // Inserted right behind the phrase, so text that follows it in the message is kept. Just
        // the first mention of an id gets the reason.
        message.insert(at + named.size(), ": " + reason);
    }
    return message;
}

// Works on a decoded code point with fixed ranges, so the locale has no say and a letter such as
// U+00E9 is refused. A result of true also means the value fits a char, which sanitize_identifier
// relies on for its cast.
bool is_ascii_alphanumeric(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
}

}  // namespace

// Trouble comes in two grades. A missing path, a missing file or a parse failure costs one input
// its data and the loop goes on; a manager error or a file that exists but cannot be read as UTF-8
// text ends the load. Inputs stored before such an end stay in the manager.
std::expected<void, std::string> load_workspace_inputs(std::string_view window,
                                                       data_io::DataIOManager& manager, bool report_notes,
                                                       const ConsoleSink& console, InputProblems* problems,
                                                       const files::PublicationWait& wait) {
    // Gates the printing alone: reasons are still collected by `keep` when report_notes is false.
    auto note = [&](std::string line) {
        if (report_notes) console(line);
    };
    // Reasons are keyed by the input's name because the messages they later explain quote the
    // name. Of two inputs with the same name, the later reason replaces the earlier.
    auto keep = [&](const std::string& name, std::string reason) {
        if (problems != nullptr) problems->unread.insert_or_assign(name, std::move(reason));
    };
    auto inputs = manager.get_inputs(window);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    // An error here is the manager's own failure. Meshes that did not load come back as id and
    // reason pairs in the successful result and do not stop the text inputs.
    auto loaded = manager.load_object_inputs(window);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (problems != nullptr)
        for (auto& [id, reason] : *loaded) problems->objects.insert_or_assign(id, std::move(reason));
    // A workspace without inputs is a success; a run that needs one fails later with its own
    // message.
    if (inputs->empty()) {
        note(std::string(kNoInputsConfigured));
        return {};
    }
    for (const workspace::InputConfig& input : *inputs) {
        // Already dealt with by load_object_inputs above; there is no table to parse in it.
        if (input.input_type == workspace::InputType::Object3d) continue;
        if (!input.file_path) {
            note(fmt::format(fmt::runtime(kInputWithoutFilePath), input.name));
            keep(input.name, std::string(kNoFilePathReason));
            continue;
        }
        const std::string& path = *input.file_path;
        // A data file may be a run's output: a publication a stopped run left
        // half done is undone first, so the file is read whole, of one run.
        files::settle_publications(path, wait);
        // Looked up after the settling, which can change what stands at the path. A missing file
        // is sorted out here so that it does not reach the read below, whose failure would end the
        // whole load.
        if (!has_metadata(path)) {
            note(fmt::format(fmt::runtime(kInputFileNotFound), input.name, display_path(path)));
            keep(input.name, fmt::format(fmt::runtime(kFileNotFoundReason), display_path(path)));
            continue;
        }
        // A data file that is not UTF-8 names the line of its first bad byte.
        auto text = files::read_regular_file(path);
        // The encoding failure is put into `text` itself, so the one check below reports read
        // errors and bad bytes in the same way.
        if (text) {
            if (auto failure = files::utf8_failure(*text)) text = std::unexpected(std::move(*failure));
        }
        if (!text)
            return std::unexpected(
                fmt::format(fmt::runtime(kReadInputFileFailed), display_path(path), text.error()));
        // The input's own format and time settings steer the parse, so the same file can parse for
        // one input and fail for another.
        auto parsed = data_io::parse_csv_input(*text, input.format_settings, input.time_settings);
        if (!parsed) {
            note(
                fmt::format(fmt::runtime(kParseInputFailed), input.name, display_path(path), parsed.error()));
            keep(input.name, fmt::format(fmt::runtime(kParseFailedReason), display_path(path), parsed.error()));
            continue;
        }
        // Stored under the input's id, unlike the reasons above, which go by name. The parse
        // result is moved from and must not be used after this call.
        auto stored = manager.update_input_parsed_columns(
            window, input.id, workspace::SharedColumns(std::move(parsed->columns)),
            std::move(parsed->column_titles), std::move(parsed->column_units));
        if (!stored) return std::unexpected(std::move(stored.error()));
    }
    return {};
}

// Works by matching text, so it depends on the exact wording of the messages it explains. Object
// reasons are inserted and the scan goes on, since one message may name several objects; a text
// input's reason replaces the end of the message and finishes the work.
std::string explain_unparsed_input(std::string error, const InputProblems& problems) {
    // The leading quote closes the name, so a reason for 'obs' is not applied to a message about
    // 'obs2'. The wording has to stay equal to that in kInputNotParsed and
    // kObjectiveInputNotParsed.
    constexpr std::string_view unparsed = "' has no parsed data";
    for (const auto& [id, reason] : problems.objects) {
        const std::string named = fmt::format(fmt::runtime(kObjectInputMissingOrInvalid), id);
        const std::size_t at = error.find(named);
        // A phrase already followed by ": " has its reason, for instance from
        // with_object_load_reasons, and is not given a second one. When the phrase ends the
        // message, compare starts at the very end, which is allowed and finds no match.
        if (at == std::string::npos || error.compare(at + named.size(), 2, ": ") == 0) continue;
        error.insert(at + named.size(), ": " + reason);
    }
    for (const auto& [name, reason] : problems.unread) {
        // "Input '{}'", "Objective input '{}'", "Sensitivity input '{}'", ...
        for (const std::string_view opening : {"Input '", "input '"}) {
            // The search is case-sensitive, hence two openings: "Input 'obs'" is found by the
            // first, "Objective input 'obs'" by the second.
            const std::string needle = std::string(opening) + name + std::string(unparsed);
            const std::size_t at = error.find(needle);
            if (at == std::string::npos) continue;
            // One past the closing quote. For "Input 'obs' has no parsed data; ..." found at 0
            // this is 0 + 7 + 3 + 1 = 11, so the text up to and including 'obs' survives.
            const std::size_t end_of_name = at + opening.size() + name.size() + 1;
            // Everything behind the name goes, including the advice to run the parse step, which
            // would not help with a file that could not be read.
            error.replace(end_of_name, std::string::npos, fmt::format(fmt::runtime(kInputDataUnreadable), reason));
            return error;
        }
    }
    return error;
}

// The meshes go in before the check, because the check reports an object input without a mesh as a
// problem. If it fails, the load reasons are fetched from the same window's state.
std::expected<void, std::string> apply_object_geometries_to_scene(model_scene::ModelScene& scene,
                                                                  const data_io::DataIOManager& manager,
                                                                  std::string_view window,
                                                                  const LightOverrides& overrides) {
    auto geometries = manager.object_geometries(window);
    if (!geometries) return std::unexpected(std::move(geometries.error()));
    model_scene::set_object_input_geometries(scene, std::move(*geometries));
    auto checked = apply_light_overrides_and_check_scene(scene, overrides);
    if (!checked) return std::unexpected(with_object_load_reasons(std::move(checked.error()), manager, window));
    return {};
}

// Overrides are written straight into the caller's scene before the check, so a failed check
// leaves them in place.
std::expected<void, std::string> apply_light_overrides_and_check_scene(model_scene::ModelScene& scene,
                                                                       const LightOverrides& overrides) {
    model_scene::LightSimulationSettings& settings = scene.light_settings;
    if (overrides.solver) settings.solver = *overrides.solver;
    if (overrides.gpu_preference) settings.gpu_preference = *overrides.gpu_preference;
    if (overrides.random_seed) settings.random_seed = *overrides.random_seed;
    // Raised to at least 1: an override of 0 gives 1 ray, 5000 stays 5000. The bound applies to
    // the override, not to a count already in the scene.
    if (overrides.global_ray_count)
        settings.global_ray_count = std::max<std::uint32_t>(*overrides.global_ray_count, 1);
    if (overrides.update_interval) settings.update_interval = *overrides.update_interval;
    // The topology is classified just for a scene that passed validation, so the validation
    // message wins when both would fail. The classification itself is dropped; here it serves as a
    // further check.
    std::optional<std::string> problem = model_scene::validate_model_scene(scene);
    if (!problem) {
        auto topology = model_scene::classify_light_topology(scene);
        if (!topology) problem = std::move(topology.error());
    }
    if (problem) return std::unexpected(fmt::format(fmt::runtime(kInvalidModelScene), *problem));
    return {};
}

// Decided by the component's kind, tried one cast after another. For a parameter or derived
// variable the initial equation alone counts; a geometry component also counts when it has nothing
// but a compute equation.
bool is_model_calculated_component(const model::Model& model, std::string_view name) {
    const model::Component* component = model.get_component(name);
    if (const auto* parameter = model::component_cast<model::Parameter>(component))
        return parameter->has_initial_equation;
    if (const auto* derived = model::component_cast<model::DerivedVariable>(component))
        return derived->has_initial_equation;
    if (const auto* geometry = model::component_cast<model::GeometryComponent>(component))
        return geometry->has_initial_equation || geometry->has_compute_equation;
    return false;
}

// Goes by character, not by byte: a two-byte letter gives one "_". For example "2 leaves" becomes
// "2_leaves" and then "_2_leaves".
std::string sanitize_identifier(std::string_view text) {
    std::string sanitized;
    // Each character takes at least one byte and yields one, so the result is no longer than the
    // text, plus one for the "_" before a digit.
    sanitized.reserve(text.size() + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A successful decode moves `pos` past the character. On failure the branch below has to
        // advance it, or the loop would not end.
        const auto code_point = utils::decode_utf8(text, pos);
        if (!code_point) {
            // A byte that does not start a character counts as one character.
            ++pos;
            sanitized += '_';
            continue;
        }
        sanitized += is_ascii_alphanumeric(*code_point) ? static_cast<char>(*code_point) : '_';
    }
    // Must come before front(), which is undefined on an empty string.
    if (sanitized.empty()) return "_";
    if (sanitized.front() >= '0' && sanitized.front() <= '9') sanitized.insert(sanitized.begin(), '_');
    return sanitized;
}

// The parts are sanitised separately, so a label starting with a digit gets its own "_": "run" and
// "1" give "run__1".
std::string compiled_model_cache_name(std::string_view prefix, std::string_view window_label) {
    return fmt::format("{}_{}", sanitize_identifier(prefix), sanitize_identifier(window_label));
}

// Takes the document apart by moving pieces out of it, in a fixed order: model code, scene, then
// the data section. The first failure returns and no partial result is handed out.
std::expected<ValidationWorkspace, std::string> prepare_workspace_for_validation(
    std::string_view json_text, std::string_view workspace_path) {
    auto parsed = record::parse_json(json_text);
    if (!parsed) return std::unexpected(fmt::format(fmt::runtime(kInvalidWorkspaceJson), parsed.error()));
    // Asked before paths are rewritten or files opened, so a refused workspace causes no file
    // access here.
    if (auto refusal = workspace::refuse_workspace_model_code(*parsed))
        return std::unexpected(std::move(*refusal));
    record::Json document = workspace::make_workspace_paths_absolute(std::move(*parsed), workspace_path);

    // A wrong shape at any of these levels gives the same message, since in each case there is no
    // model code to validate.
    if (!document.is_object()) return std::unexpected(std::string(kNoModelCode));
    auto modelling = document.find("modelling");
    if (modelling == document.end() || !modelling->is_object())
        return std::unexpected(std::string(kNoModelCode));
    auto code = modelling->find("modelCode");
    if (code == modelling->end() || !code->is_string()) return std::unexpected(std::string(kNoModelCode));

    ValidationWorkspace result;
    // Moves the text out of the JSON tree, so modelCode in `document` must not be read from here
    // on.
    result.model_code = std::move(code->get_ref<std::string&>());
    // A model without a scene is a valid result; `scene` then stays empty.
    auto scene_value = modelling->find("modelScene");
    if (scene_value == modelling->end()) return result;
    auto scene = workspace::model_scene_from_json(std::move(*scene_value));
    if (!scene) return std::unexpected(fmt::format(fmt::runtime(kInvalidSceneDocument), scene.error()));

    // Without this section there are no object meshes to supply, and the scene is returned as it
    // was read.
    auto section = document.find("datainouts");
    if (section != document.end()) {
        auto data = record::read_json<workspace::DataIOWorkspace>(std::move(*section));
        if (!data) return std::unexpected(fmt::format(fmt::runtime(kInvalidDataIOWorkspace), data.error()));
        // A manager of its own: the validation never touches a window's state.
        data_io::DataIOManager manager;
        const std::string window(kValidatorWindow);
        if (auto stored = manager.set_window_state(
                window, data_io::DataIOWindowState::from_workspace(std::move(*data)));
            !stored)
            return std::unexpected(std::move(stored.error()));
        // Reasons for single meshes are not looked at here. They are picked up from the window's
        // state if the scene check below fails.
        if (auto loaded = manager.load_object_inputs(window); !loaded)
            return std::unexpected(std::move(loaded.error()));
        auto geometries = manager.object_geometries(window);
        if (!geometries) return std::unexpected(std::move(geometries.error()));
        model_scene::set_object_input_geometries(*scene, std::move(*geometries));
        if (auto problem = model_scene::validate_scene_for_run(*scene))
            return std::unexpected(with_object_load_reasons(std::move(*problem), manager, window));
    }
    result.scene = std::move(*scene);
    return result;
}

}  // namespace arborix::runs
