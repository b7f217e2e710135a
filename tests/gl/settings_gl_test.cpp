// The settings and controls screens driven through their widgets: frames are built as the main loop
// builds them, the mouse presses where the screen drew a text, and the results are read from the
// options, the bindings and config.ini on disk.
#include "gl_fixture.h"

#include "options/config.h"
#include "options/input.h"
#include "render/font.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "ui/hud.h"
#include "ui/hud_settings.h"
#include "ui/uikit.h"
#include "ui/hud_browser.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The screens are laid out in this 800 x 600 space, and the mouse positions in the tests are in it
// too. The GL viewport has the fixture's own size, which does not matter here: the tests read the
// kit's draw commands, not pixels.
constexpr int W = 800, H = 600;

// Fills the alpha byte with 90 as well. The buffer comes from malloc and is not freed here; 2 x 2
// pixels take 16 bytes.
uint8_t* grey_pixels(int w, int h) {
    auto* p = static_cast<uint8_t*>(malloc((size_t)w * h * 4));
    memset(p, 90, (size_t)w * h * 4);
    return p;
}

// The result of a text lookup. Check ok before using the rest: a failed lookup has a zero
// rectangle, and clicking on it would press at (0, 0).
struct Found {
    bool ok = false;
    UiRect rect{};
    UiColor color{};
};

// Binary mode keeps the "\r\n" line ends that the tests search for. A file that cannot be opened
// reads as an empty string.
std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Gives each test its own folder with its own config.ini and points the settings code at it. A
// test first enters a screen with hud_switch, then builds frames, finds texts in the command list
// of the last frame and feeds mouse and key input at their places.
class SettingsGl : public GlTest {
  protected:
    // Runs once for the suite. When the base class could not open GL, open_error is set and the
    // calls below, which need a context, are skipped.
    static void SetUpTestSuite() {
        GlTest::SetUpTestSuite();
        if (!open_error().empty()) return;
        font_init();
        matrix_init();
        hud_init();
        texture_create_buffer(&texture_ui_bg, 2, 2, grey_pixels(2, 2));
    }
    void SetUp() override {
        GlTest::SetUp();
        dir = fs::current_path() / ("settings-" + std::to_string(counter++));
        fs::create_directories(dir);
        path = (dir / "config.ini").string();
        // This pointer looks into path's own storage, so path must not be changed while a test
        // runs.
        settings_config_path = path.c_str();
        // Starts from the shipped file, written out once so that every test has it on disk.
        config_load_from(CF_SOURCE_DIR "/config.ini");
        // Set after the load and before the write, so that both the options and the file start at
        // 800 x 600 whatever the shipped file says.
        options.xres = W;
        options.yres = H;
        ASSERT_TRUE(config_write_to(path.c_str()));
    }
    void TearDown() override {
        // From here ui() and frame() have no screen to work on until the next test calls
        // hud_switch.
        hud_current = nullptr;
        // The path string dies with this fixture object, so the global pointer goes back to a
        // literal first.
        settings_config_path = "config.ini";
        fs::remove_all(dir);
        // A scissor rectangle left on by the last frame would clip the clears and draws of tests
        // that run later.
        glDisable(GL_SCISSOR_TEST);
        GlTest::TearDown();
    }

    // Read afresh on each call, because hud_switch changes hud_current. It must not be called
    // before a screen is entered.
    UiContext* ui() { return hud_current->ui; }

    // Builds and draws one frame; input given before it is handled in it. It puts options.xres and
    // yres back to 800 x 600 each time, so a test that wants another size on the settings screen
    // sets it right before hud_switch and then looks at options_edit.
    void frame() {
        options.xres = W;
        options.yres = H;
        glViewport(0, 0, gl_fixture::kWidth, gl_fixture::kHeight);
        matrix_setup_2d(W, H);
        hud_render_overlay();
    }

