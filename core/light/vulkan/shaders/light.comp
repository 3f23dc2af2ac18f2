// The light transport of one surface sample per invocation: for every light,
// whether and how attenuated its light reaches the sample through the
// layered, partly transparent scene. The host mirror is
// core/light/light_transport.cpp; the two are the same program step for step
// and must change together (the tests compare them sample by sample).
//
// All arithmetic is single precision. Every floating-point value that reaches
// a result is `precise`, so that no multiply and add are fused into one
// rounding and the results round as the host's do.
//
// Loop iterations are kept few, because Mesa's software device (lavapipe)
// ends all loops of a group of invocations after 65,535 iterations in total:
// the three axes of a box and the coordinates of the origin tolerance are
// written out, and the scan for an earlier boundary on a layer looks at
// triangles 32 at a time. The results are those of the host mirror either
// way. The host also splits the lights over several dispatches (the range in
// the push constants), each going on from the sums the one before wrote, in
// the same order and precision, so that each dispatch stays within the limit;
// the sums are those of one dispatch over every light. A device that cuts the
// loops short all the same leaves the light loop's closing pass unreached;
// the sample then ends with status 3, which the host answers by splitting
// further or rejects, so a cut-short trace never passes for light.
#version 450

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

struct Triangle {
    vec4 a;
    vec4 b;
    vec4 c;
    vec4 optics;     // absorptance, reflectance, transmittance, two-sided flag
    uvec4 topology;  // layer id, planar flag, object index, closed-component index
};

struct Light {
    vec4 direction;
    vec4 position;
    vec4 properties;  // intensity, point-source flag, component, 0
};

struct SurfaceSample {
    vec4 point;
    vec4 weights;   // full weight, half weight, 0, 0
    uvec4 indices;  // triangle index, half flag, 0, 0
};

struct Contribution {
    vec4 full_incident;
    vec4 half_incident;
    vec4 escaped;
    uvec4 status;  // status code, boundary query count, 0, 0
};

struct BvhNode {
    vec4 minimum;
    vec4 maximum;
    uvec4 metadata;  // start, count (0: interior), left, right
};

layout(std430, set = 0, binding = 0) readonly buffer Triangles { Triangle triangles[]; };
layout(std430, set = 0, binding = 1) readonly buffer Lights { Light lights[]; };
layout(std430, set = 0, binding = 2) readonly buffer Samples { SurfaceSample samples[]; };
// `output` is a reserved word in GLSL: the block is named after the binding.
layout(std430, set = 0, binding = 3) buffer Output { Contribution contributions[]; };
layout(std140, set = 0, binding = 4) uniform Params {
    uint triangle_count;
    uint light_count;
    uint sample_count;
    uint padding;
} params;
// The lights of this dispatch: [first, end) of the light list.
layout(push_constant) uniform LightRange {
    uint first;
    uint end;
} light_range;
layout(std430, set = 0, binding = 5) readonly buffer BvhNodes { BvhNode bvh_nodes[]; };
layout(std430, set = 0, binding = 6) readonly buffer BvhIndices { uint bvh_indices[]; };

const float F32_EPSILON = 0.00000011920928955078125;
const uint MAX_BVH_STACK = 64u;
const float UNBOUNDED = 3.402823466e+38;
const float DETERMINANT_ULPS = 32.0;
const float BARYCENTRIC_TOLERANCE = 64.0 * F32_EPSILON;
const float TIE_ULPS = 8.0;
const float ORIGIN_ULPS = 8.0;
const float GRAZING_FACING = 8.0 * F32_EPSILON;

const uint STATUS_SUCCESS = 0u;
const uint STATUS_STACK_OVERFLOW = 1u;
const uint STATUS_TRIANGLE_BOUND = 2u;
const uint NO_INDEX = 0xFFFFFFFFu;
// Triangles per pass of the scan for an earlier boundary (see the top).
const uint SCAN_BLOCK = 32u;
// The invocation's loops were cut short by the device.
const uint STATUS_CUT_SHORT = 3u;

