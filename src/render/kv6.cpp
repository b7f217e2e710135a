/*
 * Turns KV6 bytes into sorted voxel arrays and draws them through OpenGL as lit cube faces or as
 * one point per voxel. Loading only fills the arrays; GPU meshes are made from them on a draw
 * call, and `has_gl` with `built_for` tells whether the meshes still suit the current options.
 * Both paths split a model the same way, own-coloured voxels into mesh 0 and black ones into mesh
 * 1, so that the team tint can be set per draw. The cube path also merges faces, which leans on
 * the array order that the parser enforces. The GL state a path switches on is switched off again
 * before it returns.
 */
#include "render/kv6.h"

#include "options/config.h"
#include "base/file.h"
#include "base/log.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "render/matrix.h"
#include "render/scene.h"
#include "render/texture.h"
#include "world/world.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

Kv6Model model_playerdead, model_playerhead, model_playertorso, model_playertorsoc, model_playerarms,
    model_playerleg, model_playerlegc, model_intel, model_cp, model_semi, model_smg, model_shotgun,
    model_spade, model_block, model_grenade, model_semitracer, model_smgtracer, model_shotguntracer,
    model_semicasing, model_smgcasing, model_shotguncasing;

// Scale also decides how many voxels fit a limit: at 0.1 and 1.2 the head may be 12 voxels long,
// while 13 would give 1.3 and be refused.
const Kv6ModelFile kv6_model_files[] = {
    {&model_playerdead, "kv6/playerdead.kv6", 0.1f, 0},
    {&model_playerhead, "kv6/playerhead.kv6", 0.1f, 1.2f},
    {&model_playertorso, "kv6/playertorso.kv6", 0.1f, 1.8f},
    {&model_playertorsoc, "kv6/playertorsoc.kv6", 0.1f, 1.6f},
    {&model_playerarms, "kv6/playerarms.kv6", 0.1f, 2.0f},
    {&model_playerleg, "kv6/playerleg.kv6", 0.1f, 2.0f},
    {&model_playerlegc, "kv6/playerlegc.kv6", 0.1f, 1.6f},
    {&model_intel, "kv6/intel.kv6", 0.2f, 0},
    {&model_cp, "kv6/cp.kv6", 0.278f, 0},
    {&model_semi, "kv6/semi.kv6", 0.05f, 2.25f},
    {&model_smg, "kv6/smg.kv6", 0.05f, 2.25f},
    {&model_shotgun, "kv6/shotgun.kv6", 0.05f, 2.25f},
    {&model_spade, "kv6/spade.kv6", 0.05f, 2.25f},
    {&model_block, "kv6/block.kv6", 0.05f, 2.25f},
    {&model_grenade, "kv6/grenade.kv6", 0.05f, 2.25f},
    {&model_semitracer, "kv6/semitracer.kv6", 0.05f, 0},
    {&model_smgtracer, "kv6/smgtracer.kv6", 0.05f, 0},
    {&model_shotguntracer, "kv6/shotguntracer.kv6", 0.05f, 0},
    {&model_semicasing, "kv6/semicasing.kv6", 0.0125f, 0},
    {&model_smgcasing, "kv6/smgcasing.kv6", 0.0125f, 0},
    {&model_shotguncasing, "kv6/shotguncasing.kv6", 0.0125f, 0},
};
const int kv6_model_file_count = (int)(sizeof kv6_model_files / sizeof kv6_model_files[0]);

// Filled by the lambda below during static initialisation, so a static initialiser in another
// source file may still find zeros here.
float kv6_normals[256][3];
bool kv6_merge_lit_faces = true;
uint64_t kv6_cube_quads_drawn = 0;

namespace {

// The format's normal table: points spread over the sphere along a golden-angle spiral, rounded as
// the files were written with, and straight down in the last entry.
bool normals_ready = [] {
    // The golden angle is about 2.4 radians. z climbs in steps of 2/255 from -254/255 to 254/255
    // and never reaches 1 in size, so the square root stays real and above zero. Entry 0 comes out
    // as (0.08847, 0, -0.99608).
    const double golden = 3.14159265358979323846 * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < 255; i++) {
        double z = (2.0 * i - 254.0) / 255.0;
        double r = std::sqrt(1.0 - z * z);
        double a = i * golden;
        const double v[3] = {r * std::cos(a), r * std::sin(a), z};
        for (int k = 0; k < 3; k++)
            kv6_normals[i][k] = (float)(std::round(v[k] * 100000.0) / 100000.0);
    }
    kv6_normals[255][0] = 0.0f;
    kv6_normals[255][1] = 0.0f;
    kv6_normals[255][2] = 1.0f;
    return true;
}();

