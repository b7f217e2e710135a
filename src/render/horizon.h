// Chunks hidden behind the ground. From the eye, each narrow sector of directions is walked outwards
// in bands one block deep. A band touches at most the 3 x 3 columns around its sample point, and the
// layers where all nine are solid are solid wherever the band lies. A line of sight to a chunk that,
// where it crosses a band, runs through such a layer enters solid ground before it reaches the chunk:
// the face it enters through faces the eye, is drawn and lies nearer. A chunk every line to which is
// stopped so, in every sector it spans, can give no pixel.
//
// World frame: x, z horizontal, y up; a column is a word with bit y set where layer y is solid,
// indexed z * 512 + x, and the map repeats beyond its edges. Pure, no GL, no locks; one thread at a
// time per record.
#pragma once

#include <cstdint>

constexpr int HORIZON_MAP = 512;
constexpr int HORIZON_SECTORS = 1024;
// Bands start this far from the eye: nearer ground could be cut open by the near plane, whose reach
// (a tenth of a block and a little) stays well inside it.
constexpr float HORIZON_FIRST_BAND = 1.0f;

// The ground as the drawn meshes know it: each column as its mesh was made from, and the layers
// solid in all of the 3 x 3 columns around each column.
struct HorizonGround {
    uint64_t column[HORIZON_MAP * HORIZON_MAP];
    uint64_t solid9[HORIZON_MAP * HORIZON_MAP];
};
// Everything air: nothing hidden.
void horizon_ground_clear(HorizonGround* ground);
// Writes the 16 x 16 columns from (x0, z0) (row by row, 16 a row) and brings the 3 x 3 layers around
// them up to date.
void horizon_ground_set(HorizonGround* ground, int x0, int z0, const uint64_t columns[256]);

struct Horizon {
    float eye_x, eye_y, eye_z;
    int bands; // bands per sector, out to the reach asked for and as far as sectors stay narrow
    const HorizonGround* ground;
};
void horizon_begin(Horizon* h, const HorizonGround* ground, float eye_x, float eye_y, float eye_z, float reach);
// Whether every point of the box [x0, x1] x [bottom, top] x [z0, z1] is hidden from the eye.
bool horizon_hides(const Horizon* h, float x0, float z0, float x1, float z1, float bottom, float top);