struct TriangleHit {
    float distance;
    float facing;
    bool valid;
};

struct Boundary {
    float distance;
    float facing;
    uint triangle_index;
    uint layer_id;
    bool planar;
    bool valid;
    uint status;
};

struct SurfacePath {
    float throughput;
    uint interaction_count;
    uint status;
};

// The smallest positive subnormal (bit pattern 1).
float tiny() { return uintBitsToFloat(1u); }

float dot3(vec3 l, vec3 r) {
    precise float result = (l.x * r.x + l.y * r.y) + l.z * r.z;
    return result;
}

vec3 cross3(vec3 l, vec3 r) {
    precise vec3 result = vec3(l.y * r.z - l.z * r.y, l.z * r.x - l.x * r.z, l.x * r.y - l.y * r.x);
    return result;
}

float length3(vec3 v) {
    precise float result = sqrt(dot3(v, v));
    return result;
}

vec3 normalize3(vec3 v) {
    precise float l = length3(v);
    precise vec3 result = vec3(v.x / l, v.y / l, v.z / l);
    return result;
}

// The larger of two values, the first when neither is larger (as the host's std::max).
float larger(float l, float r) { return l < r ? r : l; }
float smaller(float l, float r) { return r < l ? r : l; }

float f32_ulp(float value) {
    precise float magnitude = abs(value);
    if (magnitude == 0.0) return tiny();
    precise float result = uintBitsToFloat(floatBitsToUint(magnitude) + 1u) - magnitude;
    return result;
}

bool distances_tied(float l, float r) {
    precise float difference = abs(l - r);
    precise float bound = TIE_ULPS * f32_ulp(larger(abs(l), abs(r)));
    return difference <= bound;
}

// The largest ulp of a point's three coordinates, or `floor`.
float largest_ulp(vec3 p, float floor) {
    return larger(larger(larger(floor, f32_ulp(p.x)), f32_ulp(p.y)), f32_ulp(p.z));
}

float origin_tolerance(vec3 origin, Triangle triangle) {
    float largest = largest_ulp(origin, tiny());
    largest = largest_ulp(triangle.a.xyz, largest);
    largest = largest_ulp(triangle.b.xyz, largest);
    largest = largest_ulp(triangle.c.xyz, largest);
    precise float result = ORIGIN_ULPS * largest;
    return result;
}

// One axis of the slab test: narrows [near, far]; false when the box is missed.
bool slab(float origin, float direction, float minimum, float maximum, inout float near, inout float far) {
    if (abs(direction) <= F32_EPSILON) return !(origin < minimum || origin > maximum);
    precise float inverse = 1.0 / direction;
    precise float t0 = (minimum - origin) * inverse;
    precise float t1 = (maximum - origin) * inverse;
    if (inverse < 0.0) {
        precise float swap = t0;
        t0 = t1;
        t1 = swap;
    }
    near = larger(near, t0);
    far = smaller(far, t1);
    return !(far < near);
}

// The axes one after another, written out (no loop: see the top).
bool ray_aabb(vec3 origin, vec3 direction, vec4 minimum, vec4 maximum, float max_distance) {
    precise float near = 0.0;
    precise float far = max_distance;
    return slab(origin.x, direction.x, minimum.x, maximum.x, near, far) &&
           slab(origin.y, direction.y, minimum.y, maximum.y, near, far) &&
           slab(origin.z, direction.z, minimum.z, maximum.z, near, far);
}

