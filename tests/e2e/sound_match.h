// Finding one of the game's samples in a recording of its sound output (OpenAL's wave writer): the
// normalised cross-correlation of the sample's own waveform against every offset of the recording,
// computed through FFTW. A sample played at some distance only changes its gain, so where it plays
// the correlation is close to 1 even under other sounds, and elsewhere it stays low.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace e2e {

struct Pcm {
    std::vector<float> samples; // the first channel, in 16-bit units
    int rate = 0;
    size_t data_offset = 0;     // where the sample data starts in the file's bytes
};

// The 16-bit PCM data of a WAV file's bytes, also while its writer still runs (the sizes in its
// header are not set then): everything after the "data" tag is taken.
inline Pcm wav_pcm16(const std::string& bytes) {
    Pcm out;
    const size_t fmt = bytes.find("fmt ");
    const size_t data = bytes.find("data");
    if (fmt == std::string::npos || data == std::string::npos || fmt + 24 > bytes.size() || data + 8 > bytes.size())
        return out;
    auto u16 = [&](size_t at) { return unsigned((uint8_t)bytes[at] | (uint8_t)bytes[at + 1] << 8); };
    const unsigned channels = u16(fmt + 10), bits = u16(fmt + 22);
    out.rate = int(u16(fmt + 12) | u16(fmt + 14) << 16);
    if (channels == 0 || bits != 16) return out;
    out.data_offset = data + 8;
    for (size_t i = out.data_offset; i + 2 * channels <= bytes.size(); i += 2 * channels)
        out.samples.push_back((float)(int16_t)(uint16_t)u16(i));
    return out;
}

struct Match {
    double score = 0; // best normalised correlation
    double time = -1; // where that window starts, seconds into the recording
};

namespace detail {

// Normalised correlation of `tpl` at every offset of `rec` (equal rates); windows quieter than
// an RMS of `floor_rms` count as 0, so silence never matches.
inline std::vector<float> normalised_correlation(const std::vector<float>& rec, const std::vector<float>& tpl,
                                                 float floor_rms) {
    const size_t L = rec.size(), N = tpl.size();
    if (N == 0 || L < N) return {};
    size_t M = 1;
    while (M < L + N) M <<= 1;
    float* a = fftwf_alloc_real(M);
    float* b = fftwf_alloc_real(M);
    fftwf_complex* A = fftwf_alloc_complex(M / 2 + 1);
    fftwf_complex* B = fftwf_alloc_complex(M / 2 + 1);
    std::fill(a, a + M, 0.0f);
    std::fill(b, b + M, 0.0f);
    std::copy(rec.begin(), rec.end(), a);
    std::copy(tpl.begin(), tpl.end(), b);
    fftwf_plan pa = fftwf_plan_dft_r2c_1d((int)M, a, A, FFTW_ESTIMATE);
    fftwf_plan pb = fftwf_plan_dft_r2c_1d((int)M, b, B, FFTW_ESTIMATE);
    fftwf_execute(pa);
    fftwf_execute(pb);
    // A times the conjugate of B: the correlation, not the convolution.
    for (size_t k = 0; k <= M / 2; k++) {
        const float re = A[k][0] * B[k][0] + A[k][1] * B[k][1];
        const float im = A[k][1] * B[k][0] - A[k][0] * B[k][1];
        A[k][0] = re;
        A[k][1] = im;
    }
    fftwf_plan back = fftwf_plan_dft_c2r_1d((int)M, A, a, FFTW_ESTIMATE);
    fftwf_execute(back);

    double tpl_energy = 0;
    for (float v : tpl) tpl_energy += (double)v * v;
    std::vector<double> prefix(L + 1, 0.0);
    for (size_t i = 0; i < L; i++) prefix[i + 1] = prefix[i] + (double)rec[i] * rec[i];
    const double floor_energy = (double)N * floor_rms * floor_rms;
    std::vector<float> out(L - N + 1, 0.0f);
    for (size_t t = 0; t + N <= L; t++) {
        const double e = prefix[t + N] - prefix[t];
        if (e < floor_energy || tpl_energy <= 0) continue;
        out[t] = (float)(a[t] / (double)M / std::sqrt(e * tpl_energy));
    }
    fftwf_destroy_plan(pa);
    fftwf_destroy_plan(pb);
    fftwf_destroy_plan(back);
    fftwf_free(a);
    fftwf_free(b);
    fftwf_free(A);
    fftwf_free(B);
    fftwf_cleanup(); // the planner's own tables, so that nothing of it outlives the test
    return out;
}

} // namespace detail

// The best match of a sample (at its own rate) in the part of a recording from `from` to `to`
// seconds. The recording's rate must be a whole multiple of the sample's: the recording is read at
// the sample's rate from each possible first sample, so a mixer that resamples by that factor
// lands the sample's own values on one of those phases.
inline Match best_match(const Pcm& recording, const Pcm& sample, double from, double to, float floor_rms = 30.0f) {
    Match best;
    if (sample.rate <= 0 || recording.rate <= 0 || recording.rate % sample.rate != 0) return best;
    const size_t factor = (size_t)(recording.rate / sample.rate);
    const size_t first = (size_t)std::max(0.0, from * recording.rate);
    const size_t last = std::min(recording.samples.size(), (size_t)std::max(0.0, to * recording.rate));
    for (size_t phase = 0; phase < factor; phase++) {
        std::vector<float> rec;
        for (size_t i = first + phase; i < last; i += factor) rec.push_back(recording.samples[i]);
        const std::vector<float> ncc = detail::normalised_correlation(rec, sample.samples, floor_rms);
        for (size_t t = 0; t < ncc.size(); t++)
            if (ncc[t] > best.score) {
                best.score = ncc[t];
                best.time = (double)(first + phase + t * factor) / recording.rate;
            }
    }
    return best;
}

} // namespace e2e
