/*
 * Turns PNG files and generated pixel arrays into GL textures and draws them as 2D rectangles.
 * Both creation routes fill in a Texture, pass it through texture_resize_pow2 so its size suits
 * the driver, and then hand it to upload, which reads the possibly changed size and pixels.
 * Filtering starts as nearest, and the linear textures are switched over afterwards. The draw
 * functions use immediate mode and differ in who sets the GL state: texture_draw_sector sets
 * texturing and blending itself, while the empty and rotated ones use what the caller left.
 */
#include "render/texture.h"

#include "base/file.h"
#include "base/log.h"
#include "game/palette.h"

#include "format/png.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

Texture texture_splash, texture_health, texture_block, texture_grenade, texture_semiammo, texture_smgammo,
    texture_shotgunammo, texture_semi, texture_smg, texture_shotgun, texture_white, texture_target,
    texture_indicator, texture_player, texture_medical, texture_intel, texture_command, texture_tracer;
Texture texture_ui_wait, texture_ui_join, texture_ui_reload, texture_ui_bg, texture_ui_input,
    texture_ui_box_empty, texture_ui_box_check, texture_ui_collapsed, texture_ui_expanded, texture_ui_flags,
    texture_ui_alert;
Texture texture_color_palette, texture_minimap, texture_fog, texture_zero;

// The third field asks texture_init to switch the texture to linear filtering once it is uploaded;
// the others keep the nearest filtering that upload sets.
const TextureFile texture_files[] = {
    {&texture_splash, "png/splash.png", false},
    {&texture_health, "png/health.png", false},
    {&texture_block, "png/block.png", false},
    {&texture_grenade, "png/grenade.png", false},
    {&texture_semiammo, "png/semiammo.png", false},
    {&texture_smgammo, "png/smgammo.png", false},
    {&texture_shotgunammo, "png/shotgunammo.png", false},
    {&texture_semi, "png/semi.png", false},
    {&texture_smg, "png/smg.png", false},
    {&texture_shotgun, "png/shotgun.png", false},
    {&texture_white, "png/white.png", false},
    {&texture_target, "png/target.png", false},
    {&texture_indicator, "png/indicator.png", false},
    {&texture_player, "png/player.png", false},
    {&texture_medical, "png/medical.png", false},
    {&texture_intel, "png/intel.png", false},
    {&texture_command, "png/command.png", false},
    {&texture_tracer, "png/tracer.png", false},
    {&texture_ui_wait, "png/ui/wait.png", true},
    {&texture_ui_join, "png/ui/join.png", false},
    {&texture_ui_reload, "png/ui/reload.png", false},
    {&texture_ui_bg, "png/ui/bg.png", false},
    {&texture_ui_input, "png/ui/input.png", false},
    {&texture_ui_box_empty, "png/ui/box_empty.png", false},
    {&texture_ui_box_check, "png/ui/box_check.png", false},
    {&texture_ui_collapsed, "png/ui/collapsed.png", false},
    {&texture_ui_expanded, "png/ui/expanded.png", false},
    {&texture_ui_flags, "png/ui/flags.png", true},
    {&texture_ui_alert, "png/ui/alert.png", true},
};
const int texture_file_count = (int)(sizeof texture_files / sizeof texture_files[0]);

namespace {

// Binds first because the image and parameter calls act on the bound texture. With null pixels
// glTexImage2D reserves storage of the given size and leaves its contents undefined. Texture 0 is
// bound on return, so a caller's own binding is lost.
void upload(Texture* t) {
    glBindTexture(GL_TEXTURE_2D, t->texture_id);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t->width, t->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, t->pixels);
    // Only level 0 is uploaded, and GL's default minifying filter expects mipmaps; without this
    // line the texture would be incomplete and not sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Smallest power of two that is not below n: 100 gives 128, 64 stays 64, and zero or less gives 1.
// The 1 << 30 bound ends the loop before the shift could overflow an int.
int next_pow2(int n) {
    int p = 1;
    while (p < n && p < (1 << 30))
        p <<= 1;
    return p;
}

bool gl_has_npot() {
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // glGetString may return null, which counts as not having the extension, so sizes are then
    // rounded to powers of two.
    return ext && strstr(ext, "ARB_texture_non_power_of_two") != nullptr;
}

} // namespace

// Rounds up first and cuts to the limit second. For 300 x 200 with limit 256, the power-of-two
// route goes through 512 x 256 to 256 x 256, while npot gives 256 x 200; both return true. The
// outputs are written even when the result is false.
bool texture_target_size(int w, int h, int limit, bool npot, int* new_w, int* new_h) {
    int tw, th;
    if (npot) {
        tw = w < limit ? w : limit;
        th = h < limit ? h : limit;
    } else {
        tw = next_pow2(w);
        th = next_pow2(h);
        if (tw > limit) tw = limit;
        if (th > limit) th = limit;
    }
    *new_w = tw;
    *new_h = th;
    return tw != w || th != h;
}

