// The UI kit driven with synthetic input, checked through widget results and the command list.
#include "ui/uikit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// 8 pixels per byte, 16 high: easy to compute positions by hand.
int text_width(void*, const char*, int len) {
    // Counts bytes, not characters: a two-byte character is 16 wide. The caret positions expected
    // further down rely on that.
    return 8 * len;
}
int text_height(void*) {
    return 16;
}

// Windows used by most tests: no title, so the body is the whole rectangle {0, 0, 400, 300} and the
// layout starts at (5, 5) with 390 x 290 inside the inner margin.
constexpr int PLAIN = UI_OPT_NO_TITLE | UI_OPT_NO_RESIZE | UI_OPT_NO_CLOSE;

// One input step for Ui::feed. bits holds a mouse button for 'd' and 'u' and a key for 'k' and
// 'K'; text is used by 't' alone. The struct keeps the pointer, not a copy, so the string must
// live until the frame has been fed.
struct Event {
    char kind; // 'm' move, 'd' down, 'u' up, 'k' key down, 'K' key up, 't' text
    int x, y, bits;
    const char* text;
};

Event move(int x, int y) {
    return {'m', x, y, 0, nullptr};
}
Event down(int x, int y, int b = UI_MOUSE_LEFT) {
    return {'d', x, y, b, nullptr};
}
Event up(int x, int y, int b = UI_MOUSE_LEFT) {
    return {'u', x, y, b, nullptr};
}
// Presses without releasing. A second press of a key that is still down acts again, as the
// repeated presses of the left arrow in the text box tests show, while a held key without a new
// press does nothing.
Event key(int k) {
    return {'k', 0, 0, k, nullptr};
}
Event key_up(int k) {
    return {'K', 0, 0, k, nullptr};
}
Event type(const char* s) {
    return {'t', 0, 0, 0, s};
}

// Holds one UI context and a scene that frame() runs again for each frame. Table tests call SetUp
// once more per case to start from a context with no windows, focus or stored state.
struct Ui : ::testing::Test {
    std::unique_ptr<UiContext> owner{new UiContext};
    UiContext* ctx = owner.get();
    // Must be set before the first frame(): calling an empty std::function throws.
    std::function<void()> scene; // the widgets, rebuilt every frame

    void SetUp() override {
        ui_init(ctx);
        // ui_begin asserts that both measuring functions are set, so they have to be in place
        // before the first frame.
        ctx->text_width = text_width;
        ctx->text_height = text_height;
    }

    void feed(const std::vector<Event>& events) {
        for (const Event& e : events) {
            switch (e.kind) {
            case 'm':
                ui_input_mousemove(ctx, e.x, e.y);
                break;
            case 'd':
                ui_input_mousedown(ctx, e.x, e.y, e.bits);
                break;
            case 'u':
                ui_input_mouseup(ctx, e.x, e.y, e.bits);
                break;
            case 'k':
                ui_input_keydown(ctx, e.bits);
                break;
            case 'K':
                ui_input_keyup(ctx, e.bits);
                break;
            case 't':
                ui_input_text(ctx, e.text);
                break;
            }
        }
    }

    // Input goes in before ui_begin, so the widgets of this same frame already react to it. The
    // commands stay readable after ui_end until the next frame, which is when walk() and the
    // helpers built on it look at them.
    void frame(const std::vector<Event>& events = {}) {
        feed(events);
        ui_begin(ctx);
        scene();
        ui_end(ctx);
    }

    // The scene inside one plain window.
    void in_window(std::function<void()> body, int opt = PLAIN) {
        // body and opt are captured by value because they are parameters and gone when in_window
        // returns. The body usually refers to locals of the test, so those must outlive the last
        // frame() that runs it. The window is ended only if it was begun.
        scene = [this, body, opt] {
            if (ui_begin_window(ctx, "W", {0, 0, 400, 300}, opt)) {
                body();
                ui_end_window(ctx);
            }
        };
    }

    // Returns the commands in drawing order, back window to front. ui_next_command starts from a
    // null pointer and follows the jumps between windows itself, so no jump appears in the result.
    std::vector<UiCommand> walk() {
        std::vector<UiCommand> out;
        UiCommand* c = nullptr;
        while (ui_next_command(ctx, &c))
            out.push_back(*c);
        return out;
    }

    std::vector<std::string> texts() {
        std::vector<std::string> out;
        // Strings are built from str and len, so nothing here depends on a terminator after the
        // text.
        for (const UiCommand& c : walk())
            if (c.type == UI_COMMAND_TEXT) out.emplace_back(c.str, (size_t)c.len);
        return out;
    }

    // The first drawn text equal to s, or null when there is none, for example because it was
    // clipped away. The result points to one static copy: it survives the next frame, but the next
    // successful call overwrites it, so two results cannot be held at once.
    const UiCommand* find_text(const std::string& s) {
        static UiCommand found;
        for (const UiCommand& c : walk())
            if (c.type == UI_COMMAND_TEXT && s == std::string(c.str, (size_t)c.len)) return &(found = c);
        return nullptr;
    }

    bool has_icon(int icon) {
        for (const UiCommand& c : walk())
            if (c.type == UI_COMMAND_ICON && c.icon == icon) return true;
        return false;
    }
};

bool same(UiRect a, UiRect b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

std::string show(UiRect r) {
    return "{" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
           std::to_string(r.h) + "}";
}

// ---- buttons ----

struct ButtonCase {
    const char* name;
    int opt;
    std::vector<std::vector<Event>> frames; // input before each frame
    std::vector<int> results;               // the button's result in each frame
};

TEST_F(Ui, ButtonSubmitsInTheFrameOfTheLeftPressOverIt) {
    // The button is the default first cell {5, 5, 78, 20}.
    const ButtonCase cases[] = {
        {"press over it",
         UI_OPT_ALIGN_CENTER,
         {{move(20, 12)}, {down(20, 12)}, {up(20, 12)}},
         {0, UI_RES_SUBMIT, 0}},
        {"moved onto it and pressed in one frame",
         UI_OPT_ALIGN_CENTER,
         {{move(300, 200)}, {move(20, 12), down(20, 12)}},
         {0, UI_RES_SUBMIT}},
        {"pressed and released between frames",
         UI_OPT_ALIGN_CENTER,
         {{move(20, 12)}, {down(20, 12), up(20, 12)}, {}},
         {0, UI_RES_SUBMIT, 0}},
        {"held down does not repeat",
         UI_OPT_ALIGN_CENTER,
         {{down(20, 12)}, {}, {move(21, 12)}, {up(21, 12)}},
         {UI_RES_SUBMIT, 0, 0, 0}},
        {"pressed outside and dragged over it",
         UI_OPT_ALIGN_CENTER,
         {{down(300, 200)}, {move(20, 12)}, {up(20, 12)}, {}},
         {0, 0, 0, 0}},
        {"pressed beside it", UI_OPT_ALIGN_CENTER, {{down(90, 12)}, {up(90, 12)}}, {0, 0}},
        {"right and middle buttons",
         UI_OPT_ALIGN_CENTER,
         {{down(20, 12, UI_MOUSE_RIGHT)}, {up(20, 12, UI_MOUSE_RIGHT)}, {down(20, 12, UI_MOUSE_MIDDLE)}},
         {0, 0, 0}},
        {"not interactive",
         UI_OPT_ALIGN_CENTER | UI_OPT_NO_INTERACT,
         {{move(20, 12)}, {down(20, 12)}},
         {0, 0}},
    };
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // A value ui_button does not return, so a scene whose window body never ran cannot pass
        // for a button that reported 0.
        int result = -1;
        in_window([&] { result = ui_button(ctx, "Go", 0, c.opt); });
        frame(); // the window exists from now on
        for (size_t i = 0; i < c.frames.size(); i++) {
            frame(c.frames[i]);
            // The press counts, not the release. With down and up both fed before one frame the
            // button still submits, so a quick click between two frames is not lost. The cell
            // spans x 5 to 83, which is why a press at 90 misses it.
            EXPECT_EQ(result, c.results[i]) << "frame " << i;
        }
    }
}