TriangleHit ray_triangle(vec3 origin, vec3 direction, Triangle triangle) {
    TriangleHit miss = TriangleHit(0.0, 0.0, false);
    precise vec3 a = triangle.a.xyz;
    precise vec3 edge1 = triangle.b.xyz - a;
    precise vec3 edge2 = triangle.c.xyz - a;
    precise vec3 h = cross3(direction, edge2);
    precise float determinant = dot3(edge1, h);
    precise float scale = (abs(edge1.x * h.x) + abs(edge1.y * h.y)) + abs(edge1.z * h.z);
    precise float determinant_bound = larger(DETERMINANT_ULPS * f32_ulp(scale), tiny());
    if (abs(determinant) <= determinant_bound) return miss;
    precise float inverse = 1.0 / determinant;
    precise vec3 s = origin - a;
    precise float u = inverse * dot3(s, h);
    if (u < -BARYCENTRIC_TOLERANCE || u > 1.0 + BARYCENTRIC_TOLERANCE) return miss;
    precise vec3 q = cross3(s, edge1);
    precise float v = inverse * dot3(direction, q);
    if (v < -BARYCENTRIC_TOLERANCE || u + v > 1.0 + BARYCENTRIC_TOLERANCE) return miss;
    precise float distance = inverse * dot3(edge2, q);
    if (distance < -origin_tolerance(origin, triangle)) return miss;
    precise float facing = dot3(normalize3(cross3(edge1, edge2)), normalize3(direction));
    return TriangleHit(larger(distance, 0.0), facing, true);
}

bool boundary_after_cursor(float distance, uint layer, float cursor_distance, uint cursor_layer,
                           bool has_cursor) {
    if (!has_cursor) return true;
    if (distances_tied(distance, cursor_distance)) return layer > cursor_layer;
    return distance > cursor_distance;
}

bool boundary_precedes(float distance, uint layer, uint triangle, float facing, Boundary best) {
    if (!best.valid) return true;
    if (distances_tied(distance, best.distance)) {
        if (layer != best.layer_id) return layer < best.layer_id;
        float magnitude = abs(facing);
        float best_magnitude = abs(best.facing);
        if (magnitude != best_magnitude) return magnitude > best_magnitude;
        return triangle < best.triangle_index;
    }
    return distance < best.distance;
}

// The triangle at `position` of a leaf's range, as a candidate for the best
// boundary after the cursor.
void test_leaf_triangle(uint position, vec3 origin, vec3 direction, float max_distance, uint source_triangle,
                        float cursor_distance, uint cursor_layer, bool has_cursor, inout Boundary best) {
    uint index = bvh_indices[position];
    if (index == source_triangle || index >= params.triangle_count) return;
    Triangle triangle = triangles[index];
    TriangleHit hit = ray_triangle(origin, direction, triangle);
    if (!hit.valid) return;
    if (hit.distance <= origin_tolerance(origin, triangle)) return;
    if (!(hit.distance < max_distance)) return;
    uint layer = triangle.topology.x;
    if (!boundary_after_cursor(hit.distance, layer, cursor_distance, cursor_layer, has_cursor)) return;
    if (!boundary_precedes(hit.distance, layer, index, hit.facing, best)) return;
    best.distance = hit.distance;
    best.facing = hit.facing;
    best.triangle_index = index;
    best.layer_id = layer;
    best.planar = triangle.topology.y != 0u;
    best.valid = true;
}

Boundary next_boundary(vec3 origin, vec3 direction, float max_distance, uint source_triangle,
                       float cursor_distance, uint cursor_layer, bool has_cursor) {
    Boundary best = Boundary(0.0, 0.0, 0u, 0u, false, false, STATUS_SUCCESS);
    uint node_count = uint(bvh_nodes.length());
    uint index_count = uint(bvh_indices.length());
    if (node_count == 0u) return best;
    // The stack holds the root first; the root is taken without being stored,
    // because lavapipe (Mesa 22) loses a later store into an element of a
    // local array that was first written at a constant index. `depth` counts
    // the entries left after the pop, as if the root had been pushed.
    uint stack[MAX_BVH_STACK];
    uint depth = 0u;
    uint node_index = 0u;
    bool root = true;
    while (true) {
        if (!root) {
            if (depth == 0u) break;
            depth -= 1u;
            node_index = stack[depth];
        }
        root = false;
        if (node_index >= node_count) continue;
        BvhNode node = bvh_nodes[node_index];
        if (!ray_aabb(origin, direction, node.minimum, node.maximum, max_distance)) continue;
        uint start = node.metadata.x;
        uint count = node.metadata.y;
        if (count == 0u) {
            if (depth + 2u > MAX_BVH_STACK) {
                best.status = STATUS_STACK_OVERFLOW;
                return best;
            }
            stack[depth] = node.metadata.z;
            stack[depth + 1u] = node.metadata.w;
            depth += 2u;
            continue;
        }
        // A position past the index list (or past 2^32) ends the leaf.
        for (uint k = 0u; k < count; ++k) {
            uint position = start + k;
            if (position < start || position >= index_count) break;
            test_leaf_triangle(position, origin, direction, max_distance, source_triangle, cursor_distance,
                               cursor_layer, has_cursor, best);
        }
    }
    return best;
}

