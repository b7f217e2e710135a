#include "render/mesher.h"

#include "base/log.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int N = MESHER_CHUNK_SIZE;
constexpr int H = MESHER_MAP_HEIGHT;
constexpr int BOX_X = MESHER_REACH_SIDE;   // box column of the chunk's first x
constexpr int BOX_Z = MESHER_REACH_BEHIND; // box row of the chunk's first z

// A map column holds map z (0 = top) in bit z; the meshers think in world layers (0 = bottom).
inline uint64_t reverse_bits(uint64_t v) {
    v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
    v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
    v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
    return __builtin_bswap64(v);
}

inline uint64_t load_column(const uint32_t* words, size_t column) {
    return reverse_bits((uint64_t)words[2 * column] | (uint64_t)words[2 * column + 1] << 32);
}

inline const uint64_t& column_at(const MesherInput* in, int lx, int lz) {
    return in->columns[lz + BOX_Z][lx + BOX_X];
}

// The faces in generation order, as cube faces of the tesselator (0 -X, 1 +X, 2 -Y, 3 +Y, 4 -Z, 5 +Z)
// with their outward normals.
struct Face {
    int cube;
    int dx, dy, dz;
};
constexpr Face FACES[6] = {{4, 0, 0, -1}, {5, 0, 0, 1}, {0, -1, 0, 0},
                           {1, 1, 0, 0},  {3, 0, 1, 0}, {2, 0, -1, 0}};

constexpr auto& CORNERS = TESSELATOR_CUBE_CORNERS;

inline void box_face(int cube, int x0, int y0, int z0, int x1, int y1, int z1, int16_t out[12]) {
    const int lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
    for (int k = 0; k < 4; k++)
        for (int a = 0; a < 3; a++)
            out[3 * k + a] = (int16_t)(CORNERS[cube][k][a] ? hi[a] : lo[a]);
}

// Ambient occlusion: for corner k of face f, the offsets from the block of the two cells touching
// the corner's edges (s1, s2) and of the cell diagonal to it (c), all in the layer in front of the
// face.
struct AoCells {
    int8_t d[4][3][3]; // [corner][s1, s2, c][x, y, z]
};
constexpr std::array<AoCells, 6> make_ao_cells() {
    std::array<AoCells, 6> table{};
    for (int f = 0; f < 6; f++) {
        const int n[3] = {FACES[f].dx, FACES[f].dy, FACES[f].dz};
        const int normal_axis = n[0] ? 0 : n[1] ? 1 : 2;
        const int u = normal_axis == 0 ? 1 : 0;
        const int w = normal_axis == 2 ? 1 : 2;
        for (int k = 0; k < 4; k++) {
            const int du = 2 * CORNERS[FACES[f].cube][k][u] - 1;
            const int dw = 2 * CORNERS[FACES[f].cube][k][w] - 1;
            for (int a = 0; a < 3; a++) {
                table[f].d[k][0][a] = (int8_t)(n[a] + (a == u ? du : 0));
                table[f].d[k][1][a] = (int8_t)(n[a] + (a == w ? dw : 0));
                table[f].d[k][2][a] = (int8_t)(n[a] + (a == u ? du : 0) + (a == w ? dw : 0));
            }
        }
    }
    return table;
}

// The 3 x 3 x 3 cells around a block as a 27-bit mask: bit (dx + 1) + 3 (dy + 1) + 9 (dz + 1).
constexpr int cube_bit(int dx, int dy, int dz) {
    return (dx + 1) + 3 * (dy + 1) + 9 * (dz + 1);
}
// Per face and corner, the bits of s1, s2 and c.
struct CubeBits {
    int8_t ao[6][4][3];
};
constexpr CubeBits make_cube_bits() {
    const std::array<AoCells, 6> cells = make_ao_cells();
    CubeBits b{};
    for (int f = 0; f < 6; f++)
        for (int k = 0; k < 4; k++)
            for (int c = 0; c < 3; c++) {
                const int8_t* d = cells[f].d[k][c];
                b.ao[f][k][c] = (int8_t)cube_bit(d[0], d[1], d[2]);
            }
    return b;
}
constexpr CubeBits CUBE_BITS = make_cube_bits();
// Per face, the cells of the layer in front of it that any corner looks at: when none is solid, every
// corner keeps the face's own shade.
struct FrontRings {
    uint32_t mask[6];
};
constexpr FrontRings make_front_rings() {
    FrontRings r{};
    for (int f = 0; f < 6; f++)
        for (int k = 0; k < 4; k++)
            for (int c = 0; c < 3; c++)
                r.mask[f] |= 1u << CUBE_BITS.ao[f][k][c];
    return r;
}
constexpr FrontRings FRONT_RINGS = make_front_rings();
// The eight cells of each face's front ring as bits of the 3 x 3 x 3 cube, lowest first, and for
// every pattern of them solid, the four corners' ambient-occlusion factor indices, two bits each
// (corner k at bits 2k): one table look-up per face instead of three tests per corner.
struct RingTables {
    int8_t bit[6][8];
    uint8_t corners[6][256];
};
constexpr RingTables make_ring_tables() {
    RingTables t{};
    for (int f = 0; f < 6; f++) {
        int n = 0;
        for (int b = 0; b < 27; b++)
            if (FRONT_RINGS.mask[f] >> b & 1) t.bit[f][n++] = (int8_t)b;
        for (int pattern = 0; pattern < 256; pattern++) {
            uint32_t cube = 0;
            for (int i = 0; i < 8; i++)
                if (pattern >> i & 1) cube |= 1u << t.bit[f][i];
            uint8_t packed = 0;
            for (int k = 0; k < 4; k++) {
                const unsigned s1 = cube >> CUBE_BITS.ao[f][k][0] & 1;
                const unsigned s2 = cube >> CUBE_BITS.ao[f][k][1] & 1;
                const unsigned c = cube >> CUBE_BITS.ao[f][k][2] & 1;
                packed = (uint8_t)(packed | (s1 & s2 ? 3u : s1 + s2 + c) << (2 * k));
            }
            t.corners[f][pattern] = packed;
        }
    }
    return t;
}
constexpr RingTables RING = make_ring_tables();
static_assert(__builtin_popcount(FRONT_RINGS.mask[0]) == 8 && __builtin_popcount(FRONT_RINGS.mask[4]) == 8,
              "a face's corners look at the eight cells around the one in front of it");
