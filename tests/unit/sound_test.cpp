// Sound through the real OpenAL Soft, pointed at its wave writer so that what was mixed can be read
// back. The library reads ALSOFT_CONF on its first call, so the file is set up before main runs.
#include "options/config.h"
#include "base/log.h"
#include "sound/sound.h"
#include "test_util.h"
#include "unit/wav_files.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct WaveBackend {
    std::string dir = test_make_temp_dir("/tmp/cf_sound_al_XXXXXX");
    // Initialised after dir because it is declared after it; with the two swapped, the path would
    // be built from a string not yet constructed.
    std::string output = dir + "/mixed.wav";
    pid_t owner = getpid(); // a death test's child runs these destructors too
    WaveBackend() {
        std::string conf = dir + "/alsoft.conf";
        FILE* f = fopen(conf.c_str(), "w");
        // This runs before any test exists to report a failure, so a config file that cannot be
        // opened simply leaves ALSOFT_CONF as it was.
        if (!f) return;
        fprintf(f, "[general]\ndrivers=wave\n[wave]\nfile=%s\n", output.c_str());
        fclose(f);
        // The last argument makes this replace a value already in the environment, so a tester's
        // own OpenAL configuration cannot send the sound elsewhere.
        setenv("ALSOFT_CONF", conf.c_str(), 1);
    }
    ~WaveBackend() {
        // A forked child carries a copy of owner but has a pid of its own, so its exit leaves the
        // parent's folder and capture file in place.
        if (getpid() == owner) test_remove_tree(dir);
    }
} wave_backend;

// The sample files the game folder holds, in the order the module must load them.
const struct {
    // Relative to the game folder: the fixture makes that folder current, then writes the files
    // through these same paths.
    const char* file;
    // In blocks, as the loaded sample keeps it. A playing point source carries it times 0.6, so 53
    // becomes 31.8.
    float max_distance;
} expected_table[] = {
    {"wav/footstep1.wav", 32},     {"wav/footstep2.wav", 32},    {"wav/footstep3.wav", 32},
    {"wav/footstep4.wav", 32},     {"wav/wade1.wav", 32},        {"wav/wade2.wav", 32},
    {"wav/wade3.wav", 32},         {"wav/wade4.wav", 32},        {"wav/jump.wav", 32},
    {"wav/land.wav", 32},          {"wav/waterjump.wav", 32},    {"wav/waterland.wav", 32},
    {"wav/explode.wav", 53},       {"wav/waterexplode.wav", 53}, {"wav/grenadebounce.wav", 48},
    {"wav/pin.wav", 48},           {"wav/fallhurt.wav", 32},     {"wav/pickup.wav", 1024},
    {"wav/horn.wav", 1024},        {"wav/semishoot.wav", 96},    {"wav/semireload.wav", 16},
    {"wav/smgshoot.wav", 96},      {"wav/smgreload.wav", 16},    {"wav/shotgunshoot.wav", 96},
    {"wav/shotgunreload.wav", 16}, {"wav/cock.wav", 16},         {"wav/hitground.wav", 32},
    {"wav/hitplayer.wav", 32},     {"wav/build.wav", 32},        {"wav/woosh.wav", 32},
    {"wav/whack.wav", 32},         {"wav/death.wav", 24},        {"wav/beep1.wav", 1024},
    {"wav/beep2.wav", 1024},       {"wav/switch.wav", 1024},     {"wav/empty.wav", 1024},
    {"wav/intro.wav", 1024},       {"wav/debris.wav", 53},       {"wav/bounce.wav", 32},
    {"wav/impact.wav", 53},        {"wav/hitconfirm.wav", 1024},
};
// The tests index this table up to SOUND_SAMPLE_COUNT, so a sample added to the module stops the
// build here until it has a row.
static_assert(sizeof expected_table / sizeof expected_table[0] == SOUND_SAMPLE_COUNT);

