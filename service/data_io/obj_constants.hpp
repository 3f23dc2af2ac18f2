// Messages and thresholds of OBJ reading, triangulation and 3D object inputs,
// in one place. The texts are the system's own and reach the user unchanged.
#pragma once

#include <string_view>

namespace arborix::data_io::obj {

// What the OBJ reader reports; they reach the user inside kFailedToParse.
inline constexpr std::string_view kOpenFileFailed = "open file failed";
inline constexpr std::string_view kReadError = "read error";
inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kNulByte =
    "read error (a NUL byte: binary data or UTF-16 text, not OBJ text)";
// A statement whose keyword is no word of letters, digits and underscores.
inline constexpr std::string_view kUnrecognizedCharacter = "unrecognized character";
inline constexpr std::string_view kPositionParseError = "position parse error";
inline constexpr std::string_view kPositionNotFinite =
    "position parse error (a coordinate that is not a finite 32-bit number)";
inline constexpr std::string_view kScalingByZero = "scaling (w) by zero";
inline constexpr std::string_view kColorParseError = "color parse error (too many or too few components)";
inline constexpr std::string_view kNormalParseError = "normal parse error";
inline constexpr std::string_view kTexcoordParseError = "texcoord parse error";
inline constexpr std::string_view kFaceParseError = "face parse error";
inline constexpr std::string_view kMaterialParseError = "material parse error";
// An "o" statement without a name.
inline constexpr std::string_view kInvalidObjectName = "invalid object name";
// A face statement of fewer than three corners.
inline constexpr std::string_view kInvalidPolygon = "invalid polygon";
inline constexpr std::string_view kFaceVertexOutOfBounds = "face vertex index out of bounds";
inline constexpr std::string_view kFaceTexcoordOutOfBounds = "face texcoord index out of bounds";
inline constexpr std::string_view kFaceNormalOutOfBounds = "face normal index out of bounds";
// A corner whose position has no colour in a file that gives positions colours.
inline constexpr std::string_view kFaceColorOutOfBounds = "face vertex color index out of bounds";
inline constexpr std::string_view kGenericFailure = "generic failure";

// Where a failure was met: appended to the reader's text and to the face
// messages below when the line is known.
inline constexpr std::string_view kAtLine = "{} at line {}";

// Reading and triangulating a file (the first takes the path and the reader's text).
inline constexpr std::string_view kFailedToParse = "Failed to parse OBJ '{}': {}";
inline constexpr std::string_view kInvalidFace = "OBJ contains an invalid face";
inline constexpr std::string_view kDegenerateFace = "OBJ contains a degenerate polygon face";
inline constexpr std::string_view kUnableToTriangulate = "Unable to triangulate OBJ polygon: {}";
inline constexpr std::string_view kIncompleteTriangulation =
    "OBJ polygon triangulation produced an incomplete mesh";
inline constexpr std::string_view kNoPolygonGeometry = "OBJ contains no polygon geometry";
inline constexpr std::string_view kNoVertices = "Mesh contains no vertices";
inline constexpr std::string_view kNonFiniteVertex = "Mesh contains a non-finite vertex";

inline constexpr std::string_view kNotAnObjectInput = "Input '{}' is not a 3D object";
inline constexpr std::string_view kNoFileSelected = "No OBJ file selected";
inline constexpr std::string_view kAxesNotUsable = "Alignment axes must be finite and non-zero";
inline constexpr std::string_view kBaseTipNotDistinct = "Base and tip must be distinct";
inline constexpr std::string_view kFlatAlignedMesh =
    "Aligned OBJ must have non-zero length, width, and height/thickness";
inline constexpr std::string_view kNotLoaded = "3D object has not been loaded";

// A face whose Newell normal (32-bit) is no longer than this has no plane.
inline constexpr double kDegenerateNormalLength = 1e-12;
// Given base and tip points closer than this (squared distance) are unusable.
inline constexpr double kMinGivenPointDistanceSquared = 1e-18;
// Shortest usable base-to-tip distance, axis length, width and height.
inline constexpr double kMinAlignmentLength = 1e-9;

}  // namespace arborix::data_io::obj