    // The nth text command equal to text in the frame last built.
    Found text(const char* str, int nth = 0) {
        // A null command starts the walk at the beginning of the list.
        UiCommand* cmd = nullptr;
        while (ui_next_command(ui(), &cmd)) {
            if (cmd->type != UI_COMMAND_TEXT || strcmp(cmd->str, str) != 0) continue;
            // Counts down on matches alone: with nth = 1 the first match is skipped and the second
            // returned. When nth reaches the number of matches, the result is not ok, which
            // callers use to end their loops.
            if (nth-- > 0) continue;
            Found f;
            f.ok = true;
            // A text command carries a position but no size, so the size is measured with the
            // kit's own font functions. This is the box of the letters, not of the widget around
            // them.
            f.rect = {cmd->pos.x, cmd->pos.y, ui()->text_width(nullptr, cmd->str, cmd->len),
                      ui()->text_height(nullptr)};
            f.color = cmd->color;
            return f;
        }
        return {};
    }

    // Scrolls the content down (bounded) until text is drawn whole inside the window.
    Found scroll_to(const char* str) {
        // At most 60 steps of 30, so 1800 pixels down. It never scrolls back up: look for rows in
        // their order on the screen.
        for (int i = 0; i < 60; i++) {
            // The kit moves the content at the end of a frame: the next frame is drawn at the new offset.
            frame();
            frame();
            Found f = text(str);
            // The bottom of the text must lie above 580, so that a click on its centre lands
            // inside the window.
            if (f.ok && f.rect.y + f.rect.h < H - 20) return f;
            // The pointer goes to the middle first, over the content that the wheel is meant to
            // move.
            ui_input_mousemove(ui(), W / 2, H / 2);
            ui_input_scroll(ui(), 0, 30);
        }
        return {};
    }

    // Press and release are handled in separate frames, so the widget sees the button go down and
    // then up. What the release changes may show only in the frame after, which is why several
    // tests call frame() once more.
    void click(int x, int y) {
        ui_input_mousemove(ui(), x, y);
        ui_input_mousedown(ui(), x, y, UI_MOUSE_LEFT);
        frame();
        ui_input_mouseup(ui(), x, y, UI_MOUSE_LEFT);
        frame();
    }
    // Presses at the centre: a text at x = 100 that is 40 wide is hit at x = 120.
    void click(const Found& f) { click(f.rect.x + f.rect.w / 2, f.rect.y + f.rect.h / 2); }
    // Presses at (x, y), moves dx pixels in a few frames and lets go: sliders move by the motion.
    void drag(int x, int y, int dx) {
        ui_input_mousemove(ui(), x, y);
        ui_input_mousedown(ui(), x, y, UI_MOUSE_LEFT);
        frame();
        // Multiplying before dividing makes the last step land exactly on x + dx: for dx = 50 the
        // offsets are 12, 25, 37 and 50.
        for (int k = 1; k <= 4; k++) {
            ui_input_mousemove(ui(), x + dx * k / 4, y);
            frame();
        }
        // Let go where the last motion ended, so the release adds no movement.
        ui_input_mouseup(ui(), x + dx, y, UI_MOUSE_LEFT);
        frame();
    }

    // The drawn rectangle holding the point whose colour is the kit's slider base.
    UiRect slider_under(const Found& label) {
        // The label is drawn on the slider, so the centre of its text is a point inside the
        // slider's rectangle.
        int cx = label.rect.x + label.rect.w / 2, cy = label.rect.y + label.rect.h / 2;
        const UiColor base = ui()->style->colors[UI_COLOR_BASE];
        // After a click or drag the pointer may still rest on the slider or the slider may keep
        // the focus, and then it is drawn in one of these colours instead of the base one.
        const UiColor hover = ui()->style->colors[UI_COLOR_BASE_HOVER];
        const UiColor focus = ui()->style->colors[UI_COLOR_BASE_FOCUS];
        auto same = [](UiColor a, UiColor b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; };
        UiRect best{0, 0, 0, 0};
        UiCommand* cmd = nullptr;
        while (ui_next_command(ui(), &cmd)) {
            if (cmd->type != UI_COMMAND_RECT) continue;
            const UiRect& r = cmd->rect;
            if (cx < r.x || cx >= r.x + r.w || cy < r.y || cy >= r.y + r.h) continue;
            if (!same(cmd->color, base) && !same(cmd->color, hover) && !same(cmd->color, focus)) continue;
            // The widest match wins, so a smaller rectangle of the same colour inside it is not
            // taken. With no match the width stays 0, which the callers' check for more than 50
            // catches.
            if (r.w > best.w) best = r;
        }
        return best;
    }

