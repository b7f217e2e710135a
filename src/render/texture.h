// Textures of the HUD and menus: the PNG files of png/ and png/ui/, four procedural ones (block colour
// palette, map overview, distance fog, a 1 x 1 placeholder), resizing for GLs that cannot take an
// image's size, and the 2D drawing primitives of the screens. Main thread only, after the GL context
// exists. Textures are created once and never deleted.
#pragma once

#include <cstdint>

struct Texture {
    int width;
    int height;
    uint32_t texture_id; // 0: none (a PNG that did not decode); drawing then binds texture 0
    uint8_t* pixels;     // width x height RGBA bytes from malloc; kept after upload, may be null
};

extern Texture texture_splash, texture_health, texture_block, texture_grenade, texture_semiammo,
    texture_smgammo, texture_shotgunammo, texture_semi, texture_smg, texture_shotgun, texture_white,
    texture_target, texture_indicator, texture_player, texture_medical, texture_intel, texture_command,
    texture_tracer;
extern Texture texture_ui_wait, texture_ui_join, texture_ui_reload, texture_ui_bg, texture_ui_input,
    texture_ui_box_empty, texture_ui_box_check, texture_ui_collapsed, texture_ui_expanded, texture_ui_flags,
    texture_ui_alert;
extern Texture texture_color_palette, texture_minimap, texture_fog, texture_zero;

// The PNG files texture_init loads, in loading order.
struct TextureFile {
    Texture* texture;
    const char* path;
    bool linear;
};
extern const TextureFile texture_files[];
extern const int texture_file_count;

// Loads every file of texture_files (a missing one is fatal inside file_load), then builds the
// procedural textures.
void texture_init();
// Loads one PNG: true when it decoded and was uploaded. A PNG that does not decode logs
// "Could not load texture (%u): %s" with the decoder's text and leaves the texture without a name.
bool texture_create(Texture* t, const char* path);
// Takes over pixels (malloc'd RGBA, or null for an uninitialised texture), resizes when the GL
// needs it and uploads with nearest filtering and repeat wrapping.
void texture_create_buffer(Texture* t, int width, int height, uint8_t* pixels);
// Resamples the pixels to a size the GL takes (powers of two without ARB_texture_non_power_of_two,
// never beyond max(GL_MAX_TEXTURE_SIZE, hint)); nothing without pixels.
void texture_resize_pow2(Texture* t, int hint);
void texture_filter_linear(uint32_t texture_id);
// The largest side the GL takes for a texture (GL_MAX_TEXTURE_SIZE).
int texture_max_side();
// Deletes the GL texture and frees the pixels of a texture made by texture_create_buffer, for the
// few that are replaced while the program runs (the browser's news pictures); leaves it empty.
void texture_release(Texture* t);

// The GL-free halves of texture_resize_pow2, for tests and tools. The target size for an image of
// w x h; false when it already fits.
bool texture_target_size(int w, int h, int limit, bool npot, int* new_w, int* new_h);
// Bilinear resampling into a new malloc'd buffer (allocation failure fatal).
uint8_t* texture_resample(const uint8_t* pixels, int w, int h, int new_w, int new_h);

// Procedural contents (malloc'd RGBA), as texture_init builds them.
uint8_t* texture_palette_pixels(); // 64 x 64, cells coloured by palette_color
uint8_t* texture_fog_pixels();     // 512 x 512

// 2D drawing in the frame of matrix_setup_2d (y up); (x, y) is a rectangle's top-left corner.
// The part (u, v)-(u + uw, v + vh) of the texture, with 2D texturing and alpha blending on for the
// call only.
void texture_draw_sector(const Texture* t, float x, float y, float w, float h, float u, float v, float uw,
                         float vh);
void texture_draw(const Texture* t, float x, float y, float w, float h);
// The same rectangle with every texture coordinate (1, 1) and whatever texture state the caller set
// (plain coloured rectangles with texturing off).
void texture_draw_empty(float x, float y, float w, float h);
// The w x h rectangle centred on (x, y), turned counter-clockwise by angle radians, with the
// caller's texture bound.
void texture_draw_rotated(float x, float y, float w, float h, float angle);