// Maps each target pixel back to a source position and blends the four pixels around it. Going
// from 2 to 4 columns, i = 0..3 lands on 0, 0.5, 1 and 1.5, so column 1 is an even mix of source
// columns 0 and 1. Both source sides must be at least 1, or the last index would be negative. The
// caller frees the result.
uint8_t* texture_resample(const uint8_t* src, int w, int h, int new_w, int new_h) {
    uint8_t* out = static_cast<uint8_t*>(malloc((size_t)new_w * (size_t)new_h * 4));
    if (!out) log_fatal_alloc("texture_resize_pow2", __LINE__, "texture.cpp");
    const long last = (long)w * h - 1;
    for (int j = 0; j < new_h; j++) {
        for (int i = 0; i < new_w; i++) {
            float sx = (float)i / (float)new_w * (float)w;
            float sy = (float)j / (float)new_h * (float)h;
            int x0 = (int)sx, y0 = (int)sy;
            float fx = sx - (float)x0, fy = sy - (float)y0;
            long k = (long)y0 * w + x0;
            // Neighbours go by linear index: a row's last pixel borrows from the next row's first,
            // and anything past the image's last pixel is that pixel.
            long k00 = k < last ? k : last;
            long k10 = k + 1 < last ? k + 1 : last;
            long k01 = k + w < last ? k + w : last;
            long k11 = k + w + 1 < last ? k + w + 1 : last;
            uint8_t* d = out + ((size_t)j * new_w + i) * 4;
            for (int c = 0; c < 4; c++) {
                // The four weights add up to 1, so a uniform area keeps its colour apart from
                // truncation. Alpha is blended like the other channels.
                float v = (1 - fy) * (1 - fx) * src[k00 * 4 + c] + (1 - fy) * fx * src[k10 * 4 + c] +
                          fy * fx * src[k11 * 4 + c] + fy * (1 - fx) * src[k01 * 4 + c];
                int iv = (int)v;
                d[c] = (uint8_t)(iv < 0 ? 0 : iv > 255 ? 255 : iv);
            }
        }
    }
    return out;
}

// Replaces pixels, width and height together so they keep describing the same image. A texture
// without pixels keeps its requested size.
void texture_resize_pow2(Texture* t, int hint) {
    if (!t->pixels || t->width <= 0 || t->height <= 0) return;
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // texture_create passes 0, which leaves the GL maximum alone in charge; texture_create_buffer
    // passes the longer side of its image.
    int limit = max_size > hint ? max_size : hint;
    int new_w, new_h;
    if (!texture_target_size(t->width, t->height, limit, gl_has_npot(), &new_w, &new_h)) return;
    log_info("texture original: %i:%i now: %i:%i limit: %i", t->width, t->height, new_w, new_h, limit);
    uint8_t* resized = texture_resample(t->pixels, t->width, t->height, new_w, new_h);
    // Freed only after resampling, which still reads the old pixels. This is why they must come
    // from malloc.
    free(t->pixels);
    t->pixels = resized;
    t->width = new_w;
    t->height = new_h;
}

bool texture_create(Texture* t, const char* path) {
    size_t length = 0;
    char* data = file_load(path, &length);
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    PngFailure failure;
    const bool decoded = png_decode_rgba(data, length, max_size, &pixels, &w, &h, &failure);
    // The file bytes are finished with whether decoding worked or not, so one free here serves
    // both outcomes.
    free(data);
    if (!decoded) {
        // Empties every field, so drawing binds texture 0 and a later texture_release has nothing
        // to delete.
        t->texture_id = 0;
        t->pixels = nullptr;
        t->width = t->height = 0;
        if (failure.decoder_error)
            log_warn("Could not load texture (%u): %s", failure.decoder_error, failure.text);
        else
            log_warn("Could not load texture %s: %s", path, failure.text);
        return false;
    }
    t->width = w;
    t->height = h;
    t->pixels = pixels;
    // Runs before upload, which takes the size and the pixels from t.
    texture_resize_pow2(t, 0);
    glGenTextures(1, &t->texture_id);
    upload(t);
    return true;
}

// Overwrites the fields without releasing what they held, so a texture being replaced goes through
// texture_release first. Resizing may free the array passed in; afterwards use t->pixels, not the
// old pointer.
void texture_create_buffer(Texture* t, int width, int height, uint8_t* pixels) {
    glGenTextures(1, &t->texture_id);
    t->width = width;
    t->height = height;
    t->pixels = pixels;
    texture_resize_pow2(t, width > height ? width : height);
    upload(t);
}

// Has to follow upload, which sets nearest filtering. Leaves texture 0 bound.
void texture_filter_linear(uint32_t texture_id) {
    glBindTexture(GL_TEXTURE_2D, texture_id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
}

int texture_max_side() {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    return (int)max_size;
}

// Copes with a texture lacking a name, pixels or both. Resetting the struct afterwards means a
// second call finds nothing to delete or free.
void texture_release(Texture* t) {
    if (t->texture_id) {
        GLuint id = t->texture_id;
        glDeleteTextures(1, &id);
    }
    free(t->pixels);
    *t = Texture{};
}

uint8_t* texture_palette_pixels() {
    uint8_t* p = static_cast<uint8_t*>(calloc(64 * 64, 4));
    if (!p) log_fatal_alloc("texture_init", __LINE__, "texture.cpp");
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            uint32_t colour = palette_color(c, r);
            for (int y = 0; y < 6; y++)
                for (int x = 0; x < 6; x++) {
                    uint8_t* d = p + ((size_t)(r * 8 + y) * 64 + (c * 8 + x)) * 4;
                    // palette_color's result is unpacked with red in the lowest byte; its top byte
                    // is ignored and the cell is made opaque.
                    d[0] = (uint8_t)(colour & 0xFF);
                    d[1] = (uint8_t)((colour >> 8) & 0xFF);
                    d[2] = (uint8_t)((colour >> 16) & 0xFF);
                    d[3] = 255;
                }
        }
    return p;
}