    // Finds a binding by its name in the file, or null. The pointer leads into the key_bindings
    // list itself, so writing through it changes the live binding.
    KeyBinding* binding(const char* name) {
        for (int i = 0; i < list_count(key_bindings); i++)
            if (strcmp(list_get(key_bindings, i)->name, name) == 0) return list_get(key_bindings, i);
        return nullptr;
    }

    // config.ini as the program reads it at its next start.
    void reload() { config_load_from(path.c_str()); }

    // Alpha is ignored. A failed lookup has a zero colour and so does not count as red.
    static bool red(UiColor c) { return c.r == 255 && c.g == 0 && c.b == 0; }

    fs::path dir;
    std::string path;
    // Static, because each test gets a new fixture object: a plain member would start at 0 again
    // and give every test the same folder name.
    static int counter;
};
int SettingsGl::counter = 0;

// Drags each preset slider through all its stops and checks the edited value and the label at
// each. The distances are worked out from the slider's drawn width, so the layout may change
// without breaking the test.
TEST_F(SettingsGl, PresetSlidersStopOnEachPresetWithItsLabel) {
    struct Row {
        const char* name;
        int* value;
        const char* first_label; // the label of the value the row starts on
        std::vector<std::pair<int, const char*>> stops;
    };
    // The pointers go to options_edit, the copy the screen works on, so they show the result of a
    // drag at once.
    std::vector<Row> rows = {
        {"Game width", &options_edit.xres, "default: 800px",
         {{640, "640px"}, {800, "default: 800px"}, {854, "854px"}, {1024, "1024px"}, {1280, "1280px"},
          {1920, "1920px"}, {3840, "3840px"}}},
        {"V-Sync", &options_edit.vsync, "disabled",
         {{0, "disabled"}, {1, "enabled"}, {60, "max 60 fps"}, {120, "max 120 fps"}, {144, "max 144 fps"},
          {240, "max 240 fps"}}},
        {"Multisamples", &options_edit.multisamples, "No MSAA",
         {{0, "No MSAA"}, {2, "2x MSAA"}, {4, "4x MSAA"}, {8, "8x MSAA"}, {16, "16x MSAA"}}},
    };
    // Set before the screen is entered, because it takes its edit values from options then. They
    // give the rows the first labels "disabled" and "No MSAA".
    options.vsync = 0;
    options.multisamples = 0;
    hud_switch(&hud_options);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Found label = scroll_to(row.first_label);
        ASSERT_TRUE(label.ok);
        UiRect slider = slider_under(label);
        ASSERT_GT(slider.w, 50);
        int n = (int)row.stops.size();
        // The index of the stop the slider stands on; for a width of 800 it is 1.
        int at = -1;
        for (int i = 0; i < n; i++)
            if (row.stops[i].first == *row.value) at = i;
        ASSERT_GE(at, 0);
        // A press alone keeps the value, wherever on the slider it is.
        click(slider.x + slider.w - 2, slider.y + slider.h / 2);
        EXPECT_EQ(*row.value, row.stops[at].first);
        // The first drag goes from the starting stop to stop 0, the later ones one gap to the
        // right. With 7 stops on a slider 300 wide a gap is 50 pixels: from stop 1 the drags are
        // -50, then +50 each.
        for (int i = 0; i < n; i++) {
            // One stop is the slider's width over the gaps between the stops.
            drag(slider.x + slider.w / 2, slider.y + slider.h / 2, (i - at) * slider.w / (n - 1));
            at = i;
            EXPECT_EQ(*row.value, row.stops[i].first) << "stop " << i;
            Found shown = text(row.stops[i].second);
            EXPECT_TRUE(shown.ok) << "label " << row.stops[i].second;
            // Halving whole pixels rounds twice, hence the 2 pixels of room.
            EXPECT_NEAR(shown.rect.x + shown.rect.w / 2, slider.x + slider.w / 2, 2) << "centred on the slider";
        }
    }
    EXPECT_EQ(options.xres, W) << "nothing applied yet";
    EXPECT_EQ(options.vsync, 0);
}

