/*
 * Checks the arrays that hold quads for drawing: each quad is 12 coordinates and 16 colour bytes,
 * plus 12 normal bytes when normals are wanted, in separate arrays that must stay in step. The
 * tests feed quads through the add calls and then read the struct's fields directly. Colour and
 * normal are current state, so they have to be set before the add that uses them. Two tests fill
 * the struct by hand to lend it memory instead of calling tesselator_create. The last test judges
 * version strings and uses no tesselator.
 */
#include "render/tesselator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Ties tesselator_free to the scope, so an assertion that returns early from a test still releases
// the arrays. The tests that lend memory do without it, because they set the fields themselves.
struct Owned {
    Tesselator t;
    Owned(int type, int normals) { tesselator_create(&t, type, normals); }
    ~Owned() { tesselator_free(&t); }
};

// Reads one coordinate of a short quad; k runs from 0 to 11, three per corner. Quad 2 with k 5 is
// element 29, the third coordinate of that quad's second corner. There is no range check, so the
// quad must be below quad_count, and the vertex type must be VERTEX_SHORT.
int16_t at_short(const Tesselator& t, uint32_t quad, int k) {
    return static_cast<int16_t*>(t.vertices)[quad * 12 + k];
}

} // namespace

TEST(Tesselator, CreateStartsEmptyWithRoomFor128) {
    for (int type : {VERTEX_SHORT, VERTEX_FLOAT})
        for (int normals : {0, 1}) {
            Owned o(type, normals);
            EXPECT_EQ(o.t.quad_count, 0u);
            EXPECT_EQ(o.t.quad_space, 128u);
            EXPECT_NE(o.t.vertices, nullptr);
            EXPECT_NE(o.t.colours, nullptr);
            EXPECT_EQ(o.t.normals != nullptr, normals == 1) << "type " << type;
        }
}

TEST(Tesselator, The129thQuadDoublesAndKeepsTheFirst128) {
    Owned o(VERTEX_SHORT, 1);
    Tesselator& t = o.t;
    for (int q = 0; q < 129; q++) {
        // Red is the low byte of the packed colour, so q lands in red and twice q, modulo 256, in
        // green. Quad 100 gets green 200 and quad 128 wraps to green 0, which gives neighbouring
        // quads different bytes.
        tesselator_set_color(&t, 0xFF000000u | (uint32_t)q | (uint32_t)(q * 2 % 256) << 8);
        // The remainder keeps the value inside a signed byte: 128 would not fit, and quad 128
        // stores 28 instead.
        tesselator_set_normal(&t, (int8_t)(q % 100), -1, 1);
        int16_t c[12];
        for (int k = 0; k < 12; k++)
            c[k] = (int16_t)(q * 12 + k);
        tesselator_add_short_v(&t, c);
        // Growth happens on the add that needs it, not when the last place is taken: quad index
        // 127 fills the 128th place and the room stays 128, index 128 doubles it to 256.
        EXPECT_EQ(t.quad_space, q < 128 ? 128u : 256u) << "after quad " << q;
    }
    // Fatal on purpose: the loops below index up to quad 128 and would read unwritten places if a
    // quad were missing.
    ASSERT_EQ(t.quad_count, 129u);
    for (uint32_t q = 0; q < 129; q++) {
        for (int k = 0; k < 12; k++)
            ASSERT_EQ(at_short(t, q, k), (int16_t)(q * 12 + k)) << q;
        // One current colour and one current normal are repeated for the four corners, at strides
        // of 4 and 3 bytes inside the quad's 16 and 12.
        for (int v = 0; v < 4; v++) {
            const uint8_t* c = t.colours + q * 16 + v * 4;
            ASSERT_EQ(c[0], (uint8_t)q);
            ASSERT_EQ(c[1], (uint8_t)(q * 2 % 256));
            ASSERT_EQ(c[2], 0);
            ASSERT_EQ(c[3], 255);
            const int8_t* n = t.normals + q * 12 + v * 3;
            ASSERT_EQ(n[0], (int8_t)(q % 100));
            ASSERT_EQ(n[1], -1);
            ASSERT_EQ(n[2], 1);
        }
    }
}

