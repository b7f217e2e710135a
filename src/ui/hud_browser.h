// The start screen: the server list, news, the address row, and joining a server or a map file.
#pragma once

#include "ui/hud.h"

extern Hud hud_browser;

constexpr int ADDRESS_BOX_SIZE = 128;
// Shown in the empty address field.
constexpr const char* BROWSER_ADDRESS_HINT = "server address gsp://host:port, or a map file";
extern char address_box[ADDRESS_BOX_SIZE];

// Joins the server at address (gsp scheme), starts watching a path ending in ".demo" (a recording),
// or opens anything else as the path of a local map file.
// name, when given, goes into the window title. The connection is made over the next frames, with
// "Connecting to ADDRESS..." on screen; a map that cannot be opened is refused with the reason
// in the dialog, and the previous map stays.
void browser_join(const char* address, const char* name);
// Called when a map file has replaced the map, before the game screen shows it: the game that was
// played before must leave nothing in the new one. The app points it at the per-connection reset
// (client/session); unset, nothing is reset.
extern void (*browser_map_opened_hook)();

// Starts connecting to address; the screen switches to the game once connected and shows the
// reason when it fails. False (nothing started) when the text holds no server address.
bool browser_connect(const char* address);

// The dialog that says why the last connection, attempt or map failed; open until dismissed
// (Close or Escape).
struct BrowserDialog {
    bool open;
    char title[48];
    char reason[192];
};
extern BrowserDialog browser_dialog;
void browser_show_dialog(const char* title, const char* reason);
// Sets the window title to "Cobblefort v0.1.5", followed by " - " and detail when detail is given.
void browser_set_title(const char* detail);