TEST_F(Ui, ButtonDrawsFrameIconAndAlignedLabel) {
    // The padding is 5 on either side. Left gives 5 + 5 = 10, centred 5 + (78 - 16) / 2 = 36, and
    // right 5 + 78 - 5 - 16 = 62.
    struct Case {
        int opt;
        int text_x; // "Go" is 16 wide in the cell {5, 5, 78, 20}
    } cases[] = {{UI_OPT_ALIGN_LEFT, 10}, {UI_OPT_ALIGN_CENTER, 36}, {UI_OPT_ALIGN_RIGHT, 62}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opt);
        SetUp();
        in_window([&] { ui_button(ctx, "Go", 16, c.opt); });
        frame();
        const UiCommand* t = find_text("Go");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->pos.x, c.text_x);
        EXPECT_EQ(t->pos.y, 7); // centred: 5 + (20 - 16) / 2
        // Both flags start false, so they also fail when the command is absent, not just when its
        // rectangle or colour is wrong.
        bool icon = false, frame_rect = false;
        for (const UiCommand& cmd : walk()) {
            if (cmd.type == UI_COMMAND_ICON && cmd.icon == 16) icon = same(cmd.rect, {5, 5, 78, 20});
            if (cmd.type == UI_COMMAND_RECT && same(cmd.rect, {5, 5, 78, 20}))
                frame_rect = memcmp(&cmd.color, &ctx->style->colors[UI_COLOR_BUTTON], sizeof cmd.color) == 0;
        }
        EXPECT_TRUE(icon);
        EXPECT_TRUE(frame_rect);
    }
}

TEST_F(Ui, HoveredAndPressedButtonUseTheirColours) {
    in_window([&] { ui_button(ctx, "Go"); });
    frame();
    // Finds the button's background by its exact cell. When none was drawn it returns a fully
    // transparent black, which then has to differ from the style colour the caller compares with.
    auto button_color = [&] {
        for (const UiCommand& c : walk())
            if (c.type == UI_COMMAND_RECT && same(c.rect, {5, 5, 78, 20})) return c.color;
        return UiColor{0, 0, 0, 0};
    };
    auto is = [&](UiColor a, int id) { return memcmp(&a, &ctx->style->colors[id], sizeof a) == 0; };
    EXPECT_TRUE(is(button_color(), UI_COLOR_BUTTON));
    frame({move(20, 12)});
    EXPECT_TRUE(is(button_color(), UI_COLOR_BUTTON_HOVER));
    frame({down(20, 12)});
    EXPECT_TRUE(is(button_color(), UI_COLOR_BUTTON_FOCUS));
    // Release and departure come in one frame, so neither the focus nor the hover colour may
    // remain in that very frame.
    frame({up(20, 12), move(300, 200)});
    EXPECT_TRUE(is(button_color(), UI_COLOR_BUTTON));
}

// ---- checkbox, slider, number ----

TEST_F(Ui, CheckboxTogglesOnEachPressOverIt) {
    int state = 0, result = 0;
    in_window([&] { result = ui_checkbox(ctx, "Vsync", &state); });
    frame();
    EXPECT_FALSE(has_icon(UI_ICON_CHECK));
    // Unchecked, the box still shows its frame: four one-pixel edges around the square cell in a
    // colour close to the text's, not only the base colour that blends into the window.
    const UiColor text_colour = ctx->style->colors[UI_COLOR_TEXT];
    // An edge is a rectangle one pixel thick, starting within the 20 pixel box, with the text's
    // red value and at least half its alpha. Base fill and window background are thicker and do
    // not count.
    int edges = 0;
    for (UiCommand* c = nullptr; ui_next_command(ctx, &c);)
        if (c->type == UI_COMMAND_RECT && (c->rect.w == 1 || c->rect.h == 1) && c->color.r == text_colour.r &&
            c->color.a >= text_colour.a / 2 && c->rect.x >= 5 && c->rect.x < 5 + 20)
            edges++;
    EXPECT_EQ(edges, 4);

    // The cell is 78 wide and the box is its first 20 pixels, so x 8 hits the box and x 60 the
    // label; both toggle. state is the value expected after the frame, and UI_RES_CHANGE comes
    // only in the frame of the press.
    struct Step {
        std::vector<Event> input;
        int state, result;
    } steps[] = {
        {{down(8, 12)}, 1, UI_RES_CHANGE},  // on the box
        {{up(8, 12)}, 1, 0},                // releasing changes nothing
        {{down(60, 12)}, 0, UI_RES_CHANGE}, // on the label part of the cell
        {{up(60, 12)}, 0, 0},
        {{down(200, 200)}, 0, 0}, // elsewhere in the window
        {{up(200, 200)}, 0, 0},
    };
    for (const Step& s : steps) {
        frame(s.input);
        EXPECT_EQ(state, s.state);
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(has_icon(UI_ICON_CHECK), s.state == 1);
    }
}

// The value follows relative motion: pixels moved times range over width, here 100 / 200. Going
// from x 281 to 900 would add 309.5 and is cut to 100. The overshoot is not remembered, so moving
// back 20 pixels gives 90 at once and not after the mouse has returned to the slider's end.
TEST_F(Ui, SliderDragMovesTheValueByTheMotionOverItsWidth) {
    float value = 30, step = 0;
    int result = 0;
    int w = 200; // base {5, 5, 200, 20}: 0..100 over 200 px, half a unit per pixel
    in_window([&] {
        ui_layout_row(ctx, 1, &w, 0);
        result = ui_slider(ctx, &value, 0, 100, step, "%.1f");
    });
    frame();
    ASSERT_NE(find_text("30.0"), nullptr);

    struct Step {
        std::vector<Event> input;
        float value;
        int result;
    } steps[] = {
        {{down(180, 12)}, 30, 0},               // a press far from the thumb does not jump
        {{move(181, 12)}, 30.5f, UI_RES_CHANGE}, // the first pixel moves half a unit
        {{move(281, 12)}, 80.5f, UI_RES_CHANGE}, // 100 px: half the range
        {{move(900, 250)}, 100, UI_RES_CHANGE},  // far outside: still dragging, clamped
        {{move(900, 250)}, 100, 0},              // no motion, no change
        {{move(880, 12)}, 90, UI_RES_CHANGE},    // back from the end moves at once
        {{move(-300, 12)}, 0, UI_RES_CHANGE},
        {{up(-300, 12), move(105, 12)}, 0, 0}, // released: motion no longer moves it
    };
    for (const Step& s : steps) {
        frame(s.input);
        EXPECT_FLOAT_EQ(value, s.value);
        EXPECT_EQ(result, s.result);
    }
    frame();
    EXPECT_NE(find_text("0.0"), nullptr);

    // A stepped slider gathers small motions until they make a step.
    step = 10;
    value = 20;
    // Moved in a frame of its own before the press, so the drag begins at x 50 with no motion
    // pending. The scene reads step by reference and already uses 10 here.
    frame({move(50, 12)});
    frame({down(50, 12)});
    EXPECT_FLOAT_EQ(value, 20);
    // Six pixels add 3, which rounds back to 20. The unrounded 23 has to be kept during the drag:
    // if each frame started again from the rounded 20, the next six pixels would also give 23 and
    // slow dragging could never reach 30.
    frame({move(56, 12)}); // 23 stays 20
    EXPECT_FLOAT_EQ(value, 20);
    frame({move(62, 12)}); // 26 snaps to 30
    EXPECT_FLOAT_EQ(value, 30);
    frame({up(62, 12)});
}

// Drawing and hovering must not write the value back clamped. Otherwise a setting outside the
// range, here 150 with a maximum of 100, would be changed by merely opening the screen that shows
// it.
TEST_F(Ui, SliderLeavesAnOutOfRangeValueAloneUntilMoved) {
    float value = 150;
    int result = -1;
    in_window([&] { result = ui_slider(ctx, &value, 0, 100); });
    frame();
    frame({move(20, 12)});
    EXPECT_FLOAT_EQ(value, 150);
    EXPECT_EQ(result, 0);
}

