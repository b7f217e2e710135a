// Writes WAV (and other) files with libsndfile's own encoder for the tests that read samples back.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

// Interleaved frames passed as 32-bit integers, so that the 24- and 32-bit encodings keep low bits a
// 16-bit reader must drop; a 16-bit file keeps the top half of each value.
inline bool write_wav(const std::string& path, int format, int channels, int rate, const std::vector<int>& frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        ADD_FAILURE() << "libsndfile cannot write " << path << ": " << sf_strerror(nullptr);
        return false;
    }
    sf_count_t n = (sf_count_t)frames.size() / channels;
    bool ok = sf_writef_int(f, frames.data(), n) == n;
    sf_close(f);
    return ok;
}
