/*
 * Owns the OpenAL device, its context, one mono buffer per sample and a pool of the sources now
 * playing. sound_init must run first, since loading and playing need its current context and
 * return false without one. Each play call creates a new source and records it in the pool.
 * sound_update later sweeps that pool, which is where finished sources are released and attached
 * ones are moved. Sources taking part in the world use scaled positions, while local ones sit at
 * the listener.
 */
#include "sound/sound.h"

#include "options/config.h"
#include "base/log.h"
#include "format/wav.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

// OpenAL works in a smaller unit than blocks: positions, velocities and distances are scaled.
static constexpr float sound_scale = 0.6f;
// In blocks: up to this distance a positional sound plays at full gain, then it fades linearly to
// its maximum distance.
static constexpr float sample_reference_distance = 0.1f;
static constexpr float local_max_distance = 2048.0f;
// Slots outside 0..255 are never passed to the player lookup.
static constexpr int player_slots = 256;
static constexpr int source_pool_capacity = 256;

// Rows must stay in the order of SoundSampleId, because the loader pairs them by index. A missing
// row would leave a null file name at the end. The number is the distance in blocks at which the
// sound has faded out, so 32 reaches OpenAL as 19.2.
const SoundTableEntry sound_table[SOUND_SAMPLE_COUNT] = {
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

bool sound_enabled = true;
SoundSample sound_samples[SOUND_SAMPLE_COUNT];
EntityPool<SoundSource> sound_sources;

static ALCdevice* sound_device = nullptr;
static ALCcontext* sound_context = nullptr;
// Set from outside; while it is null, player sounds are refused and attached sources stay put.
static SoundPlayerLookup sound_player_lookup = nullptr;

// Every OpenAL call below needs a current context; sound_enabled alone is also true before
// sound_init has run.
static bool sound_running() {
    return sound_enabled && sound_context;
}

// Releases in the order OpenAL needs: the context stops being current, is destroyed, and only then
// is the device closed. Each part is checked and reset to null, so this also serves an init that
// got only halfway and a repeated call.
static void sound_close_device() {
    if (sound_context) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(sound_context);
        sound_context = nullptr;
    }
    if (sound_device) {
        alcCloseDevice(sound_device);
        sound_device = nullptr;
    }
}

void sound_init() {
    // Made before the device is opened, so the pool exists even when sound ends up switched off,
    // and a second init reuses it.
    if (!sound_sources.data) pool_init(sound_sources, source_pool_capacity);
    config_set_listener_gain = sound_set_gain;
    sound_enabled = true;

    sound_device = alcOpenDevice(nullptr);
    if (!sound_device) {
        sound_enabled = false;
        log_warn("Could not open sound device!");
        return;
    }
    sound_context = alcCreateContext(sound_device, nullptr);
    // Either failure lands here, with or without a context to destroy.
    if (!sound_context || !alcMakeContextCurrent(sound_context)) {
        sound_close_device();
        sound_enabled = false;
        log_warn("Could not enter sound device context!");
        return;
    }

    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    alListenerf(AL_GAIN, options.volume / 10.0f);

    // Comes last because sound_load does nothing until the context exists.
    for (int i = 0; i < SOUND_SAMPLE_COUNT; i++)
        sound_load(&sound_samples[i], sound_table[i].file, sound_table[i].max_distance);
}

// Sweep callback for shutdown: returning true drops every record, whether or not its sound has
// finished.
static bool sound_delete_source(SoundSource* s, void*) {
    alDeleteSources(1, &s->source);
    return true;
}

void sound_shutdown() {
    if (sound_context) {
        // Sources go before buffers, since OpenAL refuses to delete a buffer that a source still
        // uses.
        pool_sweep<SoundSource, void>(sound_sources, sound_delete_source, nullptr);
        for (SoundSample& sample : sound_samples) {
            if (sample.buffer) alDeleteBuffers(1, &sample.buffer);
            sample = SoundSample{};
        }
    }
    sound_close_device();
    sound_enabled = false;
    if (sound_sources.data) pool_free(sound_sources);
}

bool sound_load(SoundSample* sample, const char* path, float max_distance) {
    if (!sound_running()) return false;

    WavData wav;
    // OpenAL takes the buffer size as an int; a sample too long for it is as unusable as a broken one.
    if (!wav_decode_file(path, &wav) || wav.frames > INT32_MAX / (int64_t)sizeof(int16_t) / wav.channels) {
        log_fatal("Could not load sound %s", path);
        exit(1);
    }
    // OpenAL applies distance and direction to mono buffers only, so a stereo sample would ignore
    // its position.
    wav_mix_mono(&wav);

    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, wav.samples, (ALsizei)(wav.frames * (int64_t)sizeof(int16_t)),
                 wav.sample_rate);
    // alBufferData has copied the samples, so the decoded data can go.
    wav_free(&wav);

    sample->buffer = buffer;
    sample->reference_distance = sample_reference_distance;
    sample->max_distance = max_distance;
    return true;
}

