// Pictures of the drawing benchmarks: the back buffer read as rows of RGB bytes, top row first, saved
// as PNG, and compared channel by channel.
#pragma once

#include <GL/glew.h>
#include <lodepng.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

struct BenchPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // top row first
};

inline BenchPicture bench_read_picture(int width, int height) {
    BenchPicture p;
    p.width = width;
    p.height = height;
    std::vector<uint8_t> bottom_up((size_t)width * height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
    p.rgb.resize(bottom_up.size());
    const size_t row = (size_t)width * 3;
    for (int y = 0; y < height; y++)
        std::copy(bottom_up.begin() + (ptrdiff_t)(row * (size_t)(height - 1 - y)),
                  bottom_up.begin() + (ptrdiff_t)(row * (size_t)(height - y)), p.rgb.begin() + (ptrdiff_t)(row * y));
    return p;
}

inline bool bench_write_png(const BenchPicture& p, const char* path) {
    return lodepng_encode24_file(path, p.rgb.data(), (unsigned)p.width, (unsigned)p.height) == 0;
}

struct BenchDifference {
    bool same_size = false;
    size_t differing_channels = 0;
    int largest = 0;   // of any channel, 0..255
    double mean = 0.0; // over every channel, in 1/255 steps
};

inline BenchDifference bench_compare(const BenchPicture& a, const BenchPicture& b) {
    BenchDifference d;
    d.same_size = a.width == b.width && a.height == b.height && a.rgb.size() == b.rgb.size();
    if (!d.same_size) return d;
    uint64_t sum = 0;
    for (size_t i = 0; i < a.rgb.size(); i++) {
        const int diff = std::abs((int)a.rgb[i] - (int)b.rgb[i]);
        d.differing_channels += diff != 0;
        d.largest = diff > d.largest ? diff : d.largest;
        sum += (uint64_t)diff;
    }
    d.mean = a.rgb.empty() ? 0.0 : (double)sum / (double)a.rgb.size();
    return d;
}
