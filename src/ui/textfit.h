// Fitting overlay text to the screen: lines broken at blanks (inside a word when one alone is too
// wide) so that none is wider than the room, and a last line that ends in "..." when the text needs
// more lines than it may take. Texts are UTF-8; a line never ends inside a character. Pure: the
// caller measures.
#pragma once

// Width in pixels of `length` bytes of text.
using TextMeasureFn = float (*)(const char* text, int length, void* arg);

struct TextLine {
    int start, length; // bytes of the text, blanks at the break left out
    bool ellipsis;     // the text goes on: "..." follows the line (and fits with it)
};

constexpr const char* TEXT_ELLIPSIS = "...";

// Breaks text into at most max_lines lines no wider than max_width; returns how many (0 for an
// empty text). A room too narrow for one character still gets one character a line.
int textfit_lines(const char* text, float max_width, int max_lines, TextMeasureFn measure, void* arg,
                  TextLine* lines);
