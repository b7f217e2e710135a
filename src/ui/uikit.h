// A small immediate-mode UI kit for the menu screens. The screens rebuild their widgets every frame
// between ui_begin and ui_end; the kit keeps only what must survive a frame (window positions, scroll
// offsets, open headers, the focused widget) and turns the widgets into a list of clip, rectangle,
// text and icon commands that the program draws itself. Nothing here touches GL.
//
// Conventions:
// - A press acts in the frame it is reported: a button returns UI_RES_SUBMIT in the frame whose input
//   contains the left-button press over it (the release is not waited for), even when the mouse moved
//   onto the button in that same frame. Checkboxes and headers toggle on the press as well.
// - Ids are FNV-1a hashes of the widget's label (buttons, headers, windows, panels) or of the address of
//   the value it edits (checkbox, slider, number field, text box), seeded by the top of the id stack.
//   Windows and panels push their own id, so equal labels in different containers never collide; inside
//   one container use ui_push_id / ui_push_id_ptr.
// - Layout widths and heights: > 0 pixels; 0 the default (the style's control size plus the inner margin
//   on both sides, or what ui_layout_width / ui_layout_height set); < 0 reaches the right (bottom) edge of
//   the container body: the cell ends |w| - 1 pixels before it, so -1 fills the rest of the row exactly.
// - Scroll input is in pixels; a positive y moves the view down the content.
// - A broken invariant (unbalanced begin/end, a full stack or command buffer) prints
//   "Fatal error: <file>:<line>: assertion '<expression>' failed" on standard error and aborts.
#pragma once

#include <cstdint>

constexpr int UI_COMMAND_MAX = 4096;       // commands per frame, jumps included
constexpr int UI_TEXT_BUFFER_SIZE = 65536; // bytes of command text per frame
constexpr int UI_ROOT_MAX = 32;
constexpr int UI_CONTAINER_STACK_MAX = 32;
constexpr int UI_CLIP_STACK_MAX = 32;
constexpr int UI_ID_STACK_MAX = 32;
constexpr int UI_LAYOUT_STACK_MAX = 16;
constexpr int UI_CONTAINER_POOL_SIZE = 64;
constexpr int UI_TREENODE_POOL_SIZE = 64;
constexpr int UI_MAX_WIDTHS = 16;
constexpr int UI_INPUT_TEXT_MAX = 256;
constexpr int UI_NUMBER_EDIT_MAX = 64;

using UiId = uint32_t;

struct UiVec2 {
    int x, y;
};
struct UiRect {
    int x, y, w, h;
};
struct UiColor {
    uint8_t r, g, b, a;
};

enum UiColorId {
    UI_COLOR_TEXT,
    UI_COLOR_BORDER,
    UI_COLOR_WINDOW_BG,
    UI_COLOR_TITLE_BG,
    UI_COLOR_TITLE_TEXT,
    UI_COLOR_PANEL_BG,
    UI_COLOR_BUTTON,
    UI_COLOR_BUTTON_HOVER,
    UI_COLOR_BUTTON_FOCUS,
    UI_COLOR_BASE,
    UI_COLOR_BASE_HOVER,
    UI_COLOR_BASE_FOCUS,
    UI_COLOR_SCROLL_BASE,
    UI_COLOR_SCROLL_THUMB,
    UI_COLOR_MAX
};

// Icons the kit itself draws; the program maps numbers to textures (others are the program's own).
enum { UI_ICON_CLOSE = 1, UI_ICON_CHECK = 2, UI_ICON_COLLAPSED = 3, UI_ICON_EXPANDED = 4 };

enum UiCommandType {
    UI_COMMAND_JUMP = 1,
    UI_COMMAND_CLIP,
    UI_COMMAND_RECT,
    UI_COMMAND_TEXT,
    UI_COMMAND_ICON
};

enum { UI_CLIP_NONE = 0, UI_CLIP_PART = 1, UI_CLIP_ALL = 2 };

// Widget results, as bits.
enum { UI_RES_ACTIVE = 1, UI_RES_SUBMIT = 2, UI_RES_CHANGE = 4 };

