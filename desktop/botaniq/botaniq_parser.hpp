// The parser of a Botaniq workspace: one forward pass over the XML events of
// the whole text into the record tree of botaniq_records.hpp.
//
// Which elements count, and where: eight wrapper elements (Model, Simulation,
// SimulationGui, DataInputs, DataOutputs, BotaniqCalibration,
// BotaniqSensitivity, BotaniqUncertainty) open their section while they are
// open; the elements of a section are read only while its wrapper is open
// (at any depth: an open-flag per wrapper, not a depth count, so the first end
// tag of a wrapper's name closes its section) and only when the record or
// pending record they fill exists. Everything else is skipped, its children
// still read on their own merits. A later record-making element replaces the
// earlier record of its kind whole; the input and output lists only grow.
// Graphs are grouped by dock-area name over the whole document; a chart
// record gets the grouping as it stood when its SimulationGui element ended.
//
// Attribute texts: the eleven model elements decode every attribute value
// (unescape_botaniq_text, what = "model {element}.{attribute}"; the first
// faulty reference fails the parse even in an attribute the element does not
// use); every other element keeps its values as written ("a&amp;b" stays
// those seven characters), except the date and time formats of a data input,
// which are decoded (what = "input date/time format"). Malformed and repeated
// attributes are skipped (a repeated name keeps its first value).
//
// Failure: one message, nothing partial:
//   "XML parsing error at position {offset}: {reader's description}"
//   "Invalid Botaniq {what}: {reader's description of the reference}"
//
// Ownership: the result owns its tree; the text is only borrowed during the
// call. Threads: no shared state; any thread. Cost: one pass over the text;
// memory linear in it (no recursion, so no nesting limit: a deep file is read,
// never refused); attributes are collected only for handled elements.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/botaniq/botaniq_records.hpp"

namespace arborix::botaniq {

std::expected<BotaniqWorkspace, std::string> parse_botaniq_workspace(std::string_view text);

// Decodes an attribute text as written in the file: first the XML references
// (the five predefined entities and character references), then, each over
// the whole text from left to right and in this order, ";tab;" to a TAB,
// ";nl;" to a line feed, ";ls;" to U+2028 and ";perc;" to "%". A faulty
// reference gives "Invalid Botaniq {what}: {description}". Cost: one pass per
// replacement.
std::expected<std::string, std::string> unescape_botaniq_text(std::string_view raw, std::string_view what);

}  // namespace arborix::botaniq