// Three bits (below, at, above) spread to the cube's y stride.
constexpr uint32_t SPREAD_Y[8] = {0, 1, 8, 9, 64, 65, 72, 73};
// The ambient-occlusion factor by the number of solid cells, 3 standing for "both edges".
constexpr float AO_FACTOR[4] = {1.0f, 0.75f, 0.5f, 0.25f};

// (int)((float)c * shade * factor) for every channel value c, face shade and ambient-occlusion factor,
// as the float expression evaluates at run time: constant folding rounds each step in single
// precision exactly as the hardware does. Index [face][factor][c]; factor 0 is 1.0, which leaves
// the face shade alone. Looking the bytes up spares three conversions to float and back per colour.
struct ShadeTable {
    uint8_t v[6][4][256];
};
constexpr ShadeTable make_shade_table() {
    ShadeTable t{};
    for (int f = 0; f < 6; f++)
        for (int k = 0; k < 4; k++)
            for (int c = 0; c < 256; c++)
                t.v[f][k][c] = (uint8_t)(int)((float)c * MESHER_SHADE[f] * AO_FACTOR[k]);
    return t;
}
constexpr ShadeTable SHADE = make_shade_table();

// The unit quad of each face in generation order, as offsets from the block's corner.
struct UnitQuads {
    int16_t v[6][12];
};
constexpr UnitQuads make_unit_quads() {
    UnitQuads u{};
    for (int f = 0; f < 6; f++)
        for (int k = 0; k < 4; k++)
            for (int a = 0; a < 3; a++)
                u.v[f][3 * k + a] = CORNERS[FACES[f].cube][k][a];
    return u;
}
constexpr UnitQuads UNIT_QUADS = make_unit_quads();

// Twelve short coordinates as three words of four lanes, in memory order on a little-endian
// machine. Coordinates and offsets are small and non-negative, so adding whole words never carries
// from one lane into the next.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "packed quads are laid out little-endian");
struct PackedQuad {
    uint64_t w[3];
};
constexpr uint64_t pack4(int a, int b, int c, int d) {
    return (uint64_t)(uint16_t)a | (uint64_t)(uint16_t)b << 16 | (uint64_t)(uint16_t)c << 32 |
           (uint64_t)(uint16_t)d << 48;
}
struct PackedUnitQuads {
    PackedQuad q[6];
};
constexpr PackedUnitQuads make_packed_unit_quads() {
    PackedUnitQuads p{};
    for (int f = 0; f < 6; f++)
        for (int i = 0; i < 3; i++) {
            const int16_t* v = UNIT_QUADS.v[f] + 4 * i;
            p.q[f].w[i] = pack4(v[0], v[1], v[2], v[3]);
        }
    return p;
}
constexpr PackedUnitQuads PACKED_UNIT_QUADS = make_packed_unit_quads();

// Appends quads straight into a tesselator's arrays. The arrays and the count live in locals while
// a chunk is meshed (stores through the byte-sized colour pointer would otherwise force every field
// to be reloaded after each of them) and go back into the tesselator when a batch ends. Growth is
// the tesselator's own: doubling when full.
struct QuadWriter {
    Tesselator* t;
    int16_t* vertices;
    uint8_t* colours;
    uint32_t count, space;