TEST_F(SettingsGl, AValueBetweenPresetsStartsOnTheLowerStopAndIsKeptUntilMoved) {
    struct Case {
        int xres, vsync;
        const char *width_label, *vsync_label;
    } cases[] = {
        // The slider stands on the highest stop not above the value (854, "enabled"; below every
        // preset the first), and the label tells the value itself.
        {1000, 30, "1000px", "max 30 fps"},
        {500, 250, "500px", "max 250 fps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xres);
        // Leaves the settings screen first, so that the second case enters it anew and picks up
        // the options set below.
        hud_switch(&hud_browser);
        options.xres = c.xres;
        options.vsync = c.vsync;
        hud_switch(&hud_options);
        ASSERT_TRUE(scroll_to(c.width_label).ok);
        ASSERT_TRUE(scroll_to(c.vsync_label).ok);
        // Nobody touches the sliders in these frames. A slider that wrote its stop back would turn
        // 1000 into 854 here.
        for (int i = 0; i < 3; i++)
            frame();
        EXPECT_EQ(options_edit.xres, c.xres);
        EXPECT_EQ(options_edit.vsync, c.vsync);
    }
}

TEST_F(SettingsGl, ApplyWritesConfigAndLeavingWithoutApplyDiscardsTheEdits) {
    hud_switch(&hud_options);
    Found volume = scroll_to("Volume");
    ASSERT_TRUE(volume.ok);
    // The volume slider: the widget right of the label on the same row, showing the value.
    Found shown = text("10");
    ASSERT_TRUE(shown.ok);
    UiRect slider = slider_under(shown);
    ASSERT_GT(slider.w, 50);
    // Seven tenths of the width to the left on a scale of ten steps: 10 - 7 = 3.
    drag(slider.x + slider.w / 2, slider.y + slider.h / 2, -7 * slider.w / 10);
    EXPECT_EQ(options_edit.volume, 3);
    EXPECT_EQ(options.volume, 10) << "edits wait for Apply";

    Found apply = scroll_to("Apply changes");
    ASSERT_TRUE(apply.ok);
    click(apply);
    EXPECT_EQ(options.volume, 3);
    // Starts as the opposite of what is expected, so the check below passes only if the call
    // writes it. It is needed beside the text: "not saved" contains "saved" too.
    bool failed = true;
    EXPECT_NE(std::string(settings_status(&failed)).find("saved"), std::string::npos) << settings_status(nullptr);
    EXPECT_FALSE(failed);
    // The match includes the padding after the key and the line end, so a value such as 30 would
    // not pass for 3.
    EXPECT_NE(read_text(path).find("vol                            = 3\r\n"), std::string::npos);

    // An edit, then away and back: the applied value again, the file unchanged.
    options_edit.volume = 7;
    // Flipped from the applied value, so the edit is a real change whatever the shipped file
    // holds.
    options_edit.show_fps = !options.show_fps;
    hud_switch(&hud_keys);
    hud_switch(&hud_options);
    EXPECT_EQ(options_edit.volume, 3);
    EXPECT_EQ(options_edit.show_fps, options.show_fps);
    frame();
    EXPECT_TRUE(text("3").ok);
    // Spoils the value in memory, so the 3 read below can only come from the file.
    options.volume = 10;
    reload();
    EXPECT_EQ(options.volume, 3) << "kept for the next start";
}

TEST_F(SettingsGl, AFailedWriteIsShownInRedAndTheOldFileStaysWhole) {
    const std::string before = read_text(path);
    // A folder where the new file would be made: the write fails before anything is renamed.
    ASSERT_TRUE(fs::create_directory(path + ".tmp"));
    hud_switch(&hud_options);
    options_edit.volume = 4;
    Found apply = scroll_to("Apply changes");
    ASSERT_TRUE(apply.ok);
    click(apply);
    bool failed = false;
    std::string status = settings_status(&failed);
    EXPECT_TRUE(failed);
    EXPECT_NE(status.find("not saved"), std::string::npos) << status;
    // Opening a folder for writing fails with EISDIR on POSIX systems; the status must pass on
    // that reason.
    EXPECT_NE(status.find(strerror(EISDIR)), std::string::npos) << status;
    frame();
    // The lookup compares whole strings, so the screen must draw the complete status as one text.
    Found drawn = text(status.c_str());
    ASSERT_TRUE(drawn.ok) << "shown on the screen";
    EXPECT_TRUE(red(drawn.color));
    EXPECT_EQ(read_text(path), before);
}

TEST_F(SettingsGl, ATypedValueOutsideItsRangeIsRedAndNotApplied) {
    // A known value, so that the field can be found by its text "5.00".
    options.mouse_sensitivity = 5.0f;
    hud_switch(&hud_options);
    Found field = scroll_to("5.00");
    ASSERT_TRUE(field.ok);
    // Shift+click types into the field: clear it, type 150, Enter.
    ui_input_keydown(ui(), UI_KEY_SHIFT);
    click(field);
    ui_input_keyup(ui(), UI_KEY_SHIFT);
    // Eight presses are more than the four characters of "5.00". Each one gets its own frame and
    // release, so that it counts as a separate key press.
    for (int i = 0; i < 8; i++) {
        ui_input_keydown(ui(), UI_KEY_BACKSPACE);
        frame();
        ui_input_keyup(ui(), UI_KEY_BACKSPACE);
    }
    ui_input_text(ui(), "150");
    frame();
    // The typed text was taken in by the frame before; Enter then ends the typing and stores the
    // number. The edit keeps 150 unclamped, and the range is enforced on Apply.
    ui_input_keydown(ui(), UI_KEY_RETURN);
    frame();
    ui_input_keyup(ui(), UI_KEY_RETURN);
    frame();
    EXPECT_FLOAT_EQ(options_edit.mouse_sensitivity, 150.0f);
    Found typed = text("150.00");
    ASSERT_TRUE(typed.ok);
    EXPECT_TRUE(red(typed.color));
    Found fov = text("70.00");
    ASSERT_TRUE(fov.ok);
    EXPECT_FALSE(red(fov.color)) << "only the row out of range";

    options_edit.volume = 6; // a valid edit beside it is applied
    Found apply = scroll_to("Apply changes");
    ASSERT_TRUE(apply.ok);
    click(apply);
    // Apply judges each row by itself: the sensitivity keeps its old value while the volume beside
    // it goes through.
    EXPECT_FLOAT_EQ(options.mouse_sensitivity, 5.0f);
    EXPECT_EQ(options.volume, 6);
    bool failed = false;
    std::string status = settings_status(&failed);
    EXPECT_TRUE(failed);
    EXPECT_NE(status.find("Mouse sensitivity must be 0 to 100"), std::string::npos) << status;
    // The file must agree with memory: the refused 150 was not written, the 6 was.
    reload();
    EXPECT_FLOAT_EQ(options.mouse_sensitivity, 5.0f);
    EXPECT_EQ(options.volume, 6);
}

TEST_F(SettingsGl, SizesTypedIntoThePresetSlidersAreTheValuesTyped) {
    options.xres = 800;
    options.yres = 600;
    hud_switch(&hud_options);
    struct Case {
        const char* shown;
        const char* typed;
        int* value;
        int expected;
        const char* label;
    } cases[] = {
        {"default: 800px", "1280", &options_edit.xres, 1280, "1280px"},
        {"default: 600px", "1024", &options_edit.yres, 1024, "1024px"},
        {"1280px", "1000", &options_edit.xres, 1000, "1000px"}, // between two presets
    };
    // The cases build on each other: the third looks for "1280px", which the first one typed. No
    // Backspace is sent here, so the typed digits must replace the old number rather than follow
    // it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Found field = scroll_to(c.shown);
        ASSERT_TRUE(field.ok);
        ui_input_keydown(ui(), UI_KEY_SHIFT);
        click(field);
        ui_input_keyup(ui(), UI_KEY_SHIFT);
        ui_input_text(ui(), c.typed);
        frame();
        ui_input_keydown(ui(), UI_KEY_RETURN);
        frame();
        ui_input_keyup(ui(), UI_KEY_RETURN);
        frame();
        EXPECT_EQ(*c.value, c.expected);
        EXPECT_TRUE(text(c.label).ok) << c.label;
    }
}

