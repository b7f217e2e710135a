#include "ui/textfit.h"

#include <cstring>

namespace {

bool continuation(const char* text, int at) {
    return ((unsigned char)text[at] & 0xC0) == 0x80;
}

// The longest prefix of text[start..end) that fits, ending on a character boundary; at least one
// character.
int longest_fit(const char* text, int start, int end, float width, TextMeasureFn measure, void* arg) {
    int fit = start;
    for (int i = start + 1; i <= end; i++) {
        if (i < end && continuation(text, i)) continue;
        if (measure(text + start, i - start, arg) > width) break;
        fit = i;
    }
    if (fit == start) { // not even one character: take it anyway
        fit = start + 1;
        while (fit < end && continuation(text, fit)) fit++;
    }
    return fit;
}

} // namespace

int textfit_lines(const char* text, float max_width, int max_lines, TextMeasureFn measure, void* arg,
                  TextLine* lines) {
    if (!text || max_lines <= 0) return 0;
    const int n = (int)strlen(text);
    int count = 0, at = 0;
    while (at < n && count < max_lines) {
        while (at < n && text[at] == ' ') at++;
        if (at >= n) break;
        const bool last = count == max_lines - 1;
        if (measure(text + at, n - at, arg) <= max_width) {
            lines[count++] = {at, n - at, false};
            break;
        }
        if (last) {
            // The rest does not fit: as much as fits together with the mark.
            const float mark = measure(TEXT_ELLIPSIS, (int)strlen(TEXT_ELLIPSIS), arg);
            int end = longest_fit(text, at, n, max_width - mark, measure, arg);
            while (end > at + 1 && text[end - 1] == ' ') end--;
            lines[count++] = {at, end - at, true};
            break;
        }
        int end = longest_fit(text, at, n, max_width, measure, arg);
        // Back to the last blank inside the piece, unless the word fills the whole line.
        if (end < n && text[end] != ' ') {
            int blank = end;
            while (blank > at && text[blank - 1] != ' ') blank--;
            if (blank > at) end = blank;
        }
        int length = end - at;
        while (length > 0 && text[at + length - 1] == ' ') length--;
        lines[count++] = {at, length, false};
        at = end;
    }
    return count;
}