// Each sample gets its own rate and length so that a buffer shows which file it came from; every
// fifth one is stereo. Sample 15 ("wav/pin.wav") is a stereo file of exactly 1000 frames.
int sample_rate_of(int i) {
    // Index 0 gives 8000 Hz and index 40, the last row, gives 18000 Hz; no two samples share a
    // rate.
    return 8000 + 250 * i;
}
int channels_of(int i) {
    return i % 5 == 0 ? 2 : 1;
}
int frames_of(int i) {
    if (i == SOUND_PIN) return 1000;
    // Works out as 4000 + 132 * i frames, so lengths differ between samples as rates do: index 1
    // has 8250 / 2 + 7 = 4132 frames, and none meets the 1000 or 400 of the two special samples.
    return sample_rate_of(i) / 2 + 7 * i; // about half a second: long enough to inspect while it plays
}
constexpr int short_sample = SOUND_COCK; // a blip that finishes within a frame or two
// At row 25's rate of 14250 Hz this is about 28 ms, far shorter than the half second of the
// ordinary samples it is played beside.
constexpr int short_sample_frames = 400;

// With opposite set, the second channel is the first one negated, so a correct mixdown is silence.
bool write_tone(const std::string& path, int rate, int channels, int frames, bool opposite = false) {
    std::vector<int> data;
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) {
            // The peak of 20000 is about 0.61 of 16-bit full scale: loud enough for the capture
            // test's threshold, and its negation still fits a short.
            short v = (short)lrint(20000.0 * sin(2 * M_PI * 440.0 * i / rate));
            short s = opposite && c == 1 ? (short)-v : v;
            // Going through uint16_t drops the sign extension and keeps the shift unsigned: -1
            // becomes 0xFFFF, then 0xFFFF0000, which as an int is -65536.
            data.push_back((int)((uint32_t)(uint16_t)s << 16)); // the 16-bit file keeps the top half
        }
    return write_wav(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, channels, rate, data);
}

// A failed OpenAL query leaves its output untouched. The odd start value then makes the comparison
// fail, where a start value of 0 would pass for AL_FALSE.
ALint source_int(ALuint s, ALenum p) {
    ALint v = -12345;
    alGetSourcei(s, p, &v);
    return v;
}
ALfloat source_float(ALuint s, ALenum p) {
    ALfloat v = -12345;
    alGetSourcef(s, p, &v);
    return v;
}
std::vector<float> source_vector(ALuint s, ALenum p) {
    std::vector<float> v(3, -12345.0f);
    alGetSourcefv(s, p, v.data());
    return v;
}
std::vector<float> vec(float x, float y, float z) {
    return {x, y, z};
}

MATCHER_P(FloatsNear, want, "") {
    if (arg.size() != want.size()) return false;
    // The tolerance is absolute and leaves room for float rounding in the 0.6 scale; near 153.6,
    // the largest value compared, neighbouring floats are about 0.000015 apart.
    for (size_t i = 0; i < want.size(); i++)
        if (std::fabs(arg[i] - want[i]) > 1e-4f) return false;
    return true;
}

// A small player table for the lookup the sound module is given.
struct FakePlayer {
    bool connected;
    float position[3];
    float velocity[3];
};
// Global because the lookup is a plain function with no context argument. It outlives a test, so
// SetUp clears each slot.
FakePlayer fake_players[256];

// Reports positions and velocities in blocks, unscaled; the 0.6 factor is the sound module's work.
// False means there is no such player: a new sound for that slot is refused, and sounds already
// attached to it are dropped at the next sound_update.
bool fake_lookup(int slot, float position[3], float velocity[3]) {
    if (slot < 0 || slot >= 256 || !fake_players[slot].connected) return false;
    for (int i = 0; i < 3; i++) {
        position[i] = fake_players[slot].position[i];
        velocity[i] = fake_players[slot].velocity[i];
    }
    return true;
}

// At rest at the origin, facing -z with +y up, for tests that need sound_update to run but do not
// look at the listener.
const SoundListener origin_listener = {{0, 0, 0}, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}};