TEST(Tesselator, AddReturnsTheQuadInsideTheArrayAndClearKeepsStorage) {
    Owned o(VERTEX_FLOAT, 0);
    float* first = tesselator_add_float(&o.t, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
    EXPECT_EQ(first, static_cast<float*>(o.t.vertices));
    EXPECT_EQ(first[11], 12.0f);
    // Two quads stay far below the initial room of 128, so no growth can move the array between
    // the pointer checks, and the second quad starts exactly 12 floats after the first.
    float* second = tesselator_add_float(&o.t, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 13);
    EXPECT_EQ(second, static_cast<float*>(o.t.vertices) + 12);
    void* storage = o.t.vertices;
    // Clearing resets the count and nothing else, so refilling needs no new allocation.
    tesselator_clear(&o.t);
    EXPECT_EQ(o.t.quad_count, 0u);
    EXPECT_EQ(o.t.vertices, storage);
    EXPECT_EQ(o.t.quad_space, 128u);
}

TEST(Tesselator, ColoredQuadGetsPerCornerColoursAndZeroNormals) {
    Owned o(VERTEX_SHORT, 1);
    tesselator_set_normal(&o.t, 0, 127, 0);
    // Stored low byte first: 0x44 becomes red at offset 0 and 0x11 becomes alpha at offset 3.
    tesselator_set_color(&o.t, 0x11223344u);
    tesselator_add_short(&o.t, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0);
    const int16_t coords[12] = {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    // One packed colour per corner, in the same byte order as the current colour: 0x8000FF00 is
    // stored as 0, 255, 0, 128.
    const uint32_t colours[4] = {0xFF0000FFu, 0x8000FF00u, 0x40FF0000u, 0x00FFFFFFu};
    tesselator_add_short_colored(&o.t, coords, colours);
    ASSERT_EQ(o.t.quad_count, 2u);
    // The first quad took the current colour and normal.
    EXPECT_EQ(o.t.colours[0], 0x44);
    EXPECT_EQ(o.t.colours[3], 0x11);
    EXPECT_EQ(o.t.normals[1], 127);
    const uint8_t expected[16] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 64, 255, 255, 255, 0};
    EXPECT_EQ(memcmp(o.t.colours + 16, expected, 16), 0);
    // The normal (0, 127, 0) is still current here, so zeros show that the coloured add writes its
    // own normals instead of taking the current one or leaving the bytes unset.
    for (int k = 0; k < 12; k++)
        EXPECT_EQ(o.t.normals[12 + k], 0) << k;
    for (int k = 0; k < 12; k++)
        EXPECT_EQ(at_short(o.t, 1, k), coords[k]);
}

TEST(Tesselator, WithoutNormalsNothingIsWrittenForThem) {
    Owned o(VERTEX_SHORT, 0);
    // Setting a normal is allowed on a tesselator that has no normal array; it must not make one
    // appear.
    tesselator_set_normal(&o.t, 1, 2, 3);
    const int16_t coords[12] = {};
    const uint32_t colours[4] = {};
    // Two quads a pass give 600, which takes the room from 128 through 256 and 512 to 1024. Both
    // kinds of add thus run across a growth with a null normal array.
    for (int i = 0; i < 300; i++) {
        tesselator_add_short_v(&o.t, coords);
        tesselator_add_short_colored(&o.t, coords, colours);
    }
    EXPECT_EQ(o.t.normals, nullptr);
    EXPECT_EQ(o.t.quad_count, 600u);
    EXPECT_EQ(o.t.quad_space, 1024u);
}

// A tesselator may write into the middle of a block its owner allocated (a chunk result: pixels,
// then vertices, then colours). Outgrowing that room must move the quads into arrays of its own:
// reallocating an interior pointer corrupts the heap. The owner's block is left as it was.
TEST(Tesselator, BorrowedArraysOutgrowTheirRoomIntoArraysOfTheirOwn) {
    for (int normals : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "normals " << normals);
        constexpr uint32_t kRoom = 3, kQuads = 7;
        // Bytes per quad are 24 for shorts, 16 for colours and 12 for normals. With room for 3
        // quads the vertices start at 64, the colours at 136, the normals at 184, and the block
        // ends at 220.
        constexpr size_t kHead = 64, kVertexAt = kHead, kColourAt = kVertexAt + kRoom * 24,
                         kNormalAt = kColourAt + kRoom * 16, kBytes = kNormalAt + kRoom * 12;
        auto* block = static_cast<uint8_t*>(malloc(kBytes));
        ASSERT_NE(block, nullptr);
        // A known fill makes a stray write into the head visible afterwards.
        memset(block, 0xA5, kBytes);
        Tesselator t{};
        t.vertex_type = VERTEX_SHORT;
        t.has_normals = normals;
        t.vertices = block + kVertexAt;
        t.colours = block + kColourAt;
        t.normals = normals ? reinterpret_cast<int8_t*>(block + kNormalAt) : nullptr;
        t.quad_space = kRoom;
        // Marks the arrays as lent: growth has to copy out of them, and they are not the
        // tesselator's to free.
        t.borrowed = 1;
        // Seven quads force two growths: the fourth moves the lent 3 places into an own array of
        // 6, and the seventh grows that own array to 12.
        for (uint32_t q = 0; q < kQuads; q++) {
            tesselator_set_color(&t, 0xFF000000u | q);
            tesselator_set_normal(&t, (int8_t)q, 1, 2);
            int16_t c[12];
            for (int k = 0; k < 12; k++)
                c[k] = (int16_t)(100 * q + k);
            tesselator_add_short_v(&t, c);
        }
        ASSERT_EQ(t.quad_count, kQuads);
        EXPECT_EQ(t.quad_space, 4 * kRoom);
        EXPECT_EQ(t.borrowed, 0);
        const auto* v = static_cast<const uint8_t*>(t.vertices);
        EXPECT_TRUE(v < block || v >= block + kBytes) << "the quads moved out of the owner's block";
        for (uint32_t q = 0; q < kQuads; q++) {
            for (int k = 0; k < 12; k++)
                ASSERT_EQ(at_short(t, q, k), (int16_t)(100 * q + k)) << q;
            // Byte 12 is the red of the quad's last corner, as normal byte 9 below is the first
            // component of its last normal; checking the far end catches a quad copied only in
            // part.
            EXPECT_EQ(t.colours[16 * q + 12], (uint8_t)q);
            if (normals) {
                EXPECT_EQ(t.normals[12 * q + 9], (int8_t)q);
            }
        }
        // The block holds the first kRoom quads as written and nothing beyond its room.
        EXPECT_EQ(reinterpret_cast<int16_t*>(block + kVertexAt)[12 * 2 + 5], 205);
        for (size_t i = 0; i < kHead; i++)
            ASSERT_EQ(block[i], 0xA5) << i;
        // Two separate releases: the tesselator frees the arrays it moved to, then the test frees
        // the block it lent.
        tesselator_free(&t);
        free(block);
    }
}