    explicit QuadWriter(Tesselator* target)
        : t(target), vertices(static_cast<int16_t*>(target->vertices)), colours(target->colours),
          count(target->quad_count), space(target->quad_space) {}
    void finish() { t->quad_count = count; }
    // Room for n more quads.
    inline void reserve(uint32_t n) {
        if (space - count >= n) return;
        while (t->quad_space - count < n) {
            t->quad_count = t->quad_space; // full: tesselator_check_space doubles the arrays
            tesselator_check_space(t);
        }
        t->quad_count = count;
        vertices = static_cast<int16_t*>(t->vertices);
        colours = t->colours;
        space = t->quad_space;
    }
    // Corners packed as above, and corner colours as words of bytes red, green, blue, alpha.
    // The words are stored one by one: built in registers, a quad copied as a whole would be
    // written to the stack and read back wider than it was written, which stalls the load.
    // Stored at quad `at` (below the reserved room), leaving the count alone.
    inline void put_packed_at(uint32_t at, uint64_t v0, uint64_t v1, uint64_t v2, uint64_t rgba01,
                              uint64_t rgba23) {
        int16_t* vp = vertices + 12 * (size_t)at;
        uint8_t* cp = colours + 16 * (size_t)at;
        memcpy(vp, &v0, 8);
        memcpy(vp + 4, &v1, 8);
        memcpy(vp + 8, &v2, 8);
        memcpy(cp, &rgba01, 8);
        memcpy(cp + 8, &rgba23, 8);
        if (t->normals) memset(t->normals + 12 * (size_t)at, 0, 12);
    }
    // The same as the next quad.
    inline void put_packed(uint64_t v0, uint64_t v1, uint64_t v2, uint64_t rgba01, uint64_t rgba23) {
        put_packed_at(count, v0, v1, v2, rgba01, rgba23);
        count++;
    }
    // Corner colours as bytes red, green, blue, alpha, four per corner.
    inline void put(const int16_t v[12], const uint8_t rgba[16]) {
        memcpy(vertices + 12 * (size_t)count, v, 12 * sizeof(int16_t));
        memcpy(colours + 16 * (size_t)count, rgba, 16);
        if (t->normals) memset(t->normals + 12 * (size_t)count, 0, 12);
        count++;
    }
};

inline void set_rgba(uint8_t* p, int r, int g, int b) {
    p[0] = (uint8_t)r;
    p[1] = (uint8_t)g;
    p[2] = (uint8_t)b;
    p[3] = 255;
}

// Bytes red, green, blue and an opaque alpha, in memory order, each channel through a shade table.
inline uint32_t rgba_word(const uint8_t (&lut)[256], int r, int g, int b) {
    return (uint32_t)lut[r] | (uint32_t)lut[g] << 8 | (uint32_t)lut[b] << 16 | 0xFF000000u;
}

// v / 127 for every sunlight numerator.
struct SunTable {
    float factor[128];
};
constexpr SunTable make_sun_table() {
    SunTable s{};
    for (int v = 0; v < 128; v++)
        s.factor[v] = (float)v / 127.0f;
    return s;
}
constexpr SunTable SUN = make_sun_table();
// (int)((float)c * (v / 127)) for every sunlight numerator v and channel value c, as the float
// expression evaluates at run time (constant folding rounds each step in single precision as the
// hardware does, see ShadeTable): three look-ups per shadowed block instead of three conversions to
// float and back.
struct SunShadeTable {
    uint8_t v[128][256];
};
constexpr SunShadeTable make_sun_shade_table() {
    SunShadeTable t{};
    for (int v = 0; v < 128; v++)
        for (int c = 0; c < 256; c++)
            t.v[v][c] = (uint8_t)(int)((float)c * SUN.factor[v]);
    return t;
}
constexpr SunShadeTable SUN_SHADE = make_sun_shade_table();

// A visible-block entry in chunk-local coordinates; false for an entry outside the chunk (the store
// never lists one, but the input's arrays are indexed by these).
struct Block {
    int lx, lz, y;
    uint32_t colour;
};
inline bool decode(const MesherInput* in, const VoxelEntry& e, Block* b) {
    const int mx = (int)(e.key >> 8 & 0xFFF), my = (int)(e.key >> 20), mz = (int)(e.key & 0xFF);
    b->lx = mx - in->cx * N;
    b->lz = my - in->cz * N;
    b->y = H - 1 - mz;
    b->colour = e.color & 0xFFFFFF;
    return (unsigned)b->lx < (unsigned)N && (unsigned)b->lz < (unsigned)N && (unsigned)b->y < (unsigned)H;
}

// Overview pixels as words whose bytes in memory are red, green, blue, alpha (the file is
// little-endian only, see PackedQuad): a column's topmost block, white on the overview's grid.
constexpr uint32_t OVERVIEW_BLACK = 0xFF000000u, OVERVIEW_WHITE = 0xFFFFFFFFu;
inline uint32_t overview_pixel(uint32_t mx, uint32_t my, uint32_t colour) {
    const uint32_t rgba = (colour >> 16 & 0xFF) | (colour & 0xFF00) | (colour & 0xFF) << 16 | OVERVIEW_BLACK;
    return (mx % 64 == 0 || my % 64 == 0) ? OVERVIEW_WHITE : rgba;
}

void clear_input(MesherInput* in, int cx, int cz) {
    in->cx = cx;
    in->cz = cz;
    in->entries = nullptr;
    in->count = 0;
    memset(in->columns, 0, sizeof in->columns);
}

bool map_shape_fits(uint32_t width, uint32_t height, uint32_t depth, int cx, int cz) {
    return width == MESHER_MAP_SIZE && height == MESHER_MAP_SIZE && depth == MESHER_MAP_HEIGHT && cx >= 0 &&
           cz >= 0 && cx < MESHER_MAP_SIZE / N && cz < MESHER_MAP_SIZE / N;
}

// Bits i0..i1 of a word.
inline uint64_t span_mask(int i0, int i1) {
    const uint64_t upto = i1 >= 63 ? ~0ull : (1ull << (i1 + 1)) - 1;
    return upto & ~((1ull << i0) - 1);
}