TEST_F(Ui, NumberFieldDragsByStepPerPixel) {
    float value = 1;
    int result = 0;
    in_window([&] { result = ui_number(ctx, &value, 0.5f, "%.2f"); });
    frame({move(20, 12)});
    frame({down(20, 12)});
    EXPECT_FLOAT_EQ(value, 1);
    // Ten pixels at 0.5 each add 5 to the starting 1. Later, going back six pixels takes off 3,
    // although y 40 is below the cell, which ends at y 25: a drag belongs to the field it started
    // in until the button is released.
    frame({move(30, 12)});
    EXPECT_FLOAT_EQ(value, 6);
    EXPECT_EQ(result, UI_RES_CHANGE);
    frame({move(24, 40)}); // leaves the field, keeps dragging
    EXPECT_FLOAT_EQ(value, 3);
    frame({up(24, 40), move(60, 40)});
    EXPECT_FLOAT_EQ(value, 3);
    EXPECT_EQ(result, 0);
    EXPECT_NE(find_text("3.00"), nullptr);
}

// typing is fed in one frame and finish in the next, so the test can look at the value in between,
// before the edit is committed.
struct TypedCase {
    const char* name;
    std::vector<Event> typing;
    std::vector<Event> finish;
    float value;
    int result;
};

// Shift-click turns a number field or slider into a text edit. The value is parsed when the edit
// ends, by enter or by a press elsewhere; text that is no number leaves it at 6 with result 0.
// Both widgets must act alike, so each case runs twice, and the slider's range of -10 to 20
// contains all the typed values.
TEST_F(Ui, ShiftClickTypesIntoNumberFieldAndSlider) {
    const TypedCase cases[] = {
        {"enter commits", {type("12.5")}, {key(UI_KEY_RETURN)}, 12.5f, UI_RES_CHANGE},
        {"click elsewhere commits", {type("-4")}, {down(300, 200)}, -4, UI_RES_CHANGE},
        {"no number keeps the value", {type("abc")}, {key(UI_KEY_RETURN)}, 6, 0},
    };
    for (const TypedCase& c : cases) {
        for (bool slider : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (slider ? " (slider)" : " (number)"));
            SetUp();
            float value = 6;
            int result = -1;
            in_window([&] {
                result =
                    slider ? ui_slider(ctx, &value, -10, 20, 0, "%.2f") : ui_number(ctx, &value, 1, "%.2f");
            });
            frame();
            // Shift goes down before the mouse button, since it is the state of the key at the
            // press that separates an edit from a drag.
            frame({key(UI_KEY_SHIFT), down(20, 12)});
            EXPECT_FLOAT_EQ(value, 6) << "shift-click must not drag";
            ASSERT_NE(find_text("6.00"), nullptr) << "the edit starts with the shown text";
            // Shift and the button are released before anything is typed, so the edit is shown to
            // go on without either being held.
            frame({key_up(UI_KEY_SHIFT), up(20, 12)});
            // Clear the prefilled text: four characters.
            for (int i = 0; i < 4; i++)
                frame({key(UI_KEY_BACKSPACE), key_up(UI_KEY_BACKSPACE)});
            frame(c.typing);
            EXPECT_FLOAT_EQ(value, 6) << "nothing is taken while typing";
            EXPECT_EQ(result, 0);
            frame(c.finish);
            EXPECT_FLOAT_EQ(value, c.value);
            EXPECT_EQ(result, c.result);
            // Releases what either way of finishing may have pressed, so one line serves all
            // cases. The frame after it then draws the plain widget, with the value formatted to
            // two decimals.
            feed({key_up(UI_KEY_RETURN), up(300, 200)});
            frame();
            EXPECT_NE(find_text(c.result ? (c.value == 12.5f ? "12.50" : "-4.00") : "6.00"), nullptr);
        }
    }
}

// The edit starts with "5", so one backspace empties it before "1280" is typed. By default the
// commit clamps to the maximum of 10. With UI_OPT_TYPED_RAW the 1280 is stored although it lies
// outside the range, and enter also reports UI_RES_SUBMIT, so the caller can tell a typed value
// from a dragged one.
TEST_F(Ui, TypedSliderValueIsClampedToItsRangeUnlessTakenRaw) {
    for (int opt : {(int)UI_OPT_ALIGN_CENTER, UI_OPT_ALIGN_CENTER | UI_OPT_TYPED_RAW}) {
        SCOPED_TRACE(opt);
        SetUp();
        float value = 5;
        int result = 0;
        in_window([&] { result = ui_slider(ctx, &value, 0, 10, 0, "%.0f", opt); });
        frame();
        frame({key(UI_KEY_SHIFT), down(20, 12)});
        frame({key_up(UI_KEY_SHIFT), up(20, 12), key(UI_KEY_BACKSPACE)});
        frame({type("1280"), key_up(UI_KEY_BACKSPACE)});
        frame({key(UI_KEY_RETURN)});
        if (opt & UI_OPT_TYPED_RAW) {
            EXPECT_FLOAT_EQ(value, 1280) << "a typed value is the value";
            EXPECT_EQ(result, UI_RES_SUBMIT | UI_RES_CHANGE);
        } else {
            EXPECT_FLOAT_EQ(value, 10);
            EXPECT_EQ(result, UI_RES_CHANGE);
        }
    }
}

// ---- text box ----

TEST_F(Ui, TextboxTakesFocusTypingBackspaceAndEnter) {
    char buf[8] = "";
    int result = 0;
    in_window([&] { result = ui_textbox(ctx, buf, sizeof buf); });
    frame();
    frame({type("zz")});
    EXPECT_STREQ(buf, "") << "typing without focus";

    struct Step {
        const char* name;
        std::vector<Event> input;
        const char* text;
        int result;
    } steps[] = {
        {"click focuses", {down(20, 12), up(20, 12)}, "", 0},
        {"typing", {type("ab")}, "ab", UI_RES_CHANGE},
        {"still focused after release", {type("c")}, "abc", UI_RES_CHANGE},
        {"backspace", {key(UI_KEY_BACKSPACE)}, "ab", UI_RES_CHANGE},
        {"held backspace does not repeat by itself", {}, "ab", 0},
        {"two-byte character", {key_up(UI_KEY_BACKSPACE), type("\xc3\xa9")}, "ab\xc3\xa9", UI_RES_CHANGE},
        {"backspace removes the whole character", {key(UI_KEY_BACKSPACE)}, "ab", UI_RES_CHANGE},
        {"capacity is seven bytes", {key_up(UI_KEY_BACKSPACE), type("cdefghij")}, "abcdefg", UI_RES_CHANGE},
        {"full: nothing more", {type("x")}, "abcdefg", 0},
        {"enter submits", {key(UI_KEY_RETURN)}, "abcdefg", UI_RES_SUBMIT},
        {"focus is gone", {key_up(UI_KEY_RETURN), key(UI_KEY_BACKSPACE)}, "abcdefg", 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        frame(s.input);
        EXPECT_STREQ(buf, s.text);
        EXPECT_EQ(result, s.result);
    }
}

// Six bytes are used and one must stay for the terminator, so the two-byte character has no room.
// Storing its first byte alone would leave invalid UTF-8 in the buffer, so the whole character is
// refused and no change is reported.
TEST_F(Ui, TextboxNeverSplitsACharacterAtCapacity) {
    char buf[8] = "abcdef"; // one byte of room
    int result = 0;
    in_window([&] { result = ui_textbox(ctx, buf, sizeof buf); });
    frame();
    frame({down(20, 12), up(20, 12)});
    frame({type("\xc3\xa9")});
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(result, 0);
}

TEST_F(Ui, TextboxLosesFocusOnAPressElsewhere) {
    char buf[8] = "";
    in_window([&] { ui_textbox(ctx, buf, sizeof buf); });
    frame();
    frame({down(20, 12), up(20, 12)});
    // Press and release arrive before the same frame, so it is the press that takes the focus
    // away, even when the button is already up again.
    frame({down(300, 200), up(300, 200)});
    frame({type("q")});
    EXPECT_STREQ(buf, "");
}

TEST_F(Ui, FocusedTextboxShowsCaretAfterText) {
    char buf[16] = "hi";
    int w = 100; // cell {5, 5, 100, 20}
    in_window([&] {
        ui_layout_row(ctx, 1, &w, 0);
        ui_textbox(ctx, buf, sizeof buf);
    });
    frame();
    frame({down(20, 12), up(20, 12)});
    const UiCommand* t = find_text("hi");
    ASSERT_NE(t, nullptr);
    // Left padding: the cell starts at 5 and the text 5 further in. The caret follows the two
    // letters, at 10 + 16.
    EXPECT_EQ(t->pos.x, 10);
    bool caret = false;
    for (const UiCommand& c : walk())
        if (c.type == UI_COMMAND_RECT && same(c.rect, {10 + 16, 7, 1, 16})) caret = true;
    EXPECT_TRUE(caret);
    // Text wider than the box is shifted left so its end and the caret stay inside.
    strcpy(buf, "abcdefghijklmn"); // 112 px
    // The test writes the buffer itself while the box has the focus, without input events, and the
    // next frame must still bring the new end into view. The right inner edge is 100, so text of
    // 112 pixels plus a caret of 1 starts at -13.
    frame();
    t = find_text("abcdefghijklmn");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->pos.x + 112 + 1, 5 + 100 - 5);
}

