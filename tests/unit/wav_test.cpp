/*
 * Checks WAV and Wave64 decoding by writing a known signal with libsndfile, reading it back
 * through the decoder and comparing samples, frame counts and rates. The generators hold each
 * sample in the top half of a 32-bit int, so one vector feeds the encoder and, shifted down by 16,
 * gives the expected 16-bit values. Lossless encodings must match exactly; lossy ones get a
 * tolerance suited to their kind. The mono mix is checked after the interleaved samples, because
 * mixing changes the same buffer. The failure tests feed refused formats, random bytes and cut
 * files, and expect an empty result whenever decoding fails.
 */
#include "base/log.h"
#include "format/wav.h"
#include "test_util.h"
#include "unit/wav_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The directory exists from construction to the end of the scope, so its files also go away when
// an ASSERT returns early from a test.
struct TempDir {
    std::string path = test_make_temp_dir("/tmp/cf_wav_XXXXXX");
    ~TempDir() { test_remove_tree(path); }
    std::string file(const char* name) const { return path + "/" + name; }
};

// Returns an empty vector when the file cannot be opened, so a caller sees that case as zero
// bytes.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    // Must be an int: in a char, the data byte 0xFF could not be told from EOF and would end the
    // loop early.
    int c;
    while ((c = fgetc(f)) != EOF)
        bytes.push_back((uint8_t)c);
    fclose(f);
    return bytes;
}

// A deterministic 16-bit signal in the top half of a 32-bit integer. The first frames hold the
// pairs where integer division differs from flooring or where a 16-bit sum would overflow.
std::vector<int> exact_signal(int channels, int frames, bool eight_bit) {
    // For {-3, 0} the mean is -1 by integer division but -2 by flooring or by an arithmetic shift.
    // For {-32768, -32768} the sum is -65536, which a 16-bit accumulator would wrap to 0.
    static const int16_t edge[][2] = {{-3, 0},        {-1, 0},         {3, 0},   {-32768, -32768},
                                      {32767, 32767}, {32767, -32768}, {-7, -8}, {0, 0}};
    std::vector<int> v;
    uint32_t seed = 12345;
    for (int i = 0; i < frames; i++) {
        for (int c = 0; c < channels; c++) {
            int16_t s;
            // The table covers eight frames of two channels; a mono signal takes just the first
            // value of each pair.
            if (i < 8 && c < 2)
                s = edge[i][c];
            else {
                // Unsigned arithmetic wraps by definition, so the sequence is the same on each
                // run. The sample comes from the upper half because the low bits of such a
                // generator repeat after short periods.
                seed = seed * 1103515245u + 12345u;
                s = (int16_t)(seed >> 16);
            }
            // An 8-bit file keeps the top byte alone, so the low byte is cleared here to make an
            // exact comparison possible: -3 (0xFFFD) becomes -256 (0xFF00).
            if (eight_bit) s = (int16_t)(s & ~0xFF); // what 8 bits can hold
            // Low bits below the 16 kept ones: a 24/32-bit file carries them, the reader drops them.
            v.push_back((int)((uint32_t)(uint16_t)s << 16) | (eight_bit ? 0 : 0x5A5A));
        }
    }
    return v;
}

// A smooth tone for the lossy encoders, which cannot follow the jumps of exact_signal. Channel 0
// is at 440 Hz and channel 1 at 550 Hz, so swapped or merged channels do not go unnoticed.
std::vector<int> sine_signal(int channels, int frames, int rate) {
    std::vector<int> v;
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) {
            double s = 12000.0 * sin(2.0 * M_PI * (440.0 + 110.0 * c) * i / rate);
            // Multiplies instead of shifting because the sample may be negative. The peak, 12000 *
            // 65536 = 786432000, still fits an int.
            v.push_back((int)lrint(s) * 65536);
        }
    return v;
}

