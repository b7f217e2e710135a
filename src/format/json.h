// JSON through nlohmann/json, without exceptions: a failed parse is a discarded value, and fields
// of the wrong type read as empty text or 0.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>

// Parses text, skipping a leading UTF-8 byte order mark. False when it is not valid JSON.
bool json_parse(const char* text, size_t length, nlohmann::json* out);
// Copies the string field key of object into dst (at most size - 1 bytes, cut at a character
// boundary, control characters replaced by '?'); empty when missing or not a string.
void json_text(const nlohmann::json& object, const char* key, char* dst, size_t size);
// The number field key truncated towards zero and held to the range of int; 0 when missing or not
// a number.
int json_int(const nlohmann::json& object, const char* key);
double json_number(const nlohmann::json& object, const char* key);