enum {
    UI_OPT_ALIGN_LEFT = 0,
    UI_OPT_ALIGN_CENTER = 1 << 0,
    UI_OPT_ALIGN_RIGHT = 1 << 1,
    UI_OPT_NO_INTERACT = 1 << 2, // drawn like the widget, never hovered, focused or pressed
    UI_OPT_NO_FRAME = 1 << 3,
    UI_OPT_NO_RESIZE = 1 << 4,
    UI_OPT_NO_SCROLL = 1 << 5,
    UI_OPT_NO_CLOSE = 1 << 6,
    UI_OPT_NO_TITLE = 1 << 7,
    UI_OPT_HOLD_FOCUS = 1 << 8, // keeps focus after the button is released (text boxes)
    UI_OPT_AUTO_SIZE = 1 << 9,  // the window takes the size of its content (from the next frame)
    UI_OPT_POPUP = 1 << 10,     // closes on a press outside it
    UI_OPT_CLOSED = 1 << 11,    // windows: start closed; headers and tree nodes: start collapsed
    UI_OPT_ON_TOP = 1 << 12,    // the window stays above every window without this option
    UI_OPT_TYPED_RAW = 1 << 13  // sliders: see ui_slider
};

enum { UI_MOUSE_LEFT = 1, UI_MOUSE_RIGHT = 2, UI_MOUSE_MIDDLE = 4 };
enum {
    UI_KEY_SHIFT = 1,
    UI_KEY_CTRL = 2,
    UI_KEY_ALT = 4,
    UI_KEY_BACKSPACE = 8,
    UI_KEY_RETURN = 16,
    UI_KEY_LEFT = 32,
    UI_KEY_RIGHT = 64,
    UI_KEY_HOME = 128,
    UI_KEY_END = 256,
    UI_KEY_DELETE = 512
};

// One drawing command. Fields not named for a type are unused by it.
struct UiCommand {
    int type;        // UiCommandType
    int jump;        // JUMP: index of the next command to walk
    UiRect rect;     // CLIP, RECT, ICON
    UiColor color;   // RECT, TEXT, ICON
    int icon;        // ICON
    void* font;      // TEXT
    UiVec2 pos;      // TEXT: top-left corner
    const char* str; // TEXT: len bytes, NUL-terminated, inside the context's text buffer
    int len;         // TEXT
};

struct UiStyle {
    void* font;
    UiVec2 size; // default control content size; cells add the inner margin on both sides
    int padding; // inner margin
    int spacing;
    int indent;
    int title_height;
    int scrollbar_size;
    int thumb_size;
    UiColor colors[UI_COLOR_MAX];
};

template <typename T, int N> struct UiStack {
    T items[N];
    int count;
};

struct UiPoolItem {
    UiId id;
    int last_frame;
};

struct UiContainer {
    int head, tail; // this frame's jump commands around a root container's commands
    UiRect rect;    // outer rectangle; the program may set it before ui_begin_window to place the window
    UiRect body;    // inside the title and scrollbars
    UiVec2 content_size;
    UiVec2 scroll;
    int zindex;
    bool open;
    bool is_root;
    bool on_top;
    bool auto_size;
};

struct UiLayout {
    UiRect body; // content area, shifted by the container's scroll offset
    UiRect next;
    UiVec2 position; // next cell, relative to body
    UiVec2 size;     // x: width of 0-width cells (0: style), y: row height (0: style)
    UiVec2 max;      // right and bottom extent of everything placed
    int widths[UI_MAX_WIDTHS];
    int items;
    int item_index;
    int next_row;
    int next_type; // 0 none, 1 absolute, 2 relative
    int indent;
};

struct UiContext;
using UiTextWidthFn = int (*)(void* font, const char* str, int len); // len bytes, never -1
using UiTextHeightFn = int (*)(void* font);
using UiDrawFrameFn = void (*)(UiContext* ctx, UiRect rect, int colorid);

