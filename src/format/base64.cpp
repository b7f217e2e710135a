#include "format/base64.h"

#include <openssl/evp.h>

bool base64_decode(const char* text, size_t length, size_t max_bytes, std::string* out) {
    out->clear();
    std::string clean;
    clean.reserve(length);
    for (size_t i = 0; i < length; i++) {
        const char c = text[i];
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        clean.push_back(c);
    }
    // Every 4 characters are 3 bytes; a partial group is no Base64.
    if (clean.size() % 4 != 0 || clean.size() / 4 * 3 > max_bytes + 2) return false;
    if (clean.empty()) return true;
    size_t padding = 0;
    if (clean[clean.size() - 1] == '=') padding++;
    if (clean[clean.size() - 2] == '=') padding++;
    // Padding belongs only at the very end; the decoder would take a '=' elsewhere as a character.
    if (clean.find('=') < clean.size() - padding) return false;
    // The decoder takes an int length: longer texts are refused above by max_bytes first.
    if (clean.size() > (size_t)0x7fffffff) return false;
    out->resize(clean.size() / 4 * 3);
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out->data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()), (int)clean.size());
    if (n < 0 || (size_t)n < padding) {
        out->clear();
        return false;
    }
    // The decoder counts the padding as zero bytes.
    out->resize((size_t)n - padding);
    if (out->size() > max_bytes) {
        out->clear();
        return false;
    }
    return true;
}
