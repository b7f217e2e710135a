// Sound without a usable device. This program defines the OpenAL entry points the sound module
// calls, so its calls land here and are counted: after a failed start-up there must be none. The
// device open goes on to the real OpenAL Soft, configured with a driver that does not exist.
#include "options/config.h"
#include "base/log.h"
#include "sound/sound.h"
#include "test_util.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The global object below writes the configuration during static initialisation, so ALSOFT_CONF is
// set before main and before the first OpenAL call.
struct MissingDriver {
    std::string dir = test_make_temp_dir("/tmp/cf_sound_nodev_XXXXXX");
    MissingDriver() {
        std::string conf = dir + "/alsoft.conf";
        FILE* f = fopen(conf.c_str(), "w");
        if (!f) return;
        fputs("[general]\ndrivers=no-such-driver\n", f);
        fclose(f);
        setenv("ALSOFT_CONF", conf.c_str(), 1);
    }
    ~MissingDriver() { test_remove_tree(dir); }
} missing_driver;

enum class DeviceMode {
    real,            // alcOpenDevice asks OpenAL Soft, which has no driver to open
    context_refused, // a device opens, its context does not
};
DeviceMode device_mode = DeviceMode::real;
int device_opens = 0;
int device_closes = 0;
int context_creates = 0;
int other_calls = 0; // every other OpenAL call: none may happen after a failed start-up
// Only the address of this byte is used. It gives a non-null pointer that alcCloseDevice can
// recognise, and nothing reads through it as a device.
char fake_device_storage;
ALCdevice* const fake_device = reinterpret_cast<ALCdevice*>(&fake_device_storage);

} // namespace

extern "C" {

// Both modes count the attempt. With context_refused the marker pointer comes back, so start-up
// goes on to alcCreateContext.
ALCdevice* ALC_APIENTRY alcOpenDevice(const ALCchar* name) {
    device_opens++;
    if (device_mode == DeviceMode::context_refused) return fake_device;
    using Open = ALCdevice* (*)(const ALCchar*);
    // RTLD_NEXT finds the definition after this program's own, which is the library's. Calling
    // alcOpenDevice by name here would only enter this function again.
    Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "alcOpenDevice"));
    return real ? real(name) : nullptr;
}
// A close counts as expected only for the marker device. Closing anything else, null included,
// goes to other_calls and fails the test.
ALCboolean ALC_APIENTRY alcCloseDevice(ALCdevice* device) {
    if (device == fake_device)
        device_closes++;
    else
        other_calls++;
    return ALC_TRUE;
}
// The null return is the refusal itself. It has its own counter because one attempt is correct
// once a device has opened.
ALCcontext* ALC_APIENTRY alcCreateContext(ALCdevice*, const ALCint*) {
    context_creates++;
    return nullptr;
}
ALCboolean ALC_APIENTRY alcMakeContextCurrent(ALCcontext*) {
    other_calls++;
    return ALC_FALSE;
}
void ALC_APIENTRY alcDestroyContext(ALCcontext*) {
    other_calls++;
}

ALenum AL_APIENTRY alGetError(void) {
    other_calls++;
    return AL_INVALID_OPERATION;
}
void AL_APIENTRY alDistanceModel(ALenum) {
    other_calls++;
}
void AL_APIENTRY alListenerf(ALenum, ALfloat) {
    other_calls++;
}
void AL_APIENTRY alListener3f(ALenum, ALfloat, ALfloat, ALfloat) {
    other_calls++;
}
void AL_APIENTRY alListenerfv(ALenum, const ALfloat*) {
    other_calls++;
}
void AL_APIENTRY alGenBuffers(ALsizei n, ALuint* names) {
    other_calls++;
    // The output names are still written, so a caller that gets here reads 0 and not uninitialised
    // memory.
    for (ALsizei i = 0; i < n; i++)
        names[i] = 0;
}
void AL_APIENTRY alDeleteBuffers(ALsizei, const ALuint*) {
    other_calls++;
}
void AL_APIENTRY alBufferData(ALuint, ALenum, const ALvoid*, ALsizei, ALsizei) {
    other_calls++;
}
void AL_APIENTRY alGenSources(ALsizei n, ALuint* names) {
    other_calls++;
    for (ALsizei i = 0; i < n; i++)
        names[i] = 0;
}
void AL_APIENTRY alDeleteSources(ALsizei, const ALuint*) {
    other_calls++;
}
void AL_APIENTRY alSourcef(ALuint, ALenum, ALfloat) {
    other_calls++;
}
void AL_APIENTRY alSource3f(ALuint, ALenum, ALfloat, ALfloat, ALfloat) {
    other_calls++;
}
void AL_APIENTRY alSourcei(ALuint, ALenum, ALint) {
    other_calls++;
}
void AL_APIENTRY alSourcePlay(ALuint) {
    other_calls++;
}
void AL_APIENTRY alGetSourcei(ALuint, ALenum, ALint* value) {
    other_calls++;
    *value = AL_STOPPED;
}

} // extern "C"

