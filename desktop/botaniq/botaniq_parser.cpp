/*
 * Parses a workspace in one pass over XML events, without building a tree. A start tag is looked
 * up by name, tested against the sections that are open, and its attributes are then read into a
 * record. Records that have child elements wait in a pending slot until their end tag moves them
 * into the workspace, while the others are stored at once. Graphs are collected by dock-area name
 * beside the workspace and are attached to the chart record when the document ends. An XML error,
 * a bad reference in the model section or a bad input date or time format ends the parse with an
 * error text.
 */
#include "desktop/botaniq/botaniq_parser.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "desktop/botaniq/botaniq_attributes.hpp"
#include "desktop/botaniq/xml_reader.hpp"

namespace arborix::botaniq {

namespace {

// The order matters: is_model_element() takes everything up to EquationString as the model
// section, whose values are decoded. A new model element must go before EquationString and any
// other element after it.
enum class Element {
    // wrappers and the model section
    Model, Description, References, Notes, IndependentVariable, Constant, Parameter, DataVariable,
    AlgebraicVariable, DerivedVariable, EquationString,
    // simulation settings
    Simulation, SolverAlgebraic, SolverEuler, Solver4thOrderFixed, Solver4thOrderVariable, SolverCvode,
    SimulationParameter, SimulationDataVariable, SimulationDerivedVariable,
    // charts
    SimulationGui, DockAreas, Graphs, Graph, Curve,
    // calibration
    BotaniqCalibration, Calibration, OptimizerSimplex, OptimizerShuffledComplexEvolution, OptimizerVariable,
    CalibrationObjectiveVariable,
    // sensitivity and uncertainty
    BotaniqSensitivity, Sensitivity, SensitivitySourceComponent, SensitivityTargetComponent, BotaniqUncertainty,
    Uncertainty, UncertaintySourceComponent, UncertaintyTargetComponent,
    // distributions
    DataTypeUniform, DataTypeNormal, DataTypeTriangular,
    // data inputs and outputs
    DataInputs, DataInputFile, DataInputFileColumnTitle, DataOutputs, DataOutputColumnsFile,
    DataOutputColumnsFileColumn,
};

const std::unordered_map<std::string_view, Element>& element_names() {
    // Built once, on the first call. The keys are views of string literals, so they stay valid for
    // the whole run. A name that is not in the table is ignored by both start() and end(), which
    // is how unknown elements pass without an error.
    static const std::unordered_map<std::string_view, Element> names{
        {"Model", Element::Model},
        {"Description", Element::Description},
        {"References", Element::References},
        {"Notes", Element::Notes},
        {"IndependentVariable", Element::IndependentVariable},
        {"Constant", Element::Constant},
        {"Parameter", Element::Parameter},
        {"DataVariable", Element::DataVariable},
        {"AlgebraicVariable", Element::AlgebraicVariable},
        {"DerivedVariable", Element::DerivedVariable},
        {"EquationString", Element::EquationString},
        {"Simulation", Element::Simulation},
        {"SolverAlgebraic", Element::SolverAlgebraic},
        {"SolverEuler", Element::SolverEuler},
        {"Solver4thOrderFixed", Element::Solver4thOrderFixed},
        {"Solver4thOrderVariable", Element::Solver4thOrderVariable},
        {"SolverCvode", Element::SolverCvode},
        {"SimulationParameter", Element::SimulationParameter},
        {"SimulationDataVariable", Element::SimulationDataVariable},
        {"SimulationDerivedVariable", Element::SimulationDerivedVariable},
        {"SimulationGui", Element::SimulationGui},
        {"DockAreas", Element::DockAreas},
        {"Graphs", Element::Graphs},
        {"Graph", Element::Graph},
        {"Curve", Element::Curve},
        {"BotaniqCalibration", Element::BotaniqCalibration},
        {"Calibration", Element::Calibration},
        {"OptimizerSimplex", Element::OptimizerSimplex},
        {"OptimizerShuffledComplexEvolution", Element::OptimizerShuffledComplexEvolution},
        {"OptimizerVariable", Element::OptimizerVariable},
        {"CalibrationObjectiveVariable", Element::CalibrationObjectiveVariable},
        {"BotaniqSensitivity", Element::BotaniqSensitivity},
        {"Sensitivity", Element::Sensitivity},
        {"SensitivitySourceComponent", Element::SensitivitySourceComponent},
        {"SensitivityTargetComponent", Element::SensitivityTargetComponent},
        {"BotaniqUncertainty", Element::BotaniqUncertainty},
        {"Uncertainty", Element::Uncertainty},
        {"UncertaintySourceComponent", Element::UncertaintySourceComponent},
        {"UncertaintyTargetComponent", Element::UncertaintyTargetComponent},
        {"DataTypeUniform", Element::DataTypeUniform},
        {"DataTypeNormal", Element::DataTypeNormal},
        {"DataTypeTriangular", Element::DataTypeTriangular},
        {"DataInputs", Element::DataInputs},
        {"DataInputFile", Element::DataInputFile},
        {"DataInputFileColumnTitle", Element::DataInputFileColumnTitle},
        {"DataOutputs", Element::DataOutputs},
        {"DataOutputColumnsFile", Element::DataOutputColumnsFile},
        {"DataOutputColumnsFileColumn", Element::DataOutputColumnsFileColumn},
    };
    return names;
}

// Compares enumerator positions, so Model through EquationString count and Simulation, the next
// one, does not. start() uses the answer to tell collect() whether values are to be checked and
// decoded.
bool is_model_element(Element element) { return element <= Element::EquationString; }

// Graphs grouped by dock-area name, over the whole document. Each graph keeps
// its place in the order of completion, so that a chart record can take the
// grouping as it stood at one moment without copying it then.
struct DockGroup {
    // The dock-area name that was current when the group's first graph ended; it is also the
    // group's key in group_by_name_.
    std::string name;
    std::vector<BotaniqGraph> graphs;
    // Runs parallel to `graphs`, one number for each graph at the same index. The numbers ascend
    // because the counter only grows, and finish() relies on that to stop at the first number
    // outside the record.
    std::vector<std::size_t> completed;  // completion number of each graph
};

// Holds the state of one parse: open sections, pending records, graph groups and the workspace
// under construction. One object serves one run(), because finish() moves the workspace out and
// nothing resets the rest.
class Parser {
  public:
    // The object keeps views of the text and copies nothing here, so the text must outlive it.
    explicit Parser(std::string_view text) : text_(text), reader_(text) {}