// -1: not built yet; 0: could not be built (the points are then drawn without it); else its name.
int model_program = -1;

// Bits of `Kv6Model::built_for`. An option that changes the built geometry or the way it is stored
// needs a bit here, or old meshes would go on being drawn after it changes.
enum { BUILT_POINTS = 1, BUILT_BUFFERS = 2, BUILT_GREEDY = 4, BUILT_LIT_MERGED = 8 };

// Puts the little-endian bytes together one by one, so neither the host's byte order nor the
// pointer's alignment matters. The casts come before the shifts because a promoted byte shifted by
// 24 could run into the sign bit of an int.
uint32_t read_u32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t read_u16(const uint8_t* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

float read_f32(const uint8_t* p) {
    uint32_t bits = read_u32(p);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// Frees whatever `voxels` points to, so the record must be zeroed or hold an array from malloc.
// Scale, colours and meshes are left as they are.
void make_empty(Kv6Model* m) {
    free(m->voxels);
    m->voxels = nullptr;
    m->voxel_count = 0;
    m->xsiz = m->ysiz = m->zsiz = 0;
    m->xpiv = m->ypiv = m->zpiv = 0.0f;
}

// Decodes the file into the model; false when any field does not fit the bytes there are. Every
// length comes from the file and is checked against its size before it is used.
bool parse(Kv6Model* m, const uint8_t* d, size_t length) {
    constexpr size_t header = 32;
    if (length < header || memcmp(d, "Kvxl", 4) != 0) return false;
    uint32_t xsiz = read_u32(d + 4), ysiz = read_u32(d + 8), zsiz = read_u32(d + 12);
    // The record keeps 16-bit sizes; larger ones would be cut and no longer describe the columns.
    if (xsiz > 0xFFFF || ysiz > 0xFFFF || zsiz > 0xFFFF) return false;
    float xpivot = read_f32(d + 16), ypivot = read_f32(d + 20), zpivot = read_f32(d + 24);
    uint32_t count = read_u32(d + 28);

    // The voxels take 8 bytes each, then come 4 bytes per x, which are skipped unread, then a
    // 2-byte voxel count per column. With 10 voxels and 2 x 3 columns the three ends are 112, 120
    // and 132. The 64-bit sums cannot wrap, even for the largest 32-bit count, and bytes beyond
    // the end are tolerated.
    uint64_t voxel_end = header + 8ull * count;
    uint64_t columns_at = voxel_end + 4ull * xsiz;
    uint64_t columns_end = columns_at + 2ull * xsiz * ysiz;
    if (columns_end > length) return false;

    // A count of zero is valid and leaves the pointer null. A larger count is already bounded by
    // the file's length, so a damaged header cannot ask for a huge block.
    Kv6Voxel* voxels = nullptr;
    if (count) {
        voxels = static_cast<Kv6Voxel*>(malloc((size_t)count * sizeof(Kv6Voxel)));
        if (!voxels) log_fatal_alloc("kv6_load", __LINE__, "kv6.cpp");
    }
    uint32_t at = 0;
    const uint8_t* column = d + columns_at;
    for (uint32_t x = 0; x < xsiz; x++) {
        for (uint32_t y = 0; y < ysiz; y++, column += 2) {
            uint32_t n = read_u16(column);
            // `at` never passes `count`, so the subtraction cannot wrap, and the check keeps both
            // the reads and the writes below inside their arrays.
            if (n > count - at) {
                free(voxels);
                return false;
            }
            // Starts below zero in each column so that a first voxel at depth 0 passes the order
            // check.
            int previous = -1;
            for (uint32_t k = 0; k < n; k++, at++) {
                const uint8_t* v = d + header + 8ull * at;
                uint16_t z = read_u16(v + 4);
                // Voxels are looked up by binary search: a column must stay inside the model and
                // in strictly increasing depth.
                if (z >= zsiz || (int)z <= previous) {
                    free(voxels);
                    return false;
                }
                previous = z;
                Kv6Voxel& out = voxels[at];
                out.x = (uint16_t)x;
                out.y = (uint16_t)y;
                // Flips depth into height: with zsiz 10, file z 0 becomes 9 and file z 9 becomes
                // 0. The increasing file order thereby turns into the descending z that
                // `voxel_before` expects.
                out.z = (uint16_t)(zsiz - 1 - z);
                out.visibility = v[6];
                out.color =
                    (uint32_t)v[0] | (uint32_t)v[1] << 8 | (uint32_t)v[2] << 16 | (uint32_t)v[7] << 24;
            }
        }
    }
    // The columns must account for all the voxels; otherwise the tail of the array would be left
    // uninitialised.
    if (at != count) {
        free(voxels);
        return false;
    }
    // The model is written only once the whole file has passed, and it takes ownership of the
    // array here. A failed parse leaves the record as it was.
    m->xsiz = (uint16_t)xsiz;
    m->ysiz = (uint16_t)ysiz;
    m->zsiz = (uint16_t)zsiz;
    m->xpiv = xpivot;
    m->ypiv = ypivot;
    // The pivot is a position on the cell edges, not a cell index, so it is flipped without the
    // extra -1 of the voxels: zsiz 10 and file pivot 4 give 6.
    m->zpiv = (float)zsiz - zpivot;
    m->voxels = voxels;
    m->voxel_count = count;
    return true;
}

// Order of the voxel array: ascending x, y, then descending upward z.
bool voxel_before(const Kv6Voxel& v, int x, int y, int z) {
    if (v.x != x) return v.x < x;
    if (v.y != y) return v.y < y;
    return v.z > z;
}

// The exposed-face bits in the order faces are emitted, their GL cube face (as
// TESSELATOR_CUBE_CORNERS), shade, and the two directions a merged rectangle grows in: columns
// first, then rows.
struct FaceRule {
    uint8_t flag;
    int gl_face;
    float shade;
    int column[3];
    int row[3];
};
// The growth directions are +x, +y and -z, each leading to cells that come later in the voxel
// array. The first cell the builder meets is therefore a corner of its rectangle.
constexpr FaceRule face_rules[6] = {
    {KV6_FACE_TOP, 3, 1.0f, {0, 1, 0}, {1, 0, 0}},     {KV6_FACE_BOTTOM, 2, 0.6f, {0, 1, 0}, {1, 0, 0}},
    {KV6_FACE_NEG_Y, 4, 0.95f, {0, 0, -1}, {1, 0, 0}}, {KV6_FACE_POS_Y, 5, 0.9f, {0, 0, -1}, {1, 0, 0}},
    {KV6_FACE_NEG_X, 0, 0.85f, {0, 1, 0}, {0, 0, -1}}, {KV6_FACE_POS_X, 1, 0.8f, {0, 1, 0}, {0, 0, -1}},
};

// Made anew for each starting face. `used` is shared with the builder and holds, per voxel, the
// facings that already belong to a rectangle, so a face cannot be emitted twice.
struct Merger {
    const Kv6Model* model;
    std::vector<uint8_t>& used;
    uint8_t flag;
    Kv6Merge merge;
    uint32_t colour; // the file's 24-bit colour of the first cell
    uint8_t normal;  // its normal index (no two entries of the table give the same GL normal)

    // The cell's voxel when it can join the rectangle, else -1. Merging by colour joins faces of
    // one file colour; merging lit faces also needs the mesh, the colour drawn and the normal to
    // match, so that every corner of the rectangle is lit to exactly the colour of each face.
    int qualifies(int x, int y, int z) const {
        if (x < 0 || y < 0 || z < 0 || x >= model->xsiz || y >= model->ysiz || z >= model->zsiz) return -1;
        int i = kv6_find_voxel(model, x, y, z);
        if (i < 0) return -1;
        const Kv6Voxel& v = model->voxels[i];
        if (!(v.visibility & flag) || (used[i] & flag)) return -1;
        const uint32_t c = v.color & 0xFFFFFF;
        if (merge == KV6_MERGE_COLOUR) return c == colour ? i : -1;
        // Own-coloured voxels of a colorized model are all drawn white; black ones always are.
        const bool same_colour = model->colorize && c && colour ? true : c == colour;
        // On a colorized model 0x112233 and 0x445566 join, but 0 and 0x445566 do not, because
        // black faces belong to the other mesh.
        return same_colour && (uint8_t)(v.color >> 24) == normal ? i : -1;
    }
};

// `lo` and `hi` bound the whole box of merged cells in GL axes. The corner table picks one of the
// two per axis, which also selects the side of the box the quad lies on.
void emit_quad(Tesselator* t, int gl_face, const int lo[3], const int hi[3]) {
    int16_t c[12];
    for (int k = 0; k < 4; k++)
        for (int a = 0; a < 3; a++)
            c[k * 3 + a] = (int16_t)(TESSELATOR_CUBE_CORNERS[gl_face][k][a] ? hi[a] : lo[a]);
    tesselator_add_short_v(t, c);
}

// Lit faces merge only while the models' light is the directional one alone: the smooth fog adds a
// spot light over the camera, whose light changes from corner to corner of a larger rectangle.
Kv6Merge cube_merge() {
    // The greedy option is tested first, so it merges by colour even while the smooth fog is on.
    if (options.greedy_meshing) return KV6_MERGE_COLOUR;
    return kv6_merge_lit_faces && !options.smooth_fog ? KV6_MERGE_LIT : KV6_MERGE_NONE;
}

// Must follow the same options as the builders. With buffers on and lit merging active the cube
// key is 2 + 8 = 10; greedy meshing makes it 2 + 4 = 6. Points ignore both merge bits, so changing
// those options does not rebuild them.
uint8_t build_key(bool points) {
    uint8_t key = points ? BUILT_POINTS : 0;
    if (gpu_buffer_path()) key |= BUILT_BUFFERS;
    if (!points && options.greedy_meshing) key |= BUILT_GREEDY;
    if (!points && cube_merge() == KV6_MERGE_LIT) key |= BUILT_LIT_MERGED;
    return key;
}

// Mesh 1 is flagged as having no colours of its own, since its colour depends on the team given at
// each draw. The flags are set before the mesh is created.
void create_meshes(Kv6Model* m, uint8_t has_color0) {
    for (int k = 0; k < 2; k++) {
        m->meshes[k].has_normal = 1;
        m->meshes[k].has_color = k == 0 ? has_color0 : 0;
        gpu_mesh_create(&m->meshes[k]);
    }
    m->has_gl = 1;
}

// Colour material makes the current colour the ambient and diffuse material. Normalising is needed
// because the model scale in the matrix would otherwise change the length of the normals and with
// it the brightness. The light's strength comes from `kv6_lighting`.
void lighting_on() {
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_NORMALIZE);
}

void lighting_off() {
    glDisable(GL_NORMALIZE);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
}

// Gives components on the 0 to 255 scale: a team byte of 200 becomes 150. The team test also keeps
// the index inside the two entries used here.
void team_colour(int team, float out[3]) {
    for (int k = 0; k < 3; k++)
        out[k] = team == 0 || team == 1 ? (float)teams[team].color[k] * 0.75f : 0.0f;
}

void render_cubes(Kv6Model* m, int team) {
    if (!m->has_gl) {
        Tesselator t[2];
        kv6_build_cubes(m, cube_merge(), t);
        create_meshes(m, 1);
        m->built_for = build_key(false);
        // Grouping and upload both work on the tesselator, so it is freed last. The runs in
        // `faces[k]` describe this very mesh and must be remade together with it.
        for (int k = 0; k < 2; k++) {
            face_runs_group(&t[k], &m->faces[k]);
            gpu_mesh_update_tesselator(&m->meshes[k], &t[k]);
            tesselator_free(&t[k]);
        }
        return;
    }
    lighting_on();
    // The texture unit multiplies the lit colour by a constant: white voxels take the team colour
    // (or the block colour) while keeping their light and face shade.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
    // The combiner takes only the constant and the incoming colour and no texel, but GL runs a
    // texture unit only while texturing is enabled with a complete texture bound.
    glBindTexture(GL_TEXTURE_2D, texture_zero.texture_id);
    // Without colorize, mesh 0 relies on texturing being off on entry, so that its file colours
    // pass through untinted. The end of this function restores that state.
    if (m->colorize) {
        glEnable(GL_TEXTURE_2D);
        const float own[4] = {m->red, m->green, m->blue, 1.0f};
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, own);
    }

    // Vertices are in voxel units, so the pivot is subtracted before the scale applies: at scale
    // 0.1 and pivot 5, x = 7 lands at 0.2. The file's y and z trade places because GL's y points
    // up.
    matrix_push(matrix_model);
    matrix_scale(matrix_model, m->scale, m->scale, m->scale);
    matrix_translate(matrix_model, -m->xpiv, -m->zpiv, -m->ypiv);
    matrix_upload();
    float eye[3];
    // Leaving out runs that face away matches the full picture only if GL would cull those faces
    // anyway. `eye` may be unset when an earlier test fails, hence the null pointer passed in that
    // case.
    const bool skip =
        face_runs_skip_hidden && gpu_buffer_path() && back_faces_culled() && eye_in_model(eye);
    kv6_cube_quads_drawn += face_runs_draw(&m->meshes[0], m->faces[0], skip ? eye : nullptr);

    // Texturing may still be off here if the model is not colorized, yet the black voxels, built
    // as white, need the constant to take their team colour.
    glEnable(GL_TEXTURE_2D);
    float tc[3];
    team_colour(team, tc);
    const float env[4] = {tc[0] / 255.0f, tc[1] / 255.0f, tc[2] / 255.0f, 1.0f};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
    kv6_cube_quads_drawn += face_runs_draw(&m->meshes[1], m->faces[1], skip ? eye : nullptr);
    matrix_pop(matrix_model);
    // GL keeps the model's scale and pivot until the matrices are uploaded again; whatever the
    // caller draws next must not inherit them.
    matrix_upload();

    glBindTexture(GL_TEXTURE_2D, 0);
    // Back to GL's default mode; the combine settings above have no effect outside GL_COMBINE.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
    lighting_off();
}

