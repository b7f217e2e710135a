// WAV reader over libsndfile: RIFF WAVE and Wave64 files with integer PCM, A-law, mu-law, MS ADPCM
// or IMA ADPCM data, delivered as interleaved signed 16-bit samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct WavData {
    int16_t* samples = nullptr; // malloc'd, frames x channels values, interleaved
    int64_t frames = 0;
    int channels = 0;
    int sample_rate = 0;
};

// Both decoders return false (with a WARN naming the source) and leave an empty record when the data
// is not an accepted WAV file or cannot be decoded. A file whose data ends early keeps the frames
// that were complete. The record owns its samples until wav_free.
bool wav_decode_memory(std::span<const uint8_t> bytes, WavData* out, const char* name = "memory");
bool wav_decode_file(const char* path, WavData* out);

// Mixes the record down to one channel in place: every output sample is the sum of the frame's
// channels divided by the channel count with C integer division, so stereo gives (left + right) / 2.
void wav_mix_mono(WavData* data);

void wav_free(WavData* data);