    std::expected<BotaniqWorkspace, std::string> run() {
        while (true) {
            // One event is handled completely before the next is asked for, so attributes_ needs
            // to describe a single element only. A reader error discards what was gathered so far.
            auto event = reader_.next();
            if (!event)
                return std::unexpected(
                    fmt::format("XML parsing error at position {}: {}", event.error().offset, event.error().description));
            switch (event->kind) {
                case XmlEventKind::Start:
                case XmlEventKind::Empty:
                    // Both kinds of start tag take the same path. The completing work, such as
                    // storing a pending record or closing a section, hangs on End events alone.
                    if (auto started = start(*event); !started) return std::unexpected(std::move(started.error()));
                    break;
                case XmlEventKind::End: end(event->name); break;
                // The only way out with a result; the other returns in this loop carry an error.
                case XmlEventKind::EndOfDocument: return finish();
            }
        }
    }

  private:
    // Kept beside the reader because collect() walks an event's attributes over the same text.
    std::string_view text_;
    XmlReader reader_;

    // One flag for each section wrapper, set by its start tag and cleared by its end tag. They
    // tell whether an element lies inside its section, at whatever depth, since the direct parent
    // is not recorded. An element outside its section is skipped, so a Parameter outside Model
    // adds nothing.
    bool model_open_ = false;
    bool simulation_open_ = false;
    bool gui_open_ = false;
    bool inputs_open_ = false;
    bool outputs_open_ = false;
    bool calibration_open_ = false;
    bool sensitivity_open_ = false;
    bool uncertainty_open_ = false;

    // Filled while events arrive. A section's record is created by the element that carries its
    // settings, and for calibration, sensitivity and uncertainty that is not the wrapper:
    // BotaniqCalibration only opens the section, Calibration creates the record.
    BotaniqWorkspace workspace_;
    // The pending slots hold records whose children are still to come. A start tag fills a slot,
    // child elements add to it, and the end tag moves it to its list and empties it. A second
    // start tag before that replaces the record.
    std::optional<BotaniqDataInputFile> pending_input_;
    std::optional<BotaniqDataOutputFile> pending_output_;
    std::optional<BotaniqGraph> pending_graph_;
    std::optional<BotaniqOptimizerVariable> pending_optimizer_;
    std::optional<BotaniqSourceComponent> pending_sensitivity_source_;
    std::optional<BotaniqSourceComponent> pending_uncertainty_source_;

    // In the order in which the names first received a graph, which becomes the order of the dock
    // areas in the result.
    std::vector<DockGroup> groups_;
    // Holds indexes into groups_, not pointers, because the vector may move its elements when it
    // grows.
    std::unordered_map<std::string, std::size_t> group_by_name_;
    // Numbers the graphs from 0 across the whole document and does not restart with a new
    // SimulationGui element.
    std::size_t graphs_completed_ = 0;
    // Set by the latest Graphs element and not cleared at its end; empty until the first one.
    // Graphs that end are filed under it.
    std::string dock_area_name_;
    // How many graphs the chart record holds: those completed when its
    // SimulationGui element ended (none until then).
    std::optional<std::size_t> gui_graphs_;

    // The current element's attributes, as views into the text. collect() refills it for each
    // element that applies, and the short readers below work on whatever it holds, so they must
    // come after collect().
    AttributeMap attributes_;

    // The source that a distribution element fills, if any.
    BotaniqSourceComponent* distribution_source() {
        // A pending sensitivity source goes before a pending uncertainty source. That is why end()
        // empties each slot: a source left behind would catch the distributions of later elements.
        if (pending_sensitivity_source_) return &*pending_sensitivity_source_;
        if (pending_uncertainty_source_) return &*pending_uncertainty_source_;
        return nullptr;
    }