// Fog grows with horizontal distance only: with `dist_factor` 1/128, a voxel 64 blocks away is
// half fog. The light factor runs from 0.5, for normals at right angles to the fixed direction or
// turned away from it, up to 1. Dividing the size by w shrinks points with depth.
const char* point_vertex_source = R"(#version 110
uniform float size;
uniform vec3 fog;
uniform vec3 camera;
uniform mat4 model;
uniform float dist_factor;
void main() {
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    vec4 world = model * gl_Vertex;
    float dist = length(world.xz - camera.xz) * dist_factor;
    vec3 n = normalize((model * vec4(gl_Normal, 0.0)).xyz);
    float d = clamp(dot(n, normalize(vec3(0.0, -1.0, 1.0))), 0.0, 1.0) * 0.5 + 0.5;
    gl_FrontColor = mix(vec4(d, d, d, 1.0) * gl_Color, vec4(fog, 1.0), min(dist, 1.0));
    gl_PointSize = size / gl_Position.w;
}
)";

const char* point_fragment_source = R"(#version 110
void main() {
    gl_FragColor = gl_Color;
}
)";

// Logs the driver's compile or link messages; true when the step succeeded.
bool shader_ok(GLuint object, bool program, const char* what) {
    GLint ok = 0, length = 0;
    if (program) {
        glGetProgramiv(object, GL_LINK_STATUS, &ok);
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    } else {
        glGetShaderiv(object, GL_COMPILE_STATUS, &ok);
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    }
    if (ok) return true;
    // One byte more than the length passed to GL, so the text stays terminated even when the
    // driver reports no log length.
    std::vector<char> text((size_t)(length > 0 ? length : 1) + 1, 0);
    if (program)
        glGetProgramInfoLog(object, (GLsizei)text.size() - 1, nullptr, text.data());
    else
        glGetShaderInfoLog(object, (GLsizei)text.size() - 1, nullptr, text.data());
    log_error("Model shader: %s failed: %s", what, text.data());
    return false;
}