// One greedy slice. open[j] has bit i set for every cell (i, j) that is solid, exposed and not yet
// covered; i runs along the first axis (A cells), j along the second (B rows). Cells are visited
// row by row and, within a row, in increasing i, and each uncovered one starts a rectangle that
// grows first along i, then by whole rows along j, over cells of the starting cell's colour.
template <typename Colour, typename Emit>
inline void greedy_slice(uint64_t* open, int a_cells, int b_rows, Colour colour, Emit emit) {
    for (int j = 0; j < b_rows; j++) {
        while (open[j]) {
            const int i0 = __builtin_ctzll(open[j]);
            const uint32_t c0 = colour(i0, j);
            int i1 = i0;
            while (i1 + 1 < a_cells && (open[j] >> (i1 + 1) & 1) && colour(i1 + 1, j) == c0)
                i1++;
            const uint64_t mask = span_mask(i0, i1);
            int j1 = j;
            while (j1 + 1 < b_rows && (open[j1 + 1] & mask) == mask) {
                bool same = true;
                for (int i = i0; i <= i1 && same; i++)
                    same = colour(i, j1 + 1) == c0;
                if (!same) break;
                j1++;
            }
            for (int r = j; r <= j1; r++)
                open[r] &= ~mask;
            emit(i0, i1, j, j1, c0);
        }
    }
}

} // namespace

void mesher_narrow_box(int cx, int cz, int* x0, int* y0, uint32_t* width, uint32_t* height) {
    *x0 = cx * N - MESHER_REACH_SIDE;
    *y0 = cz * N - MESHER_REACH_BEHIND;
    *width = MESHER_BOX_WIDTH;
    *height = MESHER_BOX_DEPTH;
}

bool mesher_input_from_snapshot(MesherInput* in, const VoxelSnapshot* snapshot, int cx, int cz) {
    if (!snapshot || !snapshot->solid ||
        !map_shape_fits(snapshot->width, snapshot->height, snapshot->depth, cx, cz)) {
        clear_input(in, cx, cz);
        return false;
    }
    in->cx = cx;
    in->cz = cz;
    constexpr int MASK = MESHER_MAP_SIZE - 1;
    for (int j = 0; j < MESHER_BOX_DEPTH; j++) {
        const size_t z = (size_t)((cz * N - BOX_Z + j) & MASK);
        for (int i = 0; i < MESHER_BOX_WIDTH; i++) {
            const size_t x = (size_t)((cx * N - BOX_X + i) & MASK);
            in->columns[j][i] = load_column(snapshot->solid, x + MESHER_MAP_SIZE * z);
        }
    }
    in->entries = snapshot->entries;
    in->count = snapshot->entries ? snapshot->count : 0;
    return true;
}

bool mesher_input_from_narrow(MesherInput* in, const VoxelSnapshotNarrow* snapshot, int cx, int cz) {
    if (!snapshot || !snapshot->solid ||
        !map_shape_fits(snapshot->width, snapshot->height, snapshot->depth, cx, cz)) {
        clear_input(in, cx, cz);
        return false;
    }
    constexpr int MASK = MESHER_MAP_SIZE - 1;
    const uint32_t off_x = (uint32_t)((cx * N - BOX_X - snapshot->x0) & MASK);
    const uint32_t off_z = (uint32_t)((cz * N - BOX_Z - snapshot->y0) & MASK);
    if (off_x + MESHER_BOX_WIDTH > snapshot->box_width || off_z + MESHER_BOX_DEPTH > snapshot->box_height) {
        clear_input(in, cx, cz);
        return false;
    }
    in->cx = cx;
    in->cz = cz;
    for (int j = 0; j < MESHER_BOX_DEPTH; j++) {
        const size_t row = (size_t)snapshot->box_width * (off_z + (uint32_t)j) + off_x;
        for (int i = 0; i < MESHER_BOX_WIDTH; i++)
            in->columns[j][i] = load_column(snapshot->solid, row + (size_t)i);
    }
    in->entries = snapshot->entries;
    in->count = snapshot->entries ? snapshot->count : 0;
    return true;
}