    // Decides whether an element counts where it stands. start() dereferences records and pending
    // slots without testing them again, so each case here must guarantee what the matching case
    // there uses. Loosening a condition here would let start() read an empty optional.
    bool applies(Element element) {
        switch (element) {
            case Element::Model:
            case Element::Simulation:
            case Element::SimulationGui:
            case Element::DataInputs:
            case Element::DataOutputs:
            case Element::BotaniqCalibration:
            case Element::BotaniqSensitivity:
            // Wrappers count anywhere, because they are what opens a section.
            case Element::BotaniqUncertainty: return true;
            case Element::Description:
            case Element::References:
            case Element::Notes:
            case Element::IndependentVariable:
            case Element::Constant:
            case Element::Parameter:
            case Element::DataVariable:
            case Element::AlgebraicVariable:
            case Element::DerivedVariable:
            case Element::EquationString: return model_open_ && workspace_.model.has_value();
            case Element::SolverAlgebraic:
            case Element::SolverEuler:
            case Element::Solver4thOrderFixed:
            case Element::Solver4thOrderVariable:
            case Element::SolverCvode:
            case Element::SimulationParameter:
            case Element::SimulationDataVariable:
            case Element::SimulationDerivedVariable: return simulation_open_ && workspace_.simulation.has_value();
            case Element::DockAreas:
            case Element::Graphs:
            // These write to the chart record or name the group of later graphs, so an open
            // SimulationGui and its record are both required.
            case Element::Graph: return gui_open_ && workspace_.simulation_gui.has_value();
            // A curve is added to the pending graph, so it needs one that has started and has not
            // yet been stored.
            case Element::Curve: return gui_open_ && pending_graph_.has_value();
            case Element::Calibration:
            // An open section is enough for these two: Calibration creates the record and
            // OptimizerVariable fills only its pending slot. The three below write to the record
            // and so must come after Calibration in the document.
            case Element::OptimizerVariable: return calibration_open_;
            case Element::OptimizerSimplex:
            case Element::OptimizerShuffledComplexEvolution:
            case Element::CalibrationObjectiveVariable: return calibration_open_ && workspace_.calibration.has_value();
            case Element::Sensitivity:
            case Element::SensitivitySourceComponent: return sensitivity_open_;
            case Element::SensitivityTargetComponent: return sensitivity_open_ && workspace_.sensitivity.has_value();
            case Element::Uncertainty:
            case Element::UncertaintySourceComponent: return uncertainty_open_;
            case Element::UncertaintyTargetComponent: return uncertainty_open_ && workspace_.uncertainty.has_value();
            case Element::DataInputFile: return inputs_open_;
            // The pending input is the whole condition, since it exists only between the start and
            // the storing of a DataInputFile.
            case Element::DataInputFileColumnTitle: return pending_input_.has_value();
            case Element::DataOutputColumnsFile: return outputs_open_;
            case Element::DataOutputColumnsFileColumn: return pending_output_.has_value();
            case Element::DataTypeUniform:
                // The uniform distribution has two users, a source component or, inside
                // calibration, an optimizer variable that takes its range from it. The normal and
                // triangular ones serve source components only.
                return distribution_source() != nullptr || (calibration_open_ && pending_optimizer_.has_value());
            case Element::DataTypeNormal:
            case Element::DataTypeTriangular: return distribution_source() != nullptr;
        }
        // Reached by no listed element. The switch has no default, so a compiler can warn when a
        // new enumerator has no case.
        return false;
    }

    // Collects the element's attributes into attributes_; in the model
    // section every value must decode (checked here, decoded when read).
    std::expected<void, std::string> collect(const XmlEvent& event, bool decode) {
        // Without this, names of the previous element would still be found, since the map keeps
        // its entries until cleared.
        attributes_.clear();
        XmlAttributes attributes(text_, event);
        XmlAttribute attribute;
        while (attributes.next(attribute)) {
            // A malformed attribute is left out and so reads like a missing one, with the default
            // of its reader.
            if (!attribute.ok()) continue;
            // An XML reference starts with "&" and the escapes such as ";tab;" contain ";", so a
            // value with neither has nothing to decode and skips both the check and the later
            // decoding.
            const bool marked = decode && attribute.raw_value.find_first_of("&;") != std::string_view::npos;
            if (marked) {
                // Checked for every marked attribute of a model element, even one that is not read
                // later. AttributeMap::find() counts on this check, because it turns a decoding
                // failure into an empty text instead of an error.
                if (auto checked = check_xml_references(attribute.raw_value); !checked)
                    return std::unexpected(
                        fmt::format("Invalid Botaniq model {}.{}: {}", event.name, attribute.name, checked.error()));
            }
            // Outside the model section `marked` is false and the value stays as written, so
            // "&amp;" remains five characters there.
            attributes_.add(attribute.name, attribute.raw_value, marked);
        }
        return {};
    }