// Grey level grows with the distance from pixel (256, 256): 0 at the centre, 127 at distance 128
// and 255 from distance 256 outwards.
uint8_t* texture_fog_pixels() {
    uint8_t* p = static_cast<uint8_t*>(malloc(512 * 512 * 4));
    if (!p) log_fatal_alloc("texture_init", __LINE__, "texture.cpp");
    for (int i = 0; i < 512; i++)
        for (int j = -256; j < 256; j++) {
            float d = sqrtf((float)((i - 256) * (i - 256) + j * j));
            int g = (int)(d / 512.0f * 2.0f * 255.0f);
            // The corners lie about 362 pixels away and would give 360, which wraps to 104 in a
            // byte without this cut.
            if (g > 255) g = 255;
            uint8_t* px = p + ((size_t)i * 512 + (size_t)(j + 256)) * 4;
            px[0] = px[1] = px[2] = (uint8_t)g;
            px[3] = 255;
        }
    return p;
}

void texture_init() {
    for (int i = 0; i < texture_file_count; i++) {
        const TextureFile& f = texture_files[i];
        // A file that failed to decode has no texture to filter, and loading goes on with the next
        // one.
        if (texture_create(f.texture, f.path) && f.linear) texture_filter_linear(f.texture->texture_id);
    }
    texture_create_buffer(&texture_color_palette, 64, 64, texture_palette_pixels());
    // Null pixels reserve a 512 x 512 texture with undefined contents and no copy in memory.
    texture_create_buffer(&texture_minimap, 512, 512, nullptr);
    texture_create_buffer(&texture_fog, 512, 512, texture_fog_pixels());
    texture_filter_linear(texture_fog.texture_id);
    uint8_t* zero = static_cast<uint8_t*>(calloc(1, 4));
    if (!zero) log_fatal_alloc("texture_init", __LINE__, "texture.cpp");
    texture_create_buffer(&texture_zero, 1, 1, zero);
}

// Two triangles share the diagonal from top-left to bottom-right. v grows downwards in the image
// while y grows upwards on screen, so v + vh belongs to y - h. A null t binds texture 0. Blending
// and texturing end up off even if the caller had them on.
void texture_draw_sector(const Texture* t, float x, float y, float w, float h, float u, float v, float uw,
                         float vh) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, t ? t->texture_id : 0);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBegin(GL_TRIANGLES);
    glTexCoord2f(u, v);
    glVertex2f(x, y);
    glTexCoord2f(u, v + vh);
    glVertex2f(x, y - h);
    glTexCoord2f(u + uw, v + vh);
    glVertex2f(x + w, y - h);
    glTexCoord2f(u, v);
    glVertex2f(x, y);
    glTexCoord2f(u + uw, v + vh);
    glVertex2f(x + w, y - h);
    glTexCoord2f(u + uw, v);
    glVertex2f(x + w, y);
    glEnd();
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

void texture_draw(const Texture* t, float x, float y, float w, float h) {
    texture_draw_sector(t, x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f);
}

void texture_draw_empty(float x, float y, float w, float h) {
    glBegin(GL_TRIANGLES);
    // GL keeps the current texture coordinate until it is changed, so this one call serves all six
    // vertices.
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f(x, y);
    glVertex2f(x, y - h);
    glVertex2f(x + w, y - h);
    glVertex2f(x, y);
    glVertex2f(x + w, y - h);
    glVertex2f(x + w, y);
    glEnd();
}

// Rotates corner offsets around the centre before adding (x, y). At a quarter turn the top-left
// offset (-hw, hh) becomes (-hh, -hw), the bottom-left. Each corners row holds x offset, y offset,
// u and v.
void texture_draw_rotated(float x, float y, float w, float h, float angle) {
    const float c = cosf(angle), s = sinf(angle);
    const float hw = w * 0.5f, hh = h * 0.5f;
    // top-left, bottom-left, bottom-right, top-left, bottom-right, top-right
    const float corners[6][4] = {{-hw, hh, 0, 0}, {-hw, -hh, 0, 1}, {hw, -hh, 1, 1},
                                 {-hw, hh, 0, 0}, {hw, -hh, 1, 1},  {hw, hh, 1, 0}};
    glBegin(GL_TRIANGLES);
    for (const auto& k : corners) {
        glTexCoord2f(k[2], k[3]);
        glVertex2f(x + k[0] * c - k[1] * s, y + k[0] * s + k[1] * c);
    }
    glEnd();
}