// Gives each test a fresh folder holding a full set of sample files, so a test may overwrite one
// without affecting the next. SetUp only prepares files and settings; the module itself runs from
// start() on.
struct Sound : ::testing::Test {
    std::string game_dir = test_make_temp_dir("/tmp/cf_sound_game_XXXXXX");
    std::string previous_dir;
    LogCapture log;

    void SetUp() override {
        ASSERT_FALSE(game_dir.empty());
        // Must come before the folder and files are made, since their paths are relative and would
        // otherwise land in the directory the tests were run from.
        previous_dir = test_enter_dir(game_dir);
        ASSERT_FALSE(previous_dir.empty());
        ASSERT_EQ(mkdir("wav", 0755), 0);
        for (int i = 0; i < SOUND_SAMPLE_COUNT; i++) {
            int frames = i == short_sample ? short_sample_frames : frames_of(i);
            ASSERT_TRUE(write_tone(expected_table[i].file, sample_rate_of(i), channels_of(i), frames));
        }
        for (FakePlayer& p : fake_players)
            p = FakePlayer{};
        // Options are global and some tests change the volume; 10 is full gain, which the capture
        // cases count on unless they set their own.
        options.volume = 10;
    }
    void TearDown() override {
        sound_set_player_lookup(nullptr);
        // Also reached when the test never started the module (the death test) or has already shut
        // it down (the capture test), so sound_shutdown has to accept both.
        sound_shutdown();
        // Leaves the folder before deleting it. ADD_FAILURE records the problem without returning,
        // so the folder is still removed.
        if (!test_leave_dir(previous_dir)) ADD_FAILURE() << "chdir back";
        test_remove_tree(game_dir);
    }
    // Kept apart from SetUp because sound_init reads the sample files and the configured volume; a
    // test that changes either does so before calling this.
    void start() {
        sound_init();
        ASSERT_TRUE(sound_enabled) << "the wave backend did not open";
    }
    std::string logged() { return log.text(); }
    // Runs frames until the pool is empty; bounded in time.
    bool play_out() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // A finished source leaves the pool only inside sound_update, so the loop has to call it;
        // waiting alone would run into the five-second limit.
        while (pool_count(sound_sources) > 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sound_update(origin_listener);
        }
        return true;
    }
};

TEST_F(Sound, LoadsEveryTableSampleAsMonoBuffer) {
    start();
    for (int i = 0; i < SOUND_SAMPLE_COUNT; i++) {
        SCOPED_TRACE(expected_table[i].file);
        EXPECT_STREQ(sound_table[i].file, expected_table[i].file);
        const SoundSample& s = sound_samples[i];
        ASSERT_TRUE(alIsBuffer(s.buffer));
        ALint rate = 0, size = 0, channels = 0, bits = 0;
        alGetBufferi(s.buffer, AL_FREQUENCY, &rate);
        alGetBufferi(s.buffer, AL_SIZE, &size);
        alGetBufferi(s.buffer, AL_CHANNELS, &channels);
        alGetBufferi(s.buffer, AL_BITS, &bits);
        EXPECT_EQ(rate, sample_rate_of(i));
        int frames = i == short_sample ? short_sample_frames : frames_of(i);
        EXPECT_EQ(size, frames * 2); // one 16-bit value per frame, whatever the file's channel count
        EXPECT_EQ(channels, 1);
        EXPECT_EQ(bits, 16);
        // The stored distances are unscaled: 0.1 here becomes 0.06 on a playing source.
        EXPECT_FLOAT_EQ(s.reference_distance, 0.1f);
        EXPECT_FLOAT_EQ(s.max_distance, expected_table[i].max_distance);
    }
    // Repeats the size check with a literal, independent of the helpers that generated the file.
    // Two bytes for each of 1000 frames is 2000; stereo data uploaded without mixing would give
    // 4000.
    ALint pin_size = 0;
    alGetBufferi(sound_samples[SOUND_PIN].buffer, AL_SIZE, &pin_size);
    EXPECT_EQ(pin_size, 1000 * 2) << "a stereo sample of 1000 frames is a mono buffer of 1000 samples";
    // With this model a source at or beyond its maximum distance has no gain at all, which the far
    // case of the capture test relies on.
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_LINEAR_DISTANCE_CLAMPED);
    EXPECT_EQ(logged().find("WARN"), std::string::npos) << logged();
}

