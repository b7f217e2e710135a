// The map as the shared rules read it: one solid-block query in the program frame, over the
// client's world map or the test server's own, and the clip and box tests of movement and bodies
// built on it.
#pragma once

struct MapView {
    // Solid at program-frame (x, y, z); x and z repeat every map width, y < 0 is air and y past
    // the top is solid.
    bool (*is_solid)(void* user, int x, int y, int z);
    void* user;
};

// The map's extent in blocks.
constexpr int MAPVIEW_SIZE = 512;
constexpr int MAPVIEW_DEPTH = 64;

// The movement clip in the physics frame (px, py) horizontal, pz the wire depth: beside the map is
// blocked, above it (pz < 0) is open, the bottom layer counts as the one above it, and NaN lands on
// blocked.
bool mapview_blocked(const MapView& map, float px, float py, float pz);

struct MapBox {
    float min_x, min_y, min_z;
    float max_x, max_y, max_z;
};
// True when a solid block's unit cube touches or overlaps the box (program frame); only blocks
// inside the map count.
bool mapview_box_collides(const MapView& map, const MapBox& box);
// mapview_box_collides, or the box reaches below the map's bottom (y < 0): the ground a falling
// body or the death view comes to rest on. A server may place a player beside the map, where
// nothing else collides, or below it; without this floor a body there falls for ever. A box that
// is no number rests too.
bool mapview_box_rests(const MapView& map, const MapBox& box);