// What the mono output must hold for an interleaved 16-bit input, and the mean magnitude of the
// channels that went into each sample (a lossy encoder's error scales with that, not with the mix).
std::vector<int> expected_mono(const std::vector<int>& frames, int channels, std::vector<int>* magnitude) {
    std::vector<int> out;
    // The bound stops before a trailing partial frame, so frames[i + c] stays inside the vector.
    for (size_t i = 0; i + channels <= frames.size(); i += channels) {
        int sum = 0, size = 0;
        for (int c = 0; c < channels; c++) {
            sum += (int16_t)(frames[i + c] >> 16);
            // The cast value is promoted to int before abs, so -32768 gives 32768 and does not
            // overflow.
            size += std::abs((int16_t)(frames[i + c] >> 16));
        }
        // Division truncates toward zero, the rounding the mix must show: -3 and 0 give -1.
        out.push_back(sum / channels);
        // Appends without clearing, so the caller must pass an empty vector for the indices to
        // match those of the result.
        magnitude->push_back(size / channels);
    }
    return out;
}

// Frees the decoded samples however the test ends.
struct WavHolder {
    // The format test also calls wav_free itself, so on a passing run the destructor gets a struct
    // that has already been freed and whose samples pointer is null.
    WavData wav;
    ~WavHolder() { wav_free(&wav); }
};

// One row of the parameterised test. The name becomes part of the test's name, so it must be
// unique and use only letters, digits and underscores.
struct FormatCase {
    const char* name;
    int format;
    int channels;
    // EXACT compares sample by sample, COMPANDED allows an error in proportion to the magnitude,
    // and ADPCM limits only the error over the whole signal.
    enum { EXACT, COMPANDED, ADPCM } accuracy;
};