// The caret's x in the last frame, or -1 when none is drawn: the text boxes' only 1 x 16 rectangle.
int caret_x(const std::vector<UiCommand>& commands) {
    for (const UiCommand& c : commands)
        if (c.type == UI_COMMAND_RECT && c.rect.w == 1 && c.rect.h == 16) return c.rect.x;
    return -1;
}

// The cursor is a byte offset that rests on character boundaries. The focusing press puts it at
// the end wherever it lands, while a later press goes by position: x 21 is 11 pixels into the
// text, nearer to the boundary at 8 than to the one at 16, so the cursor becomes 1. Typing a
// character and erasing it in one frame leaves the text as it was but still reports UI_RES_CHANGE.
TEST_F(Ui, TextboxEditsAtTheCursor) {
    char buf[12] = "abc";
    int result = 0;
    int w = 200; // cell {5, 5, 200, 20}: the text starts at x 10, 8 pixels a byte
    in_window([&] {
        ui_layout_row(ctx, 1, &w, 0);
        result = ui_textbox(ctx, buf, sizeof buf);
    });
    frame();
    EXPECT_EQ(caret_x(walk()), -1) << "no caret without focus";

    // The steps build on one another: each starts from the text and cursor the one before left, so
    // inserting or moving a step changes what all later ones must expect.
    struct Step {
        const char* name;
        std::vector<Event> input;
        const char* text;
        int cursor; // bytes before the caret
        int result;
    } steps[] = {
        {"the focusing press puts the cursor at the end", {down(20, 12), up(20, 12)}, "abc", 3, 0},
        {"left", {key(UI_KEY_LEFT)}, "abc", 2, 0},
        {"typing inserts at the cursor", {type("XY")}, "abXYc", 4, UI_RES_CHANGE},
        {"home", {key(UI_KEY_HOME)}, "abXYc", 0, 0},
        {"delete erases after the cursor", {key(UI_KEY_DELETE)}, "bXYc", 0, UI_RES_CHANGE},
        {"backspace at the start erases nothing", {key(UI_KEY_BACKSPACE)}, "bXYc", 0, 0},
        {"left at the start stays", {key(UI_KEY_LEFT)}, "bXYc", 0, 0},
        {"right", {key(UI_KEY_RIGHT)}, "bXYc", 1, 0},
        {"backspace erases before the cursor", {key(UI_KEY_BACKSPACE)}, "XYc", 0, UI_RES_CHANGE},
        {"end", {key(UI_KEY_END)}, "XYc", 3, 0},
        {"delete at the end erases nothing", {key(UI_KEY_DELETE)}, "XYc", 3, 0},
        {"right at the end stays", {key(UI_KEY_RIGHT)}, "XYc", 3, 0},
        {"a press in the focused text goes to the nearest boundary", {down(21, 12), up(21, 12)}, "XYc", 1, 0},
        {"a two-byte character goes in whole", {type("\xc3\xa9")}, "X\xc3\xa9Yc", 3, UI_RES_CHANGE},
        {"left steps over the whole character", {key(UI_KEY_LEFT)}, "X\xc3\xa9Yc", 1, 0},
        {"delete erases the whole character", {key(UI_KEY_DELETE)}, "XYc", 1, UI_RES_CHANGE},
        {"backspace and typing in one frame", {type("Q"), key(UI_KEY_BACKSPACE)}, "XYc", 1, UI_RES_CHANGE},
        {"enter submits", {key(UI_KEY_RETURN)}, "XYc", -1, UI_RES_SUBMIT},
        {"keys without focus do nothing", {key(UI_KEY_DELETE), key(UI_KEY_HOME), type("z")}, "XYc", -1, 0},
        {"focused again, the cursor is at the end", {down(20, 12), up(20, 12)}, "XYc", 3, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        frame(s.input);
        EXPECT_STREQ(buf, s.text);
        EXPECT_EQ(result, s.result);
        // A negative cursor stands for a box without focus. Otherwise the caret is 8 pixels per
        // byte from the text start, so behind a one-byte and a two-byte character it is at 10 +
        // 24.
        EXPECT_EQ(caret_x(walk()), s.cursor < 0 ? -1 : 10 + 8 * s.cursor);
    }
}

// Inserting moves the tail along and never pushes it out: with one byte free, "xyz" at cursor 1
// gives "axbcdef", keeping the first new letter and all the old ones. The cursor moves by what
// went in, to 2, not by what was typed.
TEST_F(Ui, TextboxInsertsOnlyWhatFitsAtTheCursor) {
    char buf[8] = "abcdef"; // one byte of room
    int result = 0;
    in_window([&] { result = ui_textbox(ctx, buf, sizeof buf); });
    frame();
    frame({down(20, 12), up(20, 12)});
    frame({key(UI_KEY_HOME)});
    frame({key(UI_KEY_RIGHT)});
    frame({type("\xc3\xa9")});
    EXPECT_STREQ(buf, "abcdef") << "a character that does not fit whole is not cut";
    EXPECT_EQ(result, 0);
    frame({type("xyz")});
    EXPECT_STREQ(buf, "axbcdef");
    EXPECT_EQ(result, UI_RES_CHANGE);
    EXPECT_EQ(caret_x(walk()), 10 + 16);
}

TEST_F(Ui, KeysAndTextOfOneFrameActInTheOrderTheyCame) {
    char buf[16] = "";
    in_window([&] { ui_textbox(ctx, buf, sizeof buf); });
    frame();
    frame({down(20, 12), up(20, 12)});
    // Text and keys share one queue. If all text were applied first and the keys after it, "abX12"
    // would end up as "b12", and fast typing at a low frame rate would scramble the text.
    frame({type("ab"), key(UI_KEY_LEFT), type("X"), key(UI_KEY_HOME), key(UI_KEY_DELETE), type("12"),
           key(UI_KEY_END), key(UI_KEY_LEFT), key(UI_KEY_LEFT), key(UI_KEY_BACKSPACE)});
    // "ab", "a|b", "aX|b", "|aXb", "|Xb", "12|Xb", "12Xb|", "12|Xb" (two presses), "1|Xb"
    EXPECT_STREQ(buf, "1Xb");
    EXPECT_EQ(caret_x(walk()), 10 + 8);
}

TEST_F(Ui, PastedLineBreaksAndTabsStayOutOfATextbox) {
    char buf[32] = "";
    in_window([&] { ui_textbox(ctx, buf, sizeof buf); });
    frame();
    frame({down(20, 12), up(20, 12)});
    // Carriage return, line feed, tab and the delete character 0x7f are filtered out, while the
    // bytes of the two-byte character, which are above 0x7f, stay. The two text events of this
    // frame are joined in order, without a gap.
    frame({type("gsp://127.0.0.1:32887\r\n"), type("\tx\x7f\xc3\xa9")});
    EXPECT_STREQ(buf, "gsp://127.0.0.1:32887x\xc3\xa9");
}

// The paste is 400 bytes and the buffer could take 398 of them as whole characters, but a frame
// may accept less. The test leaves the exact limit open: more than 200 bytes, an even count, and a
// true prefix of the paste.
TEST_F(Ui, APasteLongerThanAFrameTakesOnlyWholeCharacters) {
    char buf[400] = "";
    in_window([&] { ui_textbox(ctx, buf, sizeof buf); });
    frame();
    frame({down(20, 12), up(20, 12)});
    std::string paste;
    for (int i = 0; i < 200; i++)
        paste += "\xc3\xa9";
    frame({type(paste.c_str())});
    size_t n = strlen(buf);
    EXPECT_GT(n, 200u);
    EXPECT_EQ(n % 2, 0u) << "a character was cut in half";
    EXPECT_EQ(std::string(buf), paste.substr(0, n));
}

// The text moves only as far as the cursor needs. With the cursor at the end the shift is 112 - 89
// = 23 pixels; home brings it back to 0. Moves that stay inside the visible part leave the shift
// alone, so the caret travels and the text stands still.
TEST_F(Ui, TextboxScrollsToKeepTheCursorInView) {
    char buf[32] = "abcdefghijklmn"; // 112 px in a cell of 100 with 89 px of room for text and caret
    int w = 100;
    in_window([&] {
        ui_layout_row(ctx, 1, &w, 0);
        ui_textbox(ctx, buf, sizeof buf);
    });
    frame();
    struct Step {
        const char* name;
        std::vector<Event> input;
        int text_x, caret;
    } steps[] = {
        {"focused: the end is in view", {down(20, 12), up(20, 12)}, 10 - 23, 10 + 89 - 23 + 23},
        {"home shows the start", {key(UI_KEY_HOME)}, 10, 10},
        {"moving right inside the view keeps the text still", {key(UI_KEY_RIGHT)}, 10, 18},
        {"end", {key(UI_KEY_END)}, 10 - 23, 99},
        {"left inside the view keeps the text still", {key(UI_KEY_LEFT)}, 10 - 23, 91},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        frame(s.input);
        const UiCommand* t = find_text(buf);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->pos.x, s.text_x);
        EXPECT_EQ(caret_x(walk()), s.caret);
    }
    // Back towards the start: the text follows once the cursor would leave at the left.
    for (int i = 0; i < 11; i++)
        frame({key(UI_KEY_LEFT)});
    // Eleven presses take the cursor from byte 13 to byte 2. At byte 3 it is 24 pixels into the
    // text and still visible with a shift of 23; at byte 2 it is at 16, so the shift drops to 16
    // and the caret sits on the left edge.
    const UiCommand* t = find_text(buf);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->pos.x, 10 - 16) << "cursor after two letters at the left edge";
    EXPECT_EQ(caret_x(walk()), 10);
}

