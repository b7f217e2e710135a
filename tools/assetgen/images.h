// The game's images: HUD icons, gun sights, map markers, the splash picture and the menu images,
// drawn with the raster module and written as PNG files under DIR/png/ and DIR/png/ui/.
#pragma once

#include "raster.h"

struct ImageAsset {
    const char* file; // relative to the output folder, e.g. "png/health.png"
    int width, height;
    void (*draw)(Canvas& canvas);
};

// The images in the order of the game's texture table.
const ImageAsset* images_table();
int images_count();

// Writes every image; false (after logging which) when one could not be written. The png/ and
// png/ui/ folders must exist.
bool images_write_all(const char* out_dir);

// One PNG showing every image enlarged on a checkerboard, for reviewing the artwork.
bool images_write_contact_sheet(const char* path);