    // This reader and the ones below give a default for a missing or unreadable attribute, which
    // is why the cases in start() neither test for presence nor fail on a bad number.
    std::string text(std::string_view name, std::string_view fallback = "") const {
        return read_text_attribute(attributes_, name, fallback);
    }
    bool flag(std::string_view name) const { return read_bool_attribute(attributes_, name); }
    std::int32_t integer(std::string_view name) const { return read_int_attribute(attributes_, name); }
    std::uint64_t count(std::string_view name) const { return read_count_attribute(attributes_, name); }
    double number(std::string_view name) const { return read_float_attribute(attributes_, name); }

    BotaniqVariable variable() const { return {text("Name"), text("Unit"), text("Description")}; }

    // Shared by sensitivity and uncertainty sources, which differ when Enabled is missing or
    // unreadable: false for the first, true for the second. The distribution fields are left for
    // the child elements that follow.
    BotaniqSourceComponent source(bool enabled_by_default) const {
        BotaniqSourceComponent source;
        source.name = text("Name");
        source.type = text("Type", "Uniform");
        source.enabled = enabled_by_default ? read_enabled_attribute(attributes_) : flag("Enabled");
        return source;
    }

    std::expected<void, std::string> start(const XmlEvent& event) {
        const auto& names = element_names();
        const auto found = names.find(event.name);
        // Both early returns come before collect(), so unknown and misplaced elements cost no
        // attribute scan, and a bad reference inside them does not end the parse.
        if (found == names.end()) return {};
        const Element element = found->second;
        if (!applies(element)) return {};
        if (auto collected = collect(event, is_model_element(element)); !collected) return collected;

        switch (element) {
            // --- model section
            case Element::Model:
                model_open_ = true;
                // A fresh record replaces any earlier one, so with two Model elements only the
                // components of the second remain. Simulation below does the same.
                workspace_.model = BotaniqModel{};
                workspace_.model->name = text("Name");
                break;
            // Description, References, Notes and IndependentVariable are single values, so a
            // repeated element overwrites the earlier one. The component and equation cases append
            // and keep document order.
            case Element::Description: workspace_.model->description = text("Text"); break;
            case Element::References: workspace_.model->references = text("Text"); break;
            case Element::Notes: workspace_.model->notes = text("Text"); break;
            case Element::IndependentVariable: workspace_.model->independent_variable = variable(); break;
            case Element::Constant:
                // The value stays text instead of becoming a number, so the model text repeats the
                // digits as written: "0.10" does not turn into 0.1. Parameter defaults and the
                // initial values of derived variables are handled the same way.
                workspace_.model->constants.push_back({text("Name"), text("Unit"), text("Description"), text("Value")});
                break;
            case Element::Parameter:
                workspace_.model->parameters.push_back(
                    {text("Name"), text("Unit"), text("Description"), text("DefaultValue")});
                break;
            case Element::DataVariable: workspace_.model->data_variables.push_back(variable()); break;
            case Element::AlgebraicVariable: workspace_.model->algebraic_variables.push_back(variable()); break;
            case Element::DerivedVariable: {
                BotaniqDerivedVariable derived;
                derived.name = text("Name");
                derived.unit = text("Unit");
                derived.description = text("Description");
                derived.default_initial_value = text("DefaultInitialValue");
                derived.lower_bound = text("LowerBound");
                derived.upper_bound = text("UpperBound");
                // The flags are read apart from the bound texts, because a bound may be stored
                // while it is switched off.
                derived.has_lower_bound = flag("HasLowerBound");
                derived.has_upper_bound = flag("HasUpperBound");
                workspace_.model->derived_variables.push_back(std::move(derived));
                break;
            }
            case Element::EquationString: workspace_.model->equations.push_back(text("Text")); break;

            // --- simulation settings
            case Element::Simulation:
                simulation_open_ = true;
                workspace_.simulation = BotaniqSimulation{};
                workspace_.simulation->start_value = number("StartValue");
                workspace_.simulation->stop_value = number("StopValue");
                workspace_.simulation->ode_solver = text("OdeSolver");
                break;
            // Each solver element fills its own fields whichever solver OdeSolver names, so the
            // settings of solvers not chosen are kept too.
            case Element::SolverAlgebraic: workspace_.simulation->algebraic_step_size = number("StepSize"); break;
            case Element::SolverEuler: workspace_.simulation->euler_step_size = number("StepSize"); break;
            case Element::Solver4thOrderFixed:
                workspace_.simulation->fourth_order_fixed_step_size = number("StepSize");
                break;
            case Element::Solver4thOrderVariable:
                workspace_.simulation->fourth_order_variable_accuracy = number("Accuracy");
                workspace_.simulation->fourth_order_variable_max_step_size = number("MaxStepSize");
                break;
            case Element::SolverCvode:
                workspace_.simulation->cvode_relative_accuracy = number("RelativeAccuracy");
                workspace_.simulation->cvode_absolute_accuracy = number("AbsoluteAccuracy");
                workspace_.simulation->cvode_stiff_problem = flag("StiffProblem");
                workspace_.simulation->cvode_fix_step_step = flag("FixStepStep");
                workspace_.simulation->cvode_step_size = number("StepSize");
                break;
            case Element::SimulationParameter:
                workspace_.simulation->parameters.push_back({text("Name"), number("Value")});
                break;
            case Element::SimulationDataVariable:
                workspace_.simulation->data_variables.push_back({text("Name"), text("IndependentSourceName"),
                                                                 text("DependentSourceName"),
                                                                 integer("InterpolationMethod")});
                break;
            case Element::SimulationDerivedVariable: {
                BotaniqSimulationDerivedVariable derived;
                derived.name = text("Name");
                // Numbers here, unlike the text kept for a derived variable of the model section;
                // an unreadable value becomes 0.
                derived.initial_value = number("InitialValue");
                derived.has_lower_bound = flag("HasLowerBound");
                derived.lower_bound = number("LowerBound");
                derived.has_upper_bound = flag("HasUpperBound");
                derived.upper_bound = number("UpperBound");
                workspace_.simulation->derived_variables.push_back(std::move(derived));
                break;
            }

            // --- charts
            case Element::SimulationGui:
                gui_open_ = true;
                // Starts a new chart record, but the graph groups stay. Graphs completed under an
                // earlier SimulationGui therefore also belong to the new record: with two graphs
                // in the first and one in the second, the second ends with a count of 3.
                workspace_.simulation_gui = BotaniqSimulationGui{};
                workspace_.simulation_gui->display_time_unit = text("DisplayTimeUnit");
                // The count belonged to the record just replaced. It stays unset until this
                // element's end tag, and finish() adds no dock areas without it.
                gui_graphs_.reset();
                break;
            case Element::DockAreas:
                workspace_.simulation_gui->graphs_enabled = flag("GraphsEnabled");
                workspace_.simulation_gui->graph_interval_specified = flag("GraphIntervalSpecified");
                workspace_.simulation_gui->graph_interval = number("GraphInterval");
                break;
            case Element::Graphs: dock_area_name_ = text("DockAreaName"); break;
            case Element::Graph: {
                // The graph is built locally and then placed in the pending slot as a whole, so no
                // curves of an earlier graph carry over.
                BotaniqGraph graph;
                graph.name = text("Name");
                graph.x_axis_autoscale = flag("XAxisAutoscale");
                graph.y_axis_autoscale = flag("YAxisAutoscale");
                graph.y_axis_2nd_autoscale = flag("YAxis2ndAutoscale");
                graph.y_axis_logarithmic = flag("YAxisLogarithmic");
                graph.y_axis_2nd_logarithmic = flag("YAxis2ndLogarithmic");
                graph.grid_enabled = flag("GridEnabled");
                graph.x_axis_minimum = number("XAxisMinimum");
                graph.x_axis_maximum = number("XAxisMaximum");
                graph.y_axis_minimum = number("YAxisMinimum");
                graph.y_axis_maximum = number("YAxisMaximum");
                graph.y_axis_2nd_minimum = number("YAxis2ndMinimum");
                graph.y_axis_2nd_maximum = number("YAxis2ndMaximum");
                pending_graph_ = std::move(graph);
                break;
            }
            case Element::Curve: {
                BotaniqCurve curve;
                curve.name = text("Name");
                curve.x_data_name = text("XDataName");
                curve.x_data_unit = text("XDataUnit");
                curve.y_data_name = text("YDataName");
                curve.y_data_unit = text("YDataUnit");
                curve.type = integer("Type");
                curve.line = flag("Line");
                curve.line_width = number("LineWidth");
                // The default colour is used only when the attribute is missing; an empty value
                // stays empty. SymbolColor below works alike.
                curve.line_color = text("LineColor", "#000000");
                curve.symbol = flag("Symbol");
                curve.symbol_type = integer("SymbolType");
                curve.symbol_size = number("SymbolSize");
                curve.symbol_color = text("SymbolColor", "#000000");
                curve.on_2nd_y_axis = flag("On2ndYAxis");
                // Curves keep document order. The slot holds a graph because applies() has tested
                // it for this element.
                pending_graph_->curves.push_back(std::move(curve));
                break;
            }

            // --- calibration
            case Element::BotaniqCalibration: calibration_open_ = true; break;
            case Element::Calibration: {
                // The settings start out empty and replace any earlier record, including the
                // optimizer settings, optimizer variables and objectives already stored in it.
                BotaniqCalibrationSettings settings;
                settings.optimizer = text("Optimizer");
                settings.moving_window_calibration = flag("MovingWindowCalibration");
                settings.moving_window_start_time = number("MovingWindowStartTime");
                settings.moving_window_period = number("MovingWindowPeriod");
                settings.moving_window_window_size = number("MovingWindowWindowSize");
                settings.moving_window_initialization = integer("MovingWindowInitialization");
                workspace_.calibration = std::move(settings);
                break;
            }
            case Element::OptimizerSimplex:
                // Assigned as a unit, so a repeated element replaces all of its values. The
                // evaluation count is read as unsigned 64 bits, and a negative text gives 0.
                workspace_.calibration->simplex = BotaniqSimplexSettings{number("Accuracy"), count("MaxEvaluations")};
                break;
            case Element::OptimizerShuffledComplexEvolution:
                workspace_.calibration->shuffled_complex_evolution = BotaniqShuffledComplexEvolutionSettings{
                    number("Accuracy"), count("MaxEvaluations"), count("NumComplexes")};
                break;
            case Element::OptimizerVariable: {
                // The range is not an attribute of this element; a DataTypeUniform child sets
                // minimum and maximum before the end tag stores the variable.
                BotaniqOptimizerVariable variable;
                variable.name = text("Name");
                variable.enabled = flag("Enabled");
                variable.initial_value = number("InitialValue");
                variable.type = text("Type");
                pending_optimizer_ = std::move(variable);
                break;
            }
            case Element::CalibrationObjectiveVariable: {
                // Complete with its attributes alone, so it goes straight to the record and needs
                // no pending slot.
                BotaniqObjectiveVariable objective;
                objective.name = text("Name");
                objective.independent_source_name = text("IndependentSourceName");
                objective.dependent_source_name = text("DependentSourceName");
                objective.unit = text("Unit");
                objective.enabled = flag("Enabled");
                objective.measurement_error_std_dev = number("MeasurementErrorStdDev");
                workspace_.calibration->objective_variables.push_back(std::move(objective));
                break;
            }

            // --- sensitivity
            case Element::BotaniqSensitivity: sensitivity_open_ = true; break;
            case Element::Sensitivity: {
                // Settings for every method are read whatever Method says. As with Calibration, a
                // new record replaces the old one together with its sources and targets.
                BotaniqSensitivitySettings settings;
                settings.method = integer("Method");
                settings.perturbation_factor = number("PerturbationFactor");
                settings.numerical_error_checking = flag("NumericalErrorChecking");
                settings.morris_sample_size = count("MorrisSampleSize");
                settings.morris_resolution = count("MorrisResolution");
                settings.morris_calculate_interactions = flag("MorrisCalculateInteractions");
                settings.fast_frequency = count("FastFrequency");
                settings.fast_repetition_number = count("FastRepetitionNumber");
                settings.fast_interference_factor = count("FastInterferenceFactor");
                workspace_.sensitivity = std::move(settings);
                break;
            }
            // A sensitivity source without a readable Enabled is off, in contrast to an
            // uncertainty source.
            case Element::SensitivitySourceComponent: pending_sensitivity_source_ = source(false); break;
            case Element::SensitivityTargetComponent: {
                BotaniqSensitivityTarget target;
                target.name = text("Name");
                target.enabled = flag("Enabled");
                target.interval_type = integer("IntervalType");
                target.interval_fixed_value = number("IntervalFixedValue");
                target.interval_column_name = text("IntervalColumnName");
                target.normalization_type = integer("NormalizationType");
                target.normalization_fixed_value = number("NormalizationFixedValue");
                workspace_.sensitivity->targets.push_back(std::move(target));
                break;
            }

            // --- uncertainty
            case Element::BotaniqUncertainty: uncertainty_open_ = true; break;
            case Element::Uncertainty:
                // Must come before the targets and before the end tags of the sources in the
                // document, since these are stored only when the record exists.
                workspace_.uncertainty = BotaniqUncertaintySettings{};
                workspace_.uncertainty->num_evaluations = count("NumEvaluations");
                break;
            case Element::UncertaintySourceComponent: pending_uncertainty_source_ = source(true); break;
            case Element::UncertaintyTargetComponent: {
                BotaniqUncertaintyTarget target;
                target.name = text("Name");
                // Missing or unreadable counts as enabled here, whereas a sensitivity target uses
                // flag() and is then off.
                target.enabled = read_enabled_attribute(attributes_);
                target.interval_type = integer("IntervalType");
                target.interval_fixed_value = number("IntervalFixedValue");
                // Older files keep the fixed interval under another name.
                if (target.interval_fixed_value == 0.0) target.interval_fixed_value = number("Interval");
                target.interval_column_name = text("IntervalColumnName");
                workspace_.uncertainty->targets.push_back(std::move(target));
                break;
            }

            // --- distributions
            case Element::DataTypeUniform:
                // Must choose in the same order as applies(). With no pending source, that test
                // has made sure of a pending optimizer variable, so the other branch can use it.
                if (auto* target = distribution_source()) {
                    target->uniform_minimum = number("Minimum");
                    target->uniform_maximum = number("Maximum");
                } else {
                    pending_optimizer_->minimum = number("Minimum");
                    pending_optimizer_->maximum = number("Maximum");
                }
                break;
            case Element::DataTypeNormal: {
                // Not null here, because applies() lets normal and triangular distributions
                // through only while a source is pending.
                auto* target = distribution_source();
                target->normal_mean = number("Mean");
                target->normal_std_dev = number("StdDev");
                break;
            }
            case Element::DataTypeTriangular: {
                auto* target = distribution_source();
                target->triangular_minimum = number("Minimum");
                target->triangular_mode = number("Mode");
                target->triangular_maximum = number("Maximum");
                break;
            }

            // --- data inputs and outputs
            case Element::DataInputs: inputs_open_ = true; break;
            case Element::DataInputFile: {
                // Apart from collect(), the one step in start() that can fail. The input is placed
                // in its slot only after both of its formats have decoded.
                auto input = data_input();
                if (!input) return std::unexpected(std::move(input.error()));
                pending_input_ = std::move(*input);
                break;
            }
            case Element::DataInputFileColumnTitle:
                // Index is read as a count, so a missing one and an unreadable one both give 0.
                // Titles are appended in document order and not sorted by Index.
                pending_input_->column_titles.push_back({count("Index"), text("Title"), text("Unit")});
                break;
            case Element::DataOutputs: outputs_open_ = true; break;
            case Element::DataOutputColumnsFile: pending_output_ = data_output(); break;
            case Element::DataOutputColumnsFileColumn:
                pending_output_->columns.push_back({text("Title"), text("Unit")});
                break;
        }
        return {};
    }