// Every triangle is looked at, in blocks of 32: first which of the block lie
// on the layer (one word each), then the ray test for those alone. The answer
// is whether any triangle qualifies, so the order of the tests is free.
#define ON_LAYER(k)                                                                                        \
    if (base + (k) < count && triangles[base + (k)].topology.x == layer) on_layer |= 1u << (k)

bool has_earlier_boundary(vec3 origin, vec3 direction, uint source_triangle, uint layer,
                          float current_distance) {
    uint count = params.triangle_count;
    for (uint base = 0u; base < count; base += SCAN_BLOCK) {
        uint on_layer = 0u;
        ON_LAYER(0u); ON_LAYER(1u); ON_LAYER(2u); ON_LAYER(3u); ON_LAYER(4u); ON_LAYER(5u); ON_LAYER(6u);
        ON_LAYER(7u); ON_LAYER(8u); ON_LAYER(9u); ON_LAYER(10u); ON_LAYER(11u); ON_LAYER(12u);
        ON_LAYER(13u); ON_LAYER(14u); ON_LAYER(15u); ON_LAYER(16u); ON_LAYER(17u); ON_LAYER(18u);
        ON_LAYER(19u); ON_LAYER(20u); ON_LAYER(21u); ON_LAYER(22u); ON_LAYER(23u); ON_LAYER(24u);
        ON_LAYER(25u); ON_LAYER(26u); ON_LAYER(27u); ON_LAYER(28u); ON_LAYER(29u); ON_LAYER(30u);
        ON_LAYER(31u);
        while (on_layer != 0u) {
            uint index = base + uint(findLSB(on_layer));
            on_layer &= on_layer - 1u;
            if (index == source_triangle) continue;
            Triangle triangle = triangles[index];
            TriangleHit hit = ray_triangle(origin, direction, triangle);
            if (!hit.valid) continue;
            if (hit.distance > origin_tolerance(origin, triangle) && hit.distance < current_distance &&
                !distances_tied(hit.distance, current_distance))
                return true;
        }
    }
    return false;
}

SurfacePath surface_path(vec3 origin, vec3 direction, float max_distance, uint source_triangle) {
    SurfacePath path = SurfacePath(1.0, 0u, STATUS_SUCCESS);
    float cursor_distance = 0.0;
    uint cursor_layer = 0u;
    bool has_cursor = false;
    // Up to triangle_count boundaries; a further one after as many steps
    // exceeds the bound. (One call site keeps the inlined shader small.)
    for (uint step = 0u; step <= params.triangle_count; ++step) {
        Boundary boundary =
            next_boundary(origin, direction, max_distance, source_triangle, cursor_distance, cursor_layer,
                          has_cursor);
        if (boundary.status != STATUS_SUCCESS) {
            path.status = boundary.status;
            return path;
        }
        if (!boundary.valid) return path;
        if (step == params.triangle_count) {
            path.status = STATUS_TRIANGLE_BOUND;
            return path;
        }
        bool applies = boundary.planar || boundary.facing < -GRAZING_FACING;
        if (!applies && boundary.facing > GRAZING_FACING) {
            applies = !has_earlier_boundary(origin, direction, source_triangle, boundary.layer_id,
                                            boundary.distance);
        }
        if (applies) {
            precise float throughput = path.throughput * triangles[boundary.triangle_index].optics.z;
            path.throughput = throughput;
            path.interaction_count += 1u;
            if (path.throughput == 0.0) {
                path.throughput = 0.0;
                return path;
            }
        }
        cursor_distance = boundary.distance;
        cursor_layer = boundary.layer_id;
        has_cursor = true;
    }
    return path;
}

