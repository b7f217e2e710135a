/*
 * Lets the player set up a match against bots, has the program start a server for it and joins
 * that server through the browser screen. Entering the screen rereads the map files; each drawn
 * frame then edits the one shared setup, and pressing Start hands it to practice_hooks.start. The
 * choices are file-level state, so they outlast a visit to another screen, while the refusal text
 * is cleared on entry. A failure before the server runs is shown here in red, a failed join in a
 * dialog of the browser screen.
 */
#include "ui/hud_practice.h"

#include "base/log.h"
#include "options/config.h"
#include "options/input.h"
#include "ui/hud.h"
#include "ui/hud_browser.h"
#include "ui/menu.h"
#include "ui/uikit.h"

#include <GLFW/glfw3.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

// Zero-initialised as a global, so start is null until the program sets it; start_match checks for
// that.
PracticeHooks practice_hooks;

// The seed and bot count here must match the initial seed_value and bots_value: the rows copy
// those floats into the setup while drawing, so a default changed only here would be overwritten.
PracticeSetup practice_default_setup() {
    PracticeSetup s{};
    s.map = PRACTICE_MAP_DEMO;
    s.seed = 1;
    s.bots_per_team = 4;
    s.skill = 1;
    s.game_mode = 0;
    return s;
}

// The shortest name accepted has five characters, such as "a.vxl". The result is never null, so
// callers test its first character.
const char* practice_file_refusal(const char* name) {
    const size_t n = strlen(name);
    if (n < 5 || strcmp(name + n - 4, ".vxl") != 0) return "a map file's name ends in .vxl";
    if (strchr(name, '/') || strcmp(name, "..") == 0) return "a map file lies in maps/ itself";
    // "maps/" takes 5 characters and the terminator one, so 154 is the longest name that fits a
    // path of 160.
    if (n + 5 >= PRACTICE_PATH_CHARS) return "the file name is too long";
    return "";
}

namespace {

// The .vxl files of maps/ besides the demo map, read when the screen is entered.
constexpr int MAX_FILES = 24;
// Includes the terminator, so the longest name listed has 63 characters.
constexpr int NAME_CHARS = 64;
char files[MAX_FILES][NAME_CHARS];
int file_count;
int chosen_file = -1; // index into files while the map is PRACTICE_MAP_FILE

PracticeSetup setup = practice_default_setup();
// The kit edits floats; the setup takes them back as whole numbers.
float seed_value = 1, bots_value = 4;
// Empty means there is nothing to report, and the row for it is then not drawn.
char refusal[224];

void read_map_files() {
    file_count = 0;
    DIR* dir = opendir("maps");
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        // Leaves the loop rather than the function, so that closedir still runs.
        if (file_count == MAX_FILES) break;
        // The demo map has a button of its own and would otherwise be offered twice.
        if (strcmp(e->d_name, "demo.vxl") == 0 || practice_file_refusal(e->d_name)[0]) continue;
        const size_t n = strlen(e->d_name);
        // Skipped rather than shortened, since a cut name would no longer open the file.
        if (n >= NAME_CHARS) continue;
        memcpy(files[file_count++], e->d_name, n + 1);
    }
    closedir(dir);
    // readdir promises no order. strcmp sorts by byte value, so upper-case names come before
    // lower-case ones.
    qsort(files, (size_t)file_count, sizeof files[0],
          [](const void* a, const void* b) { return strcmp((const char*)a, (const char*)b); });
}

void practice_enter() {
    read_map_files();
    // The reread list may be shorter than before, leaving the index past its end.
    if (setup.map == PRACTICE_MAP_FILE && (chosen_file < 0 || chosen_file >= file_count)) {
        setup.map = PRACTICE_MAP_DEMO;
        chosen_file = -1;
    }
    refusal[0] = 0;
}

