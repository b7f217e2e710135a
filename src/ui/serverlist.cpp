/*
 * Turns downloaded JSON into server and news records, then sorts, filters and colours the servers
 * for display. The parsers fill a vector of the caller's, while server_list_update changes the
 * shared server_list under its lock and sorts it again by the current choice. The sort functions
 * take no lock themselves, so whoever passes them the shared list must hold it.
 */
#include "ui/serverlist.h"

#include "base/log.h"
#include "format/json.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

std::mutex server_list_lock;
std::vector<ServerEntry> server_list;
int server_players_total;

// When the body is not a JSON array, out keeps its old items; serverlist_parse empties its list in
// that case. Array elements that are not objects are skipped and do not count towards the limit.
bool news_parse(const std::string& body, std::vector<NewsItem>* out) {
    JsonValue j;
    if (!json_parse(body.data(), body.size(), &j) || j.kind != JSON_ARRAY) return false;
    out->clear();
    for (const JsonValue& o : j.items) {
        if (o.kind != JSON_OBJECT) continue;
        if (out->size() >= NEWS_ITEMS_MAX) {
            log_warn("More than %i news items, the rest is not shown", (int)NEWS_ITEMS_MAX);
            break;
        }
        NewsItem n{};
        json_text(o, "caption", n.caption, sizeof n.caption);
        json_text(o, "url", n.url, sizeof n.url);
        n.tilesize = (float)json_number(o, "tilesize");
        // Written as a negated range so that NaN, which fails every comparison, also ends up as 1.
        // A size of 0 or 12 does too.
        if (!(n.tilesize > 0.1f && n.tilesize < 10.0f)) n.tilesize = 1.0f;
        n.color = json_int(o, "color");
        const JsonValue* image = json_find(o, "image");
        if (image && image->kind == JSON_STRING) n.image_source = image->text;
        out->push_back(std::move(n));
    }
    return true;
}

bool serverlist_parse(const std::string& body, std::vector<ServerEntry>* out, int* players_total,
                      char* reason, size_t reason_size) {
    // Cleared before parsing, so a failure leaves an empty list and a total of 0. The reason is
    // written only on failure.
    out->clear();
    *players_total = 0;
    JsonValue j;
    if (!json_parse(body.data(), body.size(), &j)) {
        snprintf(reason, reason_size, "The server list is not valid JSON");
        return false;
    }
    if (j.kind != JSON_ARRAY) {
        snprintf(reason, reason_size, "The server list is not a JSON array");
        return false;
    }
    // Wider than int, so that large player counts cannot overflow while they are added up; the sum
    // is clamped to the int range at the end.
    long long total = 0;
    for (const JsonValue& o : j.items) {
        if (o.kind != JSON_OBJECT) continue;
        if ((int)out->size() >= SERVER_LIST_MAX) {
            log_warn("Server list has more than %i entries, the rest is dropped", SERVER_LIST_MAX);
            break;
        }
        ServerEntry e;
        // With all bytes zero, a country refused below stays an empty string, for which
        // serverlist_flag_icon finds no code and returns 63.
        memset(&e, 0, sizeof e);
        e.players_current = json_int(o, "players_current");
        e.players_max = json_int(o, "players_max");
        json_text(o, "name", e.name, sizeof e.name);
        json_text(o, "map", e.map, sizeof e.map);
        json_text(o, "game_mode", e.game_mode, sizeof e.game_mode);
        json_text(o, "identifier", e.identifier, sizeof e.identifier);
        // A country code has two letters; a longer text ("LANX", cut to "LAN" by the field) would
        // pass for a server on the local network. It gets the unknown flag instead.
        char country[16] = "";
        json_text(o, "country", country, sizeof country);
        const size_t country_length = strlen(country);
        // The strict comparison leaves room for the terminator. An exact "LAN" is refused as well,
        // because default_less would put that entry above the others.
        if (country_length < sizeof e.country && strcmp(country, "LAN") != 0)
            memcpy(e.country, country, country_length + 1);
        // Negative means not measured yet; the ping column and the ping colour both test for it.
        e.ping = -1;
        total += e.players_current;
        out->push_back(e);
    }
    *players_total = (int)std::clamp(total, (long long)INT_MIN, (long long)INT_MAX);
    return true;
}

namespace {

// Local servers first, then more players, then lower ping, then name. A later key counts only when
// all earlier ones are equal, which keeps the order consistent, as the sort requires.
bool default_less(const ServerEntry& a, const ServerEntry& b) {
    const bool la = strcmp(a.country, "LAN") == 0, lb = strcmp(b.country, "LAN") == 0;
    if (la != lb) return la;
    if (a.players_current != b.players_current) return a.players_current > b.players_current;
    if (a.ping != b.ping) return a.ping < b.ping;
    return strcmp(a.name, b.name) < 0;
}

} // namespace

void serverlist_sort_default(std::vector<ServerEntry>& list) {
    std::stable_sort(list.begin(), list.end(), default_less);
}

int serverlist_sort_choice = -1;

void serverlist_sort_chosen(std::vector<ServerEntry>& list) {
    // The range is checked before the cast, so any other value, such as the initial -1, gives the
    // default order.
    if (serverlist_sort_choice >= COLUMN_PLAYERS && serverlist_sort_choice <= COLUMN_PING)
        serverlist_sort_by(list, (ServerColumn)serverlist_sort_choice);
    else
        serverlist_sort_default(list);
}