namespace {

// Room for the runs while a chunk is meshed: a run takes at most one face a block, so run f starts
// at f blocks' worth of quads. One per thread, grown as chunks need and kept between them; the runs
// are then copied one after the other into the tesselator.
struct RunRoom {
    int16_t* vertices = nullptr;
    uint8_t* colours = nullptr;
    uint32_t blocks = 0;
    void reserve(uint32_t n) {
        if (n <= blocks) return;
        void* v = realloc(vertices, (size_t)6 * n * 12 * sizeof(int16_t));
        if (!v) CF_ALLOC_FAILED();
        vertices = static_cast<int16_t*>(v);
        void* c = realloc(colours, (size_t)6 * n * 16);
        if (!c) CF_ALLOC_FAILED();
        colours = static_cast<uint8_t*>(c);
        blocks = n;
    }
    ~RunRoom() {
        free(vertices);
        free(colours);
    }
};
thread_local RunRoom run_room;

// One copy of the loop for each setting, so that neither carries the other's tests. With `shown`,
// each column's first valid entry (its topmost block) also gives the column's overview pixel.
template <bool ambient_occlusion>
int per_block(const MesherInput* in, MesherPlacer place, void* user, uint32_t* shown, MesherRuns* runs) {
    const int bx = in->cx * N, bz = in->cz * N;
    int height = 1;
    const uint32_t room = in->count ? in->count : 1;
    run_room.reserve(room);
    int16_t* const vertices = run_room.vertices;
    uint8_t* const colours = run_room.colours;
    // Where the next quad of each run goes, and the run's nearest plane so far ("lowest", the
    // negative-facing ones negated).
    uint32_t next[6];
    for (int k = 0; k < 6; k++)
        next[k] = (uint32_t)k * room;
    // Per strip: where each run's quads begin, and the heights of the blocks with faces. The planes
    // are found from the quads afterwards (tracking them face by face costs more).
    uint32_t strip_start[6][MESHER_STRIPS + 1];
    for (int k = 0; k < 6; k++)
        for (int s = 0; s <= MESHER_STRIPS; s++)
            strip_start[k][s] = next[k];
    int bottom[MESHER_STRIPS], top[MESHER_STRIPS];
    int x_low[MESHER_STRIPS], x_high[MESHER_STRIPS], z_low[MESHER_STRIPS], z_high[MESHER_STRIPS];
    for (int s = 0; s < MESHER_STRIPS; s++) {
        bottom[s] = H;
        top[s] = 0;
        x_low[s] = z_low[s] = N;
        x_high[s] = z_high[s] = -1;
    }
    // The strip of the current column; the strips hold the runs in order only while the list goes
    // through the rows in z order.
    int strip = 0;
    bool striped = true;
    uint64_t pictured[N * N / 64] = {}; // columns whose pixel is written
    // Consecutive entries share a column (the list is sorted by column, then depth), so the
    // columns around the current one are loaded once per column.
    int loaded = -1;
    uint64_t around[3][3] = {}; // [dz + 1][dx + 1]
    uint64_t behind[MESHER_REACH_BEHIND + 1] = {};
    uint64_t shadowed = 0; // bit y: some cell on the sunlight line of layer y is solid
    uint64_t open_faces[6] = {};
    for (uint32_t n = 0; n < in->count; n++) {
        Block b;
        if (!decode(in, in->entries[n], &b)) continue;
        const int y = b.y;
        height = std::max(height, y + 1);
        if (b.lx + N * b.lz != loaded) {
            loaded = b.lx + N * b.lz;
            const int s = b.lz / MESHER_STRIP_ROWS;
            if (s != strip) {
                // The strip ends: the strips up to the new one begin here.
                if (s < strip) striped = false;
                for (int k = 0; k < 6; k++)
                    for (int t = strip + 1; t <= s; t++)
                        strip_start[k][t] = next[k];
                strip = s;
            }
            // The strip's columns (a column without faces only widens the bounds).
            x_low[s] = std::min(x_low[s], b.lx);
            x_high[s] = std::max(x_high[s], b.lx);
            z_low[s] = std::min(z_low[s], b.lz);
            z_high[s] = std::max(z_high[s], b.lz);
            // A sorted list gives every column once; the mask keeps the first entry should one not be.
            if (shown && !(pictured[loaded >> 6] >> (loaded & 63) & 1)) {
                pictured[loaded >> 6] |= 1ull << (loaded & 63);
                shown[loaded] = overview_pixel((uint32_t)(bx + b.lx), (uint32_t)(bz + b.lz), b.colour);
            }
            // The column's row of the box and its place in the row, so that every column around
            // is one load at a fixed offset.
            const uint64_t(*row)[MESHER_BOX_WIDTH] = in->columns + (b.lz + BOX_Z);
            const size_t col = (size_t)(b.lx + BOX_X);
            for (int dz = -1; dz <= 1; dz++)
                for (int dx = -1; dx <= 1; dx++)
                    around[dz + 1][dx + 1] = row[dz][col + dx];
            shadowed = 0;
            for (int k = 1; k <= MESHER_REACH_BEHIND; k++) {
                behind[k] = row[-k][col] >> k;
                shadowed |= behind[k];
            }
            // Bit y set where face f of a block at layer y has air in front of it. Above the map is
            // air, below it solid.
            const uint64_t c = around[1][1];
            open_faces[0] = ~around[0][1];
            open_faces[1] = ~around[2][1];
            open_faces[2] = ~around[1][0];
            open_faces[3] = ~around[1][2];
            open_faces[4] = ~(c >> 1);
            open_faces[5] = ~(c << 1 | 1);
        }
        unsigned faces = 0;
        for (int f = 0; f < 6; f++)
            faces |= (unsigned)(open_faces[f] >> y & 1) << f;
        if (!faces) continue;
        bottom[strip] = std::min(bottom[strip], y);
        top[strip] = std::max(top[strip], y + 1);

        // Sunlight comes down diagonally from +y and -z; each solid cell on that line within nine
        // blocks takes its share, nearer ones more.
        int v = 127;
        if (shadowed >> y & 1) {
            // behind[k] holds layer y + k at bit y, and nothing for layers above the map.
            for (int k = 1; k <= MESHER_REACH_BEHIND; k++)
                v -= (int)(behind[k] >> y & 1) * (20 - 2 * k);
        }
        int r = (int)(b.colour >> 16 & 0xFF), g = (int)(b.colour >> 8 & 0xFF), bl = (int)(b.colour & 0xFF);
        if (v != 127) { // 127 / 127 is exactly 1
            const uint8_t(&shade)[256] = SUN_SHADE.v[v];
            r = shade[r];
            g = shade[g];
            bl = shade[bl];
        }

        const int x = bx + b.lx, z = bz + b.lz;
        const PackedQuad base = {{pack4(x, y, z, x), pack4(y, z, x, y), pack4(z, x, y, z)}};
        uint32_t cube = 0;
        if constexpr (ambient_occlusion) {
            // Layers y - 1, y and y + 1 of the nine columns around, with the same vertical rule.
            for (int dz = 0; dz < 3; dz++)
                for (int dx = 0; dx < 3; dx++) {
                    const uint64_t c = around[dz][dx];
                    const uint64_t layers = y ? c >> (y - 1) : c << 1 | 1;
                    cube |= SPREAD_Y[layers & 7] << (dx + 9 * dz);
                }
        }
        // Each facing written with its number known at compile time, so that every run's next place
        // stays in a register. Each entry gives a run one face at most, so a run never outgrows its
        // room.
        auto emit = [&](auto facing) {
            constexpr int f = decltype(facing)::value;
            const PackedQuad& unit = PACKED_UNIT_QUADS.q[f];
            uint32_t corner[4];
            unsigned ring = 0;
            if constexpr (ambient_occlusion)
                for (int i = 0; i < 8; i++)
                    ring |= (cube >> RING.bit[f][i] & 1) << i;
            if (!ring) {
                corner[0] = corner[1] = corner[2] = corner[3] = rgba_word(SHADE.v[f][0], r, g, bl);
            } else {
                const unsigned packed = RING.corners[f][ring];
                for (int k = 0; k < 4; k++)
                    corner[k] = rgba_word(SHADE.v[f][packed >> (2 * k) & 3], r, g, bl);
            }
            const uint32_t q = next[f]++;
            const uint64_t v0 = base.w[0] + unit.w[0], v1 = base.w[1] + unit.w[1], v2 = base.w[2] + unit.w[2];
            const uint64_t c01 = corner[0] | (uint64_t)corner[1] << 32, c23 = corner[2] | (uint64_t)corner[3] << 32;
            int16_t* vp = vertices + 12 * (size_t)q;
            uint8_t* cp = colours + 16 * (size_t)q;
            memcpy(vp, &v0, 8);
            memcpy(vp + 4, &v1, 8);
            memcpy(vp + 8, &v2, 8);
            memcpy(cp, &c01, 8);
            memcpy(cp + 8, &c23, 8);
        };
        if (faces & 1) emit(std::integral_constant<int, 0>{});
        if (faces & 2) emit(std::integral_constant<int, 1>{});
        if (faces & 4) emit(std::integral_constant<int, 2>{});
        if (faces & 8) emit(std::integral_constant<int, 3>{});
        if (faces & 16) emit(std::integral_constant<int, 4>{});
        if (faces & 32) emit(std::integral_constant<int, 5>{});
    }

    for (int k = 0; k < 6; k++)
        for (int t = strip + 1; t <= MESHER_STRIPS; t++)
            strip_start[k][t] = next[k];
    // Each strip's plane of each run, from the bounds of its blocks: a face lies on its block's
    // side, so a positive-facing run's faces lie at or beyond the lowest block's far side and a
    // negative-facing run's at or before the highest block's near side. ("lowest" as above.)
    int strip_lowest[6][MESHER_STRIPS];
    for (int s = 0; s < MESHER_STRIPS; s++) {
        strip_lowest[0][s] = -(bz + z_high[s]);
        strip_lowest[1][s] = bz + z_low[s] + 1;
        strip_lowest[2][s] = -(bx + x_high[s]);
        strip_lowest[3][s] = bx + x_low[s] + 1;
        strip_lowest[4][s] = bottom[s] + 1;
        strip_lowest[5][s] = -(top[s] - 1);
    }
    uint32_t total = 0;
    int all_bottom = H, all_top = 0;
    for (int s = 0; s < MESHER_STRIPS; s++) {
        all_bottom = std::min(all_bottom, bottom[s]);
        all_top = std::max(all_top, top[s]);
    }
    *runs = MesherRuns{};
    runs->striped = striped;
    for (int k = 0; k < 6; k++) {
        runs->count[k] = next[k] - (uint32_t)k * room;
        total += runs->count[k];
        int run_lowest = INT16_MAX;
        for (int s = 0; s < MESHER_STRIPS; s++) {
            const uint32_t n = strip_start[k][s + 1] - strip_start[k][s];
            // Unstriped, every strip's blocks count: their bounds hold whichever faces it had.
            if (!striped || n) run_lowest = std::min(run_lowest, strip_lowest[k][s]);
            if (striped) {
                runs->strip_count[k][s] = n;
                runs->strip_plane[k][s] =
                    (int16_t)((k == 0 || k == 2 || k == 5) ? -strip_lowest[k][s] : strip_lowest[k][s]);
            }
        }
        runs->plane[k] = (int16_t)((k == 0 || k == 2 || k == 5) ? -run_lowest : run_lowest);
    }
    runs->bottom = (int16_t)all_bottom;
    runs->top = (int16_t)all_top;
    if (striped)
        for (int s = 0; s < MESHER_STRIPS; s++) {
            runs->strip_bottom[s] = (int8_t)bottom[s];
            runs->strip_top[s] = (int8_t)top[s];
        }
    // The runs one after the other, straight into the place the caller gives them.
    const MesherPlace to = place(total, user);
    size_t at = 0;
    for (int k = 0; k < 6; k++) {
        const uint32_t n = runs->count[k];
        if (!n) continue;
        const size_t from = (size_t)k * room;
        memcpy(to.vertices + 12 * at, vertices + 12 * from, (size_t)n * 12 * sizeof(int16_t));
        memcpy(to.colours + 16 * at, colours + 16 * from, (size_t)n * 16);
        at += n;
    }
    if (shown && to.pixels) memcpy(to.pixels, shown, N * N * sizeof(uint32_t));
    return height;
}

// The tesselator's own room: its arrays grown to hold the quads after those it has.
struct TesselatorPlace {
    Tesselator* t;
    uint8_t* pixels;
};
MesherPlace place_in_tesselator(uint32_t quads, void* user) {
    auto* p = static_cast<TesselatorPlace*>(user);
    QuadWriter out(p->t);
    out.reserve(quads);
    const size_t at = out.count;
    if (p->t->normals) memset(p->t->normals + 12 * at, 0, (size_t)quads * 12);
    p->t->quad_count = out.count + quads;
    return MesherPlace{out.vertices + 12 * at, out.colours + 16 * at, p->pixels};
}

} // namespace

