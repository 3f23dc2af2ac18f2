#include "service/data_io/obj_mesh.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"
#include "service/data_io/obj_constants.hpp"
#include "service/data_io/triangulation.hpp"
#include "service/data_io/vector3f.hpp"
#include "service/files/files.hpp"

namespace arborix::data_io {
namespace {

using Failure = std::unexpected<std::string>;

Failure fail(std::string_view text) { return Failure(std::string(text)); }

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The words of one line, split at Unicode white space; bytes that are not
// UTF-8 count as part of a word (they can only stand in names and comments,
// which are not read, or make a number unreadable). Lines of ASCII only,
// nearly every line of a real file, take a byte loop.
class Words {
  public:
    explicit Words(std::string_view line) : line_(line), ascii_(is_ascii(line)) {}

    std::optional<std::string_view> next() {
        skip_space();
        if (pos_ >= line_.size()) return std::nullopt;
        const std::size_t start = pos_;
        while (pos_ < line_.size() && !space_at(pos_)) advance();
        return line_.substr(start, pos_ - start);
    }

    // Everything after the words read so far, without surrounding white space.
    std::string_view rest() const { return utils::trim(line_.substr(pos_)); }

  private:
    bool space_at(std::size_t pos) const {
        if (ascii_) return is_ascii_space(line_[pos]);
        std::size_t p = pos;
        const auto code_point = utils::decode_utf8(line_, p);
        return code_point && utils::is_white_space(*code_point);
    }

    void advance() {
        if (ascii_) {
            ++pos_;
            return;
        }
        const std::size_t before = pos_;
        if (!utils::decode_utf8(line_, pos_)) pos_ = before + 1;
    }

    void skip_space() {
        while (pos_ < line_.size() && space_at(pos_)) advance();
    }

