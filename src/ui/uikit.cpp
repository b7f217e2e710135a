// The UI kit: ids, stacks, layout, widgets and the command list.
#include "ui/uikit.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

static_assert(std::is_trivially_copyable_v<UiContext>, "contexts are cleared with memset");

[[noreturn]] static void ui_assert_failed(const char* file, int line, const char* expr) {
    fprintf(stderr, "Fatal error: %s:%d: assertion '%s' failed\n", file, line, expr);
    abort();
}

// Every internal invariant goes through this: a broken one is a bug in the screens or the kit, and
// drawing on with corrupt stacks would only hide where it happened.
#define UI_ASSERT(e) ((e) ? (void)0 : ui_assert_failed(__FILE_NAME__, __LINE__, #e))

template <typename T, int N> static void stack_push(UiStack<T, N>& s, const T& v) {
    UI_ASSERT(s.count < N);
    s.items[s.count++] = v;
}

template <typename T, int N> static void stack_pop(UiStack<T, N>& s) {
    UI_ASSERT(s.count > 0);
    s.count--;
}

template <typename T, int N> static T& stack_top(UiStack<T, N>& s) {
    UI_ASSERT(s.count > 0);
    return s.items[s.count - 1];
}

static const UiRect UNCLIPPED = {0, 0, 0x1000000, 0x1000000};

static const UiStyle DEFAULT_STYLE = {
    nullptr,
    {68, 10},
    5,  // padding
    4,  // spacing
    24, // indent
    24, // title height
    12, // scrollbar
    8,  // thumb
    {
        {230, 230, 230, 255}, // text
        {25, 25, 25, 255},    // border
        {50, 50, 50, 255},    // window background
        {25, 25, 25, 255},    // title background
        {240, 240, 240, 255}, // title text
        {10, 10, 10, 192},    // panel background
        {75, 75, 75, 255},    // button
        {95, 95, 70, 255},    // button hover
        {115, 115, 115, 255}, // button focus
        {30, 30, 30, 255},    // base
        {35, 35, 35, 255},    // base hover
        {40, 40, 40, 255},    // base focus
        {43, 43, 43, 255},    // scroll base
        {128, 128, 128, 255}, // scroll thumb
    },
};

