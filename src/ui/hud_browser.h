// The start screen: the server list, news, the address row, and joining a server or a map file.
#pragma once

constexpr int ADDRESS_BOX_SIZE = 128;
extern char address_box[ADDRESS_BOX_SIZE];

// Joins the server at address (gsp scheme), or opens address as a local map file when such a file
// exists. name, when given, goes into the window title.
void browser_join(const char* address, const char* name);
// Sets the window title to "Cobblefort v0.1.5", followed by " - " and detail when detail is given.
void browser_set_title(const char* detail);