TEST_F(SettingsGl, ANameTheFileWouldCutIsRefusedWithTheReason) {
    snprintf(options.name, sizeof options.name, "Ace");
    hud_switch(&hud_options);
    // A reader that ends the value at a blank followed by ";" would give back "Ace" from this
    // name.
    snprintf(options_edit.name, sizeof options_edit.name, "Ace ;)");
    options_edit.volume = 4; // applied beside it
    frame();
    EXPECT_TRUE(text("A \";\" after a blank would end the name in the settings file").ok) << "said before Apply";
    char message[192];
    // False means that at least one row was refused, not that nothing was applied: the volume
    // below did change.
    EXPECT_FALSE(settings_apply(message, sizeof message));
    EXPECT_NE(std::string(message).find("Name cannot hold"), std::string::npos) << message;
    EXPECT_STREQ(options.name, "Ace") << "the name that reads back stays";
    EXPECT_EQ(options.volume, 4);
    reload();
    EXPECT_STREQ(options.name, "Ace");
    // Glued to the letter, the semicolon is part of the value and is kept.
    snprintf(options_edit.name, sizeof options_edit.name, "Ace;)");
    EXPECT_TRUE(settings_apply(message, sizeof message)) << message;
    reload();
    EXPECT_STREQ(options.name, "Ace;)");
}

