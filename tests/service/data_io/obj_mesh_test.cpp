// OBJ files as one triangle mesh: the reader's syntax and its error texts,
// merging objects, triangulation with the source winding kept (checked
// against each face's own normal worked out by hand), degenerate faces, the
// file-type guard, and the bounds of a vertex list.
#include "service/data_io/obj_mesh.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "obj_test_support.hpp"
#include "service/data_io/object_input.hpp"

namespace arborix::data_io::test {
namespace obj_mesh_test {

using Indices = std::vector<std::uint32_t>;

SourceMesh must_parse(const TempDir& dir, const std::string& text) {
    const auto path = dir.write("mesh.obj", text);
    auto mesh = parse_obj_mesh(path);
    EXPECT_TRUE(mesh) << mesh.error();
    return mesh ? std::move(*mesh) : SourceMesh{};
}

std::string parse_error(const TempDir& dir, const std::string& text) {
    const auto path = dir.write("mesh.obj", text);
    auto mesh = parse_obj_mesh(path);
    EXPECT_FALSE(mesh);
    return mesh ? std::string() : mesh.error();
}

std::array<double, 3> triangle_normal(const SourceMesh& mesh, std::size_t t) {
    const auto& a = mesh.vertices[mesh.indices[3 * t]];
    const auto& b = mesh.vertices[mesh.indices[3 * t + 1]];
    const auto& c = mesh.vertices[mesh.indices[3 * t + 2]];
    const std::array<double, 3> e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const std::array<double, 3> e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    return {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
}

// Every triangle faces along `expected` (a unit normal of the source face)
// and the triangles' areas add up to `area`.
void expect_triangles_facing(const SourceMesh& mesh, const std::array<double, 3>& expected, double area) {
    double sum = 0.0;
    for (std::size_t t = 0; t < mesh.indices.size() / 3; ++t) {
        const auto n = triangle_normal(mesh, t);
        const double along = n[0] * expected[0] + n[1] * expected[1] + n[2] * expected[2];
        EXPECT_GT(along, 0.0) << "triangle " << t << " is wound against its face";
        sum += along / 2.0;
    }
    EXPECT_NEAR(sum, area, 1e-5);
}

TEST(ObjMesh, TrianglesKeepTheirFileWindingAndOrder) {
    TempDir dir;
    const auto mesh = must_parse(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 4 2\nf -1 -2 -3\n");
    EXPECT_EQ(mesh.vertices, (std::vector<Point3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    EXPECT_EQ(mesh.indices, (Indices{0, 1, 2, 0, 3, 1, 3, 2, 1}));
    const auto objects = read_obj_text("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    ASSERT_TRUE(objects);
    ASSERT_EQ(objects->size(), 1u);
    EXPECT_TRUE(objects->front().face_vertex_counts.empty());
}

TEST(ObjMesh, PolygonsAreTriangulatedInTheirOwnPlane) {
    // Unit squares in each coordinate plane and in a plane whose normal has
    // equal x and y parts; a projection onto the wrong pair of axes would
    // collapse the square to a line and fail.
    struct Case {
        const char* name;
        std::string text;
        std::array<double, 3> normal;
    };
    const double h = std::sqrt(0.5);
    const Case cases[] = {
        {"z = 0", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", {0, 0, 1}},
        {"x = 0", "v 0 0 0\nv 0 1 0\nv 0 1 1\nv 0 0 1\nf 1 2 3 4\n", {1, 0, 0}},
        {"y = 2", "v 0 2 0\nv 0 2 1\nv 1 2 1\nv 1 2 0\nf 1 2 3 4\n", {0, 1, 0}},
        {"x + y = 1", "v 1 0 0\nv 0 1 0\nv 0 1 1\nv 1 0 1\nf 1 2 3 4\n", {h, h, 0}},
    };
    const double areas[] = {1.0, 1.0, 1.0, std::sqrt(2.0)};
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].name);
        TempDir dir;
        const auto mesh = must_parse(dir, cases[k].text);
        ASSERT_EQ(mesh.indices.size(), 6u);
        expect_triangles_facing(mesh, cases[k].normal, areas[k]);
    }
}

TEST(ObjMesh, ClockwiseAndConcaveFacesKeepTheirWinding) {
    TempDir dir;
    // Written clockwise seen from +z: both triangles face -z.
    const auto quad = must_parse(dir, "v 0 0 0\nv 0 1 0\nv 1 1 0\nv 1 0 0\nf 1 2 3 4\n");
    ASSERT_EQ(quad.indices.size(), 6u);
    expect_triangles_facing(quad, {0, 0, -1}, 1.0);

    // A notched square in the plane y = 3, written so that it faces -y: three
    // triangles whose areas add up to its shoelace area, 16 - 6 = 10.
    const auto pentagon = must_parse(dir, "v 0 3 0\nv 4 3 0\nv 4 3 4\nv 2 3 1\nv 0 3 4\nf 1 2 3 4 5\n");
    ASSERT_EQ(pentagon.indices.size(), 9u);
    expect_triangles_facing(pentagon, {0, -1, 0}, 10.0);
    const auto reversed = must_parse(dir, "v 0 3 0\nv 4 3 0\nv 4 3 4\nv 2 3 1\nv 0 3 4\nf 5 4 3 2 1\n");
    expect_triangles_facing(reversed, {0, 1, 0}, 10.0);
}

TEST(ObjMesh, ObjectsShareOneVertexListInFirstUseOrder) {
    TempDir dir;
    // The second object starts with a vertex of the first: each object keeps
    // its own copy, in the order its faces use them.
    const auto mesh = must_parse(dir,
                                 "o first\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 5 5\nf 1 2 3\n"
                                 "g second\nv 0 0 1\nf 5 2 4 3\n");
    EXPECT_EQ(mesh.vertices, (std::vector<Point3>{{0, 0, 0},
                                                  {1, 0, 0},
                                                  {0, 1, 0},  // first
                                                  {0, 0, 1},
                                                  {1, 0, 0},
                                                  {5, 5, 5},
                                                  {0, 1, 0}}));
    ASSERT_EQ(mesh.indices.size(), 9u);
    EXPECT_EQ((Indices{mesh.indices[0], mesh.indices[1], mesh.indices[2]}), (Indices{0, 1, 2}));
    for (std::size_t k = 3; k < 9; ++k) {
        EXPECT_GE(mesh.indices[k], 3u);
        EXPECT_LT(mesh.indices[k], 7u);
    }
}

TEST(ObjMesh, ReaderSyntax) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Point3> vertices;
    };
    const Case cases[] = {
        {"weight divides the position",
         "v 1 2 4 0.5\nv 0 0 0\nv 0 1 0\nf 1 2 3\n",
         {{2, 4, 8}, {0, 0, 0}, {0, 1, 0}}},
        {"colours are skipped",
         "v 1 0 0 0.1 0.2 0.3\nv 0 0 0 1 1 1\nv 0 1 0 1 1 1\nf 1 2 3\n",
         {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}},
        {"CRLF, tabs and no-break spaces",
         "v\t1 0 0\r\nv 0\u00a00 0\r\nv 0 1 0\r\nf 1 2 3",
         {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}},
        {"corner forms",
         "v 1 0 0\nv 0 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1 2//1 3/1/1\n",
         {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}},
        {"texture and normal indices without data",
         "v 1 0 0\nv 0 0 0\nv 0 1 0\nf 1/7/9 2/7/9 3/7/9\n",
         {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}},
        {"points, lines and other statements are skipped",
         "# c\nmtllib x.mtl\nusemtl m\ns 1\nv 1 0 0\nv 0 0 0\nv 0 1 0\np 1\nl 1 2 3\nc_interp on\n#x\nf 1 2 3\n",
         {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}},
        {"byte-order mark, groups without a name, colours on every position",
         "\xEF\xBB\xBFv 1 0 0 1 0 0\ng\nv 0 0 0 0 1 0\nv 0 1 0 0 0 1\nf 1 2 3\n",
         {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}},
        {"numbers", "v +1e0 -0.0 .5\nv 1. 0 0\nv 0 1 0\nf 1 2 3\n", {{1, -0.0f, 0.5f}, {1, 0, 0}, {0, 1, 0}}},
        {"names in another encoding",
         "# Cr\xe9\xe9\nv 1 0 0\nv 0 0 0\nv 0 1 0\nusemtl Terraind\xe6k\nf 1 2 3\n",
         {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto mesh = must_parse(dir, c.text);
        EXPECT_EQ(mesh.vertices, c.vertices);
        EXPECT_EQ(mesh.indices.size(), 3u);
    }
}

// Every failure says what is wrong and on which line: the reader's texts
// inside "Failed to parse OBJ", the face checks after it with the face's line.
TEST(ObjMesh, ErrorTextsNameTheLine) {
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    struct Case {
        std::string text;
        std::string reader_text;
        int line;
    };
    const Case reader_cases[] = {
        {"v 1 2\n", "position parse error", 1},
        {"v 1 2 x\n", "position parse error", 1},
        {"v 1 2 3 w\n", "position parse error", 1},
        {"v 1 2 3 0\n", "scaling (w) by zero", 1},
        {"v 1 2 3 4 5\n", "color parse error (too many or too few components)", 1},
        {"v 1 2 3 0.1 0.2 x\n", "color parse error (too many or too few components)", 1},
        // Coordinates without a finite 32-bit value, written or after the weight.
        {"v 0 0 0\nv 1e39 0 0\n", "position parse error (a coordinate that is not a finite 32-bit number)",
         2},
        {"v nan 0 0\n", "position parse error (a coordinate that is not a finite 32-bit number)", 1},
        {"v -inf 0 0\n", "position parse error (a coordinate that is not a finite 32-bit number)", 1},
        {"v 3e38 0 0 0.001\n", "position parse error (a coordinate that is not a finite 32-bit number)", 1},
        {"vn 1 2\n", "normal parse error", 1},
        {"vt\n", "texcoord parse error", 1},
        {"vt 1 2 3 4\n", "texcoord parse error", 1},
        {triangle + "f 1 x 2\n", "face parse error", 4},
        {triangle + "f 1/2/3/4 2 3\n", "face parse error", 4},
        {triangle + "f /1 2 3\n", "face parse error", 4},
        {triangle + "f 1 2 99999999999999999999\n", "face parse error", 4},
        {triangle + "f 1 2 4\n", "face vertex index out of bounds", 4},
        {triangle + "f 0 1 2\n", "face vertex index out of bounds", 4},
        {triangle + "f -4 1 2\n", "face vertex index out of bounds", 4},
        {triangle + "f 1 2 3\nv 0 0 1\nf 1 2 5\n", "face vertex index out of bounds", 6},
        {triangle + "vt 0 0\nf 1/1 2/2 3/1\n", "face texcoord index out of bounds", 5},
        {triangle + "vn 0 0 1\nf 1//1 2//1 3//-2\n", "face normal index out of bounds", 5},
        // Colours are indexed like the positions: a face may only use
        // positions that have one once the file gives colours.
        {"v 0 0 0 1 0 0\nv 1 0 0 1 0 0\nv 0 1 0\nf 1 2 3\n", "face vertex color index out of bounds", 4},
        {"usemtl\n", "material parse error", 1},
        // A NUL byte: binary data or UTF-16 text.
        {triangle + std::string("f 1 2 3\n#\0\n", 11),
         "read error (a NUL byte: binary data or UTF-16 text, not OBJ text)", 5},
        // Faces are polygons of three corners or more.
        {triangle + "f\n", "invalid polygon", 4},
        {triangle + "f 1\n", "invalid polygon", 4},
        {triangle + "f 1 2 3\r\nf 1 2\r\n", "invalid polygon", 5},
        // An object needs a name (a group may go without).
        {triangle + "g\no\nf 1 2 3\n", "invalid object name", 5},
        {triangle + "o \t\nf 1 2 3\n", "invalid object name", 4},
        // A statement must start with a keyword.
        {triangle + "% 1 2 3\n", "unrecognized character", 4},
        {"\n\n  1 2 3\n", "unrecognized character", 3},
        {triangle + "f, 1 2 3\n", "unrecognized character", 4},
        {triangle + "\xc3\xa9 1\n", "unrecognized character", 4},
        // The first problem in file order is the one reported.
        {"v 1 2\n" + triangle + "f 1 2 9\n", "position parse error", 1},
    };
    for (const auto& [text, reader_text, line] : reader_cases) {
        SCOPED_TRACE(text);
        TempDir dir;
        const auto path = dir.write("mesh.obj", text);
        EXPECT_EQ(parse_error(dir, text),
                  "Failed to parse OBJ '" + path + "': " + reader_text + " at line " + std::to_string(line));
    }

    const std::pair<std::string, std::string> mesh_cases[] = {
        {"v 0 0 0\nv 1 1 1\nv 2 2 2\nf 1 2 3\n", "OBJ contains a degenerate polygon face at line 4"},
        {"v 0 0 0\nv 0 0 0\nv 0 1 0\nf 1 2 3\n", "OBJ contains a degenerate polygon face at line 4"},
        {"v 0 0 0\nv 1e-7 0 0\nv 0 1e-7 0\nf 1 2 3\n", "OBJ contains a degenerate polygon face at line 4"},
        {"v 0 0 0\nv 1 0 0\nv 2 0 0\nv 3 0 0\n# a comment\nf 1 2 3 4\n",
         "OBJ contains a degenerate polygon face at line 6"},
        // The line of the face in its own object, after faces of another one.
        {triangle + "f 1 2 3\no second\nv 5 5 5\nf 1 2 3\nf 1 2 3 4\n",
         "OBJ polygon triangulation produced an incomplete mesh at line 8"},
        // A self-intersecting quadrilateral cannot be covered by two triangles.
        {"v 0 0 0\nv 3 3 0\nv 3 0 0\nv 0 1 0\nf 1 2 3 4\n",
         "OBJ polygon triangulation produced an incomplete mesh at line 5"},
        {triangle, "OBJ contains no polygon geometry"},
        {triangle + "p 1 2 3\nl 1 2 3\n", "OBJ contains no polygon geometry"},
        {"", "OBJ contains no polygon geometry"},
    };
    for (const auto& [text, message] : mesh_cases) {
        SCOPED_TRACE(text);
        TempDir dir;
        EXPECT_EQ(parse_error(dir, text), message);
    }
}

// A quadrilateral the triangulator cannot take once failed with "Unknown
// error": it now says what is wrong, followed by the face's line. (The reader
// refuses a coordinate that is not finite on its own line; an object built
// in code still reaches the triangulator with one.)
TEST(ObjMesh, TriangulationFailuresNameTheCauseAndTheLine) {
    const std::vector<float> positions{0, 0, 0, 1, 0, 0, 1, 1, 0, std::numeric_limits<float>::infinity(),
                                       1, 0};
    const ObjObject quad{positions, {0, 1, 2, 3}, {4}, {7}};
    const auto mesh = triangulate_obj_objects(std::vector<ObjObject>{quad});
    ASSERT_FALSE(mesh);
    EXPECT_EQ(mesh.error(),
              "Unable to triangulate OBJ polygon: corner 4 has a coordinate that is not finite at line 7");
}

TEST(ObjMesh, FaceTablesOfTheReaderContract) {
    // Faces counted past the index list, or with fewer than three corners.
    const std::vector<float> positions{0, 0, 0, 1, 0, 0, 0, 1, 0};
    const ObjObject past_end{positions, {0, 1, 2}, {4}, {}};
    const ObjObject two_corners{positions, {0, 1, 2}, {2, 1}, {}};
    for (const auto& object : {past_end, two_corners}) {
        const auto mesh = triangulate_obj_objects(std::vector<ObjObject>{object});
        ASSERT_FALSE(mesh);
        EXPECT_EQ(mesh.error(), "OBJ contains an invalid face");
    }
    // Without face counts, fewer than three indices are no face at all; the
    // vertices stay in the list.
    const ObjObject loose{positions, {0, 1}, {}, {}};
    const ObjObject triangle{positions, {0, 1, 2}, {}, {}};
    const auto mesh = triangulate_obj_objects(std::vector<ObjObject>{loose, triangle});
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->vertices.size(), 6u);
    EXPECT_EQ(mesh->indices, (Indices{3, 4, 5}));
}

TEST(ObjMesh, OnlyRegularFilesAreRead) {
    TempDir dir;
    const auto missing = (dir.path() / "missing.obj").string();
    EXPECT_EQ(parse_obj_mesh(missing).error(), "Failed to parse OBJ '" + missing + "': open file failed");
    const auto fifo = (dir.path() / "pipe.obj").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody writes to the FIFO: opening it for reading must neither block nor read.
    EXPECT_EQ(parse_obj_mesh(fifo).error(), "Failed to parse OBJ '" + fifo + "': not a regular file");
    EXPECT_EQ(parse_obj_mesh("/dev/zero").error(), "Failed to parse OBJ '/dev/zero': not a regular file");
    // Over the size limit of every file read (a sparse file): refused before reading.
    const auto huge = dir.write("huge.obj", "v 0 0 0\n");
    std::filesystem::resize_file(huge, (std::uintmax_t{512} << 20) + 1);
    EXPECT_EQ(parse_obj_mesh(huge).error(),
              "Failed to parse OBJ '" + huge + "': file larger than 512 MiB (the limit for files read)");
    const auto folder = dir.path().string();
    EXPECT_EQ(parse_obj_mesh(folder).error(), "Failed to parse OBJ '" + folder + "': not a regular file");
    EXPECT_EQ(parse_obj_mesh(std::string("mesh.obj\0/dev/zero", 18)).error().find("open file failed") !=
                  std::string::npos,
              true);
}

TEST(ObjMesh, FilesAreReadInBlocksWithoutLosingLines) {
    // Over 3 MiB with lines across every block boundary, a comment line longer
    // than a block, and a last line without its line feed: the file must read
    // exactly as its text does. The mesh is a 300 x 300 grid of quads.
    std::string text = "# " + std::string(1500000, 'x') + "\n";
    const int side = 300;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) text += fmt::format("v {} {} 0.5\n", x, y);
    }
    for (int y = 0; y + 1 < side; ++y) {
        for (int x = 0; x + 1 < side; ++x) {
            const int a = y * side + x + 1;
            text += fmt::format("f {} {} {} {}\n", a, a + 1, a + side + 1, a + side);
        }
    }
    text.pop_back();
    ASSERT_GT(text.size(), 3u << 20);
    TempDir dir;
    const auto from_file = parse_obj_mesh(dir.write("big.obj", text));
    ASSERT_TRUE(from_file) << from_file.error();
    const auto objects = read_obj_text(text);
    ASSERT_TRUE(objects);
    const auto from_text = triangulate_obj_objects(*objects);
    ASSERT_TRUE(from_text);
    EXPECT_EQ(from_file->vertices, from_text->vertices);
    EXPECT_EQ(from_file->indices, from_text->indices);
    EXPECT_EQ(from_file->vertices.size(), static_cast<std::size_t>(side * side));
    EXPECT_EQ(from_file->indices.size(), 6u * (side - 1) * (side - 1));
}

TEST(ObjMesh, MaterialLibrariesAreNeverOpened) {
    TempDir dir;
    const auto fifo = (dir.path() / "materials.mtl").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening the FIFO would block forever; the load finishes without it.
    const auto mesh = must_parse(
        dir, "mtllib materials.mtl\nmtllib /dev/zero\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\n");
    EXPECT_EQ(mesh.indices.size(), 3u);
}

TEST(ObjMesh, BoundsOfVertexLists) {
    const std::vector<Point3> vertices{{1, -2, 3}, {-1, 5, 0}, {0, 0, 7}};
    EXPECT_EQ(compute_mesh_bounds(vertices), (MeshBounds{{-1, -2, 0}, {1, 5, 7}}));
    EXPECT_EQ(compute_mesh_bounds({}).error(), "Mesh contains no vertices");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const Point3 bad : {Point3{0, nan, 0}, Point3{0, 0, -inf}}) {
        const std::vector<Point3> with_bad{{0, 0, 0}, bad};
        EXPECT_EQ(compute_mesh_bounds(with_bad).error(), "Mesh contains a non-finite vertex");
    }
}

TEST(ObjMesh, PositionsBecomeVerticesThreeAtATime) {
    std::vector<Point3> vertices{{9, 9, 9}};
    const std::vector<float> positions{1, 2, 3, 4, 5, 6, 7, 8};
    append_positions_as_vertices(vertices, positions);
    EXPECT_EQ(vertices, (std::vector<Point3>{{9, 9, 9}, {1, 2, 3}, {4, 5, 6}}));
}

// Whether a load failure is one of the messages a user is meant to see.
bool is_known_failure(const std::string& message) {
    static const char* const prefixes[] = {
        "Failed to parse OBJ '",
        "OBJ contains ",
        "Unable to triangulate OBJ polygon: ",
        "OBJ polygon triangulation produced an incomplete mesh",
        "Mesh contains ",
        "Alignment axes must be",
        "Base and tip must be distinct",
        "Aligned OBJ must have",
        "custom mesh ",
    };
    return std::ranges::any_of(prefixes, [&](const char* prefix) { return message.starts_with(prefix); });
}

workspace::InputConfig object_input_for(const std::string& path) {
    workspace::InputConfig input;
    input.id = "input-1";
    input.input_type = workspace::InputType::Object3d;
    input.file_path = path;
    input.object_settings = workspace::ObjectInputSettings{};
    return input;
}

TEST(ObjMesh, ThirdPartyFilesLoadOrFailWithAMessage) {
    // The OBJ files of Debian's assimp-testmodels, written by many exporters
    // (and a few broken on purpose).
    const std::filesystem::path root = "/usr/share/assimp/models";
    if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "assimp-testmodels is not installed";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        auto extension = entry.path().extension().string();
        std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
        if (entry.is_regular_file() && extension == ".obj") files.push_back(entry.path());
    }
    std::ranges::sort(files);
    ASSERT_GE(files.size(), 20u);
    std::size_t loaded = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const auto geometry = load_object_geometry(object_input_for(file.string()));
        if (geometry) {
            ++loaded;
            EXPECT_FALSE(geometry->source_indices.empty());
        } else {
            EXPECT_TRUE(is_known_failure(geometry.error())) << geometry.error();
        }
    }
    EXPECT_GT(loaded, 0u);

    // A few with known outcomes: the unit cube of quads, a UTF-16 text, a
    // cloud of points, a face past the vertex list, a flat polygon of 66
    // corners, and a material name in Latin-1.
    const auto box = load_object_geometry(object_input_for((root / "OBJ/box.obj").string()));
    ASSERT_TRUE(box) << box.error();
    EXPECT_EQ(box->source_vertices.size(), 8u);
    EXPECT_EQ(box->source_indices.size(), 36u);
    EXPECT_EQ(box->canonical_mesh.reference_dimensions, (Point3{1, 1, 1}));
    const auto utf16 = (root / "OBJ/box_UTF16BE.obj").string();
    EXPECT_EQ(parse_obj_mesh(utf16).error(),
              "Failed to parse OBJ '" + utf16 +
                  "': read error (a NUL byte: binary data or UTF-16 text, not OBJ text) at line 1");
    EXPECT_EQ(parse_obj_mesh((root / "OBJ/point_cloud.obj").string()).error(),
              "OBJ contains no polygon geometry");
    const auto malformed = (root / "invalid/malformed.obj").string();
    EXPECT_EQ(parse_obj_mesh(malformed).error(),
              "Failed to parse OBJ '" + malformed + "': face vertex index out of bounds at line 23");
    const auto concave = parse_obj_mesh((root / "OBJ/concave_polygon.obj").string());
    ASSERT_TRUE(concave) << concave.error();
    EXPECT_EQ(load_object_geometry(object_input_for((root / "OBJ/concave_polygon.obj").string())).error(),
              "Aligned OBJ must have non-zero length, width, and height/thickness");
    // Read past its Latin-1 material name to a zero-area face.
    EXPECT_EQ(parse_obj_mesh((root / "OBJ/regr01.obj").string()).error(),
              "OBJ contains a degenerate polygon face at line 2382");
    // A face statement without corners.
    const auto empty_face = (root / "invalid/malformed2.obj").string();
    EXPECT_EQ(parse_obj_mesh(empty_face).error(),
              "Failed to parse OBJ '" + empty_face + "': invalid polygon at line 23");
}

