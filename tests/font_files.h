// Font files for the font tests: Debian's DejaVu Sans read whole, and copies of it damaged in known
// places of its tables.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kDejaVuSansMonoBold = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

inline std::string font_file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline uint32_t font_be32(const std::string& b, size_t at) {
    return (uint32_t)(uint8_t)b[at] << 24 | (uint32_t)(uint8_t)b[at + 1] << 16 | (uint32_t)(uint8_t)b[at + 2] << 8 |
           (uint32_t)(uint8_t)b[at + 3];
}

// Offset of a table in a TrueType file (from its table directory), or 0 when it has none.
inline size_t font_table(const std::string& b, const char tag[4]) {
    if (b.size() < 12) return 0;
    const unsigned tables = (unsigned)(uint8_t)b[4] << 8 | (uint8_t)b[5];
    for (unsigned i = 0; i < tables && 12 + 16 * (i + 1) <= b.size(); i++) {
        const size_t record = 12 + 16 * (size_t)i;
        if (b.compare(record, 4, tag, 4) == 0) return font_be32(b, record + 8);
    }
    return 0;
}

inline void font_put16(std::string& b, size_t at, int v) {
    b[at] = (char)((v >> 8) & 0xff);
    b[at + 1] = (char)(v & 0xff);
}

// The font with the ascender and descender of its horizontal header set: four bytes changed.
inline std::string font_with_line(std::string b, int ascender, int descender) {
    const size_t hhea = font_table(b, "hhea");
    if (hhea == 0 || hhea + 8 > b.size()) return std::string();
    font_put16(b, hhea + 4, ascender);
    font_put16(b, hhea + 6, descender);
    return b;
}