TEST_F(SettingsGl, EveryQuestionMarkOpensItsHelpText) {
    hud_switch(&hud_options);
    Found fov = scroll_to("Camera FOV");
    ASSERT_TRUE(fov.ok);
    // The "?" on the same row as the label.
    UiCommand* cmd = nullptr;
    Found mark;
    int nth = 0;
    // Goes through the "?" texts until the lookup runs out and keeps the one level with the label,
    // allowing 2 pixels of difference.
    for (;; nth++) {
        Found f = text("?", nth);
        if (!f.ok) break;
        if (std::abs(f.rect.y - fov.rect.y) <= 2) mark = f;
    }
    (void)cmd;
    ASSERT_TRUE(mark.ok);
    // The expected help text comes from the option table, so rewording it there does not break
    // this test.
    const OptionSpec* row = nullptr;
    for (int i = 0; i < list_count(option_specs); i++)
        if (strcmp(list_get(option_specs, i)->name, "Camera FOV") == 0) row = list_get(option_specs, i);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->help[0]);
    EXPECT_FALSE(text(row->help).ok);
    click(mark);
    frame();
    Found help = text(row->help);
    ASSERT_TRUE(help.ok) << "the popup shows " << row->help;
    EXPECT_NEAR(help.rect.x, mark.rect.x, 40) << "at the pointer";
    // A press elsewhere closes it.
    click(5, 5);
    frame();
    EXPECT_FALSE(text(row->help).ok);
}