TEST(ObjMesh, MutatedFilesLoadOrFailWithAMessage) {
    // A short seeded fuzz run over the reader, the triangulation and the
    // alignment: byte edits, insertions, deletions and repeated lines of a few
    // valid files. The sanitizer build checks every access.
    const std::vector<std::string> seeds = {
        box_vertices({4, 2, 1}) + box_triangles(),
        "o a\nv 0 0 0\nv 4 0 0\nv 4 4 0\nv 2 1 0\nv 0 4 0\nvt 0 0\nvn 0 0 1\n"
        "f 1/1/1 2/1/1 3/1/1 4/1/1 5/1/1\ng b\nv 0 0 1 0.5\nf -1 -2 -3\n",
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nf 1 2 3 4\nf 1 5 2\nl 1 2\nusemtl x\n",
    };
    const std::string alphabet = "0123456789-+./ \n\tvfognlte#eE";
    std::mt19937_64 rng(17);
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    std::size_t loaded = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text = seeds[pick(seeds.size())];
        const std::size_t edits = 1 + pick(4);
        for (std::size_t e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = pick(text.size());
            switch (pick(5)) {
                case 0:
                    text[at] = alphabet[pick(alphabet.size())];
                    break;
                case 1:
                    text.insert(at, 1, alphabet[pick(alphabet.size())]);
                    break;
                case 2:
                    text.erase(at, 1 + pick(3));
                    break;
                case 3:
                    text[at] = static_cast<char>(pick(256));
                    break;
                default: {
                    const std::size_t line_end = text.find('\n', at);
                    const std::size_t line_start = text.rfind('\n', at);
                    const std::size_t from = line_start == std::string::npos ? 0 : line_start + 1;
                    if (line_end != std::string::npos)
                        text.insert(from, text.substr(from, line_end + 1 - from));
                }
            }
        }
        SCOPED_TRACE(text);
        const auto objects = read_obj_text(text);
        if (!objects) continue;
        auto mesh = triangulate_obj_objects(*objects);
        if (!mesh) {
            EXPECT_TRUE(is_known_failure(mesh.error())) << mesh.error();
            continue;
        }
        for (const auto& given :
             {std::optional<AlignmentPoints>{}, std::optional{AlignmentPoints{{0, 0, 0}, {0, 0, 1}}}}) {
            const auto geometry = align_source_mesh(*mesh, given);
            if (geometry) {
                ++loaded;
                EXPECT_EQ(geometry->canonical_mesh.indices.size() % 3, 0u);
            } else {
                EXPECT_TRUE(is_known_failure(geometry.error())) << geometry.error();
            }
        }
    }
    EXPECT_GT(loaded, 0u);
}

}  // namespace
}  // namespace arborix::data_io::test
