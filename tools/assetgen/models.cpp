#include "models.h"

#include "base/log.h"
#include "rules/body.h"
#include "rng.h"

#include <cmath>
#include <string>

// Axes of every grid: x to the model's left, y forwards, z up. Tools and guns point along +y with
// the pivot in the hand; body parts fill exactly the hit box of their part (pivot and size in
// voxels), with the same pivot, so the drawn outline and the box agree.

namespace {

constexpr uint32_t TEAM = 0x000000;
constexpr uint32_t SKIN = 0xD9A47A;
constexpr uint32_t SKIN_SHADE = 0xBF8A62;
constexpr uint32_t HAIR = 0x4A2E1C;
constexpr uint32_t EYE = 0x1E1E2A;
constexpr uint32_t MOUTH = 0x8A4034;
constexpr uint32_t BELT = 0x4A3320;
constexpr uint32_t BUCKLE = 0xC8A040;
constexpr uint32_t TROUSERS = 0x3E4654;
constexpr uint32_t TROUSERS_DARK = 0x333A46;
constexpr uint32_t BOOT = 0x2A2420;
constexpr uint32_t WOOD = 0x7A4A28;
constexpr uint32_t WOOD_DARK = 0x5A3418;
constexpr uint32_t METAL = 0x3A3C42;
constexpr uint32_t METAL_LIGHT = 0x6A6C74;
constexpr uint32_t STEEL = 0xA8ACB4;
constexpr uint32_t BRASS = 0xC8A048;
constexpr uint32_t BRASS_DARK = 0x9A7A30;
constexpr uint32_t OLIVE = 0x4E5C32;
constexpr uint32_t OLIVE_DARK = 0x3A4624;
constexpr uint32_t SAND = 0xB8A676;
constexpr uint32_t GLASS = 0x5A8CC8;

uint32_t shade(uint32_t rgb, float k) {
    uint32_t out = 0;
    for (int s = 0; s < 24; s += 8) {
        float c = (float)((rgb >> s) & 0xFF) * k;
        out |= (uint32_t)(c > 255.0f ? 255.0f : c) << s;
    }
    return out;
}

// Wood grain along a tool: a few shades that change every couple of voxels along its length.
uint32_t grain(uint32_t rgb, int along, int across) {
    uint32_t h = rng_hash((uint32_t)(along / 3), (uint32_t)across, 77);
    return shade(rgb, 0.92f + 0.16f * (float)(h & 0xFF) / 255.0f);
}

void box(VoxelGrid& g, int x0, int x1, int y0, int y1, int z0, int z1, uint32_t rgb) {
    voxel_grid_box(g, x0, x1, y0, y1, z0, z1, rgb);
}

// Paints only the cells that are already solid.
void paint(VoxelGrid& g, int x0, int x1, int y0, int y1, int z0, int z1, uint32_t rgb) {
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++)
                if (voxel_grid_get(g, x, y, z)) voxel_grid_set(g, x, y, z, rgb);
}

// ---------------------------------------------------------------------------------------------
// Body parts, scale BODY_VOXEL

// An empty grid of a body part's hit box, with its pivot.
VoxelGrid body_grid(const BodyBox& b) {
    return voxel_grid_make((int)b.size[0], (int)b.size[1], (int)b.size[2], b.pivot[0], b.pivot[1], b.pivot[2]);
}

VoxelGrid build_head() {
    VoxelGrid g = body_grid(BODY_HEAD_BOX);
    box(g, 0, 5, 0, 5, 0, 5, SKIN);
    box(g, 0, 5, 0, 5, 5, 5, HAIR); // crown
    box(g, 0, 5, 0, 0, 2, 5, HAIR); // back of the head
    box(g, 0, 0, 0, 3, 4, 5, HAIR); // above the ears
    box(g, 5, 5, 0, 3, 4, 5, HAIR);
    box(g, 0, 0, 2, 3, 2, 3, SKIN_SHADE); // ears
    box(g, 5, 5, 2, 3, 2, 3, SKIN_SHADE);
    box(g, 1, 1, 5, 5, 3, 3, EYE); // the face looks along +y
    box(g, 4, 4, 5, 5, 3, 3, EYE);
    box(g, 1, 1, 5, 5, 4, 4, HAIR); // brows
    box(g, 4, 4, 5, 5, 4, 4, HAIR);
    box(g, 2, 3, 5, 5, 2, 2, SKIN_SHADE); // nose
    box(g, 2, 3, 5, 5, 1, 1, MOUTH);
    return g;
}