// Servers equal in the chosen column keep their previous order, because the sort is stable.
void serverlist_sort_by(std::vector<ServerEntry>& list, ServerColumn column) {
    auto by = [column](const ServerEntry& a, const ServerEntry& b) {
        switch (column) {
        case COLUMN_PLAYERS:
            return a.players_current > b.players_current;
        case COLUMN_NAME:
            return strcmp(a.name, b.name) < 0;
        case COLUMN_MAP:
            return strcmp(a.map, b.map) < 0;
        case COLUMN_MODE:
            return strcmp(a.game_mode, b.game_mode) < 0;
        case COLUMN_PING:
            // With a at -1 and b at 40 this gives false, and with the two swapped true, so the
            // measured server comes first.
            if ((a.ping < 0) != (b.ping < 0)) return b.ping < 0; // not measured yet: last
            return a.ping < b.ping;
        }
        return false;
    };
    std::stable_sort(list.begin(), list.end(), by);
}

bool serverlist_matches(const ServerEntry& e, const char* filter) {
    // No filter, null or empty, lets every server through. Otherwise one field containing the text
    // is enough, and upper and lower case differ.
    if (!filter || !filter[0]) return true;
    return strstr(e.name, filter) || strstr(e.identifier, filter) || strstr(e.map, filter) ||
           strstr(e.game_mode, filter);
}

namespace {
// The divisor for a row's brightness: 1 when the server has players and a free place, 2 when it is
// empty or full. So 5 of 32 gives 1, while 0 of 32 and 32 of 32 give 2.
int dimming(const ServerEntry& e) {
    const int max = e.players_max < 0 ? 0 : e.players_max;
    return e.players_current != 0 && e.players_current < max ? 1 : 2;
}
} // namespace

UiColor serverlist_row_color(const ServerEntry& e) {
    // Gives 230 for a joinable, populated server and 115 for an empty or full one.
    const uint8_t b = (uint8_t)(230 / dimming(e));
    return UiColor{b, b, b, 255};
}

UiColor serverlist_ping_color(const ServerEntry& e) {
    if (e.ping < 0) return serverlist_row_color(e);
    const uint8_t c = (uint8_t)(255 / dimming(e));
    // A ping of 109 is green, 110 to 199 yellow, and 200 or more red, each at half strength on a
    // dimmed row.
    if (e.ping < 110) return UiColor{0, c, 0, 255};
    if (e.ping < 200) return UiColor{c, c, 0, 255};
    return UiColor{c, 0, 0, 255};
}

namespace {
// The codes in plain string order, as the cells of the flag atlas follow them.
constexpr const char* flag_codes[] = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN",  "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX", "AZ",
    "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI",  "BJ", "BL", "BM", "BN", "BO", "BR", "BS", "BT", "BV",
    "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG",  "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CS",
    "CU", "CV", "CX", "CY", "CZ", "DE", "DJ", "DK",  "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES",
    "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "FX",  "GA", "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL",
    "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU",  "GW", "GY", "HK", "HM", "HN", "HR", "HT", "HU", "ID",
    "IE", "IL", "IN", "IO", "IQ", "IR", "IS", "IT",  "JE", "JM", "JO", "JP", "KE", "KG", "KH", "KI", "KM",
    "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LAN", "LB", "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV",
    "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH",  "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS",
    "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA",  "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR",
    "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH",  "PK", "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY",
    "QA", "RE", "RO", "RS", "RU", "RW", "SA", "SB",  "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL",
    "SM", "SN", "SO", "SR", "ST", "SV", "SY", "SZ",  "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM",
    "TN", "TO", "TP", "TR", "TT", "TV", "TW", "TZ",  "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE",
    "VG", "VI", "VN", "VU", "WF", "WS", "XT", "YE",  "YT", "YU", "ZA", "ZM", "ZW",
};
constexpr int flag_code_count = (int)(sizeof flag_codes / sizeof flag_codes[0]);
} // namespace

// Binary search, so flag_codes must stay sorted as strcmp orders it. The icon is 64 plus the
// position: "AD" gives 64, "AE" 65. Inserting a code moves the icons of all later ones. Null and
// unknown codes give 63, as does lower case.
int serverlist_flag_icon(const char* country) {
    if (!country) return 63;
    int lo = 0, hi = flag_code_count - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = strcmp(country, flag_codes[mid]);
        if (c == 0) return 64 + mid;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return 63;
}

// An entry is appended, or dropped when the list is full; without an entry, the identifier picks
// the server whose ping is set. With both null the list is only sorted again. It takes the lock
// itself, so the caller must not already hold it.
void server_list_update(const ServerEntry* entry, float seconds, const char* identifier) {
    std::lock_guard<std::mutex> guard(server_list_lock);
    if (entry) {
        if ((int)server_list.size() < SERVER_LIST_MAX) server_list.push_back(*entry);
    } else if (identifier) {
        for (ServerEntry& e : server_list) {
            if (strcmp(e.identifier, identifier) == 0) {
                // Seconds become rounded milliseconds: 0.0456 gives 46. Only the first server with
                // this identifier is updated.
                e.ping = (int)std::lround((double)seconds * 1000.0);
                break;
            }
        }
    }
    // A new entry or ping can change the order, so positions in and pointers into the list do not
    // stay valid across a call.
    serverlist_sort_chosen(server_list);
}
