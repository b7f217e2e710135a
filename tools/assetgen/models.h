// The game's voxel models: the player's body parts (sized to the hit boxes of each part, so what is
// seen is what is hit), tools, guns, grenade, tracers, casings, the intel case and the command post,
// written as KV6 files under DIR/kv6/. Parts drawn in the team colour are stored pure black.
#pragma once

#include "kv6_writer.h"

struct ModelAsset {
    const char* file;  // relative to the output folder, e.g. "kv6/playerhead.kv6"
    float scale;       // model units per voxel the game draws it with
    float limit;       // the game's size limit in model units; 0: none
    VoxelGrid (*build)();
};

// The models in the order of the game's model table.
const ModelAsset* models_table();
int models_count();

// Writes every model; false (after logging which) when one could not be written. The kv6/ folder
// must exist.
bool models_write_all(const char* out_dir);
