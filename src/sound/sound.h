// Sound: OpenAL playback of the WAV samples in wav/, one-shot sources at a point, at the listener or
// following a player, and the per-frame listener and source upkeep. All calls come from the main
// thread. Positions and velocities are program-frame values (y up); OpenAL receives them, and every
// distance, multiplied by 0.6.
#pragma once

#include "base/pool.h"

#include <cstdint>

enum SoundSampleId {
    SOUND_FOOTSTEP1,
    SOUND_FOOTSTEP2,
    SOUND_FOOTSTEP3,
    SOUND_FOOTSTEP4,
    SOUND_WADE1,
    SOUND_WADE2,
    SOUND_WADE3,
    SOUND_WADE4,
    SOUND_JUMP,
    SOUND_LAND,
    SOUND_WATERJUMP,
    SOUND_WATERLAND,
    SOUND_EXPLODE,
    SOUND_WATEREXPLODE,
    SOUND_GRENADEBOUNCE,
    SOUND_PIN,
    SOUND_FALLHURT,
    SOUND_PICKUP,
    SOUND_HORN,
    SOUND_SEMISHOOT,
    SOUND_SEMIRELOAD,
    SOUND_SMGSHOOT,
    SOUND_SMGRELOAD,
    SOUND_SHOTGUNSHOOT,
    SOUND_SHOTGUNRELOAD,
    SOUND_COCK,
    SOUND_HITGROUND,
    SOUND_HITPLAYER,
    SOUND_BUILD,
    SOUND_WOOSH,
    SOUND_WHACK,
    SOUND_DEATH,
    SOUND_BEEP1,
    SOUND_BEEP2,
    SOUND_SWITCH,
    SOUND_EMPTY,
    SOUND_INTRO,
    SOUND_DEBRIS,
    SOUND_BOUNCE,
    SOUND_IMPACT,
    SOUND_HITCONFIRM,
    SOUND_SAMPLE_COUNT
};

struct SoundTableEntry {
    const char* file; // relative to the working directory
    float max_distance;
};

// The samples loaded by sound_init, indexed by SoundSampleId, in loading order.
extern const SoundTableEntry sound_table[SOUND_SAMPLE_COUNT];

struct SoundSample {
    uint32_t buffer; // OpenAL buffer name, 0 while not loaded
    float reference_distance;
    float max_distance;
};

struct SoundSource {
    uint32_t source; // OpenAL source name
    uint8_t local;   // 1: played at the listener
    int32_t player;  // slot it follows, -1 none
};

// False once opening the device or its context failed; play calls and sound_update do nothing then.
extern bool sound_enabled;
extern SoundSample sound_samples[SOUND_SAMPLE_COUNT];
extern EntityPool<SoundSource> sound_sources;

// Where a player stands and how it moves (program frame, velocity in blocks per 1/32 s); false when
// the slot is not connected. Attached sources follow what this reports.
using SoundPlayerLookup = bool (*)(int slot, float position[3], float velocity[3]);

struct SoundListener {
    float position[3];
    float velocity[3];
    float forward[3]; // the camera direction
    float up[3];
};

// Creates the source pool, opens the default device and its context, sets the linear clamped
// distance model and the listener gain options.volume / 10, and loads every sample of the table
// (an undecodable one is fatal). Without a device or context it logs one WARN, switches sound off
// and reads no file. Also points config_set_listener_gain at this module.
void sound_init();

// Deletes every source and buffer and closes the device; sound is off afterwards until the next
// sound_init. The program never needs it; it lets a run finish its output and start over.
void sound_shutdown();

// Decodes one WAV file into a mono OpenAL buffer of the sample. A file that does not decode is fatal
// (FATAL "Could not load sound %s", exit 1). False, reading nothing, while sound is off.
bool sound_load(SoundSample* sample, const char* path, float max_distance);

// A one-shot at the world point (local = 0) or at the listener (local = 1); player is the slot it
// follows from the next frame on, or -1. False when the sound was dropped.
bool sound_play(int local, int sample, int player, float x, float y, float z);
bool sound_play_local(int sample);
// Starts at the player's current position and follows it; dropped when the lookup reports the slot
// as not connected or no lookup is set.
bool sound_play_player(int sample, int player_slot);

// The lookup used by sound_play_player and sound_update; nullptr leaves attached sources where
// they started.
void sound_set_player_lookup(SoundPlayerLookup lookup);

// Forward vector of the camera: (sin ry sin rx, cos rx, cos ry sin rx), up (0, 1, 0).
SoundListener sound_listener_from_camera(const float position[3], const float velocity[3], float rot_x,
                                         float rot_y);

// Once per frame after drawing: places the listener, then deletes stopped sources and sources whose
// player is gone, and moves positional attached sources with their players.
void sound_update(const SoundListener& listener);

// Listener gain = volume / 10, volume clamped to 0..10.
void sound_set_volume(int volume);
// Listener gain as given (the "vol" setting of config.ini while sound runs).
void sound_set_gain(float gain);
