// Wavefront OBJ files as one indexed triangle mesh: the reader (file syntax,
// objects, faces), the triangulation of polygon faces with their winding kept,
// and the bounds of a vertex list.
//
// Ownership: every function answers new values and keeps nothing.
// Threads: pure functions of their arguments (and of the file read); any thread.
// Cost: linear in the size of the file, plus the ear clipping of each polygon
// face (linear for convex faces); a file is read 1 MiB at a time, and a
// failure ends the read at the line where it is met.
// Failure: an error text (obj_constants.hpp) that ends with the line it was
// met on ("... at line 12") when it concerns one; nothing partial is answered.
//
// What the reader accepts: lines split at line feeds, words at Unicode white
// space (bytes that are not UTF-8 are word characters, so a name in another
// encoding does no harm); a UTF-8 byte-order mark at the start is skipped; a
// NUL byte is refused as binary data. A statement starts with a keyword of
// ASCII letters, digits and underscores ("#" starts a comment); any other
// first word is an "unrecognized character". "v x y z" with an optional
// weight w (the position is divided by it) or an optional colour r g b, each
// coordinate a finite 32-bit number; "vt u [v [w]]"; "vn x y z"; "f" with
// three or more corners "v", "v/vt", "v//vn" or "v/vt/vn", 1-based or
// negative (relative) indices of what the lines before defined; an index is
// checked on its own line, a texture, normal or colour index only once the
// file has given texture coordinates, normals or colours. "p" and "l" lines
// (points and lines) are ignored. "o" with a name and "g" start a new object.
// Other statements are skipped; material libraries ("mtllib") are never
// opened, so a file cannot make the reader touch any other path. Only
// regular files up to the size limit of every file read are opened (FIFOs
// and devices are refused without blocking).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model_scene/object_mesh.hpp"
#include "core/model_scene/scene.hpp"

namespace arborix::data_io {

using model_scene::Point3;

// One object of a file: the positions its faces use, in the order they are
// first used (x, y, z each), the face corners as indices into them, the
// number of corners of each face (left empty when every face is a triangle),
// and the file line of each face (empty for objects not read from a file).
struct ObjObject {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> face_vertex_counts;
    std::vector<std::uint32_t> face_lines;
    bool operator==(const ObjObject&) const = default;
};

// The source mesh of a file: the vertices of all its objects in file order and
// three indices per triangle, triangles in the order of their faces.
using SourceMesh = model_scene::IndexedMesh;

// Per-axis minimum and maximum of a vertex list.
struct MeshBounds {
    Point3 min{};
    Point3 max{};
    bool operator==(const MeshBounds&) const = default;
};

// The reader over a file's text; fails with one of the reader texts.
std::expected<std::vector<ObjObject>, std::string> read_obj_text(std::string_view text);

// Opens and reads a regular file, then read_obj_text; fails with a reader text
// ("open file failed", "not a regular file", "read error", ...).
std::expected<std::vector<ObjObject>, std::string> read_obj_file(const std::string& path);

// Merges the objects into one vertex list and triangulates every face.
std::expected<SourceMesh, std::string> triangulate_obj_objects(std::span<const ObjObject> objects);

// read_obj_file, its failure as "Failed to parse OBJ '{}': {}", then
// triangulate_obj_objects.
std::expected<SourceMesh, std::string> parse_obj_mesh(const std::string& path);

std::expected<MeshBounds, std::string> compute_mesh_bounds(std::span<const Point3> vertices);

// Appends the positions three numbers at a time; a trailing group of fewer
// than three numbers is ignored.
void append_positions_as_vertices(std::vector<Point3>& vertices, std::span<const float> positions);

}  // namespace arborix::data_io
