#include "format/wav.h"

#include "base/file.h"
#include "base/log.h"

#include <sndfile.h>

#include <cstdlib>
#include <cstring>

namespace {

// libsndfile reads through these callbacks so that every read is bounded by the bytes we hold.
struct MemoryReader {
    const uint8_t* bytes;
    sf_count_t length;
    sf_count_t offset;
};

sf_count_t reader_length(void* user) {
    return static_cast<MemoryReader*>(user)->length;
}

sf_count_t reader_seek(sf_count_t offset, int whence, void* user) {
    MemoryReader* r = static_cast<MemoryReader*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = r->offset;
    else if (whence == SEEK_END)
        base = r->length;
    else if (whence != SEEK_SET)
        return -1;
    // Headers carry offsets of their own; a wild one must not wrap the position around.
    if (offset > 0 && base > INT64_MAX - offset) return -1;
    sf_count_t target = base + offset;
    if (target < 0) return -1;
    r->offset = target; // past the end is allowed, reads there return nothing
    return r->offset;
}

sf_count_t reader_read(void* destination, sf_count_t count, void* user) {
    MemoryReader* r = static_cast<MemoryReader*>(user);
    if (count <= 0 || r->offset >= r->length) return 0;
    sf_count_t n = r->length - r->offset;
    if (count < n) n = count;
    memcpy(destination, r->bytes + r->offset, (size_t)n);
    r->offset += n;
    return n;
}

sf_count_t reader_write(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t reader_tell(void* user) {
    return static_cast<MemoryReader*>(user)->offset;
}

bool accepted_container(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX: // the RIFF WAVE layout with an extensible format chunk
    case SF_FORMAT_W64:
        return true;
    default:
        return false;
    }
}

bool accepted_encoding(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_IMA_ADPCM:
        return true;
    default:
        return false;
    }
}

// Frames per read; the buffer grows by doubling with what was actually decoded, so a header that
// claims more frames than the data holds never decides how much is allocated.
constexpr sf_count_t chunk_frames = 4096;

} // namespace

bool wav_decode_memory(std::span<const uint8_t> bytes, WavData* out, const char* name) {
    *out = WavData{};
    if (bytes.empty()) {
        log_warn("%s: empty WAV data", name);
        return false;
    }

    MemoryReader reader{bytes.data(), (sf_count_t)bytes.size(), 0};
    SF_VIRTUAL_IO io{reader_length, reader_seek, reader_read, reader_write, reader_tell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &reader);
    if (!file) {
        log_warn("%s: not a readable WAV file (%s)", name, sf_strerror(nullptr));
        return false;
    }
    if (!accepted_container(info.format) || !accepted_encoding(info.format)) {
        log_warn("%s: unsupported WAV layout or encoding (0x%08X)", name, (unsigned)info.format);
        sf_close(file);
        return false;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        log_warn("%s: WAV file has %d channels at %d Hz", name, info.channels, info.samplerate);
        sf_close(file);
        return false;
    }

    const int64_t channels = info.channels;
    int16_t* samples = nullptr;
    int64_t capacity = 0; // in frames
    int64_t frames = 0;
    for (;;) {
        if (frames + chunk_frames > capacity) {
            int64_t grown = capacity ? capacity * 2 : chunk_frames;
            void* p = realloc(samples, (size_t)(grown * channels) * sizeof(int16_t));
            if (!p) CF_ALLOC_FAILED();
            samples = static_cast<int16_t*>(p);
            capacity = grown;
        }
        sf_count_t n = sf_readf_short(file, samples + frames * channels, chunk_frames);
        if (n <= 0) break;
        frames += n;
    }
    sf_close(file);

    out->samples = samples;
    out->frames = frames;
    out->channels = info.channels;
    out->sample_rate = info.samplerate;
    return true;
}

bool wav_decode_file(const char* path, WavData* out) {
    *out = WavData{};
    size_t length = 0;
    char* bytes = file_try_load(path, &length);
    if (!bytes) {
        log_warn("%s: cannot read WAV file", path);
        return false;
    }
    bool ok = wav_decode_memory(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes), length),
                                out, path);
    free(bytes);
    return ok;
}

void wav_mix_mono(WavData* data) {
    if (data->channels <= 1 || !data->samples) return;
    const int64_t channels = data->channels;
    // Output sample i is written after all reads of frame i, and i <= i * channels, so in place is safe.
    for (int64_t i = 0; i < data->frames; i++) {
        const int16_t* frame = data->samples + i * channels;
        int32_t sum = 0;
        for (int64_t c = 0; c < channels; c++)
            sum += frame[c];
        data->samples[i] = (int16_t)(sum / (int32_t)channels);
    }
    data->channels = 1;
}

void wav_free(WavData* data) {
    free(data->samples);
    *data = WavData{};
}