// Plain data: a context may be cleared with memset and set up again with ui_init.
struct UiContext {
    UiTextWidthFn text_width;
    UiTextHeightFn text_height;
    UiDrawFrameFn draw_frame;
    UiStyle style_storage;
    UiStyle* style;
    // interaction state
    UiId hover;
    UiId focus;
    UiId last_id;
    bool focus_kept;
    UiRect last_rect;
    int last_zindex;
    int frame;
    UiContainer* hover_root;
    UiContainer* scroll_target;
    UiId number_edit; // number field or slider being typed into
    UiId slider_drag; // the slider being dragged and its value before snapping to the step
    float slider_drag_value;
    char number_buf[UI_NUMBER_EDIT_MAX];
    // the focused text box's cursor
    UiId cursor_owner; // the text box it belongs to; 0 once the focus went elsewhere
    int cursor;        // byte offset, always on a character boundary
    int cursor_len;    // the text's length when the cursor was last placed
    int cursor_scroll; // pixels of the text scrolled out at the left
    // per frame
    UiStack<UiCommand, UI_COMMAND_MAX> commands;
    UiStack<char, UI_TEXT_BUFFER_SIZE> text;
    UiStack<UiContainer*, UI_ROOT_MAX> roots;
    UiStack<UiContainer*, UI_CONTAINER_STACK_MAX> containers;
    UiStack<UiRect, UI_CLIP_STACK_MAX> clips;
    UiStack<UiId, UI_ID_STACK_MAX> ids;
    UiStack<UiLayout, UI_LAYOUT_STACK_MAX> layouts;
    // kept across frames
    UiPoolItem container_pool[UI_CONTAINER_POOL_SIZE];
    UiContainer container_store[UI_CONTAINER_POOL_SIZE];
    UiPoolItem treenode_pool[UI_TREENODE_POOL_SIZE];
    bool treenode_expanded[UI_TREENODE_POOL_SIZE];
    // input since the last frame
    UiVec2 mouse, last_mouse, mouse_delta, scroll_delta;
    int mouse_down, mouse_pressed;
    int key_down, key_pressed;
    // typed text, with the presses of text-editing keys as control bytes in their place
    char input_text[UI_INPUT_TEXT_MAX];
};

// Clears the context and installs the default style and frame drawing. The program then sets
// text_width and text_height (and style->font).
void ui_init(UiContext* ctx);
const UiStyle& ui_default_style();
void ui_draw_frame_default(UiContext* ctx, UiRect rect, int colorid);

void ui_begin(UiContext* ctx);
void ui_end(UiContext* ctx); // checks that every begin was ended, orders the windows by z
// Walks the frame's commands in drawing order, following jumps: start with *cmd = nullptr.
bool ui_next_command(UiContext* ctx, UiCommand** cmd);

UiId ui_get_id(UiContext* ctx, const void* data, int size);
UiId ui_get_id_str(UiContext* ctx, const char* str);
UiId ui_get_id_ptr(UiContext* ctx, const void* ptr); // the address itself, not what it points at
void ui_push_id(UiContext* ctx, const void* data, int size);
void ui_push_id_ptr(UiContext* ctx, const void* ptr);
void ui_pop_id(UiContext* ctx);
void ui_set_focus(UiContext* ctx, UiId id);

void ui_push_clip(UiContext* ctx, UiRect rect); // intersected with the current clip
void ui_pop_clip(UiContext* ctx);
UiRect ui_get_clip(UiContext* ctx);
int ui_check_clip(UiContext* ctx, UiRect rect); // UI_CLIP_NONE, _PART or _ALL

UiContainer* ui_get_current_container(UiContext* ctx);
UiContainer* ui_get_container(UiContext* ctx, const char* name); // created open when absent
void ui_bring_to_front(UiContext* ctx, UiContainer* cnt);

// Input, between frames.
void ui_input_mousemove(UiContext* ctx, int x, int y);
void ui_input_mousedown(UiContext* ctx, int x, int y, int button);
void ui_input_mouseup(UiContext* ctx, int x, int y, int button);
void ui_input_scroll(UiContext* ctx, int x, int y);
void ui_input_keydown(UiContext* ctx, int key);
void ui_input_keyup(UiContext* ctx, int key);
void ui_input_text(UiContext* ctx, const char* text); // UTF-8, appended without control characters

