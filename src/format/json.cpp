/*
 * Parses JSON without throwing and reads single fields so that a missing or mistyped one gives a
 * plain default. json_int builds on json_number, and json_text always terminates a buffer of
 * non-zero size.
 */
#include "format/json.h"

#include <climits>
#include <cmath>
#include <cstring>

bool json_parse(const char* text, size_t length, nlohmann::json* out) {
    if (length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        length -= 3;
    }
    *out = nlohmann::json::parse(text, text + length, nullptr, false);
    return !out->is_discarded();
}

void json_text(const nlohmann::json& object, const char* key, char* dst, size_t size) {
    if (size == 0) return;
    dst[0] = 0;
    if (!object.is_object()) return;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return;
    const std::string& s = it->get_ref<const std::string&>();
    // With size 4 and the 4 bytes of "abé", n starts at 3, where s[3] is a continuation byte; it
    // drops to 2, and dst gets "ab".
    size_t n = s.size() < size - 1 ? s.size() : size - 1;
    // Never end inside a multi-byte character: back off over its continuation bytes.
    if (n < s.size())
        while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80)
            n--;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        dst[i] = c < 0x20 || c == 0x7F ? '?' : (char)c;
    }
    dst[n] = 0;
}

double json_number(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return 0;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return 0;
    return it->get<double>();
}

int json_int(const nlohmann::json& object, const char* key) {
    double v = json_number(object, key);
    if (std::isnan(v)) return 0;
    // Clamped before the cast, since converting an out-of-range double to int is undefined: 3e9
    // gives INT_MAX.
    if (v >= (double)INT_MAX) return INT_MAX;
    if (v <= (double)INT_MIN) return INT_MIN;
    return (int)v;
}