void main() {
    uint sample_index = gl_GlobalInvocationID.x;
    if (sample_index >= params.sample_count) return;
    SurfaceSample surface_sample = samples[sample_index];

    precise vec4 full_incident = vec4(0.0);
    precise vec4 half_incident = vec4(0.0);
    precise vec4 escaped = vec4(0.0);
    uint queries = 0u;
    uint status = STATUS_SUCCESS;
    uint first_light = light_range.first;
    uint end_light = min(light_range.end, params.light_count);
    if (first_light > 0u) {
        // Go on from the sums of the lights before this dispatch's.
        Contribution before = contributions[sample_index];
        if (before.status.x != STATUS_SUCCESS) return;
        full_incident = before.full_incident;
        half_incident = before.half_incident;
        escaped = before.escaped;
        queries = before.status.y;
    }

    uint triangle_index = surface_sample.indices.x;
    if (triangle_index < params.triangle_count) {
        Triangle triangle = triangles[triangle_index];
        precise vec3 a = triangle.a.xyz;
        precise vec3 normal = normalize3(cross3(triangle.b.xyz - a, triangle.c.xyz - a));
        vec3 point = surface_sample.point.xyz;
        bool two_sided = triangle.optics.w > 0.5;
        float transmittance = triangle.optics.z;
        float full_weight = surface_sample.weights.x;
        float half_weight = surface_sample.weights.y;
        // One pass more than there are lights, which only marks the end.
        bool finished = false;
        for (uint l = first_light; l <= end_light; ++l) {
            if (l == end_light) {
                finished = true;
                break;
            }
            Light light = lights[l];
            precise vec3 ray = normalize3(-light.direction.xyz);
            precise float limit = UNBOUNDED;
            if (light.properties.y > 0.5) {
                precise vec3 offset = light.position.xyz - point;
                limit = length3(offset);
                ray = normalize3(offset);
            }
            precise float cosine_signed = dot3(normal, ray);
            precise float cosine = two_sided ? abs(cosine_signed) : larger(cosine_signed, 0.0);
            if (!(cosine > 0.0)) continue;
            SurfacePath path = surface_path(point, ray, limit, triangle_index);
            if (path.status != STATUS_SUCCESS) {
                status = path.status;
                break;
            }
            if (!(path.throughput > 0.0)) continue;
            uint component = uint(light.properties.z);
            float intensity = light.properties.x;
            precise float full = ((intensity * full_weight) * cosine) * path.throughput;
            if (component < 3u) full_incident[component] += full;
            full_incident.w += full_weight * cosine;
            if (surface_sample.indices.y == 1u) {
                precise float half_value = ((intensity * half_weight) * cosine) * path.throughput;
                if (component < 3u) half_incident[component] += half_value;
                half_incident.w += half_weight * cosine;
            }
            if (transmittance > 0.0) {
                queries += 1u;
                SurfacePath back = surface_path(point, -ray, UNBOUNDED, triangle_index);
                if (back.status != STATUS_SUCCESS) {
                    status = back.status;
                    break;
                }
                if (back.interaction_count == 0u && component < 3u) escaped[component] += full * transmittance;
            }
        }
        if (!finished && status == STATUS_SUCCESS) status = STATUS_CUT_SHORT;
    }
    contributions[sample_index] =
        Contribution(full_incident, half_incident, escaped, uvec4(status, queries, 0u, 0u));
}