GLuint compile(GLenum stage, const char* source, const char* what) {
    GLuint s = glCreateShader(stage);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    if (!shader_ok(s, false, what)) {
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// A failure stores 0, not -1, so `render_points` does not try to compile again on each draw. The
// program is shared by all models and outlives `kv6_drop_gl`.
void build_program() {
    model_program = (int)kv6_build_program(point_vertex_source, point_fragment_source);
}

// Scale and pivot are baked into the positions here, unlike in the cube path, so the matrix stays
// the caller's. The 0.5 moves each point to its cell's centre: scale 0.1, pivot 5 and x 7 give
// 0.25.
void build_points(Kv6Model* m) {
    std::vector<float> position[2];
    std::vector<uint8_t> colour[2];
    std::vector<int8_t> normal[2];
    for (uint32_t i = 0; i < m->voxel_count; i++) {
        const Kv6Voxel& v = m->voxels[i];
        int k = (v.color & 0xFFFFFF) ? 0 : 1;
        position[k].push_back(m->scale * ((float)v.x - m->xpiv + 0.5f));
        position[k].push_back(m->scale * ((float)v.z - m->zpiv + 0.5f));
        position[k].push_back(m->scale * ((float)v.y - m->ypiv + 0.5f));
        // The packed colour has blue in its lowest byte, while the mesh takes red first.
        colour[k].push_back((uint8_t)(v.color >> 16));
        colour[k].push_back((uint8_t)(v.color >> 8));
        colour[k].push_back((uint8_t)v.color);
        colour[k].push_back(255);
        int8_t n[3];
        kv6_gl_normal((int)(v.color >> 24), n);
        normal[k].insert(normal[k].end(), n, n + 3);
    }
    // A colorized model gets no colour array for mesh 0, so the glColor set at draw time applies
    // to it.
    create_meshes(m, m->colorize ? 0 : 1);
    m->built_for = build_key(true);
    for (int k = 0; k < 2; k++)
        gpu_mesh_update(&m->meshes[k], (uint32_t)(position[k].size() / 3), GPU_MESH_FLOAT_POINTS,
                        colour[k].data(), position[k].data(), normal[k].data());
}

void render_points(Kv6Model* m, int team) {
    if (!m->has_gl) build_points(m);
    if (gpu_use_buffers && model_program < 0) build_program();
    float size = kv6_point_size(m, matrix_model, matrix_projection, options.yres);
    bool with_program = gpu_use_buffers && model_program > 0;
    if (with_program) {
        GLuint p = (GLuint)model_program;
        glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
        glUseProgram(p);
        // Fog becomes full at the render distance. A factor of 0 turns it off and also avoids
        // dividing by a zero distance.
        glUniform1f(glGetUniformLocation(p, "dist_factor"),
                    world_fog_active && options.render_distance > 0 ? 1.0f / options.render_distance : 0.0f);
        glUniform1f(glGetUniformLocation(p, "size"), size);
        glUniform3f(glGetUniformLocation(p, "fog"), fog_color[0], fog_color[1], fog_color[2]);
        glUniform3f(glGetUniformLocation(p, "camera"), camera_position.x, camera_position.y,
                    camera_position.z);
        glUniformMatrix4fv(glGetUniformLocation(p, "model"), 1, GL_FALSE, &matrix_model[0][0]);
    } else {
        // Without a program the driver attenuates the size by the eye distance.
        if (glPointParameterfv) {
            // GL divides the size by the square root of a + b*d + c*d*d, so these factors give
            // size / d, as the shader does with w: 600 at distance 20 becomes 30 pixels.
            const float attenuation[3] = {0.0f, 0.0f, 1.0f};
            glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
        }
        glPointSize(size > 1.0f ? size : 1.0f);
        lighting_on();
    }
    // Multisampling would round the squares off.
    bool no_multisample = options.multisamples != 0;
    if (no_multisample) glDisable(GL_MULTISAMPLE);

    if (m->colorize) glColor3f(m->red, m->green, m->blue);
    gpu_mesh_draw(&m->meshes[0], GPU_MESH_FLOAT_POINTS);
    float tc[3];
    team_colour(team, tc);
    glColor3ub((GLubyte)tc[0], (GLubyte)tc[1], (GLubyte)tc[2]);
    gpu_mesh_draw(&m->meshes[1], GPU_MESH_FLOAT_POINTS);

    if (no_multisample) glEnable(GL_MULTISAMPLE);
    if (with_program) {
        glUseProgram(0);
        glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    } else {
        lighting_off();
    }
}

} // namespace

uint32_t kv6_build_program(const char* vertex_source, const char* fragment_source) {
    // GLEW leaves these pointers null when the driver lacks the functions, so calling them
    // untested would crash.
    if (!glCreateShader || !glCreateProgram) {
        log_error("Model shader: the driver offers no GLSL programs, points are drawn without it");
        return 0;
    }
    // Both stages are compiled before either result is tested, so one run logs the messages of
    // both.
    GLuint vs = compile(GL_VERTEX_SHADER, vertex_source, "vertex shader compilation");
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment_source, "fragment shader compilation");
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    // A shader attached to a program is only marked for deletion and goes away with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (!shader_ok(p, true, "linking")) {
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// Clamping matters at the positive end, where 1.0 gives 128 and would not fit a signed byte. The
// last entry, (0, 0, 1) in the file's axes, comes out as (0, -128, 0). The mask keeps the index
// inside the table.
void kv6_gl_normal(int index, int8_t out[3]) {
    const float* n = kv6_normals[index & 255];
    const float gl[3] = {n[0], -n[2], n[1]};
    for (int k = 0; k < 3; k++) {
        float v = std::trunc(128.0f * gl[k]);
        out[k] = (int8_t)(v > 127.0f ? 127.0f : v < -128.0f ? -128.0f : v);
    }
}

// The old voxels are freed first, so the record must be zeroed or loaded before. `has_gl` is
// cleared without deleting any GL names; a model that already has meshes needs `kv6_drop_gl`
// beforehand.
bool kv6_load_bytes(Kv6Model* model, const uint8_t* data, size_t length, float scale) {
    make_empty(model);
    model->has_gl = 0;
    model->colorize = 0;
    model->scale = scale;
    model->red = model->green = model->blue = 1.0f;
    if (!data || !parse(model, data, length)) {
        log_error("Data not in kv6 format");
        make_empty(model);
        return false;
    }
    return true;
}

bool kv6_load(Kv6Model* model, const char* path, float scale) {
    size_t length = 0;
    char* data = file_load(path, &length);
    bool ok = kv6_load_bytes(model, reinterpret_cast<const uint8_t*>(data), length, scale);
    // The voxels were copied out during parsing, so nothing points into the file's bytes any more.
    free(data);
    if (!ok) {
        char text[160];
        snprintf(text, sizeof text, "Model %s is damaged and will not be drawn", path);
        chat_add_system(text);
    }
    return ok;
}

void kv6_free(Kv6Model* model) {
    make_empty(model);
}

bool kv6_check_dimensions(Kv6Model* model, float limit) {
    uint16_t largest = model->xsiz;
    if (model->ysiz > largest) largest = model->ysiz;
    if (model->zsiz > largest) largest = model->zsiz;
    if ((float)largest * model->scale > limit) {
        log_error("Model dimensions too large");
        // A zero count is enough to make the builders and the lookup find nothing. The array
        // itself stays owned by the model until `kv6_free` or the next load.
        model->voxel_count = 0;
        return false;
    }
    return true;
}

// Narrows down to the first voxel that does not come before the wanted one, then tests it for
// equality. This holds only while the array keeps the strict order `parse` checked. An empty model
// skips the loop and gives -1.
int kv6_find_voxel(const Kv6Model* model, int x, int y, int z) {
    uint32_t lo = 0, hi = model->voxel_count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (voxel_before(model->voxels[mid], x, y, z))
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < model->voxel_count) {
        const Kv6Voxel& v = model->voxels[lo];
        if (v.x == x && v.y == y && v.z == z) return (int)lo;
    }
    return -1;
}