// A bandolier across the chest and back, from the left shoulder down to the right hip.
void bandolier(VoxelGrid& g, int front_y, int back_y, int z_top, int z_bottom) {
    int rows = z_top - z_bottom;
    for (int k = 0; k <= rows; k++) {
        int x = 6 - (k * 5 + rows / 2) / (rows ? rows : 1);
        int z = z_top - k;
        paint(g, x, x, front_y, front_y, z, z, BELT);
        paint(g, x, x, back_y, back_y, z, z, BELT);
    }
}

VoxelGrid build_torso() {
    VoxelGrid g = body_grid(BODY_TORSO_BOX);
    box(g, 0, 7, 0, 3, 0, 8, TEAM);
    box(g, 0, 7, 0, 3, 0, 0, BELT);
    box(g, 3, 4, 3, 3, 0, 0, BUCKLE);
    box(g, 3, 4, 1, 2, 8, 8, SKIN); // neck under the head
    bandolier(g, 3, 0, 7, 2);
    return g;
}

VoxelGrid build_torso_crouched() {
    // Bent forwards: the shoulders over the anchor, the hips behind it.
    VoxelGrid g = body_grid(BODY_TORSO_CROUCH_BOX);
    for (int z = 0; z <= 6; z++) {
        int y0 = (z * 4 + 3) / 6;
        box(g, 0, 7, y0, y0 + 3, z, z, TEAM);
        if (z == 0) box(g, 0, 7, y0, y0 + 3, z, z, BELT);
        if (z == 0) box(g, 3, 4, y0 + 3, y0 + 3, z, z, BUCKLE);
        if (z == 6) box(g, 3, 4, y0 + 1, y0 + 2, z, z, SKIN);
        int x = 6 - (6 - z) * 5 / 6;
        if (z >= 1 && z <= 6) {
            voxel_grid_set(g, x, y0 + 3, z, BELT);
            voxel_grid_set(g, x, y0, z, BELT);
        }
    }
    return g;
}

VoxelGrid build_leg() {
    VoxelGrid g = body_grid(BODY_LEG_BOX);
    box(g, 0, 2, 0, 3, 2, 11, TROUSERS);
    box(g, 0, 2, 0, 3, 11, 11, TROUSERS_DARK); // hip seam under the belt
    box(g, 0, 0, 1, 2, 7, 8, TROUSERS_DARK);   // side pockets
    box(g, 2, 2, 1, 2, 7, 8, TROUSERS_DARK);
    box(g, 0, 2, 0, 4, 0, 1, BOOT); // boot with the toe forwards
    box(g, 0, 2, 0, 3, 2, 2, BOOT);
    return g;
}

VoxelGrid build_leg_crouched() {
    // Thigh forwards from the hip, shin down from the knee, boot on the ground.
    VoxelGrid g = body_grid(BODY_LEG_CROUCH_BOX);
    box(g, 0, 2, 0, 6, 5, 7, TROUSERS);
    box(g, 0, 2, 4, 6, 2, 4, TROUSERS);
    box(g, 0, 2, 6, 6, 5, 6, TROUSERS_DARK); // knee
    box(g, 0, 2, 3, 6, 0, 1, BOOT);
    return g;
}

