// JSON through nlohmann/json, without exceptions: a failed parse is a discarded value, and fields
// of the wrong type read as empty text or 0. The library stays inside json.cpp: callers get the
// document as our own JsonValue tree.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

enum JsonKind { JSON_NULL, JSON_BOOL, JSON_NUMBER, JSON_STRING, JSON_ARRAY, JSON_OBJECT };

struct JsonValue {
    JsonKind kind = JSON_NULL;
    bool boolean = false;
    double number = 0;
    std::string text;                                      // JSON_STRING
    std::vector<JsonValue> items;                          // JSON_ARRAY
    std::vector<std::pair<std::string, JsonValue>> fields; // JSON_OBJECT, one per key, sorted by key
};

// Arrays and objects nested deeper than this are refused as a whole.
constexpr int JSON_DEPTH_MAX = 64;

// Parses text, skipping a leading UTF-8 byte order mark. False when it is not valid JSON or nests
// deeper than JSON_DEPTH_MAX (*out is then null).
bool json_parse(const char* text, size_t length, JsonValue* out);
// The field key of an object; null when missing or when value is not an object.
const JsonValue* json_find(const JsonValue& object, const char* key);
// Copies the string field key of object into dst (at most size - 1 bytes, cut at a character
// boundary, control characters replaced by '?'); empty when missing or not a string.
void json_text(const JsonValue& object, const char* key, char* dst, size_t size);
// The number field key truncated towards zero and held to the range of int; 0 when missing or not
// a number.
int json_int(const JsonValue& object, const char* key);
double json_number(const JsonValue& object, const char* key);
