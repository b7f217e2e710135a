/*
 * Synthesises the game's sound effects from numbers alone and saves them as 16-bit WAV files.
 * sounds_write_all walks the SOUNDS table: a builder fills a fresh Sound, sound_render mixes its
 * layers into floats, and wav_encode and write_file put the result on disk. Within a layer the
 * order is source, filter, envelope and gain, then pan; saturation and the output level come last,
 * on the whole mix. Randomness comes from seeds made of the file name and the layer's position, or
 * from a constant in a builder, so a rerun repeats the same noise.
 */
#include "sounds.h"

#include "base/log.h"
#include "rng.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// Every sample is a sum of layers: a source (noise, a tone, sparse clicks or bubbles), an optional
// resonant filter with a cutoff sweep, and an envelope. A sound is a list of layers plus its output
// level; the builders below only describe layers, one renderer turns them into samples.

namespace {

constexpr float TWO_PI = 6.28318530718f;

enum Wave { WAVE_NOISE, WAVE_SINE, WAVE_SQUARE, WAVE_SAW, WAVE_TRIANGLE, WAVE_CRACKLE, WAVE_BUBBLES };
enum Filter { FILTER_NONE, FILTER_LOW, FILTER_BAND, FILTER_HIGH };

// Plain data read by layer_source, envelope and render_layer. The length must be above zero,
// because the renderer divides by it, and start must not be negative, because it becomes an
// unsigned sample index.
struct Layer {
    Wave wave = WAVE_NOISE;
    float start = 0, length = 0.1f; // seconds
    // Pitch in Hz at the start and the end (exponential glide; end 0 holds the pitch). Crackle: f0 is
    // the number of clicks per second. Bubbles: f0 bubbles per second, f1 the highest bubble pitch.
    float f0 = 440, f1 = 0;
    // With attack 0 the layer begins at full strength, as the rise is only computed while t is
    // below attack. One decay time after the attack the level is down to about 37 %.
    float attack = 0.001f, decay = 0; // linear rise, then exponential fall (time constant); 0 holds
    float release = 0.004f;           // linear fade at the end, so no layer ends in a click
    float gain = 1;
    Filter filter = FILTER_NONE;
    float c0 = 1000, c1 = 0, q = 0.707f; // cutoff sweep like the pitch, resonance
    // The way back is a half sine over the layer, so c1 is reached exactly at the middle of the
    // length.
    bool arch = false;                   // the cutoff goes from c0 to c1 and back to c0
    // fm_index is the largest phase shift in radians; at 0 the tone is a pure sine. The modulator
    // follows the glide and vibrato of the carrier, so the timbre stays the same while the pitch
    // moves.
    float fm_ratio = 0, fm_index = 0;    // sine tones: phase modulation by a sine at ratio x pitch
    float vib_rate = 0, vib_depth = 0;   // vibrato in Hz and relative pitch deviation
    float pan = 0;                       // -1 left .. 1 right, stereo sounds only
};

// Layer gains only matter relative to each other, since the mix is normalised before drive and
// level apply. Making one layer louder therefore makes the others quieter in the file.
struct Sound {
    std::vector<Layer> layers;
    float level = 0.7f; // output peak, so the relative loudness of the samples stays as designed
    float drive = 0;    // soft saturation before the level is applied (punch for shots and blasts)
    int rate = 22050;
    int channels = 1;
};

// The returned reference points into the vector and is good only until the next add, which may
// move the layers. Builders finish adjusting a layer before they add another.
Layer& add(Sound& s, const Layer& layer) {
    s.layers.push_back(layer);
    return s.layers.back();
}

// A c1 of 0 keeps the cutoff at c0. The release stays at the default of the struct unless the
// caller changes it afterwards.
Layer noise(float start, float length, float attack, float decay, float gain, Filter filter, float c0,
            float c1 = 0, float q = 0.707f) {
    Layer l;
    l.wave = WAVE_NOISE;
    l.start = start, l.length = length, l.attack = attack, l.decay = decay, l.gain = gain;
    l.filter = filter, l.c0 = c0, l.c1 = c1, l.q = q;
    return l;
}

Layer tone(Wave wave, float start, float length, float f0, float f1, float attack, float decay, float gain) {
    Layer l;
    l.wave = wave;
    l.start = start, l.length = length, l.f0 = f0, l.f1 = f1, l.attack = attack, l.decay = decay,
    l.gain = gain;
    return l;
}

// A struck metal part: a sine carrier with an inharmonic modulator rings like a small bell or spring.
Layer metal(float start, float length, float pitch, float ratio, float index, float decay, float gain) {
    // The end pitch 0 holds the note. The modulator runs at pitch x ratio: 1800 Hz with ratio 1.41
    // gives 2538 Hz, which is no multiple of the carrier and so sounds metallic rather than
    // musical.
    Layer l = tone(WAVE_SINE, start, length, pitch, 0, 0.0005f, decay, gain);
    l.fm_ratio = ratio, l.fm_index = index;
    return l;
}

// Sparse random clicks through the given filter and envelope: grit, gravel, crumbling stone.
Layer crackle(Layer shaped, float clicks_per_second) {
    // The layer arrives by value, so only the source of this copy changes; the filter, envelope
    // and gain set by noise() carry over.
    shaped.wave = WAVE_CRACKLE, shaped.f0 = clicks_per_second;
    return shaped;
}

// Short rising chirps at random times: air escaping under water.
Layer bubbles(float start, float length, float attack, float decay, float gain, float per_second,
              float top_hz) {
    Layer l = noise(start, length, attack, decay, gain, FILTER_NONE, 0);
    l.wave = WAVE_BUBBLES, l.f0 = per_second, l.f1 = top_hz;
    return l;
}

// Gun mechanics: a sharp metallic click.
void click(Sound& s, float t, float pitch, float gain) {
    // A ringing part at the given pitch plus a much shorter noise burst centred 1.6 times higher,
    // which supplies the hard edge.
    add(s, metal(t, 0.06f, pitch, 1.41f, 3.0f, 0.012f, gain));
    add(s, noise(t, 0.03f, 0.0003f, 0.005f, gain * 0.8f, FILTER_BAND, pitch * 1.6f, 0, 2.0f));
}

// A magazine or slide seating: a low knock with some body.
void thunk(Sound& s, float t, float pitch, float gain) {
    // The knock sits well below the nominal pitch: 700 gives a sine falling from 210 to 105 Hz,
    // while the noise stays centred on 700 Hz.
    add(s, tone(WAVE_SINE, t, 0.08f, pitch * 0.3f, pitch * 0.15f, 0.0005f, 0.018f, gain));
    add(s, noise(t, 0.05f, 0.0005f, 0.01f, gain * 0.7f, FILTER_BAND, pitch, 0, 1.5f));
}

// Metal sliding over metal: filtered noise swelling and fading.
void slide(Sound& s, float t, float length, float c0, float c1, float gain) {
    // Attack and decay scale with the length, so each slide has the same shape. A 0.2 s slide
    // rises for 0.08 s, then falls to exp(-1.5), about 22 %, before the release closes it.
    add(s, noise(t, length, length * 0.4f, length * 0.4f, gain, FILTER_BAND, c0, c1, 1.8f));
}

// The variant v moves the cutoffs, the grit density and the delay of the second contact. From v =
// 0 to 3, k goes from 1 to 1.24, the clicks from 900 to 1350 per second and the delay from 45 to
// 75 ms.
void build_footstep(Sound& s, int v) {
    float k = 1.0f + 0.08f * (float)v;
    add(s, noise(0, 0.12f, 0.002f, 0.025f, 1.0f, FILTER_LOW, 1800 * k, 500));
    add(s, crackle(noise(0.01f, 0.1f, 0.002f, 0.03f, 0.7f, FILTER_BAND, 2400 * k, 0, 1.0f),
                   900 + 150 * (float)v));
    add(s, noise(0.045f + 0.01f * (float)v, 0.08f, 0.002f, 0.02f, 0.6f, FILTER_LOW, 1300 * k));
    add(s, tone(WAVE_SINE, 0, 0.08f, 95 * k, 50, 0.001f, 0.02f, 0.5f));
    s.level = 0.45f;
}

// The band sweeps upwards as the water is pushed aside; higher variants are brighter and have more
// bubbles, 45 per second at v = 0 and 75 at v = 3.
void build_wade(Sound& s, int v) {
    float k = 1.0f + 0.1f * (float)v;
    add(s, noise(0, 0.32f, 0.015f, 0.08f, 0.8f, FILTER_BAND, 800 * k, 2600 * k, 1.2f));
    add(s, bubbles(0.02f, 0.28f, 0.01f, 0.1f, 0.5f, 45 + 10 * (float)v, 1300 * k));
    add(s, noise(0, 0.25f, 0.02f, 0.08f, 0.5f, FILTER_LOW, 500 * k));
    s.level = 0.45f;
}

void build_jump(Sound& s, int) {
    add(s, noise(0, 0.1f, 0.002f, 0.03f, 1.0f, FILTER_LOW, 2200));
    add(s, noise(0.02f, 0.2f, 0.04f, 0.06f, 0.6f, FILTER_BAND, 500, 1600, 1.2f));
    // A modulator at the carrier's own pitch adds whole-number harmonics, which turns the plain
    // rising sine into something closer to a voice.
    Layer& hup = add(s, tone(WAVE_SINE, 0.01f, 0.12f, 170, 230, 0.01f, 0.04f, 0.35f));
    hup.fm_ratio = 1.0f, hup.fm_index = 1.5f;
    s.level = 0.5f;
}

void build_land(Sound& s, int) {
    add(s, tone(WAVE_SINE, 0, 0.2f, 110, 45, 0.001f, 0.05f, 1.0f));
    add(s, noise(0, 0.2f, 0.001f, 0.05f, 0.8f, FILTER_LOW, 1200, 300));
    add(s, crackle(noise(0.005f, 0.12f, 0.002f, 0.04f, 0.4f, FILTER_BAND, 2000, 0, 1.0f), 1500));
    s.level = 0.6f;
}

void build_waterjump(Sound& s, int) {
    add(s, noise(0, 0.5f, 0.005f, 0.15f, 1.0f, FILTER_BAND, 1200, 3000, 0.8f));
    add(s, bubbles(0.03f, 0.45f, 0.01f, 0.2f, 0.5f, 40, 1400));
    add(s, noise(0, 0.3f, 0.003f, 0.1f, 0.6f, FILTER_LOW, 600));
    s.level = 0.6f;
}

void build_waterland(Sound& s, int) {
    add(s, noise(0, 0.8f, 0.003f, 0.25f, 1.0f, FILTER_LOW, 4000, 800));
    add(s, noise(0.02f, 0.8f, 0.01f, 0.3f, 0.6f, FILTER_BAND, 1500, 0, 1.0f));
    add(s, bubbles(0.05f, 0.7f, 0.02f, 0.3f, 0.5f, 50, 1100));
    add(s, tone(WAVE_SINE, 0, 0.25f, 70, 40, 0.001f, 0.08f, 0.7f));
    s.level = 0.7f;
}

void build_fallhurt(Sound& s, int) {
    add(s, tone(WAVE_SINE, 0, 0.3f, 90, 35, 0.001f, 0.09f, 1.0f));
    add(s, noise(0, 0.3f, 0.001f, 0.1f, 0.8f, FILTER_LOW, 900));
    add(s, crackle(noise(0.01f, 0.06f, 0.0005f, 0.02f, 0.8f, FILTER_BAND, 3000, 0, 1.0f), 2500));
    // The groan begins 60 ms in, after the thud and the crackle have started, so the impact is
    // heard first.
    Layer& groan = add(s, tone(WAVE_SAW, 0.06f, 0.45f, 200, 130, 0.04f, 0.2f, 0.35f));
    groan.filter = FILTER_LOW, groan.c0 = 900, groan.vib_rate = 6, groan.vib_depth = 0.03f;
    s.level = 0.75f;
}

// The three guns differ in snap, weight and tail: scale 1 is the rifle.
struct ShotStyle {
    float crack_cut, crack_decay, blast_top, blast_bottom, blast_decay, boom_hz, boom_decay, tail_cut,
        tail_decay;
    float length, drive, level;
};

constexpr ShotStyle SHOT_RIFLE = {1500, 0.004f, 6000, 400, 0.07f, 150, 0.06f, 1200, 0.18f, 0.7f, 2.0f, 0.95f};
constexpr ShotStyle SHOT_SMG = {2500,   0.003f, 7000,  1200,  0.03f, 220,
                                0.025f, 1500,   0.05f, 0.25f, 2.5f,  0.85f};
constexpr ShotStyle SHOT_SHOTGUN = {1000, 0.006f, 4000, 180, 0.12f, 90, 0.12f, 700, 0.3f, 1.1f, 3.0f, 1.0f};

// Five parts: a very short high-passed crack, a blast whose low-pass closes, a falling boom, a
// delayed tail and a small metallic tick. The tail starts at 0.03 s and lasts st.length, so it
// sets the duration: 0.73 s for the rifle.
void build_shot(Sound& s, const ShotStyle& st) {
    // Double the default rate, which leaves room for noise up to 22 kHz in the crack instead of 11
    // kHz.
    s.rate = 44100;
    add(s, noise(0, 0.03f, 0.0004f, st.crack_decay, 1.2f, FILTER_HIGH, st.crack_cut));
    add(s,
        noise(0, st.length * 0.7f, 0.0008f, st.blast_decay, 1.0f, FILTER_LOW, st.blast_top, st.blast_bottom));
    add(s, tone(WAVE_SINE, 0, st.length * 0.5f, st.boom_hz, st.boom_hz * 0.3f, 0.0008f, st.boom_decay, 0.9f));
    add(s, noise(0.03f, st.length, 0.02f, st.tail_decay, 0.25f, FILTER_LOW, st.tail_cut, st.tail_cut * 0.3f));
    add(s, metal(0, 0.03f, 2500, 1.5f, 2.0f, 0.006f, 0.2f));
    s.drive = st.drive, s.level = st.level;
}

void build_semishoot(Sound& s, int) {
    build_shot(s, SHOT_RIFLE);
}
void build_smgshoot(Sound& s, int) {
    build_shot(s, SHOT_SMG);
}
void build_shotgunshoot(Sound& s, int) {
    build_shot(s, SHOT_SHOTGUN);
}

// Rifle: magazine out, magazine in, bolt back and forward.
void build_semireload(Sound& s, int) {
    click(s, 0.05f, 1800, 0.7f);
    slide(s, 0.1f, 0.2f, 1500, 900, 0.5f);
    thunk(s, 0.55f, 700, 1.0f);
    click(s, 0.58f, 2400, 0.8f);
    // The bolt slides end where the clicks begin: this one runs from 0.95 to 1.07 s, and the next
    // from 1.12 to 1.22 s, just ahead of the click at 1.23 s. Move a slide and its click together.
    slide(s, 0.95f, 0.12f, 2000, 3000, 0.5f);
    click(s, 1.07f, 2000, 1.0f);
    slide(s, 1.12f, 0.1f, 3000, 2000, 0.4f);
    click(s, 1.23f, 1600, 1.0f);
    s.level = 0.6f;
}

void build_smgreload(Sound& s, int) {
    click(s, 0.04f, 2200, 0.7f);
    slide(s, 0.08f, 0.15f, 1800, 1100, 0.5f);
    thunk(s, 0.42f, 900, 1.0f);
    click(s, 0.45f, 2800, 0.8f);
    click(s, 0.78f, 2600, 0.9f);
    slide(s, 0.8f, 0.08f, 2600, 3400, 0.4f);
    click(s, 0.9f, 3000, 1.0f);
    s.level = 0.6f;
}

// One shell pushed into the tube.
void build_shotgunreload(Sound& s, int) {
    slide(s, 0, 0.1f, 1200, 800, 0.6f);
    thunk(s, 0.1f, 600, 1.0f);
    click(s, 0.12f, 1500, 0.7f);
    s.level = 0.6f;
}

// The pump: back with a clack, forward with a clack.
void build_cock(Sound& s, int) {
    // Each stroke ends on its clack: 0 + 0.12 s for the way back and 0.22 + 0.1 s for the way
    // forward.
    slide(s, 0, 0.12f, 800, 1500, 0.6f);
    click(s, 0.12f, 1200, 1.0f);
    thunk(s, 0.12f, 800, 0.6f);
    slide(s, 0.22f, 0.1f, 1500, 800, 0.6f);
    click(s, 0.32f, 1000, 1.0f);
    thunk(s, 0.32f, 700, 0.7f);
    s.level = 0.65f;
}

void build_empty(Sound& s, int) {
    click(s, 0, 3200, 1.0f);
    add(s, metal(0.002f, 0.1f, 4500, 2.1f, 0.8f, 0.03f, 0.3f));
    s.level = 0.5f;
}

void build_explode(Sound& s, int) {
    // The three noise and tone layers start together but fade at different speeds, so the bright
    // blast dies first and the rumble below 200 Hz, with a decay of 0.6 s, remains.
    add(s, noise(0, 2.0f, 0.002f, 0.25f, 1.2f, FILTER_LOW, 5000, 120));
    add(s, tone(WAVE_SINE, 0, 1.2f, 60, 25, 0.002f, 0.3f, 1.2f));
    add(s, noise(0, 2.0f, 0.05f, 0.6f, 0.7f, FILTER_LOW, 200));
    add(s, crackle(noise(0.1f, 1.4f, 0.1f, 0.4f, 0.5f, FILTER_BAND, 2500, 0, 0.8f), 400));
    s.drive = 3.0f, s.level = 1.0f;
}

void build_waterexplode(Sound& s, int) {
    add(s, tone(WAVE_SINE, 0, 1.0f, 55, 28, 0.003f, 0.25f, 1.2f));
    add(s, noise(0, 1.5f, 0.003f, 0.3f, 1.0f, FILTER_LOW, 600, 150));
    // The spray starts 0.15 s after the muffled blast, so the water seems to fall after being
    // thrown up.
    add(s, noise(0.15f, 1.6f, 0.05f, 0.5f, 0.8f, FILTER_BAND, 2500, 0, 0.8f));
    add(s, bubbles(0.1f, 1.4f, 0.05f, 0.6f, 0.5f, 80, 900));
    s.drive = 2.0f, s.level = 0.95f;
}

void build_grenadebounce(Sound& s, int) {
    add(s, metal(0, 0.2f, 700, 2.76f, 2.5f, 0.05f, 0.8f));
    add(s, metal(0, 0.15f, 1900, 1.7f, 1.5f, 0.03f, 0.4f));
    add(s, noise(0, 0.08f, 0.0005f, 0.02f, 0.6f, FILTER_LOW, 1000));
    s.level = 0.6f;
}

void build_pin(Sound& s, int) {
    click(s, 0, 2500, 0.6f);
    add(s, metal(0.004f, 0.4f, 3200, 1.5f, 1.2f, 0.12f, 0.6f));
    add(s, metal(0.06f, 0.3f, 4700, 2.1f, 1.0f, 0.08f, 0.35f));
    click(s, 0.06f, 3600, 0.4f);
    s.level = 0.6f;
}

void build_hitground(Sound& s, int) {
    add(s, noise(0, 0.05f, 0.0003f, 0.008f, 1.0f, FILTER_BAND, 3000, 0, 0.8f));
    add(s, crackle(noise(0.005f, 0.2f, 0.002f, 0.05f, 0.6f, FILTER_LOW, 4000), 2000));
    add(s, tone(WAVE_SINE, 0, 0.06f, 300, 120, 0.0005f, 0.02f, 0.5f));
    s.level = 0.6f;
}

void build_hitplayer(Sound& s, int) {
    add(s, noise(0, 0.15f, 0.0008f, 0.04f, 1.0f, FILTER_LOW, 1500, 400));
    add(s, tone(WAVE_SINE, 0, 0.15f, 160, 70, 0.0008f, 0.04f, 0.8f));
    add(s, noise(0.01f, 0.12f, 0.005f, 0.05f, 0.4f, FILTER_BAND, 700, 0, 4.0f));
    s.level = 0.7f;
}

void build_whack(Sound& s, int) {
    add(s, tone(WAVE_SINE, 0, 0.25f, 260, 110, 0.0005f, 0.05f, 1.0f));
    // A resonance of 6 narrows the noise to a band around 500 Hz, enough to give it a hollow,
    // almost pitched sound.
    add(s, noise(0, 0.3f, 0.0005f, 0.08f, 0.7f, FILTER_BAND, 500, 0, 6.0f));
    add(s, noise(0, 0.05f, 0.0003f, 0.012f, 0.8f, FILTER_LOW, 3000));
    add(s, metal(0, 0.15f, 900, 1.3f, 1.0f, 0.04f, 0.3f));
    s.level = 0.8f;
}

void build_woosh(Sound& s, int) {
    Layer& air = add(s, noise(0, 0.3f, 0.12f, 0.08f, 1.0f, FILTER_BAND, 400, 2200, 1.5f));
    // The band rises from 400 to 2200 Hz at 0.15 s and drops back, like something passing the ear.
    air.arch = true;
    Layer& body = add(s, noise(0, 0.3f, 0.1f, 0.1f, 0.5f, FILTER_LOW, 300, 900));
    body.arch = true;
    s.level = 0.5f;
}

void build_build(Sound& s, int) {
    add(s, tone(WAVE_SINE, 0, 0.12f, 420, 200, 0.0005f, 0.03f, 1.0f));
    add(s, noise(0, 0.05f, 0.0003f, 0.015f, 0.7f, FILTER_BAND, 1800, 0, 1.2f));
    add(s, tone(WAVE_SINE, 0.05f, 0.1f, 300, 180, 0.0005f, 0.025f, 0.5f));
    add(s, noise(0, 0.1f, 0.0005f, 0.04f, 0.6f, FILTER_LOW, 600));
    s.level = 0.6f;
}

// Stones tumbling: a rumble and a scatter of knocks at seeded times.
void build_debris(Sound& s, int) {
    add(s, crackle(noise(0, 1.4f, 0.05f, 0.5f, 1.0f, FILTER_BAND, 1500, 0, 0.7f), 250));
    add(s, noise(0, 1.4f, 0.05f, 0.4f, 0.6f, FILTER_LOW, 300));
    // This generator only places the knocks; the noise inside each layer is drawn later from the
    // render seeds. Another seed gives a different tumble.
    Rng rng = rng_make(77);
    for (int i = 0; i < 10; i++) {
        // The draws are separate declarators and so happen in the written order. As arguments of
        // one call their order would be up to the compiler, and the result could differ between
        // builds.
        float t = rng_range(rng, 0, 1.0f), hz = rng_range(rng, 200, 500), g = rng_range(rng, 0.3f, 0.8f);
        add(s, tone(WAVE_SINE, t, 0.1f, hz, hz * 0.6f, 0.0005f, 0.03f, g));
        add(s, noise(t, 0.05f, 0.0005f, 0.01f, g * 0.6f, FILTER_BAND, hz * 4, 0, 1.0f));
    }
    s.level = 0.7f;
}

void build_bounce(Sound& s, int) {
    add(s, metal(0, 0.15f, 3800, 1.41f, 1.5f, 0.04f, 1.0f));
    add(s, metal(0.09f, 0.12f, 3700, 1.41f, 1.2f, 0.03f, 0.5f));
    s.level = 0.45f;
}

// A bullet striking and glancing off: crack, grit and a falling whine.
void build_impact(Sound& s, int) {
    add(s, noise(0, 0.05f, 0.0003f, 0.01f, 1.0f, FILTER_BAND, 2500, 0, 0.8f));
    Layer& whine = add(s, tone(WAVE_SINE, 0.01f, 0.4f, 2600, 1300, 0.01f, 0.15f, 0.5f));
    whine.vib_rate = 30, whine.vib_depth = 0.02f;
    add(s, crackle(noise(0, 0.15f, 0.001f, 0.05f, 0.4f, FILTER_HIGH, 2000), 1000));
    s.level = 0.6f;
}

// The shooter's hit confirmation: a short, bright double tick that cuts through gunfire.
void build_hitconfirm(Sound& s, int) {
    add(s, tone(WAVE_SINE, 0.0f, 0.045f, 2200, 2000, 0.002f, 0.03f, 1.0f));
    // The second tick starts at 40 ms, 5 ms before the first one ends, so the pair is heard as one
    // signal.
    add(s, tone(WAVE_SINE, 0.04f, 0.06f, 3100, 2900, 0.002f, 0.04f, 0.8f));
    add(s, noise(0, 0.01f, 0.0005f, 0.005f, 0.3f, FILTER_HIGH, 4000));
    s.level = 0.45f;
}

// The variant serves as a flag here: nonzero gives the long 1200 Hz tone, zero the short 880 Hz
// one. A decay of 0 holds the level, so only the 20 ms release ends the beep.
void build_beep(Sound& s, int last) {
    float hz = last ? 1200.0f : 880.0f, length = last ? 0.35f : 0.15f;
    Layer& b = add(s, tone(WAVE_SQUARE, 0, length, hz, 0, 0.004f, 0, 1.0f));
    b.filter = FILTER_LOW, b.c0 = 3500, b.release = 0.02f;
    add(s, tone(WAVE_SINE, 0, length, hz * 2, 0, 0.004f, 0, 0.2f)).release = 0.02f;
    s.level = 0.5f;
}

void build_switch(Sound& s, int) {
    slide(s, 0, 0.06f, 1500, 2500, 0.5f);
    click(s, 0.06f, 2000, 1.0f);
    click(s, 0.1f, 1400, 0.6f);
    s.level = 0.5f;
}

// A brass chord with a slow vibrato.
void build_horn(Sound& s, int) {
    // The three pitches form a B flat major triad. They hold at full level after the attack and
    // fade only in the last 0.25 s.
    for (float hz : {233.08f, 293.66f, 349.23f}) {
        Layer& v = add(s, tone(WAVE_SAW, 0, 1.3f, hz, 0, 0.08f, 0, 0.4f));
        v.filter = FILTER_LOW, v.c0 = 1800, v.c1 = 1200, v.q = 0.9f;
        v.vib_rate = 5.5f, v.vib_depth = 0.006f, v.release = 0.25f;
    }
    s.level = 0.7f;
}

// A rising bell arpeggio.
void build_pickup(Sound& s, int) {
    // C, E, G and the C above, each 70 ms after the one before and ringing for 0.2 s, so they
    // overlap. The modulator ratio of 2 is a whole number, which keeps the bells in tune.
    const float notes[] = {1046.5f, 1318.5f, 1568.0f, 2093.0f};
    for (int i = 0; i < 4; i++)
        add(s, metal(0.07f * (float)i, 0.2f, notes[i], 2.0f, 0.8f, 0.08f, 0.8f));
    s.level = 0.5f;
}

void build_death(Sound& s, int) {
    Layer& groan = add(s, tone(WAVE_SAW, 0, 0.8f, 220, 70, 0.03f, 0.35f, 0.8f));
    groan.filter = FILTER_LOW, groan.c0 = 1200, groan.c1 = 400, groan.q = 1.2f;
    groan.vib_rate = 5, groan.vib_depth = 0.04f;
    add(s, tone(WAVE_SINE, 0.55f, 0.3f, 90, 40, 0.001f, 0.08f, 0.9f));
    add(s, noise(0.55f, 0.3f, 0.001f, 0.08f, 0.8f, FILTER_LOW, 800));
    s.level = 0.75f;
}

// The title jingle, in stereo: a bell melody on the right, bass on the left, a chord pad spread
// across both, and drum hits in the middle.
struct Note {
    float start, length, midi;
};

constexpr Note INTRO_MELODY[] = {{0.0f, 0.15f, 67}, {0.15f, 0.15f, 72}, {0.3f, 0.15f, 76}, {0.45f, 0.3f, 79},
                                 {0.8f, 0.15f, 76}, {0.95f, 0.15f, 79}, {1.1f, 1.3f, 84}};
constexpr Note INTRO_BASS[] = {{0.0f, 0.75f, 48}, {0.8f, 0.3f, 43}, {1.1f, 1.3f, 48}};
constexpr Note INTRO_PAD[] = {{1.1f, 1.4f, 60}, {1.1f, 1.4f, 64}, {1.1f, 1.4f, 67}};
// The hits fall on starts of melody notes; the last one, at 1.1 s, coincides with the final note,
// the bass and the whole pad.
constexpr float INTRO_DRUMS[] = {0.0f, 0.45f, 0.8f, 1.1f};

// Twelve steps double the frequency: 72 gives 440 x 2^(3/12), about 523 Hz.
float midi_hz(float midi) {
    return 440.0f * std::pow(2.0f, (midi - 69.0f) / 12.0f);
}

void build_intro(Sound& s, int) {
    // With two channels render_layer writes left and right pairs and the pan values take effect.
    s.channels = 2;
    for (const Note& n : INTRO_MELODY) {
        // Bells ring 0.3 s past their written length into the following note. The last one ends at
        // 1.1 + 1.3 + 0.3 = 2.7 s, which sets the length of the jingle.
        Layer& l =
            add(s, metal(n.start, n.length + 0.3f, midi_hz(n.midi), 2.0f, 1.2f, n.length * 0.8f, 0.7f));
        l.pan = 0.45f, l.release = 0.1f;
    }
    for (const Note& n : INTRO_BASS) {
        Layer& l = add(s, tone(WAVE_SQUARE, n.start, n.length, midi_hz(n.midi), 0, 0.005f, n.length, 0.5f));
        l.filter = FILTER_LOW, l.c0 = 700, l.pan = -0.6f, l.release = 0.05f;
    }
    for (int i = 0; i < 3; i++) {
        const Note& n = INTRO_PAD[i];
        Layer& l = add(s, tone(WAVE_SAW, n.start, n.length, midi_hz(n.midi), 0, 0.1f, 0.8f, 0.22f));
        // The three pad notes are panned to -0.8, 0 and 0.8 in turn.
        l.filter = FILTER_LOW, l.c0 = 1500, l.c1 = 600, l.pan = -0.8f + 0.8f * (float)i, l.release = 0.3f;
        l.vib_rate = 4.5f, l.vib_depth = 0.004f;
    }
    for (float t : INTRO_DRUMS) {
        add(s, tone(WAVE_SINE, t, 0.25f, 120, 45, 0.001f, 0.06f, 0.8f));
        add(s, noise(t, 0.12f, 0.001f, 0.03f, 0.3f, FILTER_LOW, 3000));
    }
    s.level = 0.8f;
}

// The file path also seeds the noise, so renaming an entry changes how its random layers come out.
// What variant means is up to the builder, and many ignore it.
struct SoundAsset {
    const char* file;
    void (*build)(Sound& sound, int variant);
    int variant;
};

// The order of the rows does not affect the contents of the files, as the seeds depend on the path
// and not on the position.
constexpr SoundAsset SOUNDS[] = {
    {"wav/footstep1.wav", build_footstep, 0},
    {"wav/footstep2.wav", build_footstep, 1},
    {"wav/footstep3.wav", build_footstep, 2},
    {"wav/footstep4.wav", build_footstep, 3},
    {"wav/wade1.wav", build_wade, 0},
    {"wav/wade2.wav", build_wade, 1},
    {"wav/wade3.wav", build_wade, 2},
    {"wav/wade4.wav", build_wade, 3},
    {"wav/jump.wav", build_jump, 0},
    {"wav/land.wav", build_land, 0},
    {"wav/waterjump.wav", build_waterjump, 0},
    {"wav/waterland.wav", build_waterland, 0},
    {"wav/explode.wav", build_explode, 0},
    {"wav/waterexplode.wav", build_waterexplode, 0},
    {"wav/grenadebounce.wav", build_grenadebounce, 0},
    {"wav/pin.wav", build_pin, 0},
    {"wav/fallhurt.wav", build_fallhurt, 0},
    {"wav/pickup.wav", build_pickup, 0},
    {"wav/horn.wav", build_horn, 0},
    {"wav/semishoot.wav", build_semishoot, 0},
    {"wav/semireload.wav", build_semireload, 0},
    {"wav/smgshoot.wav", build_smgshoot, 0},
    {"wav/smgreload.wav", build_smgreload, 0},
    {"wav/shotgunshoot.wav", build_shotgunshoot, 0},
    {"wav/shotgunreload.wav", build_shotgunreload, 0},
    {"wav/cock.wav", build_cock, 0},
    {"wav/hitground.wav", build_hitground, 0},
    {"wav/hitplayer.wav", build_hitplayer, 0},
    {"wav/build.wav", build_build, 0},
    {"wav/woosh.wav", build_woosh, 0},
    {"wav/whack.wav", build_whack, 0},
    {"wav/death.wav", build_death, 0},
    {"wav/beep1.wav", build_beep, 1},
    {"wav/beep2.wav", build_beep, 0},
    {"wav/switch.wav", build_switch, 0},
    {"wav/empty.wav", build_empty, 0},
    {"wav/intro.wav", build_intro, 0},
    {"wav/debris.wav", build_debris, 0},
    {"wav/bounce.wav", build_bounce, 0},
    {"wav/impact.wav", build_impact, 0},
    {"wav/hitconfirm.wav", build_hitconfirm, 0},
};

// Zavalishin's trapezoidal state-variable filter: stable under fast cutoff sweeps.
struct Svf {
    float ic1 = 0, ic2 = 0;
};

// Call it once per sample, in order. FILTER_NONE must be handled by the caller, since any mode
// other than low and band returns the high-pass; q must not be 0.
float svf_run(Svf& f, Filter mode, float x, float cutoff, float q, int rate) {
    // The tangent maps the cutoff to the discrete filter and grows without bound at half the
    // sample rate. The cap at 45 % stays clear of that: 9922 Hz at a rate of 22050.
    float g = std::tan(3.14159265f * std::min(cutoff, (float)rate * 0.45f) / (float)rate);
    float k = 1.0f / q;
    float a1 = 1.0f / (1.0f + g * (g + k)), a2 = g * a1, a3 = g * a2;
    float v3 = x - f.ic2;
    float v1 = a1 * f.ic1 + a2 * v3;
    float v2 = f.ic2 + a2 * f.ic1 + a3 * v3;
    f.ic1 = 2 * v1 - f.ic1;
    f.ic2 = 2 * v2 - f.ic2;
    if (mode == FILTER_LOW) return v2;
    // The band output is not normalised: at the cutoff its gain equals q, so raising the resonance
    // of a layer also makes it louder.
    if (mode == FILTER_BAND) return v1;
    return x - k * v1 - v2;
}

// Moves by equal ratios, as pitch is heard: from 1800 to 500 the halfway value is about 949, not
// 1150. A target of 0 or less holds the start value; otherwise from must be above zero.
float glide(float from, float to, float u) {
    return to > 0 ? from * std::pow(to / from, u) : from;
}

// Renders the bubbles of a layer: each a sine chirp rising by 2.5 times while it fades.
void add_bubbles(std::vector<float>& raw, const Layer& l, Rng& rng, int rate) {
    // A layer has at least one bubble, however short: 45 per second over 0.28 s is 12.6, rounded
    // to 13.
    int count = std::max(1, (int)std::lround(l.f0 * l.length));
    for (int b = 0; b < count; b++) {
        // Bubbles begin within the first 80 % of the layer, leaving most of them time to finish;
        // the loop below cuts those that would run past the buffer.
        float at = rng_range(rng, 0, l.length * 0.8f), life = rng_range(rng, 0.02f, 0.07f);
        float hz = rng_range(rng, l.f1 * 0.4f, l.f1), amp = rng_range(rng, 0.3f, 1.0f), phase = 0;
        int first = (int)(at * (float)rate), n = (int)(life * (float)rate);
        for (int i = 0; i < n && first + i < (int)raw.size(); i++) {
            float t = (float)i / (float)rate;
            phase += hz * (1.0f + 1.5f * t / life) / (float)rate;
            // Added rather than assigned, because bubbles may overlap. Each fades to exp(-3),
            // about 5 %, by the end of its life.
            raw[(size_t)(first + i)] += amp * std::sin(TWO_PI * phase) * std::exp(-3.0f * t / life);
        }
    }
}

// Returns the bare mono source of one layer, at least one sample long. The filter, envelope, gain
// and pan are left to render_layer.
std::vector<float> layer_source(const Layer& l, Rng& rng, int rate) {
    std::vector<float> raw((size_t)std::max(1, (int)(l.length * (float)rate)), 0.0f);
    if (l.wave == WAVE_BUBBLES) {
        add_bubbles(raw, l, rng, rate);
        return raw;
    }
    float phase = 0, mod_phase = 0;
    for (size_t i = 0; i < raw.size(); i++) {
        float t = (float)i / (float)rate, u = t / l.length;
        float hz = glide(l.f0, l.f1, u);
        if (l.vib_depth > 0) hz *= 1.0f + l.vib_depth * std::sin(TWO_PI * l.vib_rate * t);
        float v = 0;
        switch (l.wave) {
        case WAVE_NOISE:
            v = rng_signed(rng);
            break;
        case WAVE_CRACKLE:
            // Each sample is a click with probability f0 / rate: 900 per second at 22050 Hz is
            // about 4 %. The factor 4 lifts these rare samples, which would otherwise be faint
            // beside steady noise.
            v = rng_unit(rng) < l.f0 / (float)rate ? rng_signed(rng) * 4.0f : 0.0f;
            break;
        case WAVE_SINE:
            v = std::sin(TWO_PI * phase + l.fm_index * std::sin(TWO_PI * mod_phase));
            break;
        case WAVE_SQUARE:
            v = phase < 0.5f ? 0.7f : -0.7f;
            break;
        case WAVE_SAW:
            v = 2.0f * phase - 1.0f;
            break;
        case WAVE_TRIANGLE:
            v = 1.0f - 4.0f * std::fabs(phase - 0.5f);
            break;
        default:
            break;
        }
        raw[i] = v;
        // The phase is summed step by step, in cycles, so the wave stays continuous while the
        // pitch glides or wobbles. Wrapping it to 0..1 is what the square, saw and triangle
        // formulas rely on.
        phase += hz / (float)rate;
        phase -= std::floor(phase);
        mod_phase += hz * l.fm_ratio / (float)rate;
        mod_phase -= std::floor(mod_phase);
    }
    return raw;
}

// The release multiplies whatever the attack and decay give, and reaches zero at the end of the
// layer even when decay is 0.
float envelope(const Layer& l, float t) {
    float e = t < l.attack ? t / l.attack : (l.decay > 0 ? std::exp(-(t - l.attack) / l.decay) : 1.0f);
    float left = l.length - t;
    if (l.release > 0 && left < l.release) e *= std::max(left, 0.0f) / l.release;
    return e;
}

// Mixes one layer into the interleaved output buffer.
void render_layer(const Layer& l, Rng& rng, const Sound& s, std::vector<float>& out) {
    std::vector<float> raw = layer_source(l, rng, s.rate);
    Svf svf;
    // Constant-power panning, with 0.785398 being a quarter of pi: pan -1 gives 1 and 0, pan 0
    // gives 0.707 on both sides, pan 1 gives 0 and 1. The squares add up to 1, so a layer keeps
    // its loudness wherever it is placed.
    float left = std::cos((l.pan + 1.0f) * 0.785398f), right = std::sin((l.pan + 1.0f) * 0.785398f);
    size_t first = (size_t)(l.start * (float)s.rate);
    for (size_t i = 0; i < raw.size(); i++) {
        float t = (float)i / (float)s.rate, u = t / l.length;
        float v = raw[i];
        if (l.filter != FILTER_NONE) {
            float cut = l.arch ? glide(l.c0, l.c1, std::sin(3.14159265f * u)) : glide(l.c0, l.c1, u);
            v = svf_run(svf, l.filter, v, cut, l.q, s.rate);
        }
        // Applied after the filter, so the ringing of a resonant filter is faded as well and
        // cannot end abruptly.
        v *= envelope(l, t) * l.gain;
        size_t frame = first + i;
        if (s.channels == 1) {
            out[frame] += v;
        } else {
            out[frame * 2] += v * left;
            out[frame * 2 + 1] += v * right;
        }
    }
}

float peak_of(const std::vector<float>& v) {
    float peak = 0;
    for (float x : v)
        peak = std::max(peak, std::fabs(x));
    return peak;
}

void scale(std::vector<float>& v, float k) {
    for (float& x : v)
        x *= k;
}

// Mixes in one byte after the other with wrapping 64-bit arithmetic, so the order of the letters
// counts. Changing it would change the noise in the generated files.
uint64_t name_seed(const char* name) {
    uint64_t h = 1469598103934665603ull;
    for (const char* p = name; *p; p++)
        h = (h ^ (unsigned char)*p) * 1099511628211ull;
    return h;
}

std::vector<float> sound_render(const Sound& s, uint64_t seed) {
    float end = 0;
    for (const Layer& l : s.layers)
        end = std::max(end, l.start + l.length);
    // The two spare frames cover float rounding of starts and lengths, and the single sample that
    // even the shortest layer produces.
    std::vector<float> out(((size_t)(end * (float)s.rate) + 2) * (size_t)s.channels, 0.0f);
    for (size_t i = 0; i < s.layers.size(); i++) {
        // Each layer has its own generator, so editing one leaves the noise of the others alone.
        // Inserting a layer in front shifts the seeds of those behind it; appending does not.
        Rng rng = rng_make(seed + i);
        render_layer(s.layers[i], rng, s, out);
    }
    float peak = peak_of(out);
    // A silent mix, or a sound without layers, is returned as zeros, since it has no peak to
    // divide by.
    if (peak <= 0) return out;
    // Bringing the peak to 1 first makes drive act equally on every sound, whatever its layer
    // gains add up to.
    scale(out, 1.0f / peak);
    if (s.drive > 0) {
        // The norm keeps a full-scale sample at 1 while quieter ones rise: with drive 2, an input
        // of 0.5 becomes tanh(1) / tanh(2), about 0.79.
        float norm = 1.0f / std::tanh(s.drive);
        for (float& x : out)
            x = std::tanh(x * s.drive) * norm;
    }
    scale(out, s.level / std::max(peak_of(out), 1e-6f));
    return out;
}

// Writes the low byte first by shifting, so the file is the same whatever the byte order of the
// machine.
void put_u16(std::string& b, uint32_t v) {
    b.push_back((char)(v & 255));
    b.push_back((char)((v >> 8) & 255));
}

void put_u32(std::string& b, uint32_t v) {
    put_u16(b, v & 0xFFFF);
    put_u16(b, v >> 16);
}

// A canonical 44-byte RIFF WAVE header followed by little-endian 16-bit PCM.
std::string wav_encode(const std::vector<float>& samples, int rate, int channels) {
    // samples holds the values of all channels interleaved, so two bytes per element is right for
    // stereo too.
    uint32_t data_bytes = (uint32_t)(samples.size() * 2);
    std::string b;
    b.reserve(44 + data_bytes);
    b += "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, plus the data.
    put_u32(b, 36 + data_bytes);
    b += "WAVEfmt ";
    put_u32(b, 16);
    put_u16(b, 1); // integer PCM
    put_u16(b, (uint32_t)channels);
    put_u32(b, (uint32_t)rate);
    // Bytes per second, then bytes per frame: mono at 44100 Hz gives 88200 and 2.
    put_u32(b, (uint32_t)(rate * channels * 2));
    put_u16(b, (uint32_t)(channels * 2));
    put_u16(b, 16);
    b += "data";
    put_u32(b, data_bytes);
    for (float x : samples) {
        // Without the clamp, a peak rounded slightly above 1 would wrap to a large negative value.
        // The range is symmetric, -32767 to 32767.
        long v = std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
        put_u16(b, (uint32_t)(uint16_t)(int16_t)v);
    }
    return b;
}

bool write_file(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing flushes buffered data and can fail on a full disk, so its result counts too. fclose
    // stands first so that the file is closed even after a short write.
    return fclose(f) == 0 && ok;
}

} // namespace

int sounds_count() {
    return (int)(sizeof(SOUNDS) / sizeof(SOUNDS[0]));
}

// Stops at the first file that cannot be written; those already finished stay on disk. The wav
// folder must exist under out_dir, because fopen creates no folders.
bool sounds_write_all(const char* out_dir) {
    for (const SoundAsset& a : SOUNDS) {
        // A new Sound per entry, so the rate, channels and drive set by one builder do not leak
        // into the next.
        Sound s;
        a.build(s, a.variant);
        std::vector<float> samples = sound_render(s, name_seed(a.file));
        std::string path = std::string(out_dir) + "/" + a.file;
        if (!write_file(path, wav_encode(samples, s.rate, s.channels))) {
            log_error("could not write %s", path.c_str());
            return false;
        }
    }
    return true;
}