TEST_F(Sound, PlayedSourcesAreScaledAndLocalOnesRelative) {
    start();
    ASSERT_TRUE(sound_play(0, SOUND_EXPLODE, -1, 10, 20, 30));
    ASSERT_TRUE(sound_play_local(SOUND_BEEP1));
    ASSERT_EQ(pool_count(sound_sources), 2);

    // The pool appends, so index 0 is the first sound played and index 1 the second.
    const SoundSource point = sound_sources.data[0];
    EXPECT_EQ(point.local, 0);
    EXPECT_EQ(point.player, -1);
    EXPECT_EQ(source_int(point.source, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(source_int(point.source, AL_BUFFER), (ALint)sound_samples[SOUND_EXPLODE].buffer);
    EXPECT_THAT(source_vector(point.source, AL_POSITION), FloatsNear(vec(6, 12, 18)));
    EXPECT_THAT(source_vector(point.source, AL_VELOCITY), FloatsNear(vec(0, 0, 0)));
    EXPECT_NEAR(source_float(point.source, AL_REFERENCE_DISTANCE), 0.06f, 1e-6);
    EXPECT_NEAR(source_float(point.source, AL_MAX_DISTANCE), 0.6f * 53, 1e-4);
    EXPECT_EQ(source_int(point.source, AL_SOURCE_RELATIVE), AL_FALSE);
    EXPECT_EQ(source_int(point.source, AL_LOOPING), AL_FALSE);
    EXPECT_FLOAT_EQ(source_float(point.source, AL_PITCH), 1.0f);
    EXPECT_FLOAT_EQ(source_float(point.source, AL_GAIN), 1.0f);

    const SoundSource local = sound_sources.data[1];
    EXPECT_EQ(local.local, 1);
    EXPECT_EQ(local.player, -1);
    EXPECT_EQ(source_int(local.source, AL_BUFFER), (ALint)sound_samples[SOUND_BEEP1].buffer);
    EXPECT_THAT(source_vector(local.source, AL_POSITION), FloatsNear(vec(0, 0, 0)));
    // A relative source at the zero position is at distance 0 wherever the listener goes, so with
    // these limits it keeps full gain.
    EXPECT_FLOAT_EQ(source_float(local.source, AL_REFERENCE_DISTANCE), 0.0f);
    EXPECT_FLOAT_EQ(source_float(local.source, AL_MAX_DISTANCE), 2048.0f);
    EXPECT_EQ(source_int(local.source, AL_SOURCE_RELATIVE), AL_TRUE);

    // Sample ids outside the table are dropped without touching OpenAL.
    EXPECT_FALSE(sound_play(0, -1, -1, 0, 0, 0));
    // Valid ids run from 0 to SOUND_SAMPLE_COUNT - 1, so this is the first one past the end, as -1
    // is the first one before the start.
    EXPECT_FALSE(sound_play_local(SOUND_SAMPLE_COUNT));
    EXPECT_EQ(pool_count(sound_sources), 2);
}

TEST_F(Sound, AttachedSourcesFollowTheirPlayerUntilItLeaves) {
    start();
    sound_set_player_lookup(fake_lookup);
    fake_players[5] = {true, {100, 30, 200}, {1, 0, 0}};
    fake_players[9] = {true, {10, 40, 20}, {0, 0, 0}};

    ASSERT_TRUE(sound_play_player(SOUND_FOOTSTEP1, 5));
    ASSERT_TRUE(sound_play(1, SOUND_FOOTSTEP2, 5, 0, 0, 0)); // the local player's own, at the listener
    ASSERT_TRUE(sound_play_player(SOUND_FOOTSTEP3, 9));
    ASSERT_TRUE(sound_play(0, SOUND_EXPLODE, -1, 1, 2, 3));
    EXPECT_FALSE(sound_play_player(SOUND_FOOTSTEP4, 7)) << "slot 7 is not connected";
    EXPECT_FALSE(sound_play_player(SOUND_FOOTSTEP4, 300));
    ASSERT_EQ(pool_count(sound_sources), 4);
    // The OpenAL names are copied now because pool indices stop matching these sounds once entries
    // are removed.
    const ALuint follow5 = sound_sources.data[0].source, local5 = sound_sources.data[1].source,
                 follow9 = sound_sources.data[2].source, fixed = sound_sources.data[3].source;
    EXPECT_EQ(sound_sources.data[0].player, 5);
    EXPECT_THAT(source_vector(follow5, AL_POSITION), FloatsNear(vec(60, 18, 120)));

    // Moved to (110, 30, 190), which times 0.6 is the (66, 18, 114) expected after the update.
    // Velocity takes the same factor: 0.5 becomes 0.3.
    fake_players[5].position[0] = 110;
    fake_players[5].position[2] = 190;
    fake_players[5].velocity[0] = 0.5f;
    fake_players[5].velocity[2] = -0.25f;
    sound_update(origin_listener);
    ASSERT_EQ(pool_count(sound_sources), 4);
    EXPECT_THAT(source_vector(follow5, AL_POSITION), FloatsNear(vec(66, 18, 114)));
    EXPECT_THAT(source_vector(follow5, AL_VELOCITY), FloatsNear(vec(0.3f, 0, -0.15f)));
    EXPECT_THAT(source_vector(local5, AL_POSITION), FloatsNear(vec(0, 0, 0)))
        << "local sounds stay at the listener";
    EXPECT_THAT(source_vector(follow9, AL_POSITION), FloatsNear(vec(6, 24, 12)));
    EXPECT_THAT(source_vector(fixed, AL_POSITION), FloatsNear(vec(0.6f, 1.2f, 1.8f)));

    // Both sounds tied to slot 5 must go, the local one included, although its position never
    // followed the player. The sound of slot 9 and the one with player -1 stay.
    fake_players[5].connected = false;
    sound_update(origin_listener);
    EXPECT_EQ(pool_count(sound_sources), 2);
    // Checks that the OpenAL source itself was deleted, not just its pool entry; a leaked one
    // would keep taking up one of the device's limited sources.
    EXPECT_FALSE(alIsSource(follow5));
    EXPECT_FALSE(alIsSource(local5));
    EXPECT_TRUE(alIsSource(follow9));
    EXPECT_TRUE(alIsSource(fixed));
    for (int i = 0; i < pool_count(sound_sources); i++)
        EXPECT_NE(sound_sources.data[i].player, 5);
}

TEST_F(Sound, FinishedSourcesAreDeletedByTheSweep) {
    start();
    ASSERT_TRUE(sound_play_local(short_sample));
    ASSERT_TRUE(sound_play_local(SOUND_INTRO));
    const ALuint blip = sound_sources.data[0].source, intro = sound_sources.data[1].source;

    // Asks OpenAL directly instead of calling sound_update, which would delete the stopped source
    // before the test could see it stopped.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    ALint state = AL_PLAYING;
    while (state != AL_STOPPED && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        alGetSourcei(blip, AL_SOURCE_STATE, &state);
    }
    ASSERT_EQ(state, AL_STOPPED);
    // If the long sample had ended too, the sweep would rightly remove both and the count of one
    // below would prove nothing.
    ASSERT_EQ(source_int(intro, AL_SOURCE_STATE), AL_PLAYING) << "the long sample should still be running";
    sound_update(origin_listener);
    ASSERT_EQ(pool_count(sound_sources), 1);
    EXPECT_EQ(sound_sources.data[0].source, intro);
    EXPECT_FALSE(alIsSource(blip));
    ASSERT_TRUE(play_out());
    EXPECT_FALSE(alIsSource(intro));
}

TEST_F(Sound, ListenerTakesTheCameraScaled) {
    start();
    const float position[3] = {256, 60, 256}, velocity[3] = {1, -2, 0.5f};
    struct {
        // rx is the angle from straight up and ry the yaw, giving forward = (sin ry * sin rx, cos
        // rx, cos ry * sin rx). With rx = 1.5708 and ry = 0 that is (0, 0, 1).
        float rx, ry;
        std::vector<float> forward;
    } cases[] = {
        {1.5708f, 0.0f, vec(0, 0, 1)},    // level, yaw 0 looks along +z
        {1.5708f, 1.5708f, vec(1, 0, 0)}, // level, quarter turn looks along +x
        {0.005f, 2.04f, vec(sinf(2.04f) * sinf(0.005f), cosf(0.005f), cosf(2.04f) * sinf(0.005f))}, // up
        {3.14f, 0.0f, vec(0, -1, 0)}, // straight down
    };
    for (const auto& c : cases) {
        SoundListener l = sound_listener_from_camera(position, velocity, c.rx, c.ry);
        std::vector<float> forward(l.forward, l.forward + 3), up(l.up, l.up + 3);
        // The tolerance is wide because the angles are rounded: for rx = 3.14, sin rx is about
        // 0.0016, not the 0 written in the table.
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(forward[i], c.forward[i], 2e-3) << c.rx << " " << c.ry;
        EXPECT_THAT(up, FloatsNear(vec(0, 1, 0)));
        sound_update(l);
        // OpenAL returns the orientation as six floats, forward first and then up, hence the split
        // at index 3 below.
        std::vector<float> p(3), v(3), o(6);
        alGetListenerfv(AL_POSITION, p.data());
        alGetListenerfv(AL_VELOCITY, v.data());
        alGetListenerfv(AL_ORIENTATION, o.data());
        EXPECT_THAT(p, FloatsNear(vec(153.6f, 36, 153.6f)));
        EXPECT_THAT(v, FloatsNear(vec(0.6f, -1.2f, 0.3f)));
        EXPECT_THAT(std::vector<float>(o.begin(), o.begin() + 3), FloatsNear(forward))
            << "direction is not scaled";
        EXPECT_THAT(std::vector<float>(o.begin() + 3, o.end()), FloatsNear(vec(0, 1, 0)));
    }
}

TEST_F(Sound, VolumeSetsTheListenerGain) {
    options.volume = 7;
    start();
    ALfloat gain = -1;
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_NEAR(gain, 0.7f, 1e-6) << "start-up applies the configured volume";

    // Each volume step is a tenth of the gain, and values outside 0 to 10 are held at the ends: 15
    // gives 1.0 and -3 gives 0.0.
    const struct {
        int volume;
        float gain;
    } cases[] = {{0, 0.0f}, {10, 1.0f}, {3, 0.3f}, {15, 1.0f}, {-3, 0.0f}};
    for (const auto& c : cases) {
        sound_set_volume(c.volume);
        alGetListenerf(AL_GAIN, &gain);
        EXPECT_NEAR(gain, c.gain, 1e-6) << c.volume;
    }
    // The "vol" setting of config.ini reaches the listener through the seam set up at start-up.
    ASSERT_NE(config_set_listener_gain, nullptr);
    // This hook takes the gain itself, not a volume step, so 0.4 arrives unchanged.
    config_set_listener_gain(0.4f);
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_NEAR(gain, 0.4f, 1e-6);
}

// What the wave writer captured: the largest absolute sample over all channels.
float captured_peak(const std::string& path, sf_count_t* frames) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    // No real peak is negative, so the caller can tell a missing capture from a silent one.
    if (!f) return -1;
    std::vector<float> block(4096 * (size_t)info.channels);
    float peak = 0;
    *frames = 0;
    sf_count_t n;
    // Reads and counts whole frames, so the inner loop multiplies by the channel count to reach
    // each sample. Values come back normalised to the range -1 to 1.
    while ((n = sf_readf_float(f, block.data(), 4096)) > 0) {
        *frames += n;
        for (sf_count_t i = 0; i < n * info.channels; i++)
            peak = std::max(peak, std::fabs(block[(size_t)i]));
    }
    sf_close(f);
    return peak;
}

struct OutputCase {
    const char* name;
    int volume;
    int local;
    // With a reference distance of 0.1 and a maximum of 24, distance 1 keeps a gain of 1 - 0.9 /
    // 23.9, about 0.96, while 100 is clamped to 24 and gives 0.
    float x;                // the point sound's distance from the listener along x
    bool cancelling_stereo; // the sample is stereo with one channel the negative of the other
    bool audible;
};

// GoogleTest finds this by argument type and prints the case name in its messages instead of the
// raw bytes of the struct.
void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

struct SoundOutput : Sound, ::testing::WithParamInterface<OutputCase> {};

TEST_P(SoundOutput, CapturedMixMatches) {
    const OutputCase& c = GetParam();
    options.volume = c.volume;
    if (c.cancelling_stereo) {
        // Replaces the mono file from SetUp before start() loads it: 11025 frames at 22050 Hz,
        // half a second. The channels sum to exactly zero, so the silent cases can ask for a peak
        // of 0 with no tolerance.
        ASSERT_TRUE(write_tone("wav/death.wav", 22050, 2, 11025, true));
    }
    start();
    // "wav/death.wav" reaches 24 blocks with the linear clamped model.
    ASSERT_TRUE(sound_play(c.local, SOUND_DEATH, -1, c.x, 0, 0));
    ASSERT_TRUE(play_out()); // the source has stopped: the mixer took all of it
    sound_shutdown();        // closing the device completes the file
    sf_count_t frames = 0;
    float peak = captured_peak(wave_backend.output, &frames);
    ASSERT_GE(peak, 0.0f) << "no capture at " << wave_backend.output;
    // The device mixed at least for as long as the half-second sample played.
    EXPECT_GT(frames, 10000);
    if (c.audible) {
        // The tone peaks at about 0.61 in its file, so 0.2 leaves room for what panning and
        // distance take off.
        EXPECT_GT(peak, 0.2f);
    } else {
        EXPECT_EQ(peak, 0.0f);
    }
}

// The last argument turns each case name into the test's suffix, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Mix, SoundOutput,
                         ::testing::Values(OutputCase{"local_full_volume", 10, 1, 0, false, true},
                                           OutputCase{"local_volume_zero", 0, 1, 0, false, false},
                                           OutputCase{"point_near", 10, 0, 1, false, true},
                                           OutputCase{"point_beyond_max_distance", 10, 0, 100, false, false},
                                           OutputCase{"point_near_volume_zero", 0, 0, 1, false, false},
                                           OutputCase{"stereo_mixed_to_mono_cancels", 10, 1, 0, true, false}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

// A sample that does not decode ends the program; it runs in a child process of its own.
using SoundDeathTest = Sound;

// GoogleTest runs suites whose names end in DeathTest ahead of the others, so the child is forked
// before the other sound tests have started any mixer threads.
TEST_F(SoundDeathTest, UndecodableSampleIsFatal) {
    FILE* f = fopen("wav/pin.wav", "wb");
    ASSERT_NE(f, nullptr);
    // The RIFF and WAVE tags are in place but no valid format chunk follows, so the file exists
    // and opens, and loading fails at decoding.
    fputs("RIFF....WAVEjunk and nothing else", f);
    fclose(f);
    // The expected message is matched against the child's standard error, so the console setting
    // is changed before the child is started.
    log_set_console(nullptr);
    // Only the child runs sound_init; in the parent the module never starts.
    EXPECT_EXIT(sound_init(), ::testing::ExitedWithCode(1), "FATAL.*Could not load sound wav/pin.wav");
}

} // namespace