    // Reads the attributes of a DataInputFile into a new record; the column titles come later from
    // child elements. The two formats are decoded last, and a failure there drops the record and
    // ends the parse.
    std::expected<BotaniqDataInputFile, std::string> data_input() const {
        BotaniqDataInputFile input;
        input.name = text("Name");
        input.file_name = text("FileName");
        input.has_independent_column = flag("HasIndependentColumn");
        input.independent_column_name = text("IndependentColumnName");
        input.delimiter_tab = flag("DelimiterTab");
        input.delimiter_semicolon = flag("DelimiterSemicolon");
        input.delimiter_comma = flag("DelimiterComma");
        input.delimiter_space = flag("DelimiterSpace");
        input.delimiter_other = flag("DelimiterOther");
        input.delimiter_other_string = text("DelimiterOtherString");
        input.separator_point = flag("SeparatorPoint");
        input.num_header_rows = integer("NumHeaderRows");
        input.column_titles_from_file = flag("ColumnTitlesFromFile");
        input.column_titles_on_row = integer("ColumnTitlesOnRow");
        input.units_from_file = flag("UnitsFromFile");
        input.units_on_row = integer("UnitsOnRow");
        input.has_date = flag("HasDate");
        input.date_column = integer("DateColumn");
        input.has_time = flag("HasTime");
        input.time_column = integer("TimeColumn");
        input.decimal_time = number("DecimalTime");
        // Seconds are assumed only when the attribute is absent.
        input.decimal_time_unit = text("DecimalTimeUnit", "s");
        input.auto_load_new_data = flag("AutoLoadNewData");
        input.skip_invalid_lines = flag("SkipInvalidLines");
        input.exclude_before = flag("ExcludeBefore");
        input.exclude_after = flag("ExcludeAfter");
        // collect() leaves values outside the model section undecoded, so the formats are decoded
        // here: "dd&#47;MM" becomes "dd/MM". The default formats hold nothing to decode and pass
        // unchanged.
        auto date_format = unescape_botaniq_text(text("DateFormat", "dd/MM/yyyy"), "input date/time format");
        if (!date_format) return std::unexpected(std::move(date_format.error()));
        auto time_format = unescape_botaniq_text(text("TimeFormat", "HH:mm:ss"), "input date/time format");
        if (!time_format) return std::unexpected(std::move(time_format.error()));
        input.date_format = std::move(*date_format);
        input.time_format = std::move(*time_format);
        return input;
    }