// For each face not yet covered, a rectangle grows first along its column direction, then by whole
// rows. Six equal top faces, 3 along y and 2 along x, become one quad: three columns are found,
// one more row fits, and the other five faces are skipped when their voxels come up.
void kv6_build_cubes(const Kv6Model* model, Kv6Merge merge, Tesselator out[2]) {
    tesselator_create(&out[0], VERTEX_SHORT, 1);
    tesselator_create(&out[1], VERTEX_SHORT, 1);
    std::vector<uint8_t> used(model->voxel_count, 0);
    for (uint32_t i = 0; i < model->voxel_count; i++) {
        const Kv6Voxel& v = model->voxels[i];
        uint32_t colour = v.color & 0xFFFFFF;
        Tesselator* t = colour ? &out[0] : &out[1];
        // Black voxels and those of a colorized model are built white, so that the draw can
        // multiply in the real colour.
        uint8_t rgb[3] = {255, 255, 255};
        if (colour && !model->colorize) {
            rgb[0] = (uint8_t)(v.color >> 16);
            rgb[1] = (uint8_t)(v.color >> 8);
            rgb[2] = (uint8_t)v.color;
        }
        int8_t n[3];
        kv6_gl_normal((int)(v.color >> 24), n);
        // Applies to all the quads begun at this voxel. When merging by colour, the whole
        // rectangle is therefore lit with its first cell's normal.
        tesselator_set_normal(t, n[0], n[1], n[2]);
        for (const FaceRule& rule : face_rules) {
            if (!(v.visibility & rule.flag) || (used[i] & rule.flag)) continue;
            // Corners of the rectangle in voxel cells: start, and the far end along columns and rows.
            const int start[3] = {v.x, v.y, v.z};
            int columns = 1, rows = 1;
            if (merge != KV6_MERGE_NONE) {
                Merger merger{model, used, rule.flag, merge, colour, (uint8_t)(v.color >> 24)};
                used[i] |= rule.flag;
                const int* c = rule.column;
                const int* r = rule.row;
                while (true) {
                    int j = merger.qualifies(start[0] + c[0] * columns, start[1] + c[1] * columns,
                                            start[2] + c[2] * columns);
                    if (j < 0) break;
                    used[j] |= rule.flag;
                    columns++;
                }
                std::vector<int> marked;
                // A row joins only as a whole. Its cells are marked while they are tested, and if
                // the third of three fails, the first two are released for later rectangles. Only
                // this facing's bit is cleared, since the other bits may belong to finished quads.
                while (true) {
                    marked.clear();
                    bool whole = true;
                    for (int k = 0; k < columns; k++) {
                        int j = merger.qualifies(start[0] + r[0] * rows + c[0] * k,
                                                start[1] + r[1] * rows + c[1] * k,
                                                start[2] + r[2] * rows + c[2] * k);
                        if (j < 0) {
                            whole = false;
                            break;
                        }
                        used[j] |= rule.flag;
                        marked.push_back(j);
                    }
                    if (!whole) {
                        for (int j : marked)
                            used[j] &= (uint8_t)~rule.flag;
                        break;
                    }
                    rows++;
                }
            }
            // Growth along z runs downwards, so the end can lie below the start: start 7 with 3
            // rows ends at 5, giving the span 5 to 8. The added 1 reaches the far side of the last
            // cell.
            int lo_cell[3], hi_cell[3];
            for (int a = 0; a < 3; a++) {
                int end = start[a] + rule.column[a] * (columns - 1) + rule.row[a] * (rows - 1);
                lo_cell[a] = start[a] < end ? start[a] : end;
                hi_cell[a] = (start[a] < end ? end : start[a]) + 1;
            }
            // Voxel (x, y, z) fills [x, x+1] x [z, z+1] x [y, y+1] in GL axes.
            const int lo[3] = {lo_cell[0], lo_cell[2], lo_cell[1]};
            const int hi[3] = {hi_cell[0], hi_cell[2], hi_cell[1]};
            // Shade is baked into the colour, so white on a bottom face becomes 153. Red goes into
            // the lowest byte here, the reverse of `Kv6Voxel::color`.
            uint32_t packed = (uint32_t)(rgb[0] * rule.shade) | (uint32_t)(rgb[1] * rule.shade) << 8 |
                              (uint32_t)(rgb[2] * rule.shade) << 16;
            tesselator_set_color(t, packed);
            emit_quad(t, rule.gl_face, lo, hi);
        }
    }
}

