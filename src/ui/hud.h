// Screens: each one a record of callbacks and flags. Exactly one is active (hud_current).
#pragma once

struct UiContext;
struct Texture;

struct Hud {
    void (*enter)();
    void (*draw_world)();
    void (*draw_overlay)(UiContext* ui, float scale_x, float scale_y);
    void (*on_key)(int action, int glfw_action, int ctrl, int key);
    void (*on_cursor)(double x, double y);
    void (*on_button)(double x, double y, int button, int action, int ctrl);
    void (*on_scroll)(double dy);
    void (*on_touch)(int finger, int kind, float x, float y, float dx, float dy);
    // Textures for UI icons below 63; *fit asks for a square of the smaller side.
    Texture* (*icon_texture)(int icon, bool* fit);
    bool shows_world;
    bool draws_first_person;
    UiContext* ui;
};

// The screens themselves are declared by their own headers: hud_game (ui/hud_game.h), hud_browser
// (ui/hud_browser.h), hud_options and hud_keys (ui/hud_settings.h), hud_practice
// (ui/hud_practice.h).
extern Hud* hud_current;

// Allocates the menu screens' UI contexts (once, at start-up).
void hud_init();
void hud_switch(Hud* hud);
// Per-frame 2D overlay of the active screen: begins the UI frame, calls draw_overlay, ends the
// frame and draws the command list.
void hud_render_overlay();

// Style sizes and text height for a window height, as given to the UI kit every frame.
struct HudStyleSizes {
    int padding, spacing, title_height, scrollbar_size, thumb_size, text_height;
};
HudStyleSizes hud_style_sizes(int window_height);

// Texture coordinates of a flag icon (63: the unknown flag) in the flag atlas.
void hud_flag_cell(int icon, float* u, float* v, float* w, float* h);

// The UI key bit of a text-editing key (Left, Right, Home, End, Delete), else 0. Text fields take
// these keys whatever they are bound to.
int hud_ui_edit_key(int glfw_key);

// Input handed to the active screen's UI context (no-ops without one).
void hud_ui_mouse_move(int x, int y);
void hud_ui_mouse_button(int bit, bool press);
void hud_ui_key(int bit, bool press);
void hud_ui_scroll(int dx, int dy);
void hud_ui_text(const char* text);