// The right arm holds the tool at its front end with the elbow low; the left arm reaches across
// to the same point. The right arm fills the first arms box; the left arm is the second box, which
// the hit test turns by -45 degrees about the vertical.
VoxelGrid build_arms() {
    VoxelGrid g = voxel_grid_make(14, 16, 6, 5.5f, 4.5f, 5.5f);
    // Right arm: per voxel row along y, the lowest z of a band three high.
    const int low[9] = {3, 2, 1, 0, 0, 1, 2, 3, 3};
    for (int i = 0; i < 9; i++) {
        int y = 5 + i;
        box(g, 0, 1, y, y, low[i], low[i] + 2, i >= 7 ? SKIN : TEAM);
    }
    box(g, 0, 1, 5, 5, 5, 5, TEAM); // shoulder
    // Left arm: cells whose centre lies in the turned box x 0.35..0.65, forwards -0.425..0.975.
    const float c = std::cos(3.14159265f / 4.0f), s = std::sin(3.14159265f / 4.0f);
    for (int x = 0; x < g.xsiz; x++)
        for (int y = 0; y < g.ysiz; y++)
            for (int z = 4; z <= 5; z++) {
                float px = ((float)x + 0.5f - g.xpiv) * 0.1f;
                float pz = ((float)y + 0.5f - g.ypiv) * 0.1f;
                float qx = px * c + pz * s;
                float qz = -px * s + pz * c;
                if (qx < 0.35f || qx > 0.65f || qz < -0.425f || qz > 0.975f) continue;
                float along = (qz + 0.425f) / 1.4f;
                voxel_grid_set(g, x, y, z, along > 0.82f ? SKIN : TEAM);
            }
    return g;
}

VoxelGrid build_dead() {
    // On its back along +y: boots, legs, torso with the arms at its sides, head.
    VoxelGrid g = voxel_grid_make(10, 27, 5, 5.0f, 13.5f, 2.0f);
    box(g, 1, 3, 2, 11, 0, 2, TROUSERS);
    box(g, 6, 8, 2, 11, 0, 2, TROUSERS);
    box(g, 1, 3, 0, 1, 0, 3, BOOT);
    box(g, 6, 8, 0, 1, 0, 3, BOOT);
    box(g, 1, 8, 12, 20, 0, 3, TEAM);
    box(g, 1, 8, 12, 12, 0, 3, BELT);
    box(g, 4, 5, 12, 12, 3, 3, BUCKLE);
    box(g, 0, 0, 13, 20, 0, 1, TEAM);
    box(g, 9, 9, 13, 20, 0, 1, TEAM);
    box(g, 0, 0, 11, 12, 0, 1, SKIN);
    box(g, 9, 9, 11, 12, 0, 1, SKIN);
    box(g, 2, 7, 21, 26, 0, 4, SKIN);
    box(g, 2, 7, 26, 26, 0, 4, HAIR);
    box(g, 2, 7, 21, 26, 0, 1, HAIR);
    box(g, 3, 3, 23, 23, 4, 4, EYE); // closed eyes
    box(g, 6, 6, 23, 23, 4, 4, EYE);
    box(g, 4, 5, 22, 22, 4, 4, MOUTH);
    return g;
}

// ---------------------------------------------------------------------------------------------
// Objectives

VoxelGrid build_intel() {
    // A briefcase in the team colour with metal corners, brass latches and a handle on top.
    VoxelGrid g = voxel_grid_make(7, 3, 7, 3.5f, 1.5f, 0.0f);
    box(g, 0, 6, 0, 2, 0, 4, TEAM);
    for (int x : {0, 6})
        for (int z : {0, 4})
            box(g, x, x, 0, 2, z, z, STEEL);
    box(g, 1, 5, 1, 1, 4, 4, METAL); // the lid's seam on top
    box(g, 1, 1, 2, 2, 3, 3, BRASS);
    box(g, 5, 5, 2, 2, 3, 3, BRASS);
    box(g, 1, 1, 0, 0, 3, 3, BRASS);
    box(g, 5, 5, 0, 0, 3, 3, BRASS);
    box(g, 2, 2, 1, 1, 5, 5, BOOT);
    box(g, 4, 4, 1, 1, 5, 5, BOOT);
    box(g, 2, 4, 1, 1, 6, 6, BOOT);
    return g;
}