int mesher_per_block_placed(const MesherInput* in, bool ambient_occlusion, MesherPlacer place, void* user,
                            bool pixels, MesherRuns* runs) {
    uint32_t shown[N * N];
    if (pixels)
        for (uint32_t& p : shown)
            p = OVERVIEW_BLACK;
    uint32_t* into = pixels ? shown : nullptr;
    MesherRuns own;
    MesherRuns* described = runs ? runs : &own;
    return ambient_occlusion ? per_block<true>(in, place, user, into, described)
                             : per_block<false>(in, place, user, into, described);
}

int mesher_per_block(const MesherInput* in, bool ambient_occlusion, Tesselator* t, uint8_t* pixels,
                     MesherRuns* runs) {
    TesselatorPlace place{t, pixels};
    return mesher_per_block_placed(in, ambient_occlusion, place_in_tesselator, &place, pixels != nullptr, runs);
}

int mesher_greedy(const MesherInput* in, Tesselator* t, MesherRuns* runs) {
    const int bx = in->cx * N, bz = in->cz * N;
    // Colours of the chunk's cells, 0 for a cell without an entry, [z][x][y] in chunk coordinates.
    uint32_t colours[N][N][H];
    memset(colours, 0, sizeof colours);
    for (uint32_t n = 0; n < in->count; n++) {
        Block b;
        if (decode(in, in->entries[n], &b)) colours[b.lz][b.lx][b.y] = b.colour;
    }

    int height = 0;
    for (int lz = 0; lz < N; lz++)
        for (int lx = 0; lx < N; lx++) {
            const uint64_t c = column_at(in, lx, lz);
            if (c) height = std::max(height, 63 - __builtin_clzll(c));
        }

    QuadWriter out(t);
    // The runs: faces are emitted face by face already. Planes kept as "lowest", negative-facing
    // ones negated.
    uint32_t count[MESHER_RUNS] = {};
    int lowest[6] = {INT16_MAX, INT16_MAX, INT16_MAX, INT16_MAX, INT16_MAX, INT16_MAX};
    int bottom = H, top = 0;
    auto emit_quad = [&](int f, int x0, int y0, int z0, int x1, int y1, int z1, uint32_t c) {
        const int at[6] = {-z0, z1, -x0, x1, y1, -y0};
        count[f]++;
        lowest[f] = std::min(lowest[f], at[f]);
        bottom = std::min(bottom, y0);
        top = std::max(top, y1);
        const float shade = MESHER_SHADE[f];
        int16_t quad[12];
        box_face(FACES[f].cube, x0, y0, z0, x1, y1, z1, quad);
        uint8_t colours[16];
        set_rgba(colours, (int)((float)(c >> 16 & 0xFF) * shade), (int)((float)(c >> 8 & 0xFF) * shade),
                 (int)((float)(c & 0xFF) * shade));
        memcpy(colours + 4, colours, 4);
        memcpy(colours + 8, colours, 8);
        out.reserve(1);
        out.put(quad, colours);
    };

    uint64_t open[N];
    // -Z and +Z: a slice per z, cells (i = y, j = x).
    for (int f = 0; f < 2; f++) {
        const int dz = FACES[f].dz;
        for (int lz = 0; lz < N; lz++) {
            for (int lx = 0; lx < N; lx++)
                open[lx] = column_at(in, lx, lz) & ~column_at(in, lx, lz + dz);
            greedy_slice(
                open, H, N, [&](int i, int j) { return colours[lz][j][i]; },
                [&](int i0, int i1, int j0, int j1, uint32_t c) {
                    emit_quad(f, bx + j0, i0, bz + lz, bx + j1 + 1, i1 + 1, bz + lz + 1, c);
                });
        }
    }
    // -X and +X: a slice per x, cells (i = y, j = z).
    for (int f = 2; f < 4; f++) {
        const int dx = FACES[f].dx;
        for (int lx = 0; lx < N; lx++) {
            for (int lz = 0; lz < N; lz++)
                open[lz] = column_at(in, lx, lz) & ~column_at(in, lx + dx, lz);
            greedy_slice(
                open, H, N, [&](int i, int j) { return colours[j][lx][i]; },
                [&](int i0, int i1, int j0, int j1, uint32_t c) {
                    emit_quad(f, bx + lx, i0, bz + j0, bx + lx + 1, i1 + 1, bz + j1 + 1, c);
                });
        }
    }
    // Top and bottom: a slice per layer, cells (i = x, j = z). A rectangle stays inside the chunk
    // along x as well as along z.
    for (int f = 4; f < 6; f++) {
        uint64_t exposed[N][N];
        uint64_t any = 0;
        for (int lz = 0; lz < N; lz++)
            for (int lx = 0; lx < N; lx++) {
                const uint64_t c = column_at(in, lx, lz);
                exposed[lz][lx] = f == 4 ? c & ~(c >> 1) : c & ~((c << 1) | 1);
                any |= exposed[lz][lx];
            }
        for (int y = 0; y < H; y++) {
            if (!(any >> y & 1)) continue;
            for (int lz = 0; lz < N; lz++) {
                uint64_t row = 0;
                for (int lx = 0; lx < N; lx++)
                    row |= (exposed[lz][lx] >> y & 1) << lx;
                open[lz] = row;
            }
            greedy_slice(
                open, N, N, [&](int i, int j) { return colours[j][i][y]; },
                [&](int i0, int i1, int j0, int j1, uint32_t c) {
                    emit_quad(f, bx + i0, y, bz + j0, bx + i1 + 1, y + 1, bz + j1 + 1, c);
                });
        }
    }
    out.finish();
    if (runs) {
        *runs = MesherRuns{}; // not striped
        memcpy(runs->count, count, sizeof count);
        for (int k = 0; k < 6; k++)
            runs->plane[k] = (int16_t)((k == 0 || k == 2 || k == 5) ? -lowest[k] : lowest[k]);
        runs->bottom = (int16_t)bottom;
        runs->top = (int16_t)top;
    }
    return height;
}

