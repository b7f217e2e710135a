/*
 * Turns JSON text into a JsonValue tree and reads single fields out of it with harmless defaults.
 * json_parse lets the library check the syntax, then json_convert walks the result once and builds
 * the tree. The field readers all reach their value through json_find, which turns down anything
 * but an object, so they can be called on a value of any kind.
 */
#include "format/json.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// The library parses any depth without recursing; this walk recurses, so a document nested deeper
// than anything we read is refused instead of running the stack out.
// The parsed document is consumed: its strings are moved into ours, not copied.
bool json_convert(nlohmann::json& from, JsonValue* to, int depth) {
    // The outermost value is depth 0 and scalars count as a level too, so depth 63 is the last one
    // accepted.
    if (depth >= JSON_DEPTH_MAX) return false;
    switch (from.type()) {
    case nlohmann::json::value_t::boolean:
        to->kind = JSON_BOOL;
        to->boolean = from.get<bool>();
        break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        to->kind = JSON_NUMBER;
        // Integers become doubles as well, exact only up to 2^53.
        to->number = from.get<double>();
        break;
    case nlohmann::json::value_t::string:
        to->kind = JSON_STRING;
        to->text = std::move(from.get_ref<std::string&>());
        break;
    case nlohmann::json::value_t::array:
        to->kind = JSON_ARRAY;
        // Sized before the recursion, so the pointers handed down stay valid.
        to->items.resize(from.size());
        for (size_t i = 0; i < from.size(); i++)
            if (!json_convert(from[i], &to->items[i], depth + 1)) return false;
        break;
    case nlohmann::json::value_t::object:
        to->kind = JSON_OBJECT;
        to->fields.reserve(from.size());
        for (auto it = from.begin(); it != from.end(); ++it) {
            to->fields.emplace_back(it.key(), JsonValue{});
            if (!json_convert(it.value(), &to->fields.back().second, depth + 1)) return false;
        }
        break;
    default:
        to->kind = JSON_NULL;
        break;
    }
    return true;
}

} // namespace

bool json_parse(const char* text, size_t length, JsonValue* out) {
    *out = JsonValue{};
    if (length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        length -= 3;
    }
    // The end pointer bounds the read, so the text needs no terminating zero. The last argument
    // turns exceptions off.
    nlohmann::json parsed = nlohmann::json::parse(text, text + length, nullptr, false);
    if (parsed.is_discarded()) return false;
    // A refused document leaves a half-built tree, hence the reset below.
    if (json_convert(parsed, out, 0)) return true;
    *out = JsonValue{};
    return false;
}

const JsonValue* json_find(const JsonValue& object, const char* key) {
    if (object.kind != JSON_OBJECT) return nullptr;
    for (const auto& field : object.fields)
        if (field.first == key) return &field.second;
    return nullptr;
}

void json_text(const JsonValue& object, const char* key, char* dst, size_t size) {
    if (size == 0) return;
    dst[0] = 0;
    const JsonValue* v = json_find(object, key);
    if (!v || v->kind != JSON_STRING) return;
    const std::string& s = v->text;
    // With size 4 and the bytes 61 62 C3 A9 64, n starts at 3, byte 3 is a continuation, and the
    // cut moves back to 2.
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

double json_number(const JsonValue& object, const char* key) {
    const JsonValue* v = json_find(object, key);
    if (!v || v->kind != JSON_NUMBER) return 0;
    return v->number;
}

int json_int(const JsonValue& object, const char* key) {
    double v = json_number(object, key);
    // The limits are tested before the cast, because converting an out-of-range double to int is
    // undefined: 3e9 gives INT_MAX, -2.7 gives -2.
    if (std::isnan(v)) return 0;
    if (v >= (double)INT_MAX) return INT_MAX;
    if (v <= (double)INT_MIN) return INT_MIN;
    return (int)v;
}