VoxelGrid build_cp() {
    // A flag in the team colour on a pole, in a ring of sandbags around a crate.
    VoxelGrid g = voxel_grid_make(9, 9, 14, 4.5f, 4.5f, 0.0f);
    for (int x = 0; x < 9; x++)
        for (int y = 0; y < 9; y++) {
            bool ring = x < 2 || x > 6 || y < 2 || y > 6;
            if (!ring) continue;
            for (int z = 0; z < 2; z++) {
                // Bags two voxels long, staggered per layer.
                int along = (x + y + z) / 2;
                voxel_grid_set(g, x, y, z, shade(SAND, along % 2 ? 0.9f : 1.05f));
            }
        }
    box(g, 3, 5, 3, 5, 0, 2, WOOD);
    box(g, 3, 5, 3, 5, 2, 2, WOOD_DARK);
    box(g, 4, 4, 4, 4, 3, 12, STEEL);
    box(g, 4, 4, 4, 4, 13, 13, BRASS);
    box(g, 5, 8, 4, 4, 9, 12, TEAM);
    return g;
}

// ---------------------------------------------------------------------------------------------
// Tools and guns, scale 0.05, pointing along +y, pivot at the grip

VoxelGrid build_semi() {
    // Rifle: wooden stock with a team band, receiver, scope, magazine, wooden fore-end, long barrel.
    VoxelGrid g = voxel_grid_make(3, 40, 10, 1.5f, 12.5f, 5.0f);
    for (int y = 0; y <= 8; y++)
        box(g, 0, 2, y, y, 4, 7, grain(WOOD, y, 0));
    box(g, 0, 2, 0, 3, 3, 3, WOOD);
    box(g, 0, 2, 0, 0, 3, 7, WOOD_DARK); // butt plate
    box(g, 0, 2, 5, 6, 4, 7, TEAM);
    box(g, 0, 2, 9, 11, 5, 6, WOOD);
    box(g, 1, 1, 11, 12, 2, 4, WOOD_DARK); // pistol grip
    box(g, 0, 2, 12, 22, 5, 7, METAL);
    box(g, 1, 1, 14, 15, 3, 3, METAL); // trigger guard
    box(g, 0, 2, 16, 18, 0, 4, METAL); // magazine
    box(g, 1, 1, 13, 21, 8, 9, METAL); // scope
    box(g, 1, 1, 21, 21, 9, 9, GLASS);
    box(g, 1, 1, 13, 13, 9, 9, GLASS);
    for (int y = 23; y <= 30; y++)
        box(g, 0, 2, y, y, 4, 6, grain(WOOD, y, 1));
    box(g, 1, 1, 23, 39, 7, 7, METAL_LIGHT);
    box(g, 1, 1, 31, 39, 6, 6, METAL_LIGHT);
    box(g, 1, 1, 38, 38, 8, 8, METAL); // front sight
    return g;
}

VoxelGrid build_smg() {
    // Submachine gun: folded wire stock, boxy receiver with a team band, long thin magazine,
    // perforated barrel shroud.
    VoxelGrid g = voxel_grid_make(3, 30, 8, 1.5f, 8.5f, 4.0f);
    box(g, 0, 0, 0, 5, 6, 6, METAL_LIGHT);
    box(g, 2, 2, 0, 5, 6, 6, METAL_LIGHT);
    box(g, 0, 2, 0, 0, 3, 6, METAL_LIGHT);
    box(g, 0, 2, 6, 19, 4, 6, METAL);
    box(g, 0, 2, 15, 16, 4, 6, TEAM);
    box(g, 1, 1, 8, 9, 1, 3, METAL);   // grip
    box(g, 1, 1, 12, 13, 0, 3, METAL); // magazine
    for (int y = 20; y <= 25; y++)
        box(g, 0, 2, y, y, 5, 6, y % 2 ? METAL_LIGHT : METAL);
    box(g, 1, 1, 26, 29, 5, 5, METAL);
    box(g, 1, 1, 24, 24, 7, 7, METAL); // sights
    box(g, 1, 1, 8, 8, 7, 7, METAL);
    return g;
}