// Dropping stale meshes clears `has_gl`, which makes the chosen path build again. In the cube path
// that call draws nothing, so a change of settings costs the model one draw.
void kv6_render(Kv6Model* model, int team) {
    if (!model) return;
    // Meshes made under other settings (path, merging, buffers) are made again.
    if (model->has_gl && model->built_for != build_key(options.voxlap_models != 0)) kv6_drop_gl(model);
    if (options.voxlap_models)
        render_points(model, team);
    else
        render_cubes(model, team);
}

float kv6_point_size(const Kv6Model* model, mat4 model_matrix, mat4 projection, int yres) {
    // Pixels covered by one unit at distance 1, as projection[1][1] is the cotangent of half the
    // vertical field of view. With 600 rows, a factor of 1, scale 0.1 and an unscaled matrix the
    // result is about 42; the division by distance follows at draw time. The three column lengths
    // are averaged to allow for scaling in the matrix.
    float pixels = (float)yres * projection[1][1] * 0.5f;
    float columns =
        glm_vec3_norm(model_matrix[0]) + glm_vec3_norm(model_matrix[1]) + glm_vec3_norm(model_matrix[2]);
    return pixels * 1.414f * model->scale * columns / 3.0f;
}

float kv6_light_level(int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || y >= 64) return 0.5f;
    // Walks a diagonal, one up and one towards lower z per step, with nearer blocks weighing more:
    // 18 for the first, 2 for the ninth. A single block at the first step gives 0.5 * 109 / 127,
    // about 0.43; all nine leave 37, about 0.15, so the light never reaches zero.
    int v = 127;
    for (int k = 1; k <= 9 && y + k <= 63; k++)
        if (world_is_solid(x, y + k, z - k)) v -= 20 - 2 * k;
    return 0.5f * (float)v / 127.0f;
}