bool sound_play(int local, int sample, int player, float x, float y, float z) {
    if (!sound_running() || sample < 0 || sample >= SOUND_SAMPLE_COUNT) return false;
    const SoundSample& s = sound_samples[sample];

    // Clears any error left by earlier calls, so that the check below speaks for alGenSources
    // alone. Running out of sources is an ordinary case and just drops the sound.
    alGetError();
    ALuint source = 0;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) return false;

    alSourcef(source, AL_PITCH, 1.0f);
    alSourcef(source, AL_GAIN, 1.0f);
    // Position zero relative to the listener means distance zero, hence full gain wherever the
    // camera goes.
    if (local) {
        alSourcef(source, AL_REFERENCE_DISTANCE, 0.0f);
        alSourcef(source, AL_MAX_DISTANCE, local_max_distance);
        alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    } else {
        alSourcef(source, AL_REFERENCE_DISTANCE, sound_scale * s.reference_distance);
        alSourcef(source, AL_MAX_DISTANCE, sound_scale * s.max_distance);
        alSource3f(source, AL_POSITION, sound_scale * x, sound_scale * y, sound_scale * z);
    }
    alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    alSourcei(source, AL_SOURCE_RELATIVE, local ? AL_TRUE : AL_FALSE);
    alSourcei(source, AL_LOOPING, AL_FALSE);
    alSourcei(source, AL_BUFFER, (ALint)s.buffer);
    alSourcePlay(source);
    // One check covers all the setup calls above; the source is deleted here because no pool
    // record exists yet to release it later.
    if (alGetError() != AL_NO_ERROR) {
        alDeleteSources(1, &source);
        return false;
    }

    // From here on the sweep finds and deletes the source through this record.
    pool_add(sound_sources, SoundSource{source, (uint8_t)(local ? 1 : 0), player});
    return true;
}

bool sound_play_local(int sample) {
    return sound_play(1, sample, -1, 0.0f, 0.0f, 0.0f);
}

// Expects a lookup to be set; both callers check that first.
static bool sound_lookup_player(int slot, float position[3], float velocity[3]) {
    if (slot < 0 || slot >= player_slots) return false;
    return sound_player_lookup(slot, position, velocity);
}

// The velocity is fetched but not used for the start: the source begins at rest and gets its
// player's velocity in the next sweep.
bool sound_play_player(int sample, int player_slot) {
    if (!sound_running() || !sound_player_lookup) return false;
    float position[3], velocity[3];
    if (!sound_lookup_player(player_slot, position, velocity)) return false;
    return sound_play(0, sample, player_slot, position[0], position[1], position[2]);
}

void sound_set_player_lookup(SoundPlayerLookup lookup) {
    sound_player_lookup = lookup;
}

// rot_x is measured from straight up and rot_y turns about the vertical: rot_x of 90 degrees with
// rot_y 0 looks along +z.
SoundListener sound_listener_from_camera(const float position[3], const float velocity[3], float rot_x,
                                         float rot_y) {
    SoundListener l{};
    for (int i = 0; i < 3; i++) {
        l.position[i] = position[i];
        l.velocity[i] = velocity[i];
    }
    l.forward[0] = sinf(rot_y) * sinf(rot_x);
    l.forward[1] = cosf(rot_x);
    l.forward[2] = cosf(rot_y) * sinf(rot_x);
    l.up[1] = 1.0f;
    return l;
}

// True removes the record: the source has finished or its player has left.
static bool sound_sweep_source(SoundSource* s, void*) {
    // Starts as stopped, so a source whose state cannot be read is released instead of staying in
    // the pool.
    ALint state = AL_STOPPED;
    alGetSourcei(s->source, AL_SOURCE_STATE, &state);
    if (state == AL_STOPPED) {
        alDeleteSources(1, &s->source);
        return true;
    }
    if (s->player < 0 || !sound_player_lookup) return false;

    float position[3], velocity[3];
    // Applies to local sources too: they end when their player leaves, though they are never
    // moved.
    if (!sound_lookup_player(s->player, position, velocity)) {
        alDeleteSources(1, &s->source);
        return true;
    }
    if (!s->local) {
        alSource3f(s->source, AL_POSITION, sound_scale * position[0], sound_scale * position[1],
                   sound_scale * position[2]);
        alSource3f(s->source, AL_VELOCITY, sound_scale * velocity[0], sound_scale * velocity[1],
                   sound_scale * velocity[2]);
    }
    return false;
}

void sound_update(const SoundListener& listener) {
    if (!sound_running()) return;
    alListener3f(AL_POSITION, sound_scale * listener.position[0], sound_scale * listener.position[1],
                 sound_scale * listener.position[2]);
    alListener3f(AL_VELOCITY, sound_scale * listener.velocity[0], sound_scale * listener.velocity[1],
                 sound_scale * listener.velocity[2]);
    // OpenAL expects the forward vector followed by the up vector in one array of six.
    const float orientation[6] = {listener.forward[0], listener.forward[1], listener.forward[2],
                                  listener.up[0],      listener.up[1],      listener.up[2]};
    alListenerfv(AL_ORIENTATION, orientation);

    pool_sweep<SoundSource, void>(sound_sources, sound_sweep_source, nullptr);
}

// The clamp keeps the gain within 0 to 1: 7 gives 0.7 and 12 gives 1.
void sound_set_volume(int volume) {
    if (volume < 0) volume = 0;
    if (volume > 10) volume = 10;
    sound_set_gain(volume / 10.0f);
}

void sound_set_gain(float gain) {
    // A gain set while sound is off is not remembered; sound_init takes its own from
    // options.volume.
    if (!sound_running()) return;
    alListenerf(AL_GAIN, gain);
}