VoxelGrid build_shotgun() {
    // Pump shotgun: wooden stock with a team band, receiver, barrel over a tube magazine, ribbed
    // wooden pump, brass bead.
    VoxelGrid g = voxel_grid_make(3, 40, 8, 1.5f, 12.0f, 4.0f);
    for (int y = 0; y <= 9; y++)
        box(g, 0, 2, y, y, 3, 6, grain(WOOD, y, 2));
    box(g, 0, 2, 0, 4, 2, 2, WOOD);
    box(g, 0, 2, 0, 0, 2, 6, WOOD_DARK);
    box(g, 0, 2, 6, 7, 3, 6, TEAM);
    box(g, 0, 2, 10, 11, 4, 5, WOOD);
    box(g, 0, 2, 12, 19, 4, 6, METAL);
    box(g, 1, 1, 13, 15, 3, 3, METAL);
    box(g, 1, 1, 20, 39, 6, 6, METAL);
    box(g, 1, 1, 20, 33, 5, 5, METAL_LIGHT);
    for (int y = 22; y <= 28; y++)
        box(g, 0, 2, y, y, 4, 5, y % 2 ? WOOD_DARK : WOOD);
    box(g, 1, 1, 39, 39, 7, 7, BRASS);
    return g;
}

VoxelGrid build_spade() {
    // T-grip in the team colour, wooden shaft, metal collar and a broad pointed steel blade.
    VoxelGrid g = voxel_grid_make(7, 36, 3, 3.5f, 6.0f, 1.5f);
    box(g, 1, 5, 0, 0, 1, 1, TEAM);
    for (int y = 1; y <= 22; y++)
        box(g, 3, 3, y, y, 1, 1, grain(WOOD, y, 3));
    box(g, 2, 4, 21, 23, 0, 2, METAL);
    box(g, 0, 6, 24, 33, 1, 1, STEEL);
    box(g, 0, 6, 24, 24, 0, 2, STEEL);
    box(g, 1, 5, 34, 34, 1, 1, STEEL);
    box(g, 2, 4, 35, 35, 1, 1, STEEL);
    box(g, 3, 3, 25, 32, 1, 1, shade(STEEL, 0.85f)); // the pressed rib down the blade
    return g;
}

VoxelGrid build_block() {
    // Drawn in the holder's block colour: the file colour is only a placeholder.
    VoxelGrid g = voxel_grid_make(10, 10, 10, 5.0f, 5.0f, 5.0f);
    box(g, 0, 9, 0, 9, 0, 9, 0xB0B0B0);
    return g;
}

VoxelGrid build_grenade() {
    // Segmented olive body with a band in the team colour, fuse, lever and ring.
    VoxelGrid g = voxel_grid_make(6, 6, 8, 3.0f, 3.0f, 4.0f);
    for (int z = 0; z <= 5; z++)
        for (int x = 0; x < 6; x++)
            for (int y = 0; y < 6; y++) {
                bool edge_x = x == 0 || x == 5, edge_y = y == 0 || y == 5;
                if ((z == 0 || z == 5) && (edge_x || edge_y)) continue;
                if (edge_x && edge_y) continue;
                voxel_grid_set(g, x, y, z, (x + y + z) % 2 ? OLIVE_DARK : OLIVE);
            }
    paint(g, 0, 5, 0, 5, 3, 3, TEAM);
    box(g, 2, 3, 2, 3, 6, 7, METAL_LIGHT);
    box(g, 4, 4, 2, 2, 5, 7, METAL);
    box(g, 1, 1, 2, 3, 7, 7, BRASS);
    return g;
}

// ---------------------------------------------------------------------------------------------
// Tracers (scale 0.05) and casings (scale 0.0125), along +y

VoxelGrid tracer(int length) {
    VoxelGrid g = voxel_grid_make(2, length, 2, 1.0f, (float)length * 0.5f, 1.0f);
    for (int y = 0; y < length; y++) {
        float t = (float)y / (float)(length - 1);
        uint32_t c = t > 0.8f ? 0xFFFFD0 : t > 0.35f ? 0xFFD040 : 0xFF8020;
        box(g, 0, 1, y, y, 0, 1, c);
    }
    return g;
}

VoxelGrid build_semitracer() {
    return tracer(24);
}
VoxelGrid build_smgtracer() {
    return tracer(16);
}
VoxelGrid build_shotguntracer() {
    return tracer(10);
}