// ---- headers and text ----

TEST_F(Ui, HeaderCollapsesAndExpandsOnPress) {
    for (int opt : {0, (int)UI_OPT_CLOSED}) {
        SCOPED_TRACE(opt);
        SetUp();
        int result = -1;
        in_window([&] {
            result = ui_header(ctx, "All settings", opt);
            if (result & UI_RES_ACTIVE) ui_label(ctx, "inside");
            ui_label(ctx, "after");
        });
        bool open = opt == 0;
        frame();
        EXPECT_EQ(find_text("inside") != nullptr, open);
        EXPECT_EQ(has_icon(UI_ICON_EXPANDED), open);
        EXPECT_EQ(has_icon(UI_ICON_COLLAPSED), !open);
        for (int i = 0; i < 2; i++) {
            frame({down(200, 12)}); // the header spans the row: {5, 5, 390, 20}
            open = !open;
            // The result changes in the frame of the press itself, so the content appears or
            // disappears without a frame of delay.
            EXPECT_EQ(result, open ? UI_RES_ACTIVE : 0);
            EXPECT_EQ(find_text("inside") != nullptr, open);
            frame({up(200, 12)});
            frame();
            EXPECT_EQ(find_text("inside") != nullptr, open) << "the state is kept";
            EXPECT_NE(find_text("after"), nullptr);
        }
    }
}

TEST_F(Ui, TreenodeIndentsItsContent) {
    in_window([&] {
        if (ui_begin_treenode(ctx, "Node")) {
            ui_label(ctx, "child");
            ui_end_treenode(ctx);
        }
        ui_label(ctx, "sibling");
    });
    frame();
    ASSERT_NE(find_text("child"), nullptr);
    // Body margin 5, indent 24, label padding 5. The sibling has no indent, which shows that
    // ui_end_treenode took it back. Each find_text result is used before the next call replaces
    // it.
    EXPECT_EQ(find_text("child")->pos.x, 5 + 24 + 5);
    EXPECT_EQ(find_text("sibling")->pos.x, 5 + 5);
}

// Lines break at the last space that fits, and that space is not drawn. "aaa bbb ccc" takes 88
// pixels and the fourth word would make it 120. A word too wide for the line is not split, and
// leading spaces are kept.
TEST_F(Ui, TextWrapsAtSpacesAndNewlines) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"aaa bbb ccc ddd", {"aaa bbb ccc", "ddd"}},         // 100 px: 11 characters fit
        {"one\n\ntwo", {"one", "", "two"}},                  // a blank line
        {"abcdefghijklmnop xy", {"abcdefghijklmnop", "xy"}}, // a word wider than the line keeps its own
        {"   lead", {"   lead"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetUp();
        int w = 100;
        in_window([&] {
            ui_layout_row(ctx, 1, &w, 0);
            ui_text(ctx, c.text);
            ui_label(ctx, "next");
        });
        frame();
        std::vector<std::string> want;
        for (size_t i = 0; i < c.lines.size(); i++) {
            if (c.lines[i].empty()) continue; // blank lines draw nothing but take their height
            want.push_back(c.lines[i]);
            const UiCommand* t = find_text(c.lines[i]);
            ASSERT_NE(t, nullptr) << c.lines[i];
            // Lines are 20 apart: 16 of height and 4 of spacing. After the blank line the third
            // one is therefore at y 45, though just two were drawn.
            EXPECT_EQ(t->pos.y, 5 + (int)i * (16 + 4)) << c.lines[i];
        }
        want.push_back("next");
        EXPECT_EQ(texts(), want);
        // The next widget goes below the last line (or below the cell, if that is lower).
        int below = std::max((int)c.lines.size() * (16 + 4), 20 + 4);
        // A single line takes 20, less than the cell of 20 with its spacing of 4, so the cell
        // decides and "next" is at 5 + 24 + 2 = 31. With two lines it is 5 + 40 + 2 = 47. The 2
        // centres the label's 16 pixels in its 20.
        EXPECT_EQ(find_text("next")->pos.y, 5 + below + 2);
    }
}

// ---- layout ----

struct LayoutCase {
    const char* name;
    std::vector<int> widths;
    int height;
    int cells;
    std::vector<UiRect> rects;
};

