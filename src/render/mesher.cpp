#include "render/mesher.h"

#include <algorithm>
#include <array>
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

// The meshers' vertical rule: above the top of the map is air, below the bottom is solid. So the top
// face of the highest layer is always drawn and the bottom face of the lowest layer never is.
inline bool cell(uint64_t column, int y) {
    if (y < 0) return true;
    if (y >= H) return false;
    return (column >> y) & 1;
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
constexpr Face FACES[6] = {{4, 0, 0, -1}, {5, 0, 0, 1}, {0, -1, 0, 0}, {1, 1, 0, 0}, {3, 0, 1, 0}, {2, 0, -1, 0}};

// Corners of each cube face, counter-clockwise seen from outside: 0 takes a box's low bound on that
// axis, 1 its high bound.
constexpr int8_t CORNERS[6][4][3] = {
    {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, // -X
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}, // +X
    {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, // -Y
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}, // +Y
    {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, // -Z
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, // +Z
};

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
constexpr std::array<AoCells, 6> AO_CELLS = make_ao_cells();

inline uint32_t rgba(int r, int g, int b) {
    return (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16 | 0xFFu << 24;
}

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

int mesher_per_block(const MesherInput* in, bool ambient_occlusion, Tesselator* t) {
    const int bx = in->cx * N, bz = in->cz * N;
    int height = 1;
    // Consecutive entries share a column (the list is sorted by column, then depth), so the
    // columns around the current one are loaded once per column.
    int loaded = -1;
    uint64_t around[3][3] = {}; // [dz + 1][dx + 1]
    uint64_t behind[MESHER_REACH_BEHIND + 1] = {};
    for (uint32_t n = 0; n < in->count; n++) {
        Block b;
        if (!decode(in, in->entries[n], &b)) continue;
        const int y = b.y;
        height = std::max(height, y + 1);
        if (b.lx + N * b.lz != loaded) {
            loaded = b.lx + N * b.lz;
            for (int dz = -1; dz <= 1; dz++)
                for (int dx = -1; dx <= 1; dx++)
                    around[dz + 1][dx + 1] = column_at(in, b.lx + dx, b.lz + dz);
            for (int k = 1; k <= MESHER_REACH_BEHIND; k++)
                behind[k] = column_at(in, b.lx, b.lz - k);
        }

        // Sunlight comes down diagonally from +y and -z; each solid cell on that line within nine
        // blocks takes its share, nearer ones more.
        int v = 127;
        const int reach = std::min(MESHER_REACH_BEHIND, H - 1 - y);
        for (int k = 1; k <= reach; k++)
            if (behind[k] >> (y + k) & 1) v -= 20 - 2 * k;
        const float s = (float)v / 127.0f;
        const int r = (int)((float)(b.colour >> 16 & 0xFF) * s);
        const int g = (int)((float)(b.colour >> 8 & 0xFF) * s);
        const int bl = (int)((float)(b.colour & 0xFF) * s);

        const int x = bx + b.lx, z = bz + b.lz;
        for (int f = 0; f < 6; f++) {
            const Face& face = FACES[f];
            if (cell(around[face.dz + 1][face.dx + 1], y + face.dy)) continue;
            int16_t quad[12];
            box_face(face.cube, x, y, z, x + 1, y + 1, z + 1, quad);
            const float shade = MESHER_SHADE[f];
            if (!ambient_occlusion) {
                tesselator_set_color(t, rgba((int)((float)r * shade), (int)((float)g * shade),
                                             (int)((float)bl * shade)));
                tesselator_add_short_v(t, quad);
                continue;
            }
            uint32_t colours[4];
            for (int k = 0; k < 4; k++) {
                int solid[3];
                for (int c = 0; c < 3; c++) {
                    const int8_t* d = AO_CELLS[f].d[k][c];
                    solid[c] = cell(around[d[2] + 1][d[0] + 1], y + d[1]) ? 1 : 0;
                }
                const float a = solid[0] && solid[1] ? 0.25f : 1.0f - 0.25f * (float)(solid[0] + solid[1] + solid[2]);
                colours[k] = rgba((int)((float)r * shade * a), (int)((float)g * shade * a),
                                  (int)((float)bl * shade * a));
            }
            tesselator_add_short_colored(t, quad, colours);
        }
    }
    return height;
}

int mesher_greedy(const MesherInput* in, Tesselator* t) {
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

    auto emit_quad = [t](int f, int x0, int y0, int z0, int x1, int y1, int z1, uint32_t c) {
        const float shade = MESHER_SHADE[f];
        int16_t quad[12];
        box_face(FACES[f].cube, x0, y0, z0, x1, y1, z1, quad);
        tesselator_set_color(t, rgba((int)((float)(c >> 16 & 0xFF) * shade), (int)((float)(c >> 8 & 0xFF) * shade),
                                     (int)((float)(c & 0xFF) * shade)));
        tesselator_add_short_v(t, quad);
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
    return height;
}

void mesher_overview(const MesherInput* in, uint8_t pixels[MESHER_CHUNK_SIZE * MESHER_CHUNK_SIZE * 4]) {
    for (int p = 0; p < N * N; p++) {
        pixels[4 * p + 0] = 0;
        pixels[4 * p + 1] = 0;
        pixels[4 * p + 2] = 0;
        pixels[4 * p + 3] = 255;
    }
    // From the last entry to the first: within a column the first entry is the topmost block, and
    // it is written last.
    for (uint32_t n = in->count; n-- > 0;) {
        Block b;
        if (!decode(in, in->entries[n], &b)) continue;
        uint8_t* p = pixels + 4 * (b.lx + N * b.lz);
        const int x = in->cx * N + b.lx, z = in->cz * N + b.lz;
        if (x % 64 == 0 || z % 64 == 0) {
            p[0] = p[1] = p[2] = 255;
        } else {
            p[0] = (uint8_t)(b.colour >> 16);
            p[1] = (uint8_t)(b.colour >> 8);
            p[2] = (uint8_t)b.colour;
        }
        p[3] = 255;
    }
}