    std::string_view line_;
    bool ascii_;
    std::size_t pos_ = 0;
};

// An index of a face corner: 1-based from the start, or negative from the end
// of what was defined so far. Answers the 0-based index, or nothing when it
// points outside [0, count).
std::optional<std::uint64_t> resolve_index(std::int64_t written, std::uint64_t count) {
    if (written > 0) {
        const auto index = static_cast<std::uint64_t>(written) - 1;
        if (index < count) return index;
        return std::nullopt;
    }
    if (written < 0) {
        const std::uint64_t back = written == std::numeric_limits<std::int64_t>::min()
                                       ? std::uint64_t{1} << 63
                                       : static_cast<std::uint64_t>(-written);
        if (back <= count) return count - back;
    }
    return std::nullopt;
}

// One corner as written: position index, optional texture and normal indices.
struct WrittenCorner {
    std::int64_t position = 0;
    std::optional<std::int64_t> texcoord;
    std::optional<std::int64_t> normal;
};

std::optional<WrittenCorner> parse_corner(std::string_view word) {
    std::array<std::string_view, 3> parts{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = word.find('/', start);
        if (count == parts.size()) return std::nullopt;
        parts[count++] = word.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    WrittenCorner corner;
    const auto position = utils::parse_i64(parts[0]);
    if (!position) return std::nullopt;
    corner.position = *position;
    for (std::size_t k = 1; k < count; ++k) {
        if (parts[k].empty()) continue;
        const auto value = utils::parse_i64(parts[k]);
        if (!value) return std::nullopt;
        (k == 1 ? corner.texcoord : corner.normal) = *value;
    }
    return corner;
}

// A reader text with the line it was met on.
std::string at_line(std::string_view text, std::uint64_t line) {
    return fmt::format(fmt::runtime(obj::kAtLine), text, line);
}

// A statement's keyword is a word of ASCII letters, digits and underscores
// that starts with a letter ("v", "usemtl", "c_interp"); "#" starts a comment.
bool is_keyword(std::string_view word) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (word.empty() || !letter(word.front())) return false;
    return std::ranges::all_of(word, [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

class ObjReader {
  public:
    // Reads the lines of `text`; the last one may lack its line feed. Text is
    // fed in pieces that end at line ends, so a file need not be held whole.
    // A failure names its line.
    std::optional<std::string> feed(std::string_view text) {
        // A UTF-8 byte-order mark (as some Windows editors write) marks the encoding.
        if (line_ == 0 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view line = text.substr(start, end - start);
            start = end + 1;
            ++line_;
            // An OBJ file is text: a NUL byte means binary data or a UTF-16 file.
            if (line.find('\0') != std::string_view::npos) return at_line(obj::kNulByte, line_);
            if (auto failure = read_line(line)) return at_line(*failure, line_);
        }
        return std::nullopt;
    }

    std::vector<ObjObject> finish() {
        close_object();
        return std::move(objects_);
    }

  private:
    std::optional<std::string_view> read_line(std::string_view line) {
        Words words(line);
        const auto keyword = words.next();
        if (!keyword) return std::nullopt;
        if (*keyword == "v") return read_position(words);
        if (*keyword == "vt") return read_texcoord(words);
        if (*keyword == "vn") return read_normal(words);
        if (*keyword == "f") return read_face(words);
        if (*keyword == "o" || *keyword == "g") {
            // A group may go without a name (the default group); an object may not.
            if (*keyword == "o" && words.rest().empty()) return obj::kInvalidObjectName;
            close_object();
            return std::nullopt;
        }
        if (keyword->starts_with('#')) return std::nullopt;
        if (!is_keyword(*keyword)) return obj::kUnrecognizedCharacter;
        // No material is ever loaded, so a material never splits an object;
        // only a material statement without a name is refused.
        if (*keyword == "usemtl" && words.rest().empty()) return obj::kMaterialParseError;
        // Comments, lines, material libraries, smoothing groups and every
        // other statement carry nothing a mesh needs.
        return std::nullopt;
    }

    std::optional<std::string_view> read_position(Words& words) {
        // x y z, then nothing, a weight w, or a colour r g b.
        std::array<std::string_view, 7> items{};
        std::size_t count = 0;
        while (const auto word = words.next()) {
            if (count == items.size()) return obj::kColorParseError;
            items[count++] = *word;
        }
        if (count < 3) return obj::kPositionParseError;
        std::array<float, 3> xyz{};
        for (std::size_t k = 0; k < 3; ++k) {
            const auto value = utils::parse_f32(items[k]);
            if (!value) return obj::kPositionParseError;
            xyz[k] = *value;
        }
        if (count == 4) {
            const auto w = utils::parse_f32(items[3]);
            if (!w) return obj::kPositionParseError;
            if (*w == 0.0f) return obj::kScalingByZero;
            for (float& c : xyz) c /= *w;
        } else if (count == 6) {
            for (std::size_t k = 3; k < 6; ++k) {
                if (!utils::parse_f32(items[k])) return obj::kColorParseError;
            }
        } else if (count != 3) {
            return obj::kColorParseError;
        }
        // A coordinate out of the float range, "nan" or "inf" gives no mesh;
        // said here, on its own line, rather than at a face that uses it.
        for (float c : xyz)
            if (!std::isfinite(c)) return obj::kPositionNotFinite;
        // Indices of the source mesh are 32-bit.
        if (positions_.size() / 3 >= std::numeric_limits<std::uint32_t>::max()) return obj::kGenericFailure;
        // Colours form a list of their own that a face indexes with its
        // position indices (checked once the file has given a colour).
        if (count == 6) ++color_count_;
        positions_.insert(positions_.end(), xyz.begin(), xyz.end());
        return std::nullopt;
    }

    std::optional<std::string_view> read_texcoord(Words& words) {
        std::size_t count = 0;
        while (const auto word = words.next()) {
            if (++count > 3 || !utils::parse_f32(*word)) return obj::kTexcoordParseError;
        }
        if (count == 0) return obj::kTexcoordParseError;
        ++texcoord_count_;
        return std::nullopt;
    }

    std::optional<std::string_view> read_normal(Words& words) {
        std::size_t count = 0;
        while (const auto word = words.next()) {
            if (++count > 3 || !utils::parse_f32(*word)) return obj::kNormalParseError;
        }
        if (count != 3) return obj::kNormalParseError;
        ++normal_count_;
        return std::nullopt;
    }

    std::optional<std::string_view> read_face(Words& words) {
        face_.clear();
        while (const auto word = words.next()) {
            const auto corner = parse_corner(*word);
            if (!corner) return obj::kFaceParseError;
            face_.push_back(*corner);
        }
        // A face is a polygon; points and lines have statements of their own.
        if (face_.size() < 3) return obj::kInvalidPolygon;
        const std::uint64_t vertex_count = positions_.size() / 3;
        for (const auto& corner : face_) {
            const auto position = resolve_index(corner.position, vertex_count);
            if (!position) return obj::kFaceVertexOutOfBounds;
            if (color_count_ > 0 && *position >= color_count_) return obj::kFaceColorOutOfBounds;
            if (corner.texcoord && texcoord_count_ > 0 && !resolve_index(*corner.texcoord, texcoord_count_))
                return obj::kFaceTexcoordOutOfBounds;
            if (corner.normal && normal_count_ > 0 && !resolve_index(*corner.normal, normal_count_))
                return obj::kFaceNormalOutOfBounds;
            corners_.push_back(static_cast<std::uint32_t>(*position));
        }
        face_sizes_.push_back(static_cast<std::uint32_t>(face_.size()));
        face_lines_.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(line_, UINT32_MAX)));
        return std::nullopt;
    }

    // Ends the current object: its faces become an ObjObject whose positions
    // are the vertices they use, in first-use order.
    void close_object() {
        if (face_sizes_.empty()) return;
        ++object_number_;
        const std::size_t vertex_count = positions_.size() / 3;
        if (stamp_.size() < vertex_count) {
            stamp_.resize(vertex_count, 0);
            local_.resize(vertex_count, 0);
        }
        ObjObject object;
        object.indices.reserve(corners_.size());
        std::uint32_t used = 0;
        for (std::uint32_t g : corners_) {
            if (stamp_[g] != object_number_) {
                stamp_[g] = object_number_;
                local_[g] = used++;
                object.positions.insert(object.positions.end(), positions_.begin() + 3 * std::size_t{g},
                                        positions_.begin() + 3 * std::size_t{g} + 3);
            }
            object.indices.push_back(local_[g]);
        }
        bool all_triangles = true;
        for (std::uint32_t size : face_sizes_) all_triangles = all_triangles && size == 3;
        if (!all_triangles) object.face_vertex_counts = face_sizes_;
        object.face_lines = std::move(face_lines_);
        objects_.push_back(std::move(object));
        corners_.clear();
        face_sizes_.clear();
        face_lines_.clear();
    }

    std::vector<float> positions_;
    std::uint64_t texcoord_count_ = 0;
    std::uint64_t normal_count_ = 0;
    std::vector<WrittenCorner> face_;
    std::vector<std::uint32_t> corners_;     // position indices of the current object's faces
    std::vector<std::uint32_t> face_sizes_;  // corners per face of the current object
    std::vector<std::uint32_t> face_lines_;  // the line of each face of the current object
    std::uint64_t line_ = 0;                 // lines read so far
    std::uint64_t color_count_ = 0;          // positions given with a colour
    std::vector<std::uint32_t> stamp_;       // object number that last used each position
    std::vector<std::uint32_t> local_;       // the position's index within that object
    std::uint32_t object_number_ = 0;
    std::vector<ObjObject> objects_;
};

// Reads a regular file through the reader, a block at a time. Opening does not
// block (a FIFO would wait for a writer), and anything but a regular file is
// refused before a byte is read, so a device such as /dev/zero cannot exhaust
// memory; nor can a file beyond the size limit of every file read, checked on
// its size before reading and on the bytes read (a file that grows meanwhile).
std::expected<std::vector<ObjObject>, std::string> read_regular_file(const std::string& path) {
    if (path.find('\0') != std::string::npos) return fail(obj::kOpenFileFailed);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(obj::kOpenFileFailed);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(obj::kReadError);
    if (!S_ISREG(info.st_mode)) return fail(obj::kNotRegularFile);
    if (static_cast<std::uint64_t>(info.st_size) > files::kMaxReadBytes) return fail(files::kTooLarge);
    std::uint64_t total = 0;

    constexpr std::size_t kBlock = std::size_t{1} << 20;
    ObjReader reader;
    std::string buffer;  // the unread rest of the last block, then the next block
    std::size_t filled = 0;
    while (true) {
        if (buffer.size() < filled + kBlock) buffer.resize(filled + kBlock);
        const ssize_t got = ::read(fd, buffer.data() + filled, kBlock);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(obj::kReadError);
        }
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        if (total > files::kMaxReadBytes) return fail(files::kTooLarge);
        filled += static_cast<std::size_t>(got);
        const std::size_t last_line_end = std::string_view(buffer.data(), filled).rfind('\n');
        if (last_line_end == std::string_view::npos) continue;  // a line longer than the block
        if (auto failure = reader.feed(std::string_view(buffer.data(), last_line_end + 1)))
            return fail(*failure);
        // Keep the unfinished line at the front of the buffer.
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(last_line_end + 1),
                  buffer.begin() + static_cast<std::ptrdiff_t>(filled), buffer.begin());
        filled -= last_line_end + 1;
    }
    if (auto failure = reader.feed(std::string_view(buffer.data(), filled))) return fail(*failure);
    return reader.finish();
}

// Newell's normal of the polygon through the given vertices, in 32-bit floats.
Point3 newell_normal(std::span<const Point3> vertices, std::span<const std::uint32_t> corners) {
    Point3 n{0.0f, 0.0f, 0.0f};
    const std::size_t count = corners.size();
    for (std::size_t i = 0; i < count; ++i) {
        const Point3& a = vertices[corners[i]];
        const Point3& b = vertices[corners[(i + 1) % count]];
        n[0] += (a[1] - b[1]) * (a[2] + b[2]);
        n[1] += (a[2] - b[2]) * (a[0] + b[0]);
        n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    return n;
}

// Triangulates one face and appends its triangles, each wound like the face.
// `plane` and `local` are working memory kept between faces. A failure is
// answered without the face's line, which the caller adds.
std::optional<std::string> append_face_triangles(std::span<const Point3> vertices,
                                                 std::span<const std::uint32_t> corners,
                                                 std::vector<std::uint32_t>& indices,
                                                 PolygonTriangulator& triangulator,
                                                 std::vector<double>& plane,
                                                 std::vector<std::uint32_t>& local) {
    // A corner that is not finite leaves the face without a plane (the normal
    // is not finite either): say which corner rather than what follows from it.
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const Point3& p = vertices[corners[k]];
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            return fmt::format(fmt::runtime(obj::kUnableToTriangulate),
                               fmt::format(fmt::runtime(kNonFiniteCorner), k + 1));
    }
    const Point3 n = newell_normal(vertices, corners);
    if (vec3f::length(n) <= obj::kDegenerateNormalLength) return std::string(obj::kDegenerateFace);

    // Drop the axis along which the normal is largest (ties: z, then y).
    const float ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    std::size_t first = 1, second = 2;  // (y, z)
    if (az >= std::max(ax, ay)) {
        first = 0, second = 1;  // (x, y)
    } else if (ay >= ax) {
        first = 0, second = 2;  // (x, z)
    }
    plane.clear();
    for (std::uint32_t corner : corners) {
        plane.push_back(static_cast<double>(vertices[corner][first]));
        plane.push_back(static_cast<double>(vertices[corner][second]));
    }
    if (auto done = triangulator.triangulate(plane, local); !done)
        return fmt::format(fmt::runtime(obj::kUnableToTriangulate), done.error());
    if (local.size() != 3 * (corners.size() - 2)) return std::string(obj::kIncompleteTriangulation);

    for (std::size_t t = 0; t < local.size(); t += 3) {
        const std::uint32_t a = corners[local[t]];
        const std::uint32_t b = corners[local[t + 1]];
        const std::uint32_t c = corners[local[t + 2]];
        const Point3 facing =
            vec3f::cross(vec3f::sub(vertices[b], vertices[a]), vec3f::sub(vertices[c], vertices[a]));
        if (vec3f::dot(facing, n) < 0.0f) {
            indices.insert(indices.end(), {a, c, b});
        } else {
            indices.insert(indices.end(), {a, b, c});
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::vector<ObjObject>, std::string> read_obj_text(std::string_view text) {
    ObjReader reader;
    if (auto failure = reader.feed(text)) return fail(*failure);
    return reader.finish();
}

std::expected<std::vector<ObjObject>, std::string> read_obj_file(const std::string& path) {
    return read_regular_file(path);
}

std::expected<SourceMesh, std::string> triangulate_obj_objects(std::span<const ObjObject> objects) {
    SourceMesh mesh;
    std::vector<std::uint32_t> corners;
    PolygonTriangulator triangulator;
    std::vector<double> plane;
    std::vector<std::uint32_t> local_triangles;
    // Room for every vertex and every triangle of well-formed faces up front.
    std::size_t vertex_count = 0, triangle_count = 0;
    for (const auto& object : objects) {
        vertex_count += object.positions.size() / 3;
        if (object.face_vertex_counts.empty()) triangle_count += object.indices.size() / 3;
        for (std::uint32_t n : object.face_vertex_counts) triangle_count += n >= 3 ? n - 2 : 0;
    }
    mesh.vertices.reserve(vertex_count);
    mesh.indices.reserve(3 * triangle_count);
    for (const auto& object : objects) {
        const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
        append_positions_as_vertices(mesh.vertices, object.positions);
        if (mesh.vertices.size() > std::numeric_limits<std::uint32_t>::max())
            return fail(obj::kGenericFailure);

        // Without face sizes, the indices are consecutive triangles.
        std::vector<std::uint32_t> implicit_sizes;
        std::span<const std::uint32_t> sizes = object.face_vertex_counts;
        if (sizes.empty()) {
            implicit_sizes.assign(object.indices.size() / 3, 3);
            sizes = implicit_sizes;
        }
        std::size_t offset = 0;
        for (std::size_t face = 0; face < sizes.size(); ++face) {
            const std::uint32_t n = sizes[face];
            // The face's line when the reader gave it (objects built in code have none).
            const auto failed = [&](std::string text) {
                if (face < object.face_lines.size()) text = at_line(text, object.face_lines[face]);
                return Failure(std::move(text));
            };
            if (n < 3 || offset + n > object.indices.size()) return failed(std::string(obj::kInvalidFace));
            corners.clear();
            for (std::size_t k = 0; k < n; ++k) {
                // An index past the object's positions would only come from a malformed object.
                const std::uint32_t local = object.indices[offset + k];
                if (local >= object.positions.size() / 3) return failed(std::string(obj::kInvalidFace));
                corners.push_back(local + base);
            }
            if (auto failure = append_face_triangles(mesh.vertices, corners, mesh.indices, triangulator,
                                                     plane, local_triangles))
                return failed(std::move(*failure));
            offset += n;
        }
    }
    if (mesh.vertices.empty() || mesh.indices.empty()) return fail(obj::kNoPolygonGeometry);
    return mesh;
}

std::expected<SourceMesh, std::string> parse_obj_mesh(const std::string& path) {
    const auto objects = read_obj_file(path);
    if (!objects) return Failure(fmt::format(fmt::runtime(obj::kFailedToParse), path, objects.error()));
    return triangulate_obj_objects(*objects);
}

std::expected<MeshBounds, std::string> compute_mesh_bounds(std::span<const Point3> vertices) {
    if (vertices.empty()) return fail(obj::kNoVertices);
    MeshBounds bounds{vertices.front(), vertices.front()};
    for (const auto& v : vertices) {
        for (std::size_t k = 0; k < 3; ++k) {
            if (!std::isfinite(v[k])) return fail(obj::kNonFiniteVertex);
            bounds.min[k] = std::min(bounds.min[k], v[k]);
            bounds.max[k] = std::max(bounds.max[k], v[k]);
        }
    }
    return bounds;
}

void append_positions_as_vertices(std::vector<Point3>& vertices, std::span<const float> positions) {
    const std::size_t count = positions.size() / 3;
    // Grow geometrically: exact reservations, one per object, would copy the
    // list once per object.
    if (vertices.capacity() < vertices.size() + count)
        vertices.reserve(std::max(vertices.size() + count, 2 * vertices.capacity()));
    for (std::size_t i = 0; i < count; ++i) {
        vertices.push_back({positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]});
    }
}

}  // namespace arborix::data_io