static int imin(int a, int b) {
    return a < b ? a : b;
}
static int imax(int a, int b) {
    return a > b ? a : b;
}
static float fclamp(float v, float lo, float hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

static UiRect rect_expand(UiRect r, int n) {
    return {r.x - n, r.y - n, r.w + 2 * n, r.h + 2 * n};
}

static UiRect rect_intersect(UiRect a, UiRect b) {
    int x1 = imax(a.x, b.x), y1 = imax(a.y, b.y);
    int x2 = imax(x1, imin(a.x + a.w, b.x + b.w));
    int y2 = imax(y1, imin(a.y + a.h, b.y + b.h));
    return {x1, y1, x2 - x1, y2 - y1};
}

static bool rect_contains(UiRect r, UiVec2 p) {
    return p.x >= r.x && p.x < r.x + r.w && p.y >= r.y && p.y < r.y + r.h;
}

// ---- context and frame ----

const UiStyle& ui_default_style() {
    return DEFAULT_STYLE;
}

void ui_draw_frame_default(UiContext* ctx, UiRect rect, int colorid) {
    ui_draw_rect(ctx, rect, ctx->style->colors[colorid]);
    // Scrollbars and the title bar sit flush against the frame; a border would double it.
    if (colorid == UI_COLOR_SCROLL_BASE || colorid == UI_COLOR_SCROLL_THUMB || colorid == UI_COLOR_TITLE_BG)
        return;
    if (ctx->style->colors[UI_COLOR_BORDER].a)
        ui_draw_box(ctx, rect_expand(rect, 1), ctx->style->colors[UI_COLOR_BORDER]);
}

void ui_init(UiContext* ctx) {
    memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    ctx->draw_frame = ui_draw_frame_default;
    ctx->style_storage = DEFAULT_STYLE;
    ctx->style = &ctx->style_storage;
    ctx->frame = 1; // retained records stamped 0 are free
}

// Windows flagged on-top always sort above the rest, whatever their z-index.
static long z_key(const UiContainer* c) {
    return (c->on_top ? (1L << 40) : 0) + c->zindex;
}

void ui_bring_to_front(UiContext* ctx, UiContainer* cnt) {
    cnt->zindex = ++ctx->last_zindex;
}

void ui_begin(UiContext* ctx) {
    UI_ASSERT(ctx->text_width && ctx->text_height);
    ctx->commands.count = 0;
    ctx->text.count = 0;
    // The window under the mouse is found from where the windows were last frame, so that a press
    // reaches the widgets in the frame it is reported.
    UiContainer* hovered = nullptr;
    for (int i = 0; i < ctx->roots.count; i++) {
        UiContainer* c = ctx->roots.items[i];
        if (rect_contains(c->rect, ctx->mouse) && (!hovered || z_key(c) > z_key(hovered))) hovered = c;
    }
    ctx->hover_root = hovered;
    if (hovered && ctx->mouse_pressed) ui_bring_to_front(ctx, hovered);
    ctx->roots.count = 0;
    ctx->scroll_target = nullptr;
    ctx->focus_kept = false;
    ctx->mouse_delta = {ctx->mouse.x - ctx->last_mouse.x, ctx->mouse.y - ctx->last_mouse.y};
    ctx->frame++;
}

static int push_command(UiContext* ctx, int type) {
    // One slot stays free for the jump that ui_end appends.
    UI_ASSERT(ctx->commands.count < UI_COMMAND_MAX - 1);
    int i = ctx->commands.count++;
    UiCommand* c = &ctx->commands.items[i];
    memset(static_cast<void*>(c), 0, sizeof *c);
    c->type = type;
    c->jump = i + 1;
    return i;
}

void ui_end(UiContext* ctx) {
    UI_ASSERT(ctx->containers.count == 0);
    UI_ASSERT(ctx->clips.count == 0);
    UI_ASSERT(ctx->ids.count == 0);
    UI_ASSERT(ctx->layouts.count == 0);

    if (ctx->scroll_target) {
        ctx->scroll_target->scroll.x += ctx->scroll_delta.x;
        ctx->scroll_target->scroll.y += ctx->scroll_delta.y;
    }
    if (!ctx->focus_kept) ctx->focus = 0;
    // A text box focused again later starts with its cursor at the end.
    if (ctx->focus != ctx->cursor_owner) ctx->cursor_owner = 0;

    // Root containers are skipped where they were built (their head jumps over them); a jump at the
    // end of the list then visits them in z order, each tail leading to the next root's head.
    int n = ctx->roots.count;
    UiContainer** roots = ctx->roots.items;
    for (int i = 1; i < n; i++) {
        UiContainer* c = roots[i];
        int j = i - 1;
        for (; j >= 0 && z_key(roots[j]) > z_key(c); j--)
            roots[j + 1] = roots[j];
        roots[j + 1] = c;
    }
    if (n > 0) {
        UI_ASSERT(ctx->commands.count < UI_COMMAND_MAX);
        int end = ctx->commands.count++;
        UiCommand* c = &ctx->commands.items[end];
        memset(static_cast<void*>(c), 0, sizeof *c);
        c->type = UI_COMMAND_JUMP;
        c->jump = roots[0]->head + 1;
        for (int i = 0; i < n; i++)
            ctx->commands.items[roots[i]->tail].jump = i + 1 < n ? roots[i + 1]->head + 1 : end + 1;
    }

    ctx->mouse_pressed = 0;
    ctx->key_pressed = 0;
    ctx->input_text[0] = 0;
    ctx->scroll_delta = {0, 0};
    ctx->last_mouse = ctx->mouse;
}

bool ui_next_command(UiContext* ctx, UiCommand** cmd) {
    int i = *cmd ? (int)(*cmd - ctx->commands.items) + 1 : 0;
    // Every root is entered exactly once, so a walk takes at most twice the list length.
    for (int steps = 0; i >= 0 && i < ctx->commands.count && steps <= 2 * UI_COMMAND_MAX; steps++) {
        UiCommand* c = &ctx->commands.items[i];
        if (c->type != UI_COMMAND_JUMP) {
            *cmd = c;
            return true;
        }
        i = c->jump;
    }
    return false;
}

// ---- ids ----

static UiId fnv1a(UiId h, const void* data, int size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (int i = 0; i < size; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

UiId ui_get_id(UiContext* ctx, const void* data, int size) {
    UiId seed = ctx->ids.count ? stack_top(ctx->ids) : 2166136261u;
    ctx->last_id = fnv1a(seed, data, size);
    return ctx->last_id;
}

UiId ui_get_id_str(UiContext* ctx, const char* str) {
    return ui_get_id(ctx, str, (int)strlen(str));
}
UiId ui_get_id_ptr(UiContext* ctx, const void* ptr) {
    return ui_get_id(ctx, &ptr, (int)sizeof ptr);
}
void ui_push_id(UiContext* ctx, const void* data, int size) {
    stack_push(ctx->ids, ui_get_id(ctx, data, size));
}
void ui_push_id_ptr(UiContext* ctx, const void* ptr) {
    stack_push(ctx->ids, ui_get_id_ptr(ctx, ptr));
}
void ui_pop_id(UiContext* ctx) {
    stack_pop(ctx->ids);
}

void ui_set_focus(UiContext* ctx, UiId id) {
    ctx->focus = id;
    ctx->focus_kept = true;
}

// ---- clipping and drawing ----

void ui_push_clip(UiContext* ctx, UiRect rect) {
    stack_push(ctx->clips, rect_intersect(rect, ui_get_clip(ctx)));
}
void ui_pop_clip(UiContext* ctx) {
    stack_pop(ctx->clips);
}
UiRect ui_get_clip(UiContext* ctx) {
    return ctx->clips.count ? stack_top(ctx->clips) : UNCLIPPED;
}

int ui_check_clip(UiContext* ctx, UiRect r) {
    UiRect c = ui_get_clip(ctx);
    if (r.x >= c.x + c.w || r.x + r.w <= c.x || r.y >= c.y + c.h || r.y + r.h <= c.y) return UI_CLIP_ALL;
    if (r.x >= c.x && r.x + r.w <= c.x + c.w && r.y >= c.y && r.y + r.h <= c.y + c.h) return UI_CLIP_NONE;
    return UI_CLIP_PART;
}

static void push_clip_command(UiContext* ctx, UiRect rect) {
    ctx->commands.items[push_command(ctx, UI_COMMAND_CLIP)].rect = rect;
}

void ui_draw_rect(UiContext* ctx, UiRect rect, UiColor color) {
    // Rectangles are cut to the clip here, so they never need clip commands.
    UiRect r = rect_intersect(rect, ui_get_clip(ctx));
    if (r.w <= 0 || r.h <= 0) return;
    UiCommand* c = &ctx->commands.items[push_command(ctx, UI_COMMAND_RECT)];
    c->rect = r;
    c->color = color;
}

void ui_draw_box(UiContext* ctx, UiRect r, UiColor color) {
    ui_draw_rect(ctx, {r.x + 1, r.y, r.w - 2, 1}, color);
    ui_draw_rect(ctx, {r.x + 1, r.y + r.h - 1, r.w - 2, 1}, color);
    ui_draw_rect(ctx, {r.x, r.y, 1, r.h}, color);
    ui_draw_rect(ctx, {r.x + r.w - 1, r.y, 1, r.h}, color);
}

// Text and icons cannot be cut by the kit: a partly visible one is bracketed by clip commands, and the
// clip is always reset afterwards so that every command starts unclipped.
static int begin_clipped(UiContext* ctx, UiRect bounds) {
    int clipped = ui_check_clip(ctx, bounds);
    if (clipped == UI_CLIP_PART) push_clip_command(ctx, ui_get_clip(ctx));
    return clipped;
}

static void end_clipped(UiContext* ctx, int clipped) {
    if (clipped == UI_CLIP_PART) push_clip_command(ctx, UNCLIPPED);
}

void ui_draw_text(UiContext* ctx, void* font, const char* str, int len, UiVec2 pos, UiColor color) {
    if (len < 0) len = (int)strlen(str);
    if (len == 0) return;
    UiRect bounds = {pos.x, pos.y, ctx->text_width(font, str, len), ctx->text_height(font)};
    if (ui_check_clip(ctx, bounds) == UI_CLIP_ALL) return;
    UI_ASSERT(len < UI_TEXT_BUFFER_SIZE - ctx->text.count);
    char* copy = ctx->text.items + ctx->text.count;
    memcpy(copy, str, (size_t)len);
    copy[len] = 0;
    ctx->text.count += len + 1;
    int clipped = begin_clipped(ctx, bounds);
    UiCommand* c = &ctx->commands.items[push_command(ctx, UI_COMMAND_TEXT)];
    c->font = font;
    c->pos = pos;
    c->color = color;
    c->str = copy;
    c->len = len;
    end_clipped(ctx, clipped);
}

void ui_draw_icon(UiContext* ctx, int id, UiRect rect, UiColor color) {
    if (ui_check_clip(ctx, rect) == UI_CLIP_ALL) return;
    int clipped = begin_clipped(ctx, rect);
    UiCommand* c = &ctx->commands.items[push_command(ctx, UI_COMMAND_ICON)];
    c->icon = id;
    c->rect = rect;
    c->color = color;
    end_clipped(ctx, clipped);
}

// ---- retained state ----

static int pool_find(const UiPoolItem* items, int n, UiId id) {
    for (int i = 0; i < n; i++)
        if (items[i].id == id) return i;
    return -1;
}

static int pool_oldest(const UiPoolItem* items, int n) {
    int best = 0;
    for (int i = 1; i < n; i++)
        if (items[i].last_frame < items[best].last_frame) best = i;
    return best;
}

// Takes the slot used longest ago (never-used slots carry frame 0, older than any frame).
static int pool_claim(UiPoolItem* items, int n, UiId id, int frame) {
    int best = pool_oldest(items, n);
    items[best].id = id;
    items[best].last_frame = frame;
    return best;
}

static UiContainer* get_container(UiContext* ctx, UiId id, UiRect rect, int opt) {
    int i = pool_find(ctx->container_pool, UI_CONTAINER_POOL_SIZE, id);
    if (i >= 0) {
        ctx->container_pool[i].last_frame = ctx->frame;
        return &ctx->container_store[i];
    }
    // A closed container that was never opened needs no record (popups of every row stay free).
    if (opt & UI_OPT_CLOSED) return nullptr;
    int oldest = pool_oldest(ctx->container_pool, UI_CONTAINER_POOL_SIZE);
    // Handing out a record that is in use this frame would merge two windows.
    UI_ASSERT(ctx->container_pool[oldest].last_frame < ctx->frame);
    i = pool_claim(ctx->container_pool, UI_CONTAINER_POOL_SIZE, id, ctx->frame);
    UiContainer* cnt = &ctx->container_store[i];
    memset(static_cast<void*>(cnt), 0, sizeof *cnt);
    cnt->rect = rect;
    cnt->open = true;
    ui_bring_to_front(ctx, cnt);
    return cnt;
}

UiContainer* ui_get_container(UiContext* ctx, const char* name) {
    return get_container(ctx, ui_get_id_str(ctx, name), {0, 0, 0, 0}, 0);
}

UiContainer* ui_get_current_container(UiContext* ctx) {
    return stack_top(ctx->containers);
}

static UiContainer* current_root(UiContext* ctx) {
    for (int i = ctx->containers.count - 1; i >= 0; i--)
        if (ctx->containers.items[i]->is_root) return ctx->containers.items[i];
    return nullptr;
}

// ---- input ----

void ui_input_mousemove(UiContext* ctx, int x, int y) {
    ctx->mouse = {x, y};
}

void ui_input_mousedown(UiContext* ctx, int x, int y, int button) {
    ui_input_mousemove(ctx, x, y);
    ctx->mouse_down |= button;
    ctx->mouse_pressed |= button;
}

void ui_input_mouseup(UiContext* ctx, int x, int y, int button) {
    ui_input_mousemove(ctx, x, y);
    ctx->mouse_down &= ~button;
}

void ui_input_scroll(UiContext* ctx, int x, int y) {
    ctx->scroll_delta.x += x;
    ctx->scroll_delta.y += y;
}

void ui_input_keyup(UiContext* ctx, int key) {
    ctx->key_down &= ~key;
}

static bool utf8_continuation(char c) {
    return ((unsigned char)c & 0xC0) == 0x80;
}

// Inserts what fits of the n bytes at add at byte offset at of buf (bufsz with the NUL) without
// cutting a UTF-8 sequence in half; the number of bytes inserted.
static int insert_utf8(char* buf, int bufsz, int at, const char* add, int n) {
    int len = (int)strnlen(buf, (size_t)bufsz - 1);
    int room = bufsz - 1 - len;
    if (n > room) {
        n = room;
        while (n > 0 && utf8_continuation(add[n]))
            n--;
    }
    at = imax(0, imin(at, len));
    memmove(buf + at + n, buf + at, (size_t)(len - at));
    memcpy(buf + at, add, (size_t)n);
    buf[len + n] = 0;
    return n;
}

static int append_utf8(char* buf, int bufsz, const char* add) {
    return insert_utf8(buf, bufsz, (int)strnlen(buf, (size_t)bufsz - 1), add, (int)strlen(add));
}

void ui_input_text(UiContext* ctx, const char* text) {
    // Text fields hold one line: the line breaks and tabs of pasted text would only end up as
    // invisible bytes in an address or a number.
    char line[UI_INPUT_TEXT_MAX];
    int n = 0;
    const char* p = text;
    for (; *p && n < UI_INPUT_TEXT_MAX - 1; p++)
        if ((unsigned char)*p >= 0x20 && *p != 0x7F) line[n++] = *p;
    // A character cut by the end of the buffer goes whole.
    if (utf8_continuation(*p)) {
        while (n > 0 && utf8_continuation(line[n - 1]))
            n--;
        if (n > 0) n--;
    }
    line[n] = 0;
    append_utf8(ctx->input_text, UI_INPUT_TEXT_MAX, line);
}

// Text-editing keys also travel in input_text, as the control byte of their place in this table
// plus one, so that a text box applies keys and typed text in the order they came even when one
// frame holds several (a slow frame, a fast typist, key repeat).
static constexpr int EDIT_KEYS[] = {UI_KEY_BACKSPACE, UI_KEY_DELETE, UI_KEY_LEFT,
                                    UI_KEY_RIGHT,     UI_KEY_HOME,   UI_KEY_END};
static constexpr int EDIT_KEY_COUNT = (int)(sizeof EDIT_KEYS / sizeof EDIT_KEYS[0]);

void ui_input_keydown(UiContext* ctx, int key) {
    ctx->key_down |= key;
    ctx->key_pressed |= key;
    for (int i = 0; i < EDIT_KEY_COUNT; i++) {
        if (!(key & EDIT_KEYS[i])) continue;
        const char marker[2] = {(char)(i + 1), 0};
        append_utf8(ctx->input_text, UI_INPUT_TEXT_MAX, marker);
    }
}

// ---- layout ----

static void start_row(UiLayout& l) {
    l.position = {l.indent, l.next_row};
    l.item_index = 0;
}

static void push_layout(UiContext* ctx, UiRect body, UiVec2 scroll) {
    UiLayout l;
    memset(static_cast<void*>(&l), 0, sizeof l);
    l.body = {body.x - scroll.x, body.y - scroll.y, body.w, body.h};
    l.max = {-0x1000000, -0x1000000};
    stack_push(ctx->layouts, l);
    ui_layout_row(ctx, 1, nullptr, 0);
}

void ui_layout_row(UiContext* ctx, int items, const int* widths, int height) {
    UiLayout& l = stack_top(ctx->layouts);
    UI_ASSERT(items >= 1 && items <= UI_MAX_WIDTHS);
    for (int i = 0; i < items; i++)
        l.widths[i] = widths ? widths[i] : 0;
    l.items = items;
    l.size.y = height;
    start_row(l);
}

void ui_layout_width(UiContext* ctx, int width) {
    stack_top(ctx->layouts).size.x = width;
}
void ui_layout_height(UiContext* ctx, int height) {
    stack_top(ctx->layouts).size.y = height;
}

void ui_layout_set_next(UiContext* ctx, UiRect rect, bool relative) {
    UiLayout& l = stack_top(ctx->layouts);
    l.next = rect;
    l.next_type = relative ? 2 : 1;
}

UiRect ui_layout_next(UiContext* ctx) {
    UiLayout& l = stack_top(ctx->layouts);
    const UiStyle* st = ctx->style;
    UiRect r;
    if (l.next_type) {
        r = l.next;
        if (l.next_type == 2) {
            r.x += l.body.x;
            r.y += l.body.y;
        }
        l.next_type = 0;
    } else {
        if (l.item_index >= l.items) start_row(l);
        r = {l.position.x, l.position.y, l.widths[l.item_index], l.size.y};
        if (r.w == 0) r.w = l.size.x ? l.size.x : st->size.x + 2 * st->padding;
        if (r.h == 0) r.h = st->size.y + 2 * st->padding;
        if (r.w < 0) r.w += l.body.w - r.x + 1;
        if (r.h < 0) r.h += l.body.h - r.y + 1;
        l.item_index++;
        l.position.x += r.w + st->spacing;
        l.next_row = imax(l.next_row, r.y + r.h + st->spacing);
        r.x += l.body.x;
        r.y += l.body.y;
    }
    l.max = {imax(l.max.x, r.x + r.w), imax(l.max.y, r.y + r.h)};
    ctx->last_rect = r;
    return r;
}

void ui_layout_begin_column(UiContext* ctx) {
    push_layout(ctx, ui_layout_next(ctx), {0, 0});
}

void ui_layout_end_column(UiContext* ctx) {
    UiLayout b = stack_top(ctx->layouts);
    stack_pop(ctx->layouts);
    // The column's extent becomes the cell's: later cells of the row and the next row move past it.
    UiLayout& a = stack_top(ctx->layouts);
    a.position.x = imax(a.position.x, b.position.x + b.body.x - a.body.x);
    a.next_row = imax(a.next_row, b.next_row + b.body.y - a.body.y);
    a.max = {imax(a.max.x, b.max.x), imax(a.max.y, b.max.y)};
}

// ---- controls ----

void ui_draw_control_frame(UiContext* ctx, UiId id, UiRect rect, int colorid, int opt) {
    if (opt & UI_OPT_NO_FRAME) return;
    // Colour ids come in threes: normal, hover, focus.
    if (!(opt & UI_OPT_NO_INTERACT)) colorid += ctx->focus == id ? 2 : ctx->hover == id ? 1 : 0;
    ctx->draw_frame(ctx, rect, colorid);
}

void ui_draw_control_text(UiContext* ctx, const char* str, UiRect rect, int colorid, int opt) {
    void* font = ctx->style->font;
    int len = (int)strlen(str);
    int tw = ctx->text_width(font, str, len);
    UiVec2 pos;
    if (opt & UI_OPT_ALIGN_CENTER)
        pos.x = rect.x + (rect.w - tw) / 2;
    else if (opt & UI_OPT_ALIGN_RIGHT)
        pos.x = rect.x + rect.w - tw - ctx->style->padding;
    else
        pos.x = rect.x + ctx->style->padding;
    pos.y = rect.y + (rect.h - ctx->text_height(font)) / 2;
    ui_push_clip(ctx, rect);
    ui_draw_text(ctx, font, str, len, pos, ctx->style->colors[colorid]);
    ui_pop_clip(ctx);
}

bool ui_mouse_over(UiContext* ctx, UiRect rect) {
    return rect_contains(rect, ctx->mouse) && rect_contains(ui_get_clip(ctx), ctx->mouse) &&
           ctx->hover_root && current_root(ctx) == ctx->hover_root;
}

void ui_update_control(UiContext* ctx, UiId id, UiRect rect, int opt) {
    bool over = ui_mouse_over(ctx, rect);
    if (ctx->focus == id) ctx->focus_kept = true;
    if (opt & UI_OPT_NO_INTERACT) return;
    // While a button is held the widget that took the press keeps the mouse; others do not light up.
    if (over && (!ctx->mouse_down || ctx->mouse_pressed))
        ctx->hover = id;
    else if (ctx->hover == id)
        ctx->hover = 0;
    if (ctx->focus == id) {
        if (ctx->mouse_pressed && !over)
            ui_set_focus(ctx, 0);
        else if (!ctx->mouse_down && !(opt & UI_OPT_HOLD_FOCUS))
            ui_set_focus(ctx, 0);
    }
    if (ctx->hover == id && (ctx->mouse_pressed & UI_MOUSE_LEFT)) ui_set_focus(ctx, id);
}

// Relative drags (title, resize handle, scrollbars, number fields) start after the press: the motion
// that brought the mouse to the widget in the frame of the press is not part of the drag.
static bool dragging(UiContext* ctx, UiId id) {
    return ctx->focus == id && (ctx->mouse_down & UI_MOUSE_LEFT) && !(ctx->mouse_pressed & UI_MOUSE_LEFT);
}

// ---- widgets ----

void ui_label(UiContext* ctx, const char* text) {
    ui_draw_control_text(ctx, text, ui_layout_next(ctx), UI_COLOR_TEXT, 0);
}

void ui_text(UiContext* ctx, const char* text) {
    void* font = ctx->style->font;
    UiColor color = ctx->style->colors[UI_COLOR_TEXT];
    int fill = -1;
    ui_layout_begin_column(ctx);
    ui_layout_row(ctx, 1, &fill, ctx->text_height(font));
    const char* p = text;
    do {
        UiRect r = ui_layout_next(ctx);
        const char* start = p;
        const char* cut = p; // end of the words that fit so far
        for (;;) {
            const char* q = cut;
            while (*q == ' ')
                q++;
            while (*q && *q != ' ' && *q != '\n')
                q++;
            if (q == cut) break;
            // A word wider than the whole line is kept on a line of its own rather than lost.
            if (cut != start && ctx->text_width(font, start, (int)(q - start)) > r.w) break;
            cut = q;
            if (*q == '\n' || !*q) break;
        }
        ui_draw_text(ctx, font, start, (int)(cut - start), {r.x, r.y}, color);
        p = cut;
        if (*p == '\n')
            p++;
        else
            while (*p == ' ')
                p++;
    } while (*p);
    ui_layout_end_column(ctx);
}

int ui_button(UiContext* ctx, const char* label, int icon, int opt) {
    UiId id = label ? ui_get_id_str(ctx, label) : ui_get_id(ctx, &icon, (int)sizeof icon);
    UiRect r = ui_layout_next(ctx);
    ui_update_control(ctx, id, r, opt);
    int res = 0;
    if ((ctx->mouse_pressed & UI_MOUSE_LEFT) && ctx->focus == id) res |= UI_RES_SUBMIT;
    ui_draw_control_frame(ctx, id, r, UI_COLOR_BUTTON, opt);
    if (icon) ui_draw_icon(ctx, icon, r, ctx->style->colors[UI_COLOR_TEXT]);
    if (label) ui_draw_control_text(ctx, label, r, UI_COLOR_TEXT, opt);
    return res;
}

int ui_checkbox(UiContext* ctx, const char* label, int* state) {
    UiId id = ui_get_id_ptr(ctx, state);
    UiRect r = ui_layout_next(ctx);
    UiRect box = {r.x, r.y, r.h, r.h};
    ui_update_control(ctx, id, r, 0);
    int res = 0;
    if ((ctx->mouse_pressed & UI_MOUSE_LEFT) && ctx->focus == id) {
        *state = !*state;
        res |= UI_RES_CHANGE;
    }
    ui_draw_control_frame(ctx, id, box, UI_COLOR_BASE, 0);
    // The frame shows where an unchecked box is on any background.
    UiColor edge = ctx->style->colors[UI_COLOR_TEXT];
    edge.a = (uint8_t)(edge.a * 3 / 4);
    ui_draw_box(ctx, box, edge);
    if (*state) ui_draw_icon(ctx, UI_ICON_CHECK, box, ctx->style->colors[UI_COLOR_TEXT]);
    if (label && *label)
        ui_draw_control_text(ctx, label, {r.x + box.w, r.y, r.w - box.w, r.h}, UI_COLOR_TEXT, 0);
    return res;
}

// Character boundaries of UTF-8 text around byte offset i.
static int utf8_prev(const char* s, int i) {
    if (i <= 0) return 0;
    i--;
    while (i > 0 && utf8_continuation(s[i]))
        i--;
    return i;
}

static int utf8_next(const char* s, int len, int i) {
    if (i >= len) return len;
    i++;
    while (i < len && utf8_continuation(s[i]))
        i++;
    return i;
}

// Pixels from the start of the text to the character boundary at byte i. Text widths may carry a
// margin of their own (an empty text need not measure 0), which a caret between letters leaves out.
static int text_offset(UiContext* ctx, const char* buf, int i) {
    void* font = ctx->style->font;
    return i > 0 ? ctx->text_width(font, buf, i) - ctx->text_width(font, buf, 0) : 0;
}

// The character boundary nearest to x pixels from the start of the text.
static int text_index_at(UiContext* ctx, const char* buf, int len, int x) {
    int best = 0, best_d = x < 0 ? -x : x;
    for (int i = 0; i < len;) {
        i = utf8_next(buf, len, i);
        int d = text_offset(ctx, buf, i) - x;
        if (d < 0) d = -d;
        if (d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

static void erase_bytes(char* buf, int len, int from, int to) {
    memmove(buf + from, buf + to, (size_t)(len - to + 1));
}

// Input to the focused text box at its cursor; had_cursor tells whether the box was focused before
// this frame's input (the press that focuses it leaves the cursor at the end).
static int textbox_edit(UiContext* ctx, char* buf, int bufsz, UiId id, UiRect r, bool had_cursor) {
    int res = 0;
    int len = (int)strlen(buf);
    if (!had_cursor || ctx->cursor_len != len) ctx->cursor = len;
    if (!had_cursor) ctx->cursor_scroll = 0;
    int cur = imax(0, imin(ctx->cursor, len));
    while (cur > 0 && cur < len && utf8_continuation(buf[cur]))
        cur--;
    if (had_cursor && (ctx->mouse_pressed & UI_MOUSE_LEFT) && ui_mouse_over(ctx, r))
        cur = text_index_at(ctx, buf, len, ctx->mouse.x - (r.x + ctx->style->padding - ctx->cursor_scroll));
    for (const char* p = ctx->input_text; *p;) {
        if ((unsigned char)*p >= 0x20) {
            const char* q = p;
            while ((unsigned char)*q >= 0x20)
                q++;
            int n = insert_utf8(buf, bufsz, cur, p, (int)(q - p));
            if (n > 0) {
                cur += n;
                len += n;
                res |= UI_RES_CHANGE;
            }
            p = q;
            continue;
        }
        int key = *p >= 1 && *p <= EDIT_KEY_COUNT ? EDIT_KEYS[*p - 1] : 0;
        p++;
        if (key == UI_KEY_BACKSPACE && cur > 0) {
            int from = utf8_prev(buf, cur);
            erase_bytes(buf, len, from, cur);
            len -= cur - from;
            cur = from;
            res |= UI_RES_CHANGE;
        } else if (key == UI_KEY_DELETE && cur < len) {
            int to = utf8_next(buf, len, cur);
            erase_bytes(buf, len, cur, to);
            len -= to - cur;
            res |= UI_RES_CHANGE;
        } else if (key == UI_KEY_LEFT) {
            cur = utf8_prev(buf, cur);
        } else if (key == UI_KEY_RIGHT) {
            cur = utf8_next(buf, len, cur);
        } else if (key == UI_KEY_HOME) {
            cur = 0;
        } else if (key == UI_KEY_END) {
            cur = len;
        }
    }
    if (ctx->key_pressed & UI_KEY_RETURN) {
        ui_set_focus(ctx, 0);
        res |= UI_RES_SUBMIT;
    }

    // The cursor stays in view; the text is not scrolled further than its end needs.
    int room = r.w - 2 * ctx->style->padding - 1; // the caret takes a pixel after the last character
    int tw = text_offset(ctx, buf, len), cx = text_offset(ctx, buf, cur);
    int scroll = imin(ctx->cursor_scroll, imax(0, tw - room));
    scroll = imax(0, imin(imax(scroll, cx - room), cx));
    ctx->cursor_owner = id;
    ctx->cursor = cur;
    ctx->cursor_len = len;
    ctx->cursor_scroll = scroll;
    return res;
}

int ui_textbox_raw(UiContext* ctx, char* buf, int bufsz, UiId id, UiRect r, int opt) {
    UI_ASSERT(bufsz > 0);
    bool had_cursor = ctx->cursor_owner == id;
    ui_update_control(ctx, id, r, opt | UI_OPT_HOLD_FOCUS);
    buf[strnlen(buf, (size_t)bufsz - 1)] = 0;
    int res = ctx->focus == id ? textbox_edit(ctx, buf, bufsz, id, r, had_cursor) : 0;
    ui_draw_control_frame(ctx, id, r, UI_COLOR_BASE, opt);
    if (ctx->focus == id) {
        void* font = ctx->style->font;
        UiColor color = ctx->style->colors[UI_COLOR_TEXT];
        int len = (int)strlen(buf);
        int th = ctx->text_height(font);
        int x = r.x + ctx->style->padding - ctx->cursor_scroll;
        int y = r.y + (r.h - th) / 2;
        ui_push_clip(ctx, r);
        ui_draw_text(ctx, font, buf, len, {x, y}, color);
        ui_draw_rect(ctx, {x + text_offset(ctx, buf, ctx->cursor), y, 1, th}, color);
        ui_pop_clip(ctx);
    } else {
        ui_draw_control_text(ctx, buf, r, UI_COLOR_TEXT, opt);
    }
    return res;
}

int ui_textbox(UiContext* ctx, char* buf, int bufsz, int opt) {
    UiId id = ui_get_id_ptr(ctx, buf);
    return ui_textbox_raw(ctx, buf, bufsz, id, ui_layout_next(ctx), opt);
}

enum { NUMBER_IDLE, NUMBER_TYPING, NUMBER_DONE };

// Shift+click turns a slider or number field into a text box until Enter or a click elsewhere; then the
// typed number is taken (text that is no number leaves the value alone).
static int number_textbox(UiContext* ctx, float* value, UiRect r, UiId id, const char* fmt) {
    if ((ctx->mouse_pressed & UI_MOUSE_LEFT) && (ctx->key_down & UI_KEY_SHIFT) && ui_mouse_over(ctx, r)) {
        ctx->number_edit = id;
        snprintf(ctx->number_buf, sizeof ctx->number_buf, fmt, (double)*value);
    }
    if (ctx->number_edit != id) return NUMBER_IDLE;
    int res = ui_textbox_raw(ctx, ctx->number_buf, (int)sizeof ctx->number_buf, id, r, 0);
    if (!(res & UI_RES_SUBMIT) && ctx->focus == id) return NUMBER_TYPING;
    char* end = nullptr;
    float v = strtof(ctx->number_buf, &end);
    if (end != ctx->number_buf && std::isfinite(v)) *value = v;
    ctx->number_edit = 0;
    return NUMBER_DONE;
}

int ui_slider(UiContext* ctx, float* value, float low, float high, float step, const char* fmt, int opt) {
    UiId id = ui_get_id_ptr(ctx, value);
    UiRect base = ui_layout_next(ctx);
    float last = *value, v = last;
    int edit = number_textbox(ctx, &v, base, id, fmt);
    if (edit == NUMBER_TYPING) return 0;
    if (edit == NUMBER_DONE) {
        if (opt & UI_OPT_TYPED_RAW) {
            *value = v;
            return UI_RES_SUBMIT | (*value != last ? UI_RES_CHANGE : 0);
        }
        *value = fclamp(v, low, high);
        return *value != last ? UI_RES_CHANGE : 0;
    }
    ui_update_control(ctx, id, base, opt);
    // The value moves only when the user moves it, and by as much as the mouse moved over the
    // slider's width: a press does not jump, and a stored value outside the range stays as it is.
    if (ctx->focus == id && (ctx->mouse_pressed & UI_MOUSE_LEFT)) {
        ctx->slider_drag = id;
        ctx->slider_drag_value = *value;
    }
    if (dragging(ctx, id) && ctx->slider_drag == id && base.w > 0 && ctx->mouse_delta.x != 0) {
        const float from = fclamp(ctx->slider_drag_value, low, high);
        ctx->slider_drag_value = fclamp(from + (float)ctx->mouse_delta.x * (high - low) / (float)base.w, low, high);
        v = ctx->slider_drag_value;
        if (step > 0) v = fclamp(low + std::round((v - low) / step) * step, low, high);
        *value = v;
    }
    int res = *value != last ? UI_RES_CHANGE : 0;
    ui_draw_control_frame(ctx, id, base, UI_COLOR_BASE, opt);
    int w = ctx->style->thumb_size;
    float t = high > low ? (fclamp(*value, low, high) - low) / (high - low) : 0.0f;
    UiRect thumb = {base.x + (int)(t * (float)(base.w - w)), base.y, w, base.h};
    ui_draw_control_frame(ctx, id, thumb, UI_COLOR_BUTTON, opt);
    char text[UI_NUMBER_EDIT_MAX];
    snprintf(text, sizeof text, fmt, (double)*value);
    ui_draw_control_text(ctx, text, base, UI_COLOR_TEXT, opt);
    return res;
}

int ui_number(UiContext* ctx, float* value, float step, const char* fmt, int opt) {
    UiId id = ui_get_id_ptr(ctx, value);
    UiRect base = ui_layout_next(ctx);
    float last = *value;
    int edit = number_textbox(ctx, value, base, id, fmt);
    if (edit == NUMBER_TYPING) return 0;
    if (edit == NUMBER_DONE) return *value != last ? UI_RES_CHANGE : 0;
    ui_update_control(ctx, id, base, opt);
    if (dragging(ctx, id)) *value += (float)ctx->mouse_delta.x * step;
    int res = *value != last ? UI_RES_CHANGE : 0;
    ui_draw_control_frame(ctx, id, base, UI_COLOR_BASE, opt);
    char text[UI_NUMBER_EDIT_MAX];
    snprintf(text, sizeof text, fmt, (double)*value);
    ui_draw_control_text(ctx, text, base, UI_COLOR_TEXT, opt);
    return res;
}

static int header_row(UiContext* ctx, const char* label, bool treenode, int opt, UiId* out_id) {
    UiId id = ui_get_id_str(ctx, label);
    *out_id = id;
    int i = pool_find(ctx->treenode_pool, UI_TREENODE_POOL_SIZE, id);
    if (i < 0) {
        // Losing the oldest entry when full only reopens a header nobody has drawn for the longest time.
        i = pool_claim(ctx->treenode_pool, UI_TREENODE_POOL_SIZE, id, ctx->frame);
        ctx->treenode_expanded[i] = !(opt & UI_OPT_CLOSED);
    }
    ctx->treenode_pool[i].last_frame = ctx->frame;
    int fill = -1;
    ui_layout_row(ctx, 1, &fill, 0);
    UiRect r = ui_layout_next(ctx);
    ui_update_control(ctx, id, r, 0);
    if ((ctx->mouse_pressed & UI_MOUSE_LEFT) && ctx->focus == id)
        ctx->treenode_expanded[i] = !ctx->treenode_expanded[i];
    bool expanded = ctx->treenode_expanded[i];
    if (treenode) {
        if (ctx->hover == id) ctx->draw_frame(ctx, r, UI_COLOR_BUTTON_HOVER);
    } else {
        ui_draw_control_frame(ctx, id, r, UI_COLOR_BUTTON, 0);
    }
    ui_draw_icon(ctx, expanded ? UI_ICON_EXPANDED : UI_ICON_COLLAPSED, {r.x, r.y, r.h, r.h},
                 ctx->style->colors[UI_COLOR_TEXT]);
    int shift = r.h - ctx->style->padding;
    ui_draw_control_text(ctx, label, {r.x + shift, r.y, r.w - shift, r.h}, UI_COLOR_TEXT, 0);
    return expanded ? UI_RES_ACTIVE : 0;
}

int ui_header(UiContext* ctx, const char* label, int opt) {
    UiId id;
    return header_row(ctx, label, false, opt, &id);
}

int ui_begin_treenode(UiContext* ctx, const char* label, int opt) {
    UiId id;
    int res = header_row(ctx, label, true, opt, &id);
    if (res & UI_RES_ACTIVE) {
        stack_top(ctx->layouts).indent += ctx->style->indent;
        stack_push(ctx->ids, id);
    }
    return res;
}

void ui_end_treenode(UiContext* ctx) {
    stack_top(ctx->layouts).indent -= ctx->style->indent;
    ui_pop_id(ctx);
}

// ---- containers ----

// One scrollbar; axis 0 is the vertical bar at the right, 1 the horizontal bar at the bottom.
static void scrollbar(UiContext* ctx, UiContainer* cnt, const UiRect& b, UiVec2 content, int axis) {
    const UiStyle* st = ctx->style;
    int& scroll = axis ? cnt->scroll.x : cnt->scroll.y;
    int total = axis ? content.x : content.y;
    int view = axis ? b.w : b.h;
    int max_scroll = total - view;
    if (max_scroll <= 0 || view <= 0) {
        scroll = 0;
        return;
    }
    UiRect base = axis ? UiRect{b.x, b.y + b.h, b.w, st->scrollbar_size}
                       : UiRect{b.x + b.w, b.y, st->scrollbar_size, b.h};
    UiId id = axis ? ui_get_id(ctx, "!scrollx", 8) : ui_get_id(ctx, "!scrolly", 8);
    ui_update_control(ctx, id, base, 0);
    if (dragging(ctx, id)) scroll += (axis ? ctx->mouse_delta.x : ctx->mouse_delta.y) * total / view;
    scroll = imax(0, imin(scroll, max_scroll));
    ctx->draw_frame(ctx, base, UI_COLOR_SCROLL_BASE);
    int len = imax(st->thumb_size, view * view / total);
    int pos = scroll * (view - len) / max_scroll;
    UiRect thumb =
        axis ? UiRect{base.x + pos, base.y, len, base.h} : UiRect{base.x, base.y + pos, base.w, len};
    ctx->draw_frame(ctx, thumb, UI_COLOR_SCROLL_THUMB);
}

static void push_container_body(UiContext* ctx, UiContainer* cnt, UiRect body, int opt) {
    int pad = ctx->style->padding;
    if (!(opt & UI_OPT_NO_SCROLL)) {
        UiVec2 content = {cnt->content_size.x + 2 * pad, cnt->content_size.y + 2 * pad};
        int sb = ctx->style->scrollbar_size;
        ui_push_clip(ctx, body);
        if (content.y > body.h) body.w -= sb;
        if (content.x > body.w) body.h -= sb;
        scrollbar(ctx, cnt, body, content, 0);
        scrollbar(ctx, cnt, body, content, 1);
        ui_pop_clip(ctx);
        // Containers begin outside in, so the innermost one under the mouse takes the wheel.
        if (ui_mouse_over(ctx, body)) ctx->scroll_target = cnt;
    }
    push_layout(ctx, rect_expand(body, -pad), cnt->scroll);
    cnt->body = body;
}

static void pop_container(UiContext* ctx) {
    UiContainer* cnt = stack_top(ctx->containers);
    UiLayout& l = stack_top(ctx->layouts);
    cnt->content_size = {imax(0, l.max.x - l.body.x), imax(0, l.max.y - l.body.y)};
    stack_pop(ctx->containers);
    stack_pop(ctx->layouts);
    ui_pop_id(ctx);
}

int ui_begin_window(UiContext* ctx, const char* title, UiRect rect, int opt) {
    UiId id = ui_get_id_str(ctx, title);
    UiContainer* cnt = get_container(ctx, id, rect, opt);
    if (!cnt || !cnt->open) return 0;
    if ((opt & UI_OPT_POPUP) && ctx->mouse_pressed && ctx->hover_root != cnt) {
        cnt->open = false;
        return 0;
    }
    stack_push(ctx->ids, id);
    stack_push(ctx->roots, cnt);
    cnt->is_root = true;
    cnt->on_top = opt & UI_OPT_ON_TOP;
    cnt->auto_size = opt & UI_OPT_AUTO_SIZE;
    cnt->head = push_command(ctx, UI_COMMAND_JUMP);
    stack_push(ctx->containers, cnt);
    // A window is never clipped by whatever container it was begun in.
    stack_push(ctx->clips, UNCLIPPED);

    const UiStyle* st = ctx->style;
    UiRect r = cnt->rect, body = r;
    if (!(opt & UI_OPT_NO_FRAME)) ctx->draw_frame(ctx, r, UI_COLOR_WINDOW_BG);
    if (!(opt & UI_OPT_NO_TITLE)) {
        UiRect tr = {r.x, r.y, r.w, st->title_height};
        ctx->draw_frame(ctx, tr, UI_COLOR_TITLE_BG);
        if (!(opt & UI_OPT_NO_CLOSE)) {
            UiId cid = ui_get_id(ctx, "!close", 6);
            UiRect cr = {tr.x + tr.w - tr.h, tr.y, tr.h, tr.h};
            tr.w -= cr.w;
            ui_draw_icon(ctx, UI_ICON_CLOSE, cr, st->colors[UI_COLOR_TITLE_TEXT]);
            ui_update_control(ctx, cid, cr, opt);
            if ((ctx->mouse_pressed & UI_MOUSE_LEFT) && ctx->focus == cid) cnt->open = false;
        }
        UiId tid = ui_get_id(ctx, "!title", 6);
        ui_update_control(ctx, tid, tr, opt);
        ui_draw_control_text(ctx, title, tr, UI_COLOR_TITLE_TEXT, opt);
        if (dragging(ctx, tid)) {
            cnt->rect.x += ctx->mouse_delta.x;
            cnt->rect.y += ctx->mouse_delta.y;
        }
        body.y += st->title_height;
        body.h -= st->title_height;
    }
    push_container_body(ctx, cnt, body, opt);
    if (!(opt & UI_OPT_NO_RESIZE)) {
        int sz = st->title_height;
        UiId rid = ui_get_id(ctx, "!resize", 7);
        ui_update_control(ctx, rid, {r.x + r.w - sz, r.y + r.h - sz, sz, sz}, opt);
        if (dragging(ctx, rid)) {
            cnt->rect.w = imax(96, cnt->rect.w + ctx->mouse_delta.x);
            cnt->rect.h = imax(64, cnt->rect.h + ctx->mouse_delta.y);
        }
    }
    ui_push_clip(ctx, cnt->body);
    return UI_RES_ACTIVE;
}

void ui_end_window(UiContext* ctx) {
    ui_pop_clip(ctx);
    UiContainer* cnt = stack_top(ctx->containers);
    UI_ASSERT(cnt->is_root);
    if (cnt->auto_size) {
        // Content plus the margins, with the frame around the body kept: takes effect next frame.
        UiLayout& l = stack_top(ctx->layouts);
        int pad = ctx->style->padding;
        cnt->rect.w = imax(0, l.max.x - l.body.x) + 2 * pad + (cnt->rect.w - cnt->body.w);
        cnt->rect.h = imax(0, l.max.y - l.body.y) + 2 * pad + (cnt->rect.h - cnt->body.h);
    }
    cnt->tail = push_command(ctx, UI_COMMAND_JUMP);
    ctx->commands.items[cnt->head].jump = cnt->tail + 1;
    stack_pop(ctx->clips);
    pop_container(ctx);
}

void ui_open_popup(UiContext* ctx, const char* name) {
    UiContainer* cnt = ui_get_container(ctx, name);
    // The press that opens the popup must not count as a press outside it.
    ctx->hover_root = cnt;
    cnt->rect = {ctx->mouse.x, ctx->mouse.y, 1, 1};
    cnt->open = true;
    ui_bring_to_front(ctx, cnt);
}

int ui_begin_popup(UiContext* ctx, const char* name) {
    int opt = UI_OPT_POPUP | UI_OPT_AUTO_SIZE | UI_OPT_NO_RESIZE | UI_OPT_NO_SCROLL | UI_OPT_NO_TITLE |
              UI_OPT_CLOSED;
    return ui_begin_window(ctx, name, {0, 0, 0, 0}, opt);
}

void ui_end_popup(UiContext* ctx) {
    ui_end_window(ctx);
}

void ui_begin_panel(UiContext* ctx, const char* name, int opt) {
    UiId id = ui_get_id_str(ctx, name);
    UiRect r = ui_layout_next(ctx);
    UiContainer* cnt = get_container(ctx, id, r, opt & ~UI_OPT_CLOSED);
    stack_push(ctx->ids, id);
    cnt->is_root = false;
    cnt->rect = r;
    if (!(opt & UI_OPT_NO_FRAME)) ctx->draw_frame(ctx, r, UI_COLOR_PANEL_BG);
    stack_push(ctx->containers, cnt);
    push_container_body(ctx, cnt, r, opt);
    ui_push_clip(ctx, cnt->body);
}

void ui_end_panel(UiContext* ctx) {
    ui_pop_clip(ctx);
    UI_ASSERT(!stack_top(ctx->containers)->is_root);
    pop_container(ctx);
}