// A negative width is measured from the right edge: the cell ends at 395 + width + 1. After cells
// of 50 and 100 with 4 between, -1 starts at 163 and gets 232; -11 starting at 109 gets 276. A
// size of 0 means the default of 78 or 20. When the cells of a row are used up, the same widths
// start again on a new row.
TEST_F(Ui, LayoutRowsPlaceCells) {
    // Body {5, 5, 390, 290}: right edge 395, bottom 295.
    const LayoutCase cases[] = {
        {"default size", {0}, 0, 2, {{5, 5, 78, 20}, {5, 29, 78, 20}}},
        {"-1 reaches the right edge",
         {50, 100, -1},
         0,
         3,
         {{5, 5, 50, 20}, {59, 5, 100, 20}, {163, 5, 232, 20}}},
        {"-11 ends 10 before it", {100, -11}, 30, 2, {{5, 5, 100, 30}, {109, 5, 276, 30}}},
        {"only negative", {-1}, 0, 1, {{5, 5, 390, 20}}},
        {"height -1 reaches the bottom", {-1}, -1, 1, {{5, 5, 390, 290}}},
        {"rows repeat", {50, 60}, 30, 3, {{5, 5, 50, 30}, {59, 5, 60, 30}, {5, 39, 50, 30}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::vector<UiRect> got;
        in_window(
            [&] {
                ui_layout_row(ctx, (int)c.widths.size(), c.widths.data(), c.height);
                for (int i = 0; i < c.cells; i++)
                    got.push_back(ui_layout_next(ctx));
            },
            PLAIN | UI_OPT_NO_SCROLL);
        frame();
        // Must stop the test on a mismatch, since the loop below indexes both vectors.
        ASSERT_EQ(got.size(), c.rects.size());
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_TRUE(same(got[i], c.rects[i])) << i << ": " << show(got[i]);
    }
}

TEST_F(Ui, LayoutWidthHeightColumnAndNextRect) {
    std::vector<UiRect> got;
    in_window(
        [&] {
            // The second width of 0 leaves the size open, so the ui_layout_width call after the
            // column decides it. The column takes the first cell, with its own rows of height 10
            // inside.
            int widths[] = {100, 0};
            ui_layout_row(ctx, 2, widths, 0);
            ui_layout_begin_column(ctx);
            int inner = -1;
            ui_layout_row(ctx, 1, &inner, 10);
            got.push_back(ui_layout_next(ctx));
            got.push_back(ui_layout_next(ctx));
            got.push_back(ui_layout_next(ctx));
            ui_layout_end_column(ctx);
            ui_layout_width(ctx, 40);
            got.push_back(ui_layout_next(ctx)); // right of the column, width from ui_layout_width
            got.push_back(ui_layout_next(ctx)); // next row: below the column's content
            // Replaces the next cell once, after which the layout goes on by itself. With true the
            // position counts from the layout's origin at (5, 5), giving (6, 7); with false it is
            // taken as it stands.
            ui_layout_set_next(ctx, {1, 2, 3, 4}, true);
            got.push_back(ui_layout_next(ctx));
            ui_layout_set_next(ctx, {1, 2, 3, 4}, false);
            got.push_back(ui_layout_next(ctx));
        },
        PLAIN | UI_OPT_NO_SCROLL);
    frame();
    // The column's three rows end at y 43, so the next outer row starts at 47, below the column
    // rather than below the 20 high cell beside it. That row uses its own width of 100 again, not
    // the 40.
    const UiRect want[] = {{5, 5, 100, 10},  {5, 19, 100, 10}, {5, 33, 100, 10}, {109, 5, 40, 20},
                           {5, 47, 100, 20}, {6, 7, 3, 4},     {1, 2, 3, 4}};
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_TRUE(same(got[i], want[i])) << i << ": " << show(got[i]);
}

// ---- windows, z order and commands ----

TEST_F(Ui, WindowsAreDrawnInZOrderThroughJumps) {
    int a_result = 0;
    bool with_top = false;
    scene = [&] {
        const int opt = UI_OPT_NO_RESIZE | UI_OPT_NO_CLOSE | UI_OPT_NO_SCROLL;
        if (with_top && ui_begin_window(ctx, "T", {350, 350, 50, 50}, opt | UI_OPT_ON_TOP))
            ui_end_window(ctx);
        if (ui_begin_window(ctx, "A", {0, 0, 200, 200}, opt)) {
            int fill = -1;
            ui_layout_row(ctx, 1, &fill, -1);
            a_result = ui_button(ctx, "under"); // covers the overlap with B
            ui_end_window(ctx);
        }
        if (ui_begin_window(ctx, "B", {100, 100, 300, 300}, opt)) ui_end_window(ctx);
    };
    // Titles are the only texts of one letter here, so the filter drops the button's "under" and
    // leaves the windows in drawing order.
    auto titles = [&] {
        std::vector<std::string> out;
        for (const std::string& t : texts())
            if (t.size() == 1) out.push_back(t);
        return out;
    };
    using V = std::vector<std::string>;
    frame();
    EXPECT_EQ(titles(), (V{"A", "B"})) << "a newer window starts in front";
    int jumps = 0, drawn = 0;
    // Reads the raw buffer, jumps included, because walk() leaves them out. The count of the other
    // commands must match walk(), or a jump skips or repeats part of a window.
    for (int i = 0; i < ctx->commands.count; i++)
        (ctx->commands.items[i].type == UI_COMMAND_JUMP ? jumps : drawn)++;
    EXPECT_EQ(jumps, 2 * 2 + 1) << "head and tail per window and one at the end";
    EXPECT_EQ((int)walk().size(), drawn) << "every command is visited once";

    frame({down(150, 150)}); // the overlap belongs to B
    EXPECT_EQ(a_result, 0) << "the press went to the window in front";
    EXPECT_EQ(titles(), (V{"A", "B"}));
    frame({up(150, 150)});
    // Raising and pressing happen in one frame: the window comes to the front and its button
    // already gets this press, so no second click is needed.
    frame({down(50, 50)}); // A alone: comes to the front at once
    EXPECT_EQ(a_result, UI_RES_SUBMIT);
    EXPECT_EQ(titles(), (V{"B", "A"}));
    frame({up(50, 50)});
    frame({down(150, 150)});
    EXPECT_EQ(a_result, UI_RES_SUBMIT) << "A is in front now";
    frame({up(150, 150)});

    // T is begun before A and B, so without UI_OPT_ON_TOP having an effect a later raise of B
    // would put it behind.
    with_top = true;
    frame();
    EXPECT_EQ(titles(), (V{"B", "A", "T"}));
    frame({down(300, 300), up(300, 300)});
    frame();
    EXPECT_EQ(titles(), (V{"A", "B", "T"})) << "a window held on top stays above a raised one";
}

// Dragging moves the window by the mouse motion, here (30, 20), from (50, 50) to (80, 70), not to
// the mouse position. The container is looked up once and read through the same pointer after
// later frames. The rectangle passed to ui_begin_window is just the starting place, or each frame
// would undo the drag.
TEST_F(Ui, WindowTitleDragsCloseButtonCloses) {
    int begun = 0;
    scene = [&] {
        begun = ui_begin_window(ctx, "Dialog", {50, 50, 200, 100}, UI_OPT_NO_RESIZE);
        if (begun) ui_end_window(ctx);
    };
    frame();
    UiContainer* cnt = ui_get_container(ctx, "Dialog");
    frame({down(80, 60)});
    frame({move(110, 80)});
    EXPECT_TRUE(same(cnt->rect, {80, 70, 200, 100})) << show(cnt->rect);
    frame({up(110, 80)});
    frame({move(120, 90)});
    EXPECT_TRUE(same(cnt->rect, {80, 70, 200, 100})) << "released: no more dragging";
    frame({down(80 + 200 - 5, 75)}); // the close box at the title's right end
    // Closed in the frame of the press. From the next frame on ui_begin_window returns 0, and the
    // scene must then not call ui_end_window.
    EXPECT_FALSE(cnt->open);
    frame({up(275, 75)});
    EXPECT_EQ(begun, 0);
}

TEST_F(Ui, ResizeHandleChangesTheSize) {
    scene = [&] {
        if (ui_begin_window(ctx, "R", {0, 0, 200, 150}, UI_OPT_NO_CLOSE)) ui_end_window(ctx);
    };
    frame();
    UiContainer* cnt = ui_get_container(ctx, "R");
    // The handle is in the lower right corner. The motion of (40, 20) is added to the size of 200
    // x 150 while the position stays.
    frame({down(190, 140)});
    frame({move(230, 160)});
    frame({up(230, 160)});
    EXPECT_TRUE(same(cnt->rect, {0, 0, 240, 170})) << show(cnt->rect);
}

// Text cannot be cut by shrinking a rectangle, so the renderer is told to clip: one command sets
// the cell, and a second one with a huge rectangle lifts it right after the text. Without the
// second, everything drawn later would be cut to this label's cell.
TEST_F(Ui, PartlyClippedTextIsBracketedByClipCommands) {
    int w = 40; // "a long label" is 96 wide
    in_window([&] {
        ui_layout_row(ctx, 1, &w, 0);
        ui_label(ctx, "a long label");
    });
    frame();
    std::vector<UiCommand> cmds = walk();
    size_t i = 0;
    while (i < cmds.size() && cmds[i].type != UI_COMMAND_TEXT)
        i++;
    // Both checks make sure that the neighbours at i - 1 and i + 1 exist before they are read.
    ASSERT_GT(i, 0u);
    ASSERT_LT(i + 1, cmds.size());
    EXPECT_EQ(cmds[i - 1].type, UI_COMMAND_CLIP);
    EXPECT_TRUE(same(cmds[i - 1].rect, {5, 5, 40, 20})) << show(cmds[i - 1].rect);
    EXPECT_EQ(cmds[i + 1].type, UI_COMMAND_CLIP);
    EXPECT_GE(cmds[i + 1].rect.w, 1 << 20) << "the clip is lifted afterwards";
}

// Rectangles are cut when they are recorded, so they need no clip command. {0, 0, 100, 15} and the
// clip from (10, 10) to (30, 30) share {10, 10, 20, 5}. The red values 1 and 9 just mark which
// call a command came from.
TEST_F(Ui, RectanglesAreCutToTheClip) {
    in_window([&] {
        ui_push_clip(ctx, {10, 10, 20, 20});
        ui_draw_rect(ctx, {0, 0, 100, 15}, {1, 2, 3, 4});
        ui_draw_rect(ctx, {50, 50, 5, 5}, {9, 9, 9, 9}); // outside: dropped
        ui_pop_clip(ctx);
    });
    frame();
    int found = 0;
    for (const UiCommand& c : walk()) {
        if (c.type == UI_COMMAND_RECT && c.color.r == 1) {
            EXPECT_TRUE(same(c.rect, {10, 10, 20, 5})) << show(c.rect);
            found++;
        }
        EXPECT_FALSE(c.type == UI_COMMAND_RECT && c.color.r == 9);
        EXPECT_NE(c.type, UI_COMMAND_CLIP);
    }
    EXPECT_EQ(found, 1);
}

// ---- popup ----

TEST_F(Ui, PopupOpensAtTheMouseAboveItsWindowAndClosesOnAPressOutside) {
    UiContainer* popup = nullptr;
    in_window([&] {
        if (ui_button(ctx, "?")) ui_open_popup(ctx, "Help");
        if (ui_begin_popup(ctx, "Help")) {
            popup = ui_get_current_container(ctx);
            int w = 80;
            ui_layout_row(ctx, 1, &w, 0);
            ui_label(ctx, "help text");
            ui_end_popup(ctx);
        }
        ui_label(ctx, "after");
    });
    frame();
    EXPECT_EQ(popup, nullptr) << "never opened: not begun";
    frame({down(20, 12)});
    ASSERT_NE(popup, nullptr) << "begun in the frame it was opened";
    EXPECT_EQ(popup->rect.x, 20);
    EXPECT_EQ(popup->rect.y, 12);
    frame({up(20, 12)});
    ASSERT_TRUE(popup->open) << "the opening press is not a press outside";
    // Sized to its content: the 80 x 20 row and the margins.
    EXPECT_TRUE(same(popup->rect, {20, 12, 90, 30})) << show(popup->rect);
    std::vector<std::string> t = texts();
    ASSERT_EQ(t.size(), 3u);
    // "after" is built later than the popup's label but drawn before it, since the popup is a
    // layer of its own above the window.
    EXPECT_EQ(t.back(), "help text") << "drawn after the window it was begun in";
    EXPECT_EQ(find_text("help text")->pos.x, 20 + 5 + 5);

    frame({down(60, 30)}); // inside the popup
    EXPECT_TRUE(popup->open);
    frame({up(60, 30)});
    frame({down(300, 200)});
    // The popup closes in the frame of the press, and its text is already missing from that
    // frame's commands.
    EXPECT_FALSE(popup->open);
    EXPECT_EQ(find_text("help text"), nullptr);
}

// ---- scrolling ----

TEST_F(Ui, WheelScrollsThePanelUnderTheMouseWithinItsContent) {
    UiContainer* outer = nullptr;
    UiContainer* inner = nullptr;
    in_window(
        [&] {
            int fill = -1;
            ui_layout_row(ctx, 1, &fill, 100);
            ui_begin_panel(ctx, "Outer");
            outer = ui_get_current_container(ctx);
            for (int i = 0; i < 30; i++)
                ui_label(ctx, ("row " + std::to_string(i)).c_str());
            ui_layout_row(ctx, 1, &fill, 50);
            ui_begin_panel(ctx, "Inner"); // at the bottom of Outer's content
            inner = ui_get_current_container(ctx);
            for (int i = 0; i < 10; i++)
                ui_label(ctx, ("inner " + std::to_string(i)).c_str());
            ui_end_panel(ctx);
            ui_end_panel(ctx);
        },
        PLAIN | UI_OPT_NO_SCROLL);
    frame();
    frame(); // scrollbars appear once the content size is known
    // 30 rows of 20 with 4 between, the 50-high panel, margins: 30 * 24 + 50 + 10 = 780.
    const int max_scroll = 780 - 100;
    ASSERT_EQ(outer->scroll.y, 0);
    int y0 = find_text("row 0")->pos.y;

    ui_input_mousemove(ctx, 50, 20); // above where the inner panel shows when scrolled down
    ui_input_scroll(ctx, 0, 48);
    frame();
    EXPECT_EQ(outer->scroll.y, 48);
    frame();
    // Row 3 is 72 below row 0 and the panel has moved by 48, so it shows 24 below where row 0 was.
    EXPECT_EQ(find_text("row 3")->pos.y, y0 + 3 * 24 - 48);
    EXPECT_EQ(find_text("row 0"), nullptr) << "scrolled out of the panel";

    ui_input_scroll(ctx, 0, 100000);
    frame();
    frame();
    EXPECT_EQ(outer->scroll.y, max_scroll);
    ui_input_scroll(ctx, 0, -100000);
    frame();
    frame();
    EXPECT_EQ(outer->scroll.y, 0);

    // The panel ends at y 105. With the mouse below it, the wheel must not reach it just because
    // it is the window's only scrolling content.
    ui_input_mousemove(ctx, 50, 200); // in the window, below the panel
    ui_input_scroll(ctx, 0, 30);
    frame();
    frame();
    EXPECT_EQ(outer->scroll.y, 0);
    ui_input_mousemove(ctx, 50, 20);

    // Bring the inner panel into view, then the wheel over it scrolls it alone.
    ui_input_mousemove(ctx, 50, 20);
    ui_input_scroll(ctx, 0, max_scroll);
    frame();
    frame();
    ASSERT_EQ(outer->scroll.y, max_scroll);
    // Read after the outer panel has been scrolled down, since the inner body moves with it and an
    // earlier position would miss.
    UiRect ib = inner->body;
    ui_input_mousemove(ctx, ib.x + 10, ib.y + 10);
    ui_input_scroll(ctx, 0, 24);
    frame();
    frame();
    EXPECT_EQ(inner->scroll.y, 24);
    // The outer panel is at its limit already, so what matters is that it does not move in either
    // direction while the inner one takes the 24.
    EXPECT_EQ(outer->scroll.y, max_scroll);
}

TEST_F(Ui, ScrollbarThumbDragScrolls) {
    UiContainer* panel = nullptr;
    in_window(
        [&] {
            int fill = -1;
            ui_layout_row(ctx, 1, &fill, 100);
            ui_begin_panel(ctx, "P");
            panel = ui_get_current_container(ctx);
            for (int i = 0; i < 20; i++)
                ui_label(ctx, "x");
            ui_end_panel(ctx);
        },
        PLAIN | UI_OPT_NO_SCROLL);
    frame();
    frame();
    // Content 20 * 24 - 4 + 10 = 486 over a 100-high view: the bar is at the panel's right.
    int bar_x = 5 + 390 - 6;
    frame({down(bar_x, 10)});
    frame({move(bar_x, 20)});
    // The thumb stands for the view within the content, so a pixel of mouse motion scrolls by
    // content over view: 10 * 486 / 100 is 48 in whole numbers.
    EXPECT_EQ(panel->scroll.y, 10 * 486 / 100);
    frame({up(bar_x, 20)});
}

// ---- ids ----

TEST_F(Ui, IdStackKeepsEqualLabelsApart) {
    UiId plain = ui_get_id_str(ctx, "OK");
    ui_push_id_ptr(ctx, &plain);
    UiId scoped = ui_get_id_str(ctx, "OK");
    ui_pop_id(ctx);
    EXPECT_NE(plain, scoped);
    EXPECT_EQ(ui_get_id_str(ctx, "OK"), plain) << "popping restores the scope";
    int a = 0, b = 0;
    EXPECT_NE(ui_get_id_ptr(ctx, &a), ui_get_id_ptr(ctx, &b)) << "pointer ids hash the address";
    // Equal values must not make equal ids, as two checkboxes in the same state would then be one
    // widget.
    a = b = 7;
    EXPECT_NE(ui_get_id_ptr(ctx, &a), ui_get_id_ptr(ctx, &b));
    // Labels of one screen, and labels made of the same bytes in another order, all differ.
    const char* labels[] = {"Players", "Name",    "Map",      "Mode",     "Ping",  "pMa", "aMp", "Join",
                            "Refresh", "Servers", "Settings", "Controls", "Reset", "?",   "ab",  "ba"};
    for (const char* x : labels) {
        for (const char* y : labels) {
            // Compares pointers, which skips an entry paired with itself. It does so correctly
            // because no label is in the list twice.
            if (x == y) continue;
            EXPECT_NE(ui_get_id_str(ctx, x), ui_get_id_str(ctx, y)) << x << " " << y;
        }
    }

    for (bool scoped_rows : {true, false}) {
        SCOPED_TRACE(scoped_rows ? "scoped" : "same scope");
        SetUp();
        int res[2] = {0, 0};
        bool open[2] = {false, false};
        in_window(
            [&] {
                for (int i = 0; i < 2; i++) {
                    if (scoped_rows) ui_push_id(ctx, &i, sizeof i);
                    open[i] = ui_header(ctx, "Keys") & UI_RES_ACTIVE;
                    int widths[] = {100};
                    ui_layout_row(ctx, 1, widths, 0);
                    res[i] = ui_button(ctx, "OK");
                    if (scoped_rows) ui_pop_id(ctx);
                }
            },
            PLAIN | UI_OPT_NO_SCROLL);
        frame();
        // Row 0: header {5, 5, 390, 20}, button {5, 29, 100, 20}; row 1 at y 53 and 77.
        frame({down(200, 12), up(200, 12)});
        EXPECT_FALSE(open[0]);
        EXPECT_EQ(open[1], scoped_rows) << "headers with one id share their state";
        frame();
        if (!scoped_rows) continue;
        // Closing row 0's header moves nothing, since the buttons are built whether the headers
        // are open or not, so row 1's button is still at y 77 to 97.
        frame({down(20, 85)}); // row 1's button
        EXPECT_EQ(res[0], 0);
        EXPECT_EQ(res[1], UI_RES_SUBMIT);
        frame({up(20, 85)});
    }
}

// ---- broken invariants ----

std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (strchr(".()[]{}*+?^$|\\", c)) out += '\\';
        out += c;
    }
    return out;
}

