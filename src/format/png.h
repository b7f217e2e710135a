// PNG images from the game folder and from the network, decoded to 8-bit RGBA.
#pragma once

#include <cstddef>
#include <cstdint>

struct PngFailure {
    unsigned decoder_error; // the decoder's code, 0 when the image was refused for its size
    char text[96];          // one line: the decoder's text, or why the size was refused
};

// Decodes `length` bytes of PNG into a malloc'd RGBA buffer (*pixels, *width x *height, rows top
// first). The header is read before anything is decoded: an image wider or higher than `max_side`
// pixels, or of no pixels, is refused without allocating for it. On failure returns false, leaves
// *pixels null and fills *failure (when given).
bool png_decode_rgba(const void* data, size_t length, int max_side, uint8_t** pixels, int* width,
                     int* height, PngFailure* failure);
