// Cost of baking a font at the game's sizes, beside the cost of refusing a font whose line is one
// font unit high (four header bytes changed, every glyph some two thousand times the pixel
// height), under the largest texture of a software GL (16384). No GL: the atlas stays in memory.
#include "../tests/font_files.h"
#include "ratio_reporter.h"
#include "render/font.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kMaxSide = 16384;
const float kSizes[] = {12.0f, 16.0f, 20.0f, 27.0f, 64.0f};

// Opens and bakes at every size, as start-up and the first frames of text do.
void bake_all(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        char reason[160];
        GlyphFont* font = font_open(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kMaxSide,
                                    reason, sizeof reason);
        int baked = 0;
        if (font) {
            for (float size : kSizes) {
                FontBake bake;
                if (font_bake(font, size, kMaxSide, &bake)) baked++;
                font_bake_free(&bake);
            }
            glyphs_close(font);
        }
        benchmark::DoNotOptimize(baked);
    }
}

void BM_FontIntactBakedAtFiveSizes(benchmark::State& state) {
    bake_all(state, font_file_bytes(kDejaVuSans));
}
BENCHMARK(BM_FontIntactBakedAtFiveSizes)->Unit(benchmark::kMillisecond);

// The baseline of the one above: the same five sizes, only the codes 31..254 (224 glyphs, what an
// atlas held before it took Latin Extended, Greek, Cyrillic and the replacement mark).
void BM_FontCodes31To254BakedAtFiveSizes(benchmark::State& state) {
    const std::string bytes = font_file_bytes(kDejaVuSans);
    for (auto _ : state) {
        GlyphFont* font = glyphs_open(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr);
        int baked = 0;
        for (float size : kSizes) {
            int w = 0, h = 0;
            if (!glyphs_atlas_size(font, size, 31, 224, kMaxSide, &w, &h)) continue;
            std::vector<unsigned char> pixels((size_t)w * (size_t)h);
            std::vector<BakedGlyph> glyphs(224);
            baked += glyphs_bake(font, size, 31, 224, pixels.data(), w, h, glyphs.data());
        }
        glyphs_close(font);
        benchmark::DoNotOptimize(baked);
    }
}
BENCHMARK(BM_FontCodes31To254BakedAtFiveSizes)->Unit(benchmark::kMillisecond);

void BM_FontLineOneUnitHighRefused(benchmark::State& state) {
    bake_all(state, font_with_line(font_file_bytes(kDejaVuSans), 1, 0));
}
BENCHMARK(BM_FontLineOneUnitHighRefused)->Unit(benchmark::kMillisecond);

// The refused font, past its check on opening, asked for all five sizes anyway (font_find's own
// bound).
void BM_FontLineOneUnitHighAtFiveSizes(benchmark::State& state) {
    const std::string bytes = font_with_line(font_file_bytes(kDejaVuSans), 1, 0);
    GlyphFont* font = glyphs_open(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr);
    for (auto _ : state) {
        int baked = 0;
        for (float size : kSizes) {
            FontBake bake;
            if (font_bake(font, size, kMaxSide, &bake)) baked++;
            font_bake_free(&bake);
        }
        benchmark::DoNotOptimize(baked);
    }
    glyphs_close(font);
}
BENCHMARK(BM_FontLineOneUnitHighAtFiveSizes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double intact = reporter.time("BM_FontIntactBakedAtFiveSizes");
    if (intact > 0.0) {
        printf("refused on opening: %.3f of an intact font's bake\n",
               reporter.time("BM_FontLineOneUnitHighRefused") / intact);
        printf("refused at five sizes: %.3f of an intact font's bake\n",
               reporter.time("BM_FontLineOneUnitHighAtFiveSizes") / intact);
        const double ascii = reporter.time("BM_FontCodes31To254BakedAtFiveSizes");
        if (ascii > 0.0) printf("the whole slot table: %.2f times the bake of codes 31..254\n", intact / ascii);
    }
    benchmark::Shutdown();
    return 0;
}