    // Only plain readers with defaults are used, so unlike data_input() this cannot fail. The
    // columns follow from child elements.
    BotaniqDataOutputFile data_output() const {
        BotaniqDataOutputFile output;
        output.name = text("Name");
        output.enabled = flag("Enabled");
        output.interval = number("Interval");
        output.file_name = text("FileName");
        output.delimiter = integer("Delimiter");
        output.delimiter_other_string = text("DelimiterOtherString");
        output.header = flag("Header");
        output.write_full_names = flag("WriteFullNames");
        output.convert_decimal_to_date_time = flag("ConvertDecimalToDateTime");
        output.corresponding_date_time = text("CorrespondingDateTime");
        output.date_time_format = text("DateTimeFormat");
        output.has_independent_column = flag("HasIndependentColumn");
        output.independent_column_name = text("IndependentColumnName");
        output.interpolated = flag("Interpolated");
        return output;
    }

    // Closes sections and stores the records that waited for their children. Nothing is read from
    // attributes_ here, since by now it may describe a child element.
    void end(std::string_view name) {
        const auto& names = element_names();
        const auto found = names.find(name);
        if (found == names.end()) return;
        switch (found->second) {
            case Element::Model: model_open_ = false; break;
            case Element::Simulation: simulation_open_ = false; break;
            case Element::DataInputs: inputs_open_ = false; break;
            case Element::DataOutputs: outputs_open_ = false; break;
            case Element::BotaniqCalibration: calibration_open_ = false; break;
            case Element::BotaniqSensitivity: sensitivity_open_ = false; break;
            case Element::BotaniqUncertainty: uncertainty_open_ = false; break;
            case Element::SimulationGui:
                gui_open_ = false;
                // Fixes how many graphs belong to the chart record. Storing a number instead of
                // the groups avoids copying the graphs at this point.
                if (workspace_.simulation_gui) gui_graphs_ = graphs_completed_;
                break;
            case Element::Graph:
                if (gui_open_ && pending_graph_) {
                    group_graph(std::move(*pending_graph_));
                    // Needed after the move: a moved-from optional still counts as filled, and a
                    // later Curve would find a pending graph that is already stored.
                    pending_graph_.reset();
                }
                break;
            case Element::DataInputFile:
                if (pending_input_) {
                    // Stored at the end tag, when all column titles have arrived, so the inputs
                    // stand in the order in which they end.
                    workspace_.inputs.push_back(std::move(*pending_input_));
                    pending_input_.reset();
                }
                break;
            case Element::DataOutputColumnsFile:
                if (pending_output_) {
                    workspace_.outputs.push_back(std::move(*pending_output_));
                    pending_output_.reset();
                }
                break;
            case Element::OptimizerVariable:
                if (calibration_open_ && pending_optimizer_) {
                    // Without a Calibration record there is no list to join and the variable is
                    // dropped. The slot is emptied either way, so that a later DataTypeUniform
                    // cannot write to it.
                    if (workspace_.calibration)
                        workspace_.calibration->optimizer_variables.push_back(std::move(*pending_optimizer_));
                    pending_optimizer_.reset();
                }
                break;
            case Element::SensitivitySourceComponent:
                if (sensitivity_open_ && pending_sensitivity_source_) {
                    if (workspace_.sensitivity)
                        workspace_.sensitivity->sources.push_back(std::move(*pending_sensitivity_source_));
                    // Emptied even when no Sensitivity record took the source. Left filled, it
                    // would go first in distribution_source() and receive the distributions of the
                    // uncertainty sources that follow.
                    pending_sensitivity_source_.reset();
                }
                break;
            case Element::UncertaintySourceComponent:
                if (uncertainty_open_ && pending_uncertainty_source_) {
                    if (workspace_.uncertainty)
                        workspace_.uncertainty->sources.push_back(std::move(*pending_uncertainty_source_));
                    pending_uncertainty_source_.reset();
                }
                break;
            // The remaining elements were dealt with completely at their start tag.
            default: break;
        }
    }

