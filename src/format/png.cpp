/*
 * Decodes a PNG in two passes: the header alone is inspected and its size checked, then the whole
 * image is decoded. The outputs are cleared first, so each failure leaves them null and zero, with
 * the reason in the failure record.
 */
#include "format/png.h"

#include <cstdio>
#include <cstdlib>
#include <lodepng.h>

namespace {

bool decoder_failed(unsigned error, PngFailure* failure) {
    failure->decoder_error = error;
    snprintf(failure->text, sizeof failure->text, "%s", lodepng_error_text(error));
    return false;
}

} // namespace

bool png_decode_rgba(const void* data, size_t length, int max_side, uint8_t** pixels, int* width,
                     int* height, PngFailure* failure) {
    *pixels = nullptr;
    *width = *height = 0;
    PngFailure ignored;
    if (!failure) failure = &ignored;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Stands in for a null input, so the decoder gets a valid pointer with length 0 and reports
    // the error itself.
    static const unsigned char nothing[1] = {0};
    if (!bytes) {
        bytes = nothing;
        length = 0;
    }
    unsigned w = 0, h = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    const unsigned inspect_error = lodepng_inspect(&w, &h, &state, bytes, length);
    lodepng_state_cleanup(&state);
    if (inspect_error) return decoder_failed(inspect_error, failure);
    // A header may claim billions of pixels in a few hundred bytes; nothing is allocated for it.
    if (w == 0 || h == 0 || max_side <= 0 || w > (unsigned)max_side || h > (unsigned)max_side) {
        failure->decoder_error = 0;
        snprintf(failure->text, sizeof failure->text, "%u x %u pixels is outside the texture limit of %i", w,
                 h, max_side);
        return false;
    }
    unsigned char* out = nullptr;
    const unsigned error = lodepng_decode32(&out, &w, &h, bytes, length);
    if (error) {
        // The decoder may have set a buffer before failing; free accepts null when it has not.
        free(out);
        return decoder_failed(error, failure);
    }
    *pixels = out;
    *width = (int)w;
    *height = (int)h;
    return true;
}
