// Base64 text to bytes, through OpenSSL's decoder (the browser's news pictures arrive this way).
#pragma once

#include <cstddef>
#include <string>

// Decodes standard Base64 (line breaks and spaces between the characters are allowed, padding
// required). False, with out emptied, when the text is not Base64 or would decode past max_bytes.
bool base64_decode(const char* text, size_t length, size_t max_bytes, std::string* out);