    // Files a finished graph under the current dock-area name and gives it the next completion
    // number. Graphs that end under the names A, B, A get the numbers 0, 1, 2, which leaves A with
    // 0 and 2 and B with 1.
    void group_graph(BotaniqGraph graph) {
        // groups_.size() is the index that a new group will have. If the name is already known,
        // try_emplace changes nothing and `entry` gives the index of the existing group.
        auto [entry, added] = group_by_name_.try_emplace(dock_area_name_, groups_.size());
        if (added) groups_.push_back(DockGroup{dock_area_name_, {}, {}});
        DockGroup& group = groups_[entry->second];
        group.graphs.push_back(std::move(graph));
        // Added together with the graph so that both vectors keep the same length, which finish()
        // needs when it reads them by one index.
        group.completed.push_back(graphs_completed_++);
    }

    // Attaches the dock areas to the chart record and hands over the workspace. Records still
    // waiting in a pending slot are not part of the result.
    BotaniqWorkspace finish() {
        if (workspace_.simulation_gui && gui_graphs_) {
            // Graphs numbered below this belong to the record: a count of 3 takes the numbers 0 to
            // 2.
            const std::size_t held = *gui_graphs_;
            for (DockGroup& group : groups_) {
                // The first number is the group's smallest, so if it is out of range the group has
                // no graph in the record and would only give an empty area.
                if (group.completed.empty() || group.completed.front() >= held) continue;
                BotaniqDockArea area{group.name, {}};
                // Testing the number in the loop condition is enough because the numbers ascend.
                // Each graph is moved out, which is fine here as groups_ is not read again.
                for (std::size_t i = 0; i < group.graphs.size() && group.completed[i] < held; ++i)
                    area.graphs.push_back(std::move(group.graphs[i]));
                workspace_.simulation_gui->dock_areas.push_back(std::move(area));
            }
        }
        // A member is not moved on return by itself, so the move is written out; it leaves
        // workspace_ unusable for a second run.
        return std::move(workspace_);
    }
};

}  // namespace

// Decodes like a value of the model section and adds to an error what was being read, as in
// "Invalid Botaniq input date/time format: ..." with the reader's description at the end.
std::expected<std::string, std::string> unescape_botaniq_text(std::string_view raw, std::string_view what) {
    auto text = decode_botaniq_value(raw);
    if (!text) return std::unexpected(fmt::format("Invalid Botaniq {}: {}", what, text.error()));
    return text;
}

std::expected<BotaniqWorkspace, std::string> parse_botaniq_workspace(std::string_view text) {
    // The parser lives for this one expression, so `text` has to stay valid only until the call
    // returns.
    return Parser(text).run();
}

}  // namespace arborix::botaniq