const FormatCase format_cases[] = {
    {"wav_pcm_u8_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, FormatCase::EXACT},
    {"wav_pcm_u8_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, FormatCase::EXACT},
    {"wav_pcm16_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, FormatCase::EXACT},
    {"wav_pcm16_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, FormatCase::EXACT},
    {"wav_pcm24_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, FormatCase::EXACT},
    {"wav_pcm24_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, FormatCase::EXACT},
    {"wav_pcm32_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, FormatCase::EXACT},
    {"wav_pcm32_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, FormatCase::EXACT},
    {"wavex_pcm16_stereo", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2, FormatCase::EXACT},
    {"wav_alaw_mono", SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, FormatCase::COMPANDED},
    {"wav_alaw_stereo", SF_FORMAT_WAV | SF_FORMAT_ALAW, 2, FormatCase::COMPANDED},
    {"wav_ulaw_mono", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, FormatCase::COMPANDED},
    {"wav_ulaw_stereo", SF_FORMAT_WAV | SF_FORMAT_ULAW, 2, FormatCase::COMPANDED},
    {"wav_ms_adpcm_mono", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1, FormatCase::ADPCM},
    {"wav_ms_adpcm_stereo", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, FormatCase::ADPCM},
    {"wav_ima_adpcm_mono", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, FormatCase::ADPCM},
    {"wav_ima_adpcm_stereo", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, FormatCase::ADPCM},
    {"w64_pcm_u8_mono", SF_FORMAT_W64 | SF_FORMAT_PCM_U8, 1, FormatCase::EXACT},
    {"w64_pcm16_mono", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1, FormatCase::EXACT},
    {"w64_pcm16_stereo", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, FormatCase::EXACT},
    {"w64_pcm24_stereo", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 2, FormatCase::EXACT},
    {"w64_pcm32_mono", SF_FORMAT_W64 | SF_FORMAT_PCM_32, 1, FormatCase::EXACT},
    {"w64_alaw_stereo", SF_FORMAT_W64 | SF_FORMAT_ALAW, 2, FormatCase::COMPANDED},
    {"w64_ulaw_mono", SF_FORMAT_W64 | SF_FORMAT_ULAW, 1, FormatCase::COMPANDED},
    {"w64_ms_adpcm_stereo", SF_FORMAT_W64 | SF_FORMAT_MS_ADPCM, 2, FormatCase::ADPCM},
    {"w64_ima_adpcm_mono", SF_FORMAT_W64 | SF_FORMAT_IMA_ADPCM, 1, FormatCase::ADPCM},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormatCase. Without it a failing parameter is printed as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

struct WavFormats : ::testing::TestWithParam<FormatCase> {};

// 5000 frames span more than one of the reader's chunks and several ADPCM blocks.
constexpr int case_frames = 5000;
constexpr int case_rate = 22050;

TEST_P(WavFormats, DecodesToSixteenBitMono) {
    const FormatCase& fc = GetParam();
    TempDir dir;
    std::string path = dir.file("case.wav");
    // The mask strips the container bits, so the comparison holds for WAV and Wave64 alike.
    bool eight_bit = (fc.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8;
    std::vector<int> in = fc.accuracy == FormatCase::EXACT ? exact_signal(fc.channels, case_frames, eight_bit)
                                                           : sine_signal(fc.channels, case_frames, case_rate);
    ASSERT_TRUE(write_wav(path, fc.format, fc.channels, case_rate, in));

    WavHolder holder;
    WavData& wav = holder.wav;
    ASSERT_TRUE(wav_decode_file(path.c_str(), &wav));
    EXPECT_EQ(wav.channels, fc.channels);
    EXPECT_EQ(wav.sample_rate, case_rate);
    // ADPCM blocks may be padded at the end; every written frame must be there.
    if (fc.accuracy == FormatCase::ADPCM) {
        // Must be an ASSERT: the loops below index case_frames samples and would read past a
        // shorter buffer.
        ASSERT_GE(wav.frames, case_frames);
    } else {
        ASSERT_EQ(wav.frames, case_frames);
    }

    // Has to run before wav_mix_mono, which leaves one channel in the buffer. The arithmetic shift
    // drops the low filler bits and keeps the sign.
    if (fc.accuracy == FormatCase::EXACT) {
        for (int i = 0; i < case_frames * fc.channels; i++)
            ASSERT_EQ(wav.samples[i], (int16_t)(in[i] >> 16)) << "sample " << i;
    }

    wav_mix_mono(&wav);
    EXPECT_EQ(wav.channels, 1);
    ASSERT_GE(wav.frames, case_frames);
    std::vector<int> magnitude;
    std::vector<int> want = expected_mono(in, fc.channels, &magnitude);
    // Sums over the whole signal, used for the relative error of the ADPCM cases.
    double square_error = 0, square_signal = 0;
    for (int i = 0; i < case_frames; i++) {
        int got = wav.samples[i];
        // The companded tolerance grows with the mean channel magnitude: 8000 allows 8000 / 16 +
        // 16 = 516, and silence still allows 16. Using the mix instead would be too strict where
        // two loud channels cancel out.
        if (fc.accuracy == FormatCase::EXACT) {
            ASSERT_EQ(got, want[i]) << "frame " << i;
        } else if (fc.accuracy == FormatCase::COMPANDED) {
            // Both laws keep the quantisation error below 1/16 of the magnitude.
            ASSERT_NEAR(got, want[i], magnitude[i] / 16 + 16) << "frame " << i;
        }
        // The cast comes before the multiplication because a difference near 65535 squared does
        // not fit an int.
        square_error += (double)(got - want[i]) * (got - want[i]);
        square_signal += (double)want[i] * want[i];
    }
    if (fc.accuracy == FormatCase::ADPCM) {
        // Four bits per sample follow a 440 Hz tone to within a few percent once adapted.
        EXPECT_LT(sqrt(square_error / square_signal), 0.05);
    }
    // Freed here, ahead of the holder, to check that wav_free also resets the pointer.
    wav_free(&wav);
    EXPECT_EQ(wav.samples, nullptr);
}

// The lambda replaces the default numeric suffix with the row's name, so one encoding can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Encodings, WavFormats, ::testing::ValuesIn(format_cases),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Both entry points must agree on a block-coded stereo file. The two decodes are compared with
// each other, so the loss of the encoding needs no tolerance.
TEST(Wav, MemoryAndFileGiveTheSameSamples) {
    TempDir dir;
    std::string path = dir.file("m.wav");
    ASSERT_TRUE(write_wav(path, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 11025, sine_signal(2, 3000, 11025)));
    std::vector<uint8_t> bytes = read_bytes(path);
    WavData a, b;
    ASSERT_TRUE(wav_decode_file(path.c_str(), &a));
    ASSERT_TRUE(wav_decode_memory(bytes, &b));
    ASSERT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.sample_rate, b.sample_rate);
    // The count is frames times channels because the samples are still interleaved.
    for (int64_t i = 0; i < a.frames * a.channels; i++)
        ASSERT_EQ(a.samples[i], b.samples[i]);
    wav_free(&a);
    wav_free(&b);
}

// Frame i sums to -500 - 6 * i, which is even, so rounding plays no part here: frame 0 gives -250
// and frame 999 gives -3247. A wrong channel order or stride would show instead.
TEST(Wav, StereoOfThousandFramesBecomesThousandMonoSamples) {
    TempDir dir;
    std::string path = dir.file("s.wav");
    std::vector<int> in;
    for (int i = 0; i < 1000; i++) {
        in.push_back((i - 500) * 65536); // left
        in.push_back((-i * 7) * 65536);  // right
    }
    ASSERT_TRUE(write_wav(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, in));
    WavData wav;
    ASSERT_TRUE(wav_decode_file(path.c_str(), &wav));
    wav_mix_mono(&wav);
    EXPECT_EQ(wav.frames, 1000);
    EXPECT_EQ(wav.channels, 1);
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(wav.samples[i], ((i - 500) + (-i * 7)) / 2) << i;
    wav_free(&wav);
}

TEST(Wav, MoreChannelsAverageWithIntegerDivision) {
    // Five frames of three channels. The last sums to -1 and must give 0, where flooring would
    // give -1; the two with extreme values sum far outside 16 bits.
    int16_t samples[] = {3, 3, 2, 100, -100, 7, -32768, -32768, -32768, 32767, 32767, 32767, -1, -1, 1};
    WavData wav;
    // The buffer comes from the heap because wav_free releases it at the end; the local array
    // could not be handed over.
    wav.samples = static_cast<int16_t*>(malloc(sizeof samples));
    memcpy(wav.samples, samples, sizeof samples);
    wav.frames = 5;
    wav.channels = 3;
    wav.sample_rate = 8000;
    wav_mix_mono(&wav);
    EXPECT_EQ(wav.channels, 1);
    const int16_t want[] = {8 / 3, 7 / 3, -32768, 32767, -1 / 3};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(wav.samples[i], want[i]) << i;
    wav_free(&wav);
}

// Shared by the tests of refused input. The log is captured for the length of one test, so text
// from earlier cases in the same test stays in it.
struct WavFailure : ::testing::Test {
    LogCapture log;
    std::string logged() { return log.text(); }
    // A failed decode must leave nothing behind for the caller to free or trust.
    static void expect_empty(const WavData& w) {
        EXPECT_EQ(w.samples, nullptr);
        EXPECT_EQ(w.frames, 0);
        EXPECT_EQ(w.channels, 0);
        EXPECT_EQ(w.sample_rate, 0);
    }
};

TEST_F(WavFailure, OtherFormatsAndEncodingsAreRefused) {
    TempDir dir;
    const struct {
        const char* name;
        int format;
    } refused[] = {
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610},
        {"pcm.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"pcm.au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
    };
    for (const auto& r : refused) {
        std::string path = dir.file(r.name);
        // libsndfile writes GSM 6.10 in mono only, so two channels would already fail in
        // write_wav.
        int channels = (r.format & SF_FORMAT_SUBMASK) == SF_FORMAT_GSM610 ? 1 : 2;
        ASSERT_TRUE(write_wav(path, r.format, channels, 8000, sine_signal(channels, 800, 8000))) << r.name;
        WavData wav;
        EXPECT_FALSE(wav_decode_file(path.c_str(), &wav)) << r.name;
        expect_empty(wav);
        // The log accumulates over the loop, but the file names differ, so each refusal has to
        // name its own path.
        EXPECT_NE(logged().find(path), std::string::npos) << r.name;
    }
    WavData wav;
    EXPECT_FALSE(wav_decode_file(dir.file("missing.wav").c_str(), &wav));
    expect_empty(wav);
    EXPECT_NE(logged().find("WARN"), std::string::npos);
}

TEST_F(WavFailure, GarbageIsRefused) {
    // A fixed seed makes a failing length and variant reproducible.
    uint32_t seed = 99;
    for (size_t length : {0, 1, 4, 12, 44, 45, 100, 4096}) {
        for (int variant = 0; variant < 3; variant++) {
            // Variants: random bytes, a RIFF WAVE tag in front of them, a Wave64 GUID in front of them.
            std::vector<uint8_t> bytes(length);
            for (uint8_t& b : bytes) {
                seed = seed * 1664525u + 1013904223u;
                b = (uint8_t)(seed >> 24);
            }
            // The size field after the tag claims far more bytes than the buffer holds. Buffers
            // too short for the tag stay random, which also keeps memcpy in bounds.
            if (variant == 1 && length >= 12) memcpy(bytes.data(), "RIFF\xff\xff\xff\x7fWAVE", 12);
            if (variant == 2 && length >= 16)
                memcpy(bytes.data(), "riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 16);
            WavData wav;
            EXPECT_FALSE(wav_decode_memory(bytes, &wav)) << length << " " << variant;
            expect_empty(wav);
        }
    }
    EXPECT_NE(logged().find("WARN"), std::string::npos);
}

// Every prefix of a valid file either fails cleanly or yields the complete frames it holds; each
// prefix sits in a heap block of its own size so that a read past it is caught by the sanitizer.
TEST_F(WavFailure, TruncatedFilesAreSafe) {
    TempDir dir;
    const int formats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_16,    SF_FORMAT_W64 | SF_FORMAT_PCM_24,
                           SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM,  SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM,
                           SF_FORMAT_W64 | SF_FORMAT_IMA_ADPCM, SF_FORMAT_WAV | SF_FORMAT_ULAW};
    for (int format : formats) {
        std::string path = dir.file("t.wav");
        ASSERT_TRUE(write_wav(path, format, 2, 8000, sine_signal(2, 2100, 8000)));
        std::vector<uint8_t> whole = read_bytes(path);
        WavData full;
        ASSERT_TRUE(wav_decode_memory(whole, &full));
        int accepted = 0;
        // Steps one byte at a time through the first 300, where the headers lie, then 97 at a time
        // to keep the run short. The odd step makes cuts fall at varying places within frames and
        // blocks.
        for (size_t cut = 0; cut < whole.size(); cut += cut < 300 ? 1 : 97) {
            // malloc(0) may return null, so an empty prefix gets one byte. The span below still
            // has length 0.
            uint8_t* prefix = static_cast<uint8_t*>(malloc(cut ? cut : 1));
            memcpy(prefix, whole.data(), cut);
            WavData part;
            bool ok = wav_decode_memory(std::span<const uint8_t>(prefix, cut), &part);
            if (ok) {
                accepted++;
                ASSERT_LE(part.frames, full.frames) << std::hex << format << " cut " << std::dec << cut;
                EXPECT_EQ(part.channels, 2);
                // Uncompressed 16-bit stereo takes 4 bytes a frame, so the prefix length bounds
                // the frame count, and each frame must equal the one from the whole file.
                if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
                    // The data chunk's claimed size exceeds what is there; only whole frames come out.
                    ASSERT_LE(part.frames * 4, (int64_t)cut);
                    for (int64_t i = 0; i < part.frames * 2; i++)
                        ASSERT_EQ(part.samples[i], full.samples[i]);
                }
            } else {
                expect_empty(part);
            }
            // Called after a refused decode too, where expect_empty has just checked that the
            // pointer is null.
            wav_free(&part);
            free(prefix);
        }
        // Cutting into the data must still give the frames before the cut.
        EXPECT_GT(accepted, 0) << std::hex << format;
        wav_free(&full);
    }
}

} // namespace
