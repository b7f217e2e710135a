// What the server browser reads from the network: the server list and the news (JSON over HTTP),
// the version text, a LAN server's JSON answer and a ping answer (UDP datagrams). The first byte
// picks the reader; the rest is the body or datagram. Entries of the list then go where the browser
// sends them: their identifiers through the address parser into a ping set, the table through every
// sort, the filter and the row colours, and LAN answers into the shared list.
#include "fuzz_util.h"
#include "net/network.h"
#include "net/ping.h"
#include "ui/serverlist.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A text field of an entry: terminated inside its field, no control characters, and (as the JSON
// text it came from was UTF-8) never ending inside a character.
void check_text(const char* text, size_t size) {
    const void* end = memchr(text, 0, size);
    FUZZ_CHECK(end != nullptr);
    const size_t n = (size_t)((const char*)end - text);
    size_t i = 0;
    while (i < n) {
        const unsigned char c = (unsigned char)text[i];
        FUZZ_CHECK(c >= 0x20 && c != 0x7F);
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        FUZZ_CHECK(i + len <= n);
        for (size_t k = 1; k < len; k++)
            FUZZ_CHECK(((unsigned char)text[i + k] & 0xC0) == 0x80);
        i += len;
    }
}

void check_entry(const ServerEntry& e) {
    check_text(e.name, sizeof e.name);
    check_text(e.map, sizeof e.map);
    check_text(e.game_mode, sizeof e.game_mode);
    check_text(e.identifier, sizeof e.identifier);
    check_text(e.country, sizeof e.country);
}

void use_list(std::vector<ServerEntry>& list, const char* filter) {
    PingTargets* targets = ping_targets_create();
    for (const ServerEntry& e : list) {
        check_entry(e);
        NetAddress a;
        if (strstr(e.identifier, "gsp://") && network_parse_address(e.identifier, &a)) {
            FUZZ_CHECK(memchr(a.host, 0, sizeof a.host) != nullptr);
            ping_targets_add(targets, a.host, a.port, e.identifier);
        }
        serverlist_matches(e, filter);
        serverlist_row_color(e);
        serverlist_ping_color(e);
    }
    // Nobody pings here: the set is freed as the ping thread would free it.
    hashmap_free(*targets);
    delete targets;
    const size_t count = list.size();
    serverlist_sort_default(list);
    for (ServerColumn c : {COLUMN_PLAYERS, COLUMN_NAME, COLUMN_MAP, COLUMN_MODE, COLUMN_PING})
        serverlist_sort_by(list, c);
    FUZZ_CHECK(list.size() == count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_log();
    if (size == 0) return 0;
    const int kind = data[0] % 4;
    const char* body = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    // A filter typed into the browser: the first bytes of the body, cut at a NUL.
    char filter[8] = "";
    memcpy(filter, body, length < 7 ? length : 7);

    switch (kind) {
    case 0: {
        std::vector<ServerEntry> list;
        int total = 12345;
        char reason[128];
        memset(reason, 0x55, sizeof reason);
        if (serverlist_parse(std::string(body, length), &list, &total, reason, sizeof reason)) {
            FUZZ_CHECK(list.size() <= (size_t)SERVER_LIST_MAX);
            for (const ServerEntry& e : list)
                FUZZ_CHECK(e.ping == -1);
            use_list(list, filter);
        } else {
            FUZZ_CHECK(list.empty() && total == 0);
            FUZZ_CHECK(memchr(reason, 0, sizeof reason) != nullptr && reason[0]);
        }
        break;
    }
    case 1: {
        std::vector<NewsItem> items;
        if (news_parse(std::string(body, length), &items)) {
            FUZZ_CHECK(items.size() <= NEWS_ITEMS_MAX);
            for (const NewsItem& n : items) {
                check_text(n.caption, sizeof n.caption);
                check_text(n.url, sizeof n.url);
                FUZZ_CHECK(n.tilesize > 0.1f && n.tilesize < 10.0f);
            }
        } else {
            FUZZ_CHECK(items.empty());
        }
        break;
    }
    case 2: {
        // The LAN thread reads at most 512 bytes of a datagram.
        ServerEntry e;
        if (lan_parse_reply(body, length < 512 ? length : 512, &e)) {
            check_entry(e);
            {
                std::lock_guard<std::mutex> guard(server_list_lock);
                server_list.clear();
            }
            snprintf(e.country, sizeof e.country, "LAN");
            snprintf(e.identifier, sizeof e.identifier, "gsp://16777343:32887");
            server_list_update(&e, 0.25f, nullptr);
            server_list_update(nullptr, 0.125f, e.identifier);
            std::lock_guard<std::mutex> guard(server_list_lock);
            FUZZ_CHECK(server_list.size() == 1 && server_list[0].ping == 125);
        }
        break;
    }
    case 3:
        ping_reply_is_hi(body, length < 512 ? length : 512);
        break;
    }
    return 0;
}