struct DeathCase {
    const char* name;
    std::function<void(UiContext*)> build; // between ui_begin and ui_end
    const char* expression;
};

TEST_F(Ui, BrokenInvariantsStopWithTheAssertionMessage) {
    // This style starts the test binary anew for each death check instead of continuing from a
    // plain fork, which keeps the check dependable when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const DeathCase cases[] = {
        {"window left open",
         [](UiContext* c) {
             ui_begin_window(c, "W", {0, 0, 100, 100});
         },
         "ctx->containers.count == 0"},
        {"id left pushed",
         [](UiContext* c) {
             int k = 1;
             ui_push_id(c, &k, sizeof k);
         },
         "ctx->ids.count == 0"},
        {"clip left pushed",
         [](UiContext* c) {
             ui_push_clip(c, {0, 0, 1, 1});
         },
         "ctx->clips.count == 0"},
        {"column left open",
         [](UiContext* c) {
             ui_begin_window(c, "W", {0, 0, 100, 100});
             ui_layout_begin_column(c);
             ui_end_window(c);
         },
         "ctx->layouts.count == 0"},
        {"panel left open inside a closed window",
         [](UiContext* c) {
             ui_begin_window(c, "W", {0, 0, 100, 100});
             ui_begin_panel(c, "P");
             // The panel is still the current container when the window is ended, and it is not a
             // root, so the mistake is reported here and not first at ui_end.
             ui_end_window(c);
         },
         "cnt->is_root"},
        {"window ended twice",
         [](UiContext* c) {
             ui_begin_window(c, "W", {0, 0, 100, 100});
             ui_end_window(c);
             ui_end_window(c);
         },
         "s.count > 0"},
        {"widget outside any window", [](UiContext* c) { ui_label(c, "x"); }, "s.count > 0"},
        {"command buffer full",
         [](UiContext* c) {
             for (int i = 0; i < UI_COMMAND_MAX; i++)
                 ui_draw_rect(c, {0, 0, 1, 1}, {0, 0, 0, 255});
         },
         "ctx->commands.count < UI_COMMAND_MAX - 1"},
        {"text buffer full",
         [](UiContext* c) {
             // Each string is a quarter of the buffer less one byte, so the fifth cannot fit. The
             // array is static and starts zeroed, and its untouched last byte is the terminator
             // needed for length -1.
             static char big[UI_TEXT_BUFFER_SIZE / 4];
             memset(big, 'x', sizeof big - 1);
             for (int i = 0; i < 5; i++)
                 ui_draw_text(c, nullptr, big, -1, {0, 0}, {0, 0, 0, 255});
         },
         "len < UI_TEXT_BUFFER_SIZE - ctx->text.count"},
    };
    for (const DeathCase& dc : cases) {
        SCOPED_TRACE(dc.name);
        std::string pattern =
            "Fatal error: uikit\\.cpp:[0-9]+: assertion '" + escape(dc.expression) + "' failed";
        // The broken frame runs in the child process, so the parent's context stays as SetUp left
        // it and the loop needs no reset between cases.
        EXPECT_DEATH(
            {
                ui_begin(ctx);
                dc.build(ctx);
                ui_end(ctx);
            },
            pattern);
    }
    UiContext* bare = ctx;
    // Checked at the start of the frame, so a missing callback is reported before any widget tries
    // to measure text.
    bare->text_width = nullptr;
    EXPECT_DEATH(ui_begin(bare), escape("assertion 'ctx->text_width && ctx->text_height' failed"));
}

