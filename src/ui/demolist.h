// The start screen's list of recordings: the ".demo" files in demos/, newest first, each a button
// that opens the file for watching.
#pragma once

#include <string>
#include <vector>

struct UiContext;

// The ".demo" file names (no folder) in `folder`, newest name first (the names start with the date
// and time of the recording). Other files, folders and hidden files are left out; a folder that
// cannot be read gives none.
std::vector<std::string> demo_list_read(const char* folder);

// Reads demos/ again (on entering the start screen).
void demo_list_refresh();
// The panel of recordings, when there is at least one. A click opens the file (browser_join).
void demo_list_panel(UiContext* ctx);