void mesher_columns(const MesherInput* in, uint64_t columns[MESHER_CHUNK_SIZE * MESHER_CHUNK_SIZE]) {
    for (int lz = 0; lz < N; lz++)
        for (int lx = 0; lx < N; lx++)
            columns[lx + N * lz] = column_at(in, lx, lz);
}

void mesher_overview(const MesherInput* in, uint8_t pixels[MESHER_CHUNK_SIZE * MESHER_CHUNK_SIZE * 4]) {
    uint32_t shown[N * N];
    for (uint32_t& p : shown)
        p = OVERVIEW_BLACK;
    // Each column's first entry is its topmost block (map z grows downwards). Walking the list
    // backwards and writing every entry leaves each column with its first one, without a test for
    // where columns change.
    const uint32_t bx = (uint32_t)(in->cx * N), bz = (uint32_t)(in->cz * N);
    for (uint32_t n = in->count; n-- > 0;) {
        const VoxelEntry& e = in->entries[n];
        const uint32_t mx = e.key >> 8 & 0xFFF, my = e.key >> 20, mz = e.key & 0xFF;
        const uint32_t lx = mx - bx, lz = my - bz;
        if (lx >= (uint32_t)N || lz >= (uint32_t)N || mz >= (uint32_t)H) continue;
        shown[lx + N * lz] = overview_pixel(mx, my, e.color);
    }
    memcpy(pixels, shown, sizeof shown);
}

namespace {
// Whether a face of facing run `run` at plane p may show to the eye.
bool plane_may_show(int run, float plane, float x, float y, float z, float margin) {
    // -Z, +Z, -X, +X, +Y, -Y: the axis and whether the run faces its positive side.
    static constexpr int AXIS[6] = {2, 2, 0, 0, 1, 1};
    static constexpr bool POSITIVE[6] = {false, true, false, true, true, false};
    const float eye = AXIS[run] == 0 ? x : AXIS[run] == 1 ? y : z;
    // A face towards +axis at plane p is seen from eye > p; one towards -axis from eye < p.
    return POSITIVE[run] ? eye > plane - margin : eye < plane + margin;
}
} // namespace

bool mesher_run_may_show(const MesherRuns& runs, int run, float x, float y, float z, float margin) {
    if (run < 0 || run >= 6) return true;
    return plane_may_show(run, (float)runs.plane[run], x, y, z, margin);
}

bool mesher_strip_may_show(const MesherRuns& runs, int run, int strip, float x, float y, float z, float margin) {
    if (run < 0 || run >= 6 || strip < 0 || strip >= MESHER_STRIPS || !runs.striped) return true;
    return plane_may_show(run, (float)runs.strip_plane[run][strip], x, y, z, margin);
}