// The panel ends at y 45, while the popup opens at y 20 and its second label is drawn at 51. If
// the popup inherited the panel's clip, that label would be dropped or bracketed by clip commands.
TEST_F(Ui, PopupBegunInsideAPanelIsNotClippedByIt) {
    in_window([&] {
        int fill = -1;
        ui_layout_row(ctx, 1, &fill, 40);
        ui_begin_panel(ctx, "Content"); // {5, 5, 390, 40}: ends at y 45
        if (ui_button(ctx, "?")) ui_open_popup(ctx, "Help");
        if (ui_begin_popup(ctx, "Help")) {
            ui_label(ctx, "first");
            ui_label(ctx, "second"); // at y 20 + 5 + 24: below the panel
            ui_end_popup(ctx);
        }
        ui_end_panel(ctx);
    });
    frame();
    frame({down(20, 20), up(20, 20)});
    frame();
    std::vector<UiCommand> cmds = walk();
    auto at = std::find_if(cmds.begin(), cmds.end(), [](const UiCommand& c) {
        return c.type == UI_COMMAND_TEXT && std::string(c.str, (size_t)c.len) == "second";
    });
    ASSERT_NE(at, cmds.end());
    EXPECT_EQ(at->pos.y, 20 + 5 + 24 + 2);
    // A text that lies wholly inside its clip gets no clip command before it, so this shows that
    // the label was not merely drawn but drawn uncut.
    EXPECT_NE((at - 1)->type, UI_COMMAND_CLIP);
}

} // namespace