TEST_F(SettingsGl, CapturingAKeyForJumpStoresItsCodeAndResetRestoresTheDefault) {
    hud_switch(&hud_keys);
    KeyBinding* jump = binding("jump");
    ASSERT_NE(jump, nullptr);
    Found row = scroll_to("Jump");
    ASSERT_TRUE(row.ok);
    // The key button of the row: "Space" drawn level with the label.
    Found key;
    // Other rows may show "Space" too, so up to four are tried and the one at exactly the label's
    // height is taken.
    for (int i = 0; i < 4 && !key.ok; i++) {
        Found f = text("Space", i);
        if (f.ok && f.rect.y == row.rect.y) key = f;
    }
    ASSERT_TRUE(key.ok);
    click(key);
    EXPECT_EQ(keys_captured(), jump);
    EXPECT_TRUE(red(text("Space").color) || red(text("Space", 1).color)) << "the captured key is red";

    // The key goes straight to the screen's handler; no real window event is involved.
    hud_keys.on_key(0, GLFW_PRESS, 0, GLFW_KEY_G);
    EXPECT_EQ(keys_captured(), nullptr);
    // 71 is GLFW_KEY_G, the same as the ASCII code of "G". The file below holds it already: key
    // changes are written at once, without Apply.
    EXPECT_EQ(jump->key, 71);
    EXPECT_NE(read_text(path).find("jump                           = 71\r\n"), std::string::npos);
    frame();
    // The message row above the list is there before the message too: the rows stay put.
    EXPECT_EQ(text("Jump").rect.y, row.rect.y) << "the confirmation line moved the list";
    row = text("Jump");
    Found reset = text("Reset");
    ASSERT_TRUE(reset.ok) << "a Reset button on the changed row";
    EXPECT_EQ(reset.rect.y, row.rect.y);
    EXPECT_TRUE(text("G").ok);

    click(reset);
    // Looked up again after the reset instead of trusting the old pointer into the list. 32 is
    // GLFW_KEY_SPACE.
    jump = binding("jump");
    EXPECT_EQ(jump->key, 32);
    EXPECT_NE(read_text(path).find("jump                           = 32\r\n"), std::string::npos);
    frame();
    // With the default back, no row has a Reset button left.
    EXPECT_FALSE(text("Reset").ok);
}

TEST_F(SettingsGl, AKeyAnotherActionUsesIsShownOnBothRowsAndCanBeSwapped) {
    // A range for green instead of one exact shade, so the marking colour can be tuned a little
    // without breaking the test.
    auto orange = [](UiColor c) { return c.r == 255 && c.g > 100 && c.g < 200 && c.b == 0; };
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "swap" : "keep both");
        // Each round enters the keys screen anew with the bindings from the file, which the end of
        // the round before has put back to the defaults.
        hud_switch(&hud_browser);
        config_load_from(path.c_str());
        hud_switch(&hud_keys);
        KeyBinding* jump = binding("jump");
        KeyBinding* forward = binding("move_forward");
        ASSERT_TRUE(jump && forward);
        ASSERT_EQ(forward->key, GLFW_KEY_W);
        ASSERT_TRUE(scroll_to("Jump").ok);
        // Starts the capture directly, without looking for the button and clicking on it.
        keys_press_button(jump);
        hud_keys.on_key(0, GLFW_PRESS, 0, GLFW_KEY_W);
        EXPECT_EQ(jump->key, GLFW_KEY_W);
        frame();
        // Both rows show W marked, and a line names the other action.
        int marked = 0;
        for (int i = 0; i < 4; i++) {
            Found f = text("W", i);
            if (f.ok && orange(f.color)) marked++;
        }
        EXPECT_EQ(marked, 2);
        Found line = text("W is also \"Forward\"");
        ASSERT_TRUE(line.ok);
        Found answer = text(swap ? "Swap" : "Keep both");
        ASSERT_TRUE(answer.ok);
        click(answer);
        frame();
        EXPECT_FALSE(text("W is also \"Forward\"").ok) << "settled";
        EXPECT_EQ(jump->key, GLFW_KEY_W);
        // A swap gives Forward the key Jump had before, Space (32). Keeping both leaves W (87) on
        // the two actions, and the conflict stays reported.
        EXPECT_EQ(forward->key, swap ? GLFW_KEY_SPACE : GLFW_KEY_W);
        const std::string file = read_text(path);
        EXPECT_NE(file.find(swap ? "move_forward                   = 32\r\n" : "jump                           = 87\r\n"),
                  std::string::npos);
        EXPECT_EQ(keys_conflict(jump) != nullptr, !swap) << "kept, the rows stay marked";
        // Puts both keys back and saves them, because the next round loads this file and expects
        // Forward on W.
        jump->key = GLFW_KEY_SPACE;
        forward->key = GLFW_KEY_W;
        ASSERT_TRUE(config_write_to(path.c_str()));
    }
}

