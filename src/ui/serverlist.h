// The server browser's list: parsing the fetched list, the default order, sorting by a column,
// the filter, row colours, and the updates from the ping and LAN threads.
#pragma once

#include "net/ping.h"
#include "ui/uikit.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// Every access to server_list (main thread, ping and LAN threads) holds server_list_lock.
extern std::mutex server_list_lock;
extern std::vector<ServerEntry> server_list;
extern int server_players_total;

// Lists of more entries than this are cut (the rest is dropped with a warning): the table must
// stay drawable and the pings sendable.
constexpr int SERVER_LIST_MAX = 5000;

// Parses a fetched list body into entries (ping -1) and the sum of their players. False, with a
// reason a player can read, when the body is no JSON array; elements that are not objects are
// skipped.
bool serverlist_parse(const std::string& body, std::vector<ServerEntry>* out, int* players_total,
                      char* reason, size_t reason_size);

// One news tile of the start screen.
struct NewsItem {
    char caption[65];
    char url[128];
    float tilesize; // width in tile heights, 0.1..10 (1 when missing or outside)
    int color;
    std::string image_source; // "image": the address of a PNG (http://) or the PNG in Base64
};
// More tiles than this would not fit side by side, and each costs a texture.
constexpr size_t NEWS_ITEMS_MAX = 16;

// Parses a fetched news body: the first NEWS_ITEMS_MAX objects of a JSON array, other elements
// skipped. False (out untouched) when the body is no JSON array.
bool news_parse(const std::string& body, std::vector<NewsItem>* out);

enum ServerColumn { COLUMN_PLAYERS, COLUMN_NAME, COLUMN_MAP, COLUMN_MODE, COLUMN_PING };
// LAN first, then players descending, ping ascending, name ascending.
void serverlist_sort_default(std::vector<ServerEntry>& list);
// One column; by ping the unmeasured come last.
void serverlist_sort_by(std::vector<ServerEntry>& list, ServerColumn column);
// The column the player sorted by (a header pressed), -1 for the default order. Updates from the
// ping and LAN threads keep it. Read and set under server_list_lock.
extern int serverlist_sort_choice;
// The list in the chosen order (the default one when none was chosen).
void serverlist_sort_chosen(std::vector<ServerEntry>& list);
// True when filter is empty or a substring of name, identifier, map or game_mode.
bool serverlist_matches(const ServerEntry& e, const char* filter);
// Text colour of the row and of its ping cell.
UiColor serverlist_row_color(const ServerEntry& e);
UiColor serverlist_ping_color(const ServerEntry& e);
// The flag icon of a country code: 64 + its place in the table of codes the flag atlas is drawn
// from, or 63 (the unknown flag) for a code not in it.
int serverlist_flag_icon(const char* country);
// The ping and LAN threads' report (ServerListResult): a LAN entry is appended, a ping sets the
// first entry with that identifier; the list is sorted in the chosen order after either.
void server_list_update(const ServerEntry* entry, float seconds, const char* identifier);
