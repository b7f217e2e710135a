/*
 * Keeps one list of recording names in memory and draws it as a panel of buttons.
 * demo_list_refresh fills the list from the disk, and demo_list_panel shows that copy without
 * touching the folder, so a new file appears only after the next refresh. A click is remembered
 * while the panel is built and handed to browser_join once it is closed.
 */
#include "ui/demolist.h"

#include "net/recorder.h"
#include "ui/hud_browser.h"
#include "ui/uikit.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

std::vector<std::string>& recordings = *new std::vector<std::string>();

bool ends_with(const char* s, const char* tail) {
    const size_t n = strlen(s), m = strlen(tail);
    return n >= m && strcmp(s + n - m, tail) == 0;
}

} // namespace

std::vector<std::string> demo_list_read(const char* folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder);
    if (!dir) return names;
    // Bounded: a folder of millions of files costs the start screen no more than this.
    for (int n = 0; n < 100000; n++) {
        const dirent* e = readdir(dir);
        if (!e) break;
        // The dot test also drops a file named just ".demo", so each kept name is longer than the
        // five characters the sort cuts off.
        if (e->d_name[0] == '.' || !ends_with(e->d_name, ".demo")) continue;
        std::string path = std::string(folder) + "/" + e->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(e->d_name);
    }
    closedir(dir);
    // By the name without ".demo", so that "...-2" (the second file of a second) comes before the first.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // With the ending left in, '-' sorts before '.', and "A-2.demo" would land after "A.demo"
        // in this descending order.
        return a.compare(0, a.size() - 5, b, 0, b.size() - 5) > 0;
    });
    return names;
}

void demo_list_refresh() {
    recordings = demo_list_read(RECORDER_FOLDER);
}

void demo_list_panel(UiContext* ctx) {
    if (recordings.empty()) return;
    const int row_h = ctx->text_height(ctx->style->font) + 2 * ctx->style->padding;
    const int rows = recordings.size() < 3 ? (int)recordings.size() : 3;
    int one[1] = {-1};
    // One row for the label and at most three for recordings: 8 files give a height of 4 rows plus
    // padding.
    ui_layout_row(ctx, 1, one, (rows + 1) * (row_h + ctx->style->spacing) + ctx->style->padding);
    ui_begin_panel(ctx, "Recordings");
    ui_layout_row(ctx, 1, one, 0);
    ui_label(ctx, "Recordings (demos/): click one to watch it");
    std::string open;
    for (size_t i = 0; i < recordings.size() && open.empty(); i++) {
        ui_push_id(ctx, &i, sizeof i);
        if (ui_button(ctx, recordings[i].c_str(), 0, UI_OPT_NO_FRAME | UI_OPT_ALIGN_LEFT) & UI_RES_SUBMIT)
            open = std::string(RECORDER_FOLDER) + "/" + recordings[i];
        ui_pop_id(ctx);
    }
    ui_end_panel(ctx);
    // Opened after the panel is closed: opening switches screens.
    if (!open.empty()) browser_join(open.c_str(), nullptr);
}
