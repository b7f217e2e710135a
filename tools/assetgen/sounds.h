// The game's sound samples, synthesized from noise, tones, filters and envelopes and written as
// 16-bit PCM WAV files under DIR/wav/.
#pragma once

// Writes every sample of the game's sound table; false (after logging which) when a file could not
// be written. The wav/ folder must exist.
bool sounds_write_all(const char* out_dir);

// How many WAV files sounds_write_all writes.
int sounds_count();