// A round case of the given width along y, corners of the cross-section cut.
void round_case(VoxelGrid& g, int y0, int y1, uint32_t rgb) {
    int w = g.xsiz;
    for (int y = y0; y <= y1; y++)
        for (int x = 0; x < w; x++)
            for (int z = 0; z < w; z++) {
                if ((x == 0 || x == w - 1) && (z == 0 || z == w - 1)) continue;
                voxel_grid_set(g, x, y, z, rgb);
            }
}

VoxelGrid build_semicasing() {
    VoxelGrid g = voxel_grid_make(4, 10, 4, 2.0f, 5.0f, 2.0f);
    round_case(g, 0, 7, BRASS);
    box(g, 1, 2, 8, 9, 1, 2, BRASS); // bottleneck
    round_case(g, 0, 0, BRASS_DARK);
    box(g, 1, 2, 0, 0, 1, 2, METAL_LIGHT); // primer
    return g;
}

VoxelGrid build_smgcasing() {
    VoxelGrid g = voxel_grid_make(4, 7, 4, 2.0f, 3.5f, 2.0f);
    round_case(g, 0, 6, BRASS);
    round_case(g, 0, 0, BRASS_DARK);
    box(g, 1, 2, 0, 0, 1, 2, METAL_LIGHT);
    box(g, 1, 2, 6, 6, 1, 2, BRASS_DARK); // the open mouth
    return g;
}

VoxelGrid build_shotguncasing() {
    VoxelGrid g = voxel_grid_make(5, 12, 5, 2.5f, 6.0f, 2.5f);
    round_case(g, 3, 11, 0xB02828);
    round_case(g, 0, 2, BRASS);
    box(g, 1, 3, 11, 11, 1, 3, 0x801818); // crimp
    box(g, 2, 2, 0, 0, 2, 2, METAL_LIGHT);
    return g;
}

const ModelAsset models[] = {
    {"kv6/playerdead.kv6", 0.1f, 0, build_dead},
    {"kv6/playerhead.kv6", 0.1f, 1.2f, build_head},
    {"kv6/playertorso.kv6", 0.1f, 1.8f, build_torso},
    {"kv6/playertorsoc.kv6", 0.1f, 1.6f, build_torso_crouched},
    {"kv6/playerarms.kv6", 0.1f, 2.0f, build_arms},
    {"kv6/playerleg.kv6", 0.1f, 2.0f, build_leg},
    {"kv6/playerlegc.kv6", 0.1f, 1.6f, build_leg_crouched},
    {"kv6/intel.kv6", 0.2f, 0, build_intel},
    {"kv6/cp.kv6", 0.278f, 0, build_cp},
    {"kv6/semi.kv6", 0.05f, 2.25f, build_semi},
    {"kv6/smg.kv6", 0.05f, 2.25f, build_smg},
    {"kv6/shotgun.kv6", 0.05f, 2.25f, build_shotgun},
    {"kv6/spade.kv6", 0.05f, 2.25f, build_spade},
    {"kv6/block.kv6", 0.05f, 2.25f, build_block},
    {"kv6/grenade.kv6", 0.05f, 2.25f, build_grenade},
    {"kv6/semitracer.kv6", 0.05f, 0, build_semitracer},
    {"kv6/smgtracer.kv6", 0.05f, 0, build_smgtracer},
    {"kv6/shotguntracer.kv6", 0.05f, 0, build_shotguntracer},
    {"kv6/semicasing.kv6", 0.0125f, 0, build_semicasing},
    {"kv6/smgcasing.kv6", 0.0125f, 0, build_smgcasing},
    {"kv6/shotguncasing.kv6", 0.0125f, 0, build_shotguncasing},
};

} // namespace

const ModelAsset* models_table() {
    return models;
}

int models_count() {
    return (int)(sizeof models / sizeof models[0]);
}

bool models_write_all(const char* out_dir) {
    for (const ModelAsset& m : models) {
        std::string path = std::string(out_dir) + "/" + m.file;
        if (!kv6_writer_save(m.build(), path.c_str())) {
            log_error("could not write %s", path.c_str());
            return false;
        }
    }
    return true;
}