// Sets only the strength of the light, which stays in GL until the next call, so it has to come
// before the `kv6_render` it is meant for.
void kv6_lighting(int x, int y, int z) {
    float d = kv6_light_level(x, y, z);
    const float light[4] = {d, d, d, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light);
}

void kv6_drop_gl(Kv6Model* model) {
    if (!model || !model->has_gl) return;
    for (GpuMesh& mesh : model->meshes) {
        gpu_mesh_destroy(&mesh);
        // The settings may have switched the mesh path since the meshes were made: delete what the
        // path test above left behind.
        if (mesh.buffer) glDeleteBuffers(1, &mesh.buffer);
        if (mesh.list) glDeleteLists(mesh.list, 1);
        // Cleared names keep a later drop from deleting objects that GL has since given the same
        // numbers.
        mesh.buffer = 0;
        mesh.list = 0;
    }
    model->has_gl = 0;
}

void kv6_drop_all_gl() {
    for (int i = 0; i < kv6_model_file_count; i++)
        if (kv6_model_files[i].model->has_gl) kv6_drop_gl(kv6_model_files[i].model);
}

void kv6_init() {
    for (int i = 0; i < kv6_model_file_count; i++) {
        const Kv6ModelFile& f = kv6_model_files[i];
        // A damaged file does not stop the loop: its model stays empty and the rest still load.
        if (!kv6_load(f.model, f.path, f.scale)) continue;
        if (f.limit > 0 && !kv6_check_dimensions(f.model, f.limit)) {
            char text[160];
            snprintf(text, sizeof text, "Model %s is too large for its place and will not be drawn", f.path);
            chat_add_system(text);
        }
    }
    // Has to follow the loop, because loading clears colorize, and precede the first draw, because
    // the flag shapes the meshes but is not part of `build_key`.
    model_block.colorize = 1;
    config_drop_model_meshes = kv6_drop_all_gl;
}