// Freeing a tesselator that still borrows leaves the owner's memory alone.
TEST(Tesselator, FreeingBorrowedArraysLeavesThemToTheirOwner) {
    // Exactly one short quad, 24 bytes of coordinates and 16 of colours, aligned because it is
    // read as 16-bit values. It lies on the stack, so handing it to the heap's free would be an
    // error.
    alignas(8) uint8_t room[24 + 16];
    Tesselator t{};
    t.vertex_type = VERTEX_SHORT;
    t.vertices = room;
    t.colours = room + 24;
    t.quad_space = 1;
    t.borrowed = 1;
    tesselator_add_short(&t, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
    tesselator_free(&t);
    EXPECT_EQ(t.vertices, nullptr);
    EXPECT_EQ(t.borrowed, 0);
    EXPECT_EQ(reinterpret_cast<int16_t*>(room)[11], 12);
}

TEST(Tesselator, CubeFaces) {
    // The cube has its low corner at (2, 3, 4) and edge 2, so it spans 2 to 4, 3 to 5 and 4 to 6.
    // Faces 0 and 1 are low and high x, 2 and 3 are y, 4 and 5 are z. The numbers 6 and -1 give
    // the corners of face 0.
    struct Case {
        int face;
        float corners[12];
    } cases[] = {
        {0, {2, 3, 4, 2, 3, 6, 2, 5, 6, 2, 5, 4}}, {1, {4, 3, 4, 4, 5, 4, 4, 5, 6, 4, 3, 6}},
        {2, {2, 3, 4, 4, 3, 4, 4, 3, 6, 2, 3, 6}}, {3, {2, 5, 4, 2, 5, 6, 4, 5, 6, 4, 5, 4}},
        {4, {2, 3, 4, 2, 5, 4, 4, 5, 4, 4, 3, 4}}, {5, {2, 3, 6, 4, 3, 6, 4, 5, 6, 2, 5, 6}},
        {6, {2, 3, 4, 2, 3, 6, 2, 5, 6, 2, 5, 4}}, {-1, {2, 3, 4, 2, 3, 6, 2, 5, 6, 2, 5, 4}},
    };
    Owned o(VERTEX_FLOAT, 0);
    for (const Case& c : cases) {
        float* v = static_cast<float*>(tesselator_add_cube_face(&o.t, c.face, 2, 3, 4, 2));
        for (int k = 0; k < 12; k++)
            EXPECT_EQ(v[k], c.corners[k]) << "face " << c.face << " value " << k;
    }
    // Face 3 of the unit cube at the origin.
    float* top = static_cast<float*>(tesselator_add_cube_face(&o.t, 3, 0, 0, 0, 1));
    const float expected[12] = {0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0};
    for (int k = 0; k < 12; k++)
        EXPECT_EQ(top[k], expected[k]);
}

TEST(Tesselator, CubeFaceLoopsAreCounterClockwiseFromOutside) {
    // Each face's loop is counter-clockwise seen from outside: its normal (by the right-hand rule)
    // points away from the cube.
    const float outward[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int f = 0; f < 6; f++) {
        float c[12];
        tesselator_cube_face_corners(f, 0, 0, 0, 1, c);
        float ax = c[3] - c[0], ay = c[4] - c[1], az = c[5] - c[2];
        float bx = c[6] - c[0], by = c[7] - c[1], bz = c[8] - c[2];
        // Cross product of the edges from the first corner to the second and third. For face 0 the
        // edges (0, 0, 1) and (0, 1, 1) give (-1, 0, 0). With edge 1 the arithmetic is exact, so
        // the floats can be compared for equality.
        float n[3] = {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(n[k], outward[f][k]) << "face " << f;
    }
}

TEST(Tesselator, CubeFaceOnAShortTesselatorStaysInsideItsQuad) {
    Owned o(VERTEX_SHORT, 0);
    // Runs past the first growth at 129 quads. A short quad has 24 bytes where a float quad has
    // 48, so corners written as floats would spill into the next quad.
    for (int i = 0; i < 130; i++)
        tesselator_add_cube_face(&o.t, i % 6, 10, 20, 30, 1);
    int16_t* v = static_cast<int16_t*>(tesselator_add_cube_face(&o.t, 1, 10, 20, 30, 1));
    const int16_t expected[12] = {11, 20, 30, 11, 21, 30, 11, 21, 31, 11, 20, 31};
    for (int k = 0; k < 12; k++)
        EXPECT_EQ(v[k], expected[k]);
    EXPECT_EQ(o.t.quad_count, 131u);
}

TEST(Tesselator, SharedSceneTesselators) {
    tesselator_init_shared();
    EXPECT_EQ(particle_tesselator.vertex_type, VERTEX_FLOAT);
    EXPECT_EQ(damage_tesselator.vertex_type, VERTEX_SHORT);
    EXPECT_EQ(particle_tesselator.normals, nullptr);
    EXPECT_EQ(damage_tesselator.normals, nullptr);
    tesselator_free(&particle_tesselator);
    tesselator_free(&damage_tesselator);
}

// The number before the first dot decides, and it has to be at least 2. The 22 in "1.5 Mesa
// 22.3.6" must not count, "10.0" needs both digits read, and a text that does not start with a
// number, an empty one or null gives false.
TEST(GpuMesh, BufferSupportFromTheVersionString) {
    struct Case {
        const char* version;
        bool buffers;
    } cases[] = {
        {"4.5 (Compatibility Profile) Mesa 22.3.6", true},
        {"2.1 Mesa 7.0", true},
        {"1.5 Mesa 22.3.6", false},
        {"1.1.0", false},
        {"10.0", true},
        {"", false},
        {"OpenGL ES 3.2", false},
        {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gpu_version_has_buffers(c.version), c.buffers) << (c.version ? c.version : "null");
}