namespace {

// GoogleTest finds this through the enum's namespace and prints the text as the parameter's value
// in failure messages.
void PrintTo(DeviceMode m, std::ostream* os) {
    *os << (m == DeviceMode::real ? "no device" : "no context");
}

// With every slot connected, a refused player sound cannot be blamed on a missing player; it has
// to come from sound being off.
bool always_connected(int, float position[3], float velocity[3]) {
    for (int i = 0; i < 3; i++)
        position[i] = velocity[i] = 1.0f;
    return true;
}

struct NoDevice : ::testing::TestWithParam<DeviceMode> {
    std::string game_dir = test_make_temp_dir("/tmp/cf_sound_nodev_game_XXXXXX");
    std::string previous_dir;
    LogCapture log;

    void SetUp() override {
        previous_dir = test_enter_dir(game_dir);
        ASSERT_FALSE(previous_dir.empty());
        // Undecodable samples under every name: reading any of them would end the program.
        ASSERT_EQ(mkdir("wav", 0755), 0);
        for (const SoundTableEntry& e : sound_table) {
            FILE* f = fopen(e.file, "wb");
            ASSERT_NE(f, nullptr);
            fputs("not a sound", f);
            fclose(f);
        }
        // The mode must be set before sound_init, since alcOpenDevice reads it. The counters are
        // globals shared by both parameter runs, so each run starts them at zero.
        device_mode = GetParam();
        device_opens = device_closes = context_creates = other_calls = 0;
    }
    // The folder is left before it is removed, and sound is shut down here even though start-up
    // failed.
    void TearDown() override {
        sound_set_player_lookup(nullptr);
        sound_shutdown();
        if (!test_leave_dir(previous_dir)) ADD_FAILURE() << "chdir back";
        test_remove_tree(game_dir);
    }
    std::string logged() { return log.text(); }
};

TEST_P(NoDevice, WarnsOnceAndNeverCallsOpenAlAgain) {
    const bool refused = GetParam() == DeviceMode::context_refused;
    sound_init();
    EXPECT_FALSE(sound_enabled);
    EXPECT_EQ(device_opens, 1);
    // Without a device, start-up stops after one open: 1 open, 0 contexts, 0 closes. With a
    // refused context the counts are 1, 1 and 1.
    EXPECT_EQ(context_creates, refused ? 1 : 0);
    EXPECT_EQ(device_closes, refused ? 1 : 0) << "a device without a context is released";

    // The whole game's use of sound for a few frames.
    sound_set_player_lookup(always_connected);
    // Repeating the frame shows up anything that warns or calls OpenAL per use, because the totals
    // below allow a single warning.
    for (int frame = 0; frame < 3; frame++) {
        EXPECT_FALSE(sound_play(0, SOUND_EXPLODE, -1, 1, 2, 3));
        EXPECT_FALSE(sound_play_local(SOUND_BEEP1));
        EXPECT_FALSE(sound_play_player(SOUND_FOOTSTEP1, 3));
        float p[3] = {256, 60, 256}, v[3] = {0, 0, 0};
        sound_update(sound_listener_from_camera(p, v, 1.79f, 2.04f));
        sound_set_volume(frame);
        // The gain hook must be installed even when start-up fails, since the next line calls
        // through it.
        ASSERT_NE(config_set_listener_gain, nullptr);
        config_set_listener_gain(0.5f);
    }
    // The sample starts zeroed, so a buffer of 0 afterwards shows that the refused load stored
    // nothing in it.
    SoundSample sample{};
    EXPECT_FALSE(sound_load(&sample, sound_table[0].file, 32));
    EXPECT_EQ(sample.buffer, 0u);

    // Read before TearDown, so this total covers start-up and the frames above but not
    // sound_shutdown.
    EXPECT_EQ(other_calls, 0);
    EXPECT_EQ(pool_count(sound_sources), 0);
    EXPECT_EQ(log.count("WARN"), 1) << log.text();
    EXPECT_EQ(log.count("Could not open sound device!"), refused ? 0 : 1) << log.text();
    EXPECT_EQ(log.count("Could not enter sound device context!"), refused ? 1 : 0) << log.text();
    EXPECT_EQ(log.count("Could not load sound"), 0) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Sound, NoDevice, ::testing::Values(DeviceMode::real, DeviceMode::context_refused),
                         [](const ::testing::TestParamInfo<DeviceMode>& info) {
                             // Test names take letters, digits and underscores, so the PrintTo
                             // texts with their spaces cannot be used here.
                             return info.param == DeviceMode::real ? "no_device" : "no_context";
                         });

} // namespace