// Drawing, clipped to the current clip rectangle.
void ui_draw_rect(UiContext* ctx, UiRect rect, UiColor color);
void ui_draw_box(UiContext* ctx, UiRect rect, UiColor color); // one-pixel outline
void ui_draw_text(UiContext* ctx, void* font, const char* str, int len, UiVec2 pos, UiColor color);
void ui_draw_icon(UiContext* ctx, int id, UiRect rect, UiColor color);

// Layout.
void ui_layout_row(UiContext* ctx, int items, const int* widths, int height); // widths may be null
void ui_layout_width(UiContext* ctx, int width);
void ui_layout_height(UiContext* ctx, int height);
void ui_layout_begin_column(UiContext* ctx);
void ui_layout_end_column(UiContext* ctx);
void ui_layout_set_next(UiContext* ctx, UiRect rect, bool relative);
UiRect ui_layout_next(UiContext* ctx);

// Building blocks for custom widgets.
void ui_draw_control_frame(UiContext* ctx, UiId id, UiRect rect, int colorid, int opt);
void ui_draw_control_text(UiContext* ctx, const char* str, UiRect rect, int colorid, int opt);
bool ui_mouse_over(UiContext* ctx, UiRect rect);
void ui_update_control(UiContext* ctx, UiId id, UiRect rect, int opt);

// Widgets.
void ui_label(UiContext* ctx, const char* text);
void ui_text(UiContext* ctx, const char* text); // wrapped at spaces to the cell width; '\n' breaks
int ui_button(UiContext* ctx, const char* label, int icon = 0,
              int opt = UI_OPT_ALIGN_CENTER); // label may be null
int ui_checkbox(UiContext* ctx, const char* label, int* state);
// Dragging moves the value from where it was, the slider's width for the whole range (a press alone
// changes nothing), snapped to step when step > 0; Shift+click types it. With UI_OPT_TYPED_RAW a
// typed number is stored as typed, outside the range too, and the result has UI_RES_SUBMIT: the
// caller decides what it means (a slider over presets takes the value, not an index).
int ui_slider(UiContext* ctx, float* value, float low, float high, float step = 0, const char* fmt = "%.2f",
              int opt = UI_OPT_ALIGN_CENTER);
// Dragging adds step per pixel of horizontal mouse motion; Shift+click types the value.
int ui_number(UiContext* ctx, float* value, float step, const char* fmt = "%.2f",
              int opt = UI_OPT_ALIGN_CENTER);
// bufsz counts the terminating NUL. Enter gives UI_RES_SUBMIT and drops the focus. The press that
// focuses the box puts the cursor at the end, a press in the focused box at the nearest character;
// Left, Right, Home and End move it, typed text goes in at it (what fits), Backspace erases the
// character before it and Delete the one after it. When the program changes the text's length while
// the box has the focus, the cursor goes to the end.
int ui_textbox(UiContext* ctx, char* buf, int bufsz, int opt = 0);
int ui_textbox_raw(UiContext* ctx, char* buf, int bufsz, UiId id, UiRect rect, int opt);
int ui_header(UiContext* ctx, const char* label, int opt = 0); // UI_RES_ACTIVE while expanded
int ui_begin_treenode(UiContext* ctx, const char* label, int opt = 0);
void ui_end_treenode(UiContext* ctx); // only after ui_begin_treenode returned UI_RES_ACTIVE

// Windows. ui_begin_window uses rect only when the window is first seen; returns 0 (and nothing is to
// be ended) while the window is closed.
int ui_begin_window(UiContext* ctx, const char* title, UiRect rect, int opt = 0);
void ui_end_window(UiContext* ctx);
void ui_open_popup(UiContext* ctx, const char* name); // at the mouse position, above everything
int ui_begin_popup(UiContext* ctx, const char* name);
void ui_end_popup(UiContext* ctx);
void ui_begin_panel(UiContext* ctx, const char* name, int opt = 0);
void ui_end_panel(UiContext* ctx);