// A choice drawn as a button; the chosen one is shown in yellow and cannot be pressed again.
bool choice(UiContext* ctx, const char* label, bool chosen) {
    if (!chosen) return (ui_button(ctx, label, 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT) != 0;
    // The colour belongs to the shared style, so it has to be set back after this button or the
    // widgets that follow would be yellow too.
    ctx->style->colors[UI_COLOR_TEXT] = UiColor{255, 255, 0, 255};
    ui_button(ctx, label, 0, UI_OPT_ALIGN_CENTER | UI_OPT_NO_INTERACT);
    ctx->style->colors[UI_COLOR_TEXT] = UiColor{230, 230, 230, 255};
    return false;
}

// Shared by the rows that start with a label, so that their second columns line up.
int label_width(UiContext* ctx) {
    return (int)(menu_text_width(ctx, "Bots per team") * 1.3f);
}

void map_rows(UiContext* ctx) {
    const int lw = label_width(ctx);
    int row[4] = {lw, (int)(menu_text_width(ctx, "Demo map") * 1.6f), (int)(menu_text_width(ctx, "New map") * 1.6f), -1};
    ui_layout_row(ctx, 4, row, 0);
    ui_label(ctx, "Map");
    if (choice(ctx, "Demo map", setup.map == PRACTICE_MAP_DEMO)) setup.map = PRACTICE_MAP_DEMO;
    if (choice(ctx, "New map", setup.map == PRACTICE_MAP_GENERATED)) setup.map = PRACTICE_MAP_GENERATED;
    // Tested after the two buttons, so the seed field appears in the same frame in which "New map"
    // is pressed.
    if (setup.map == PRACTICE_MAP_GENERATED) {
        // The seed, 0 to 999999 (every such number is exact in the kit's float).
        if (ui_number(ctx, &seed_value, 1, "seed %.0f", 0) & UI_RES_CHANGE)
            seed_value = std::clamp(std::round(seed_value), 0.0f, 999999.0f);
        setup.seed = (uint32_t)seed_value;
    } else {
        ui_label(ctx, "");
    }
    // The files of maps/, three a row.
    for (int i = 0; i < file_count; i += 3) {
        int files_row[4] = {lw, -1, -1, -1};
        // The width left beside the label column is split in three; the last column takes the
        // remainder. With 500 left and a spacing of 4, the first two get 166 - 4 = 162 each.
        const int rest = ui_get_current_container(ctx) ? ui_get_current_container(ctx)->body.w - lw : 300;
        files_row[1] = files_row[2] = rest / 3 - ctx->style->spacing;
        ui_layout_row(ctx, 4, files_row, 0);
        ui_label(ctx, i == 0 ? "Map files" : "");
        for (int k = i; k < i + 3 && k < file_count; k++) {
            // Both tests are needed: chosen_file keeps its value when the player goes back to the
            // demo or a new map.
            if (choice(ctx, files[k], setup.map == PRACTICE_MAP_FILE && chosen_file == k)) {
                setup.map = PRACTICE_MAP_FILE;
                chosen_file = k;
            }
        }
    }
    if (file_count == 0) {
        int files_row[2] = {lw, -1};
        ui_layout_row(ctx, 2, files_row, 0);
        ui_label(ctx, "Map files");
        ui_label(ctx, "none in maps/ (put .vxl maps there)");
    }
}

void skill_and_mode_rows(UiContext* ctx) {
    const int lw = label_width(ctx);
    int bots_row[2] = {lw, -1};
    ui_layout_row(ctx, 2, bots_row, 0);
    ui_label(ctx, "Bots per team");
    if (ui_slider(ctx, &bots_value, 0, (float)PRACTICE_MAX_BOTS_PER_TEAM, 1, "%.0f", 0) & UI_RES_CHANGE)
        bots_value = std::clamp(std::round(bots_value), 0.0f, (float)PRACTICE_MAX_BOTS_PER_TEAM);
    // Copied every frame, changed or not, so bots_value is the real source of this field.
    setup.bots_per_team = (int)bots_value;

    static const char* const skills[] = {"Easy", "Normal", "Hard"};
    const int cw = (int)(menu_text_width(ctx, "Normal") * 1.8f);
    int skill_row[5] = {lw, cw, cw, cw, -1};
    ui_layout_row(ctx, 5, skill_row, 0);
    ui_label(ctx, "Skill");
    for (int k = 0; k < 3; k++)
        if (choice(ctx, skills[k], setup.skill == k)) setup.skill = k;
    ui_label(ctx, "");

    const int mw = (int)(menu_text_width(ctx, "Territory control") * 1.3f);
    int mode_row[4] = {lw, mw, mw, -1};
    ui_layout_row(ctx, 4, mode_row, 0);
    ui_label(ctx, "Mode");
    if (choice(ctx, "Capture the flag", setup.game_mode == 0)) setup.game_mode = 0;
    if (choice(ctx, "Territory control", setup.game_mode == 1)) setup.game_mode = 1;
    ui_label(ctx, "");
}

// Starts the server and joins it through the start screen, which shows the connection's progress
// and its failure like any other; a server that cannot start leaves the reason here.
void start_match() {
    // Cleared first, so that a reason from an earlier try does not outlive a new one.
    refusal[0] = 0;
    if (setup.map == PRACTICE_MAP_FILE) {
        if (chosen_file < 0 || chosen_file >= file_count) {
            snprintf(refusal, sizeof refusal, "Choose a map first");
            return;
        }
        // The path is built only now, from the index; until Start is pressed setup.path may be
        // empty or name an earlier choice.
        snprintf(setup.path, sizeof setup.path, "maps/%s", files[chosen_file]);
    }
    if (!practice_hooks.start) {
        snprintf(refusal, sizeof refusal, "This build cannot run a practice server");
        return;
    }
    // The reason is 32 bytes smaller than refusal, which leaves room for the "Cannot start: " put
    // before it.
    char address[64], reason[sizeof refusal - 32];
    if (!practice_hooks.start(setup, address, sizeof address, reason, sizeof reason)) {
        snprintf(refusal, sizeof refusal, "Cannot start: %s", reason);
        log_error("Practice not started: %s", reason);
        return;
    }
    log_info("Practice server on %s", address);
    hud_switch(&hud_browser);
    browser_set_title("Practice");
    if (!browser_connect(address)) browser_show_dialog("Cannot join the practice match", address);
}

void practice_draw_overlay(UiContext* ctx, float, float) {
    if (hud_current != &hud_practice) return;
    if (!menu_begin(ctx)) return;
    menu_tabs(ctx, &hud_practice, "A match against bots");
    // The tabs may have switched to another screen, in which case the rows are left out but the
    // menu still has to be closed.
    if (hud_current == &hud_practice) {
        map_rows(ctx);
        skill_and_mode_rows(ctx);
        const int sw = (int)(menu_text_width(ctx, "Start") * 3.0f);
        int start_row[2] = {sw, -1};
        ui_layout_row(ctx, 2, start_row, 0);
        // Only remembered here, and acted on once menu_end has run.
        const bool start = (ui_button(ctx, "Start", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT) != 0;
        ui_label(ctx, "");
        if (refusal[0]) {
            // A row of its own, wrapped, so that a long reason is read whole.
            int one[1] = {-1};
            // The height is 3.2 lines of text: 64 pixels for a text height of 20.
            ui_layout_row(ctx, 1, one, (int)(3.2f * (float)ctx->text_height(ctx->style->font)));
            ctx->style->colors[UI_COLOR_TEXT] = UiColor{255, 96, 96, 255};
            ui_text(ctx, refusal);
            ctx->style->colors[UI_COLOR_TEXT] = UiColor{230, 230, 230, 255};
        }
        menu_end(ctx);
        // After the frame's window is closed: starting switches screens.
        if (start) start_match();
        return;
    }
    // Reached when the tabs switched screens, to pair with menu_begin above.
    menu_end(ctx);
}

// Only the refusal is dismissed; the chosen map, bots, skill and mode stay as they are.
void practice_on_key(int action, int glfw_action, int, int key) {
    if (glfw_action == GLFW_PRESS && (action == ACTION_QUIT_GAME || key == GLFW_KEY_ESCAPE)) refusal[0] = 0;
}

} // namespace

// Filled by position, so the entries must follow the order in which Hud declares its fields.
Hud hud_practice = {
    practice_enter, nullptr, practice_draw_overlay, practice_on_key, nullptr, nullptr, nullptr, nullptr,
    menu_icon_texture, false, false, nullptr,
};