TEST_F(SettingsGl, PressingTheSameKeyButtonTwiceCancelsTheCapture) {
    hud_switch(&hud_keys);
    const std::string before = read_text(path);
    Found row = scroll_to("Jump");
    ASSERT_TRUE(row.ok);
    Found key;
    for (int i = 0; i < 4 && !key.ok; i++) {
        Found f = text("Space", i);
        if (f.ok && f.rect.y == row.rect.y) key = f;
    }
    ASSERT_TRUE(key.ok);
    click(key);
    ASSERT_NE(keys_captured(), nullptr);
    // The capture leaves the button in its place, so the rectangle found before still hits it.
    click(key);
    EXPECT_EQ(keys_captured(), nullptr);
    // With no capture running, a key press must change neither the binding nor the file.
    hud_keys.on_key(0, GLFW_PRESS, 0, GLFW_KEY_G);
    EXPECT_EQ(binding("jump")->key, 32);
    EXPECT_EQ(read_text(path), before);

    // Leaving the screen clears a capture as well.
    click(key);
    ASSERT_NE(keys_captured(), nullptr);
    hud_switch(&hud_options);
    hud_switch(&hud_keys);
    EXPECT_EQ(keys_captured(), nullptr);
}

// GLFW gives names for printable keys only, so the others need names of their own. A code without
// one falls back to its number: GLFW_KEY_UNKNOWN is -1 and reads "Key -1".
TEST_F(SettingsGl, KeyNamesForKeysTheWindowSystemDoesNotName) {
    struct Case {
        int key;
        const char* name;
    } cases[] = {
        {GLFW_KEY_F1, "F1"},           {GLFW_KEY_F12, "F12"},         {GLFW_KEY_UP, "Up"},
        {GLFW_KEY_LEFT, "Left"},       {GLFW_KEY_ENTER, "Enter"},     {GLFW_KEY_ESCAPE, "Escape"},
        {GLFW_KEY_TAB, "Tab"},         {GLFW_KEY_LEFT_SHIFT, "Left Shift"},
        {GLFW_KEY_LEFT_CONTROL, "Left Control"}, {GLFW_KEY_KP_ADD, "Keypad +"},
        {GLFW_KEY_KP_5, "Keypad 5"},   {GLFW_KEY_SPACE, "Space"},     {GLFW_KEY_G, "G"},
        {GLFW_KEY_1, "1"},             {GLFW_KEY_UNKNOWN, "Key -1"},
    };
    for (const Case& c : cases) {
        char name[32];
        keys_key_name(c.key, name, sizeof name);
        EXPECT_STREQ(name, c.name) << c.key;
    }
    // Four bytes hold three letters and the closing zero, so "Left Control" is cut to "Lef" and
    // stays a valid string.
    char small[4];
    keys_key_name(GLFW_KEY_LEFT_CONTROL, small, sizeof small);
    EXPECT_STREQ(small, "Lef");
}

} // namespace
