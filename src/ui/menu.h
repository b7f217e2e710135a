// What the menu screens share: the drifting tiled background, the full-height "Main" window and
// the tab row "Servers", "Settings", "Controls", "Practice".
#pragma once

struct UiContext;
struct Hud;
struct Texture;

// Draws the background; true when the "Main" window is open (then menu_end must follow).
bool menu_begin(UiContext* ctx);
void menu_end(UiContext* ctx);
// The tab row with the current screen's tab inactive in yellow. right_text (may be null) is drawn
// right-aligned and inactive in the rest of the row.
void menu_tabs(UiContext* ctx, Hud* current, const char* right_text);
// Icon textures of the settings and controls screens: check, collapsed, expanded.
Texture* menu_icon_texture(int icon, bool* fit);
// The kit's text width of a label at the current UI text size.
int menu_text_width(UiContext* ctx, const char* text);
