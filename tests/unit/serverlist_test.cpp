/*
 * Checks how text from a list server becomes rows in the server browser and tiles in the news.
 * Most tests hand literal JSON or hand-built entries to one function and compare the result
 * exactly. The update tests instead work on the global server_list and serverlist_sort_choice.
 * They hold server_list_lock while touching these directly, let go of it before calling
 * server_list_update, and reset what they changed at the end so that no state reaches the next
 * test.
 */
#include "format/json.h"
#include "ui/serverlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a row without going through the parser. The memset leaves map, game_mode and identifier
// as empty strings, which the column sorts and the filter rely on when a test fills in just one of
// them.
ServerEntry entry(const char* name, int cur, int max, int ping, const char* country = "DE") {
    ServerEntry e;
    memset(&e, 0, sizeof e);
    snprintf(e.name, sizeof e.name, "%s", name);
    snprintf(e.country, sizeof e.country, "%s", country);
    e.players_current = cur;
    e.players_max = max;
    e.ping = ping;
    return e;
}

// Reduces a list to its names so that a whole order can be compared in one assertion, with both
// orders printed on failure.
std::vector<std::string> names(const std::vector<ServerEntry>& l) {
    std::vector<std::string> out;
    for (const ServerEntry& e : l) out.push_back(e.name);
    return out;
}

} // namespace

TEST(ServerListParse, FillsEntriesAndSumsPlayers) {
    std::vector<ServerEntry> l;
    int total = -1;
    char reason[128] = "";
    // The body starts with a UTF-8 byte order mark, which must be skipped and not make the JSON
    // invalid. Beta leaves out most fields, so it also covers the defaults for missing keys.
    const std::string body = "\xEF\xBB\xBF[{\"name\":\"Alpha\",\"players_current\":5.9,\"players_max\":32,"
                             "\"map\":\"hallway\",\"game_mode\":\"ctf\",\"identifier\":\"gsp://127.0.0.4:32887\","
                             "\"country\":\"US\"},{\"name\":\"Beta\",\"players_current\":3}]";
    ASSERT_TRUE(serverlist_parse(body, &l, &total, reason, sizeof reason));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_STREQ(l[0].name, "Alpha");
    EXPECT_EQ(l[0].players_current, 5); // truncated
    EXPECT_EQ(l[0].players_max, 32);
    EXPECT_STREQ(l[0].map, "hallway");
    EXPECT_STREQ(l[0].game_mode, "ctf");
    EXPECT_STREQ(l[0].identifier, "gsp://127.0.0.4:32887");
    EXPECT_STREQ(l[0].country, "US");
    // The JSON carries no ping. -1 means not measured yet, and stays until server_list_update
    // brings a time.
    EXPECT_EQ(l[0].ping, -1);
    EXPECT_STREQ(l[1].map, "");
    // 5 (from 5.9) + 3 = 8. The start value of -1 would show a total that was never written.
    EXPECT_EQ(total, 8);
}

// Bodies a broken or hostile list server may send: each ends with a usable list or a reason.
TEST(ServerListParse, BadBodies) {
    // count is the number of entries kept; reason is compared just for the bodies that must be
    // refused. In the mixed array the four elements that are not objects are skipped, while the
    // object still counts although all its fields have the wrong type.
    struct Case {
        std::string body;
        bool ok;
        size_t count;
        const char* reason;
    } cases[] = {
        {"<html>not json</html>", false, 0, "The server list is not valid JSON"},
        {"", false, 0, "The server list is not valid JSON"},
        {"{\"name\":\"x\"}", false, 0, "The server list is not a JSON array"},
        {"[1, \"two\", null, [3], {\"name\": 7, \"players_current\": \"many\", \"map\": {}}]", true, 1, ""},
        {"[{\"name\":\"bad \xff\xfe utf8\"}]", false, 0, "The server list is not valid JSON"},
        {"[{\"players_current\":1e300,\"players_max\":-1e300}]", true, 1, ""},
    };
    for (const Case& c : cases) {
        std::vector<ServerEntry> l;
        int total = 0;
        char reason[128] = "";
        EXPECT_EQ(serverlist_parse(c.body, &l, &total, reason, sizeof reason), c.ok) << c.body;
        EXPECT_EQ(l.size(), c.count) << c.body;
        if (!c.ok) {
            EXPECT_STREQ(reason, c.reason) << c.body;
        }
        // A refused body leaves the list empty, so this loop checks the accepted ones, where a
        // missing name or map must read as empty text too.
        for (const ServerEntry& e : l) {
            EXPECT_STREQ(e.name, "") << c.body; // wrong type: empty text
            EXPECT_STREQ(e.map, "") << c.body;
        }
    }
    std::vector<ServerEntry> l;
    int total = 0;
    char reason[128];
    // Converting a double outside int's range is undefined behaviour in C++, so such counts must
    // be clamped: 1e300 becomes INT_MAX and -1e300 becomes INT_MIN.
    ASSERT_TRUE(serverlist_parse("[{\"players_current\":1e300,\"players_max\":-1e300}]", &l, &total, reason,
                                 sizeof reason));
    EXPECT_EQ(l[0].players_current, INT_MAX);
    EXPECT_EQ(l[0].players_max, INT_MIN);
}

TEST(ServerListParse, HostileStringsAreCutAndCleaned) {
    const std::string longname(5000, 'N');
    // The control characters are written as JSON escapes, so the body is valid and they appear
    // only once the string is decoded. Cleaning therefore has to happen after parsing.
    const std::string body = "[{\"name\":\"" + longname + "\",\"map\":\"a\\u0007b\\nc\",\"country\":\"LANXX\","
                             "\"game_mode\":\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\"}]";
    std::vector<ServerEntry> l;
    int total = 0;
    char reason[128];
    ASSERT_TRUE(serverlist_parse(body, &l, &total, reason, sizeof reason));
    ASSERT_EQ(l.size(), 1u);
    // 5000 letters are cut to 31, leaving room for the terminating zero.
    EXPECT_EQ(std::string(l[0].name), std::string(31, 'N'));
    // Each control character, here the bell and the newline, becomes one question mark, so the
    // text keeps its length.
    EXPECT_STREQ(l[0].map, "a?b?c");
    EXPECT_STREQ(l[0].country, "") << "cut to \"LAN\" it would pass for a LAN server";
    // Seven bytes would end inside the fourth two-byte character: it is left out whole.
    EXPECT_STREQ(l[0].game_mode, "\xc3\xa9\xc3\xa9\xc3\xa9");
}

TEST(ServerListParse, ThousandsOfEntriesAreCut) {
    std::string body = "[";
    // Each entry has exactly one player, so the total below equals the number of entries that were
    // counted.
    for (int i = 0; i < SERVER_LIST_MAX + 3000; i++) body += (i ? "," : "") + std::string("{\"players_current\":1}");
    body += "]";
    std::vector<ServerEntry> l;
    int total = 0;
    char reason[128];
    ASSERT_TRUE(serverlist_parse(body, &l, &total, reason, sizeof reason));
    EXPECT_EQ((int)l.size(), SERVER_LIST_MAX);
    // The sum covers the kept entries alone; counting the 3000 that were cut would give
    // SERVER_LIST_MAX + 3000.
    EXPECT_EQ(total, SERVER_LIST_MAX);
}

TEST(ServerListOrder, DefaultAndByColumn) {
    std::vector<ServerEntry> l = {entry("b", 5, 32, 80), entry("a", 5, 32, 80), entry("c", 5, 32, 40),
                                  entry("d", 9, 32, 300), entry("lan", 0, 8, 900, "LAN")};
    serverlist_sort_default(l);
    // The LAN server leads in spite of having no players and the worst ping. Then more players
    // come first (d with 9), then the lower ping (c with 40 before 80), and the name settles the
    // tie between a and b.
    EXPECT_EQ(names(l), (std::vector<std::string>{"lan", "d", "c", "a", "b"}));
    serverlist_sort_by(l, COLUMN_PING);
    EXPECT_EQ(names(l), (std::vector<std::string>{"c", "a", "b", "d", "lan"}));
    serverlist_sort_by(l, COLUMN_NAME);
    EXPECT_EQ(names(l), (std::vector<std::string>{"a", "b", "c", "d", "lan"}));
    serverlist_sort_by(l, COLUMN_PLAYERS);
    EXPECT_EQ(names(l)[0], "d");
    // The players sort has moved the rows, so l[1] and l[2] are simply two different entries. One
    // gets a map and the other a mode; empty text sorts first, so each sort must bring a different
    // row to the end.
    snprintf(l[1].map, sizeof l[1].map, "zz");
    snprintf(l[2].game_mode, sizeof l[2].game_mode, "aa");
    serverlist_sort_by(l, COLUMN_MAP);
    EXPECT_STREQ(l.back().map, "zz");
    serverlist_sort_by(l, COLUMN_MODE);
    EXPECT_STREQ(l.back().game_mode, "aa");
}

// A row is dimmed when it is empty or full, and a negative maximum counts as full. Ping is green
// below 110, yellow below 200 and red from there on, at half brightness on a dimmed row (255
// becomes 127). An unmeasured ping takes the row's own colour.
TEST(ServerListColours, RowsAndPings) {
    struct Case {
        int cur, max, ping;
        UiColor row, ping_color;
    } cases[] = {
        {0, 32, 50, {115, 115, 115, 255}, {0, 127, 0, 255}},
        {32, 32, 150, {115, 115, 115, 255}, {127, 127, 0, 255}},
        {5, 32, 109, {230, 230, 230, 255}, {0, 255, 0, 255}},
        {5, 32, 110, {230, 230, 230, 255}, {255, 255, 0, 255}},
        {5, 32, 199, {230, 230, 230, 255}, {255, 255, 0, 255}},
        {5, 32, 200, {230, 230, 230, 255}, {255, 0, 0, 255}},
        {5, 32, -1, {230, 230, 230, 255}, {230, 230, 230, 255}},
        {5, -3, 10, {115, 115, 115, 255}, {0, 127, 0, 255}},
    };
    for (const Case& c : cases) {
        ServerEntry e = entry("x", c.cur, c.max, c.ping);
        UiColor r = serverlist_row_color(e), p = serverlist_ping_color(e);
        EXPECT_EQ(memcmp(&r, &c.row, sizeof r), 0) << c.cur << "/" << c.max;
        EXPECT_EQ(memcmp(&p, &c.ping_color, sizeof p), 0) << c.cur << "/" << c.max << " " << c.ping;
    }
}

TEST(ServerListFilter, SubstringOfAnyTextField) {
    ServerEntry e = entry("Big ctf fun", 1, 2, 3);
    snprintf(e.map, sizeof e.map, "hallway");
    snprintf(e.game_mode, sizeof e.game_mode, "tc");
    snprintf(e.identifier, sizeof e.identifier, "gsp://127.0.0.10:32887");
    // An empty filter matches everything. Each of the next four strings occurs in just one field:
    // name, map, mode and identifier in turn.
    EXPECT_TRUE(serverlist_matches(e, ""));
    EXPECT_TRUE(serverlist_matches(e, "ctf"));
    EXPECT_TRUE(serverlist_matches(e, "hall"));
    EXPECT_TRUE(serverlist_matches(e, "tc"));
    EXPECT_TRUE(serverlist_matches(e, ":32887"));
    EXPECT_FALSE(serverlist_matches(e, "CTF")); // case-sensitive
    EXPECT_FALSE(serverlist_matches(e, "babel"));
}

TEST(ServerListUpdate, PingsAndLanEntries) {
    {
        // The inner scope releases the lock before the updates run. A std::mutex cannot be taken
        // twice by one thread, so an update that locks it would hang here.
        std::lock_guard<std::mutex> guard(server_list_lock);
        server_list = {entry("a", 5, 32, -1), entry("b", 5, 32, -1)};
        snprintf(server_list[0].identifier, sizeof server_list[0].identifier, "gsp://127.0.0.11:1");
        snprintf(server_list[1].identifier, sizeof server_list[1].identifier, "gsp://127.0.0.22:2");
    }
    // The server is found by its identifier and the seconds are stored as whole milliseconds:
    // 0.0404 s gives 40.
    server_list_update(nullptr, 0.0404f, "gsp://127.0.0.22:2");
    server_list_update(nullptr, 0.5f, "gsp://127.0.0.99:9"); // not listed: nothing changes
    ServerEntry lan = entry("local", 0, 8, 12, "LAN");
    // With an entry and no identifier the call adds a server to the list instead of updating one.
    server_list_update(&lan, 0.012f, nullptr);
    std::lock_guard<std::mutex> guard(server_list_lock);
    // Ping ascending: a server not measured yet (-1) comes before a measured one.
    EXPECT_EQ(names(server_list), (std::vector<std::string>{"local", "a", "b"}));
    EXPECT_EQ(server_list[1].ping, -1);
    EXPECT_EQ(server_list[2].ping, 40);
    server_list.clear();
}

// The match is exact: lower case, a single letter or extra letters after a valid code give cell
// 63, as does a null pointer. LAN has a cell of its own between LA and LB.
TEST(ServerListFlags, CodesFindTheirAtlasCellAndOthersTheUnknownFlag) {
    const struct {
        const char* country;
        int icon;
    } cases[] = {
        {"AD", 64},       {"AE", 65},       {"DE", 64 + 56},  {"LA", 64 + 125}, {"LAN", 64 + 126},
        {"LB", 64 + 127}, {"US", 64 + 232}, {"ZW", 64 + 250}, {"", 63},         {"de", 63},
        {"XX", 63},       {"A", 63},        {"ZZZ", 63},      {"LANX", 63},     {nullptr, 63},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.country ? c.country : "(none)");
        EXPECT_EQ(serverlist_flag_icon(c.country), c.icon);
    }
}

TEST(NewsParse, TilesOfAnArrayUpToTheMost) {
    std::vector<NewsItem> items;
    const std::string body = R"([{"caption":"New map","url":"http://127.0.0.1/m","tilesize":2.5,"color":255,"image":"aGk="},)"
                             R"(7,{"caption":"x\u0001y","tilesize":0.05},{"tilesize":10}])";
    ASSERT_TRUE(news_parse(body, &items));
    // The bare 7 is not an object and is skipped, so four elements give three items.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_STREQ(items[0].caption, "New map");
    EXPECT_STREQ(items[0].url, "http://127.0.0.1/m");
    EXPECT_FLOAT_EQ(items[0].tilesize, 2.5f);
    EXPECT_EQ(items[0].color, 255);
    // The image stays the base64 text that was sent; parsing does not decode it.
    EXPECT_EQ(items[0].image_source, "aGk=");
    EXPECT_EQ(items[1].image_source, "");
    EXPECT_STREQ(items[1].caption, "x?y");
    EXPECT_FLOAT_EQ(items[1].tilesize, 1.0f); // outside 0.1..10
    // 10 itself already falls back to 1, so the upper end of the range is excluded.
    EXPECT_FLOAT_EQ(items[2].tilesize, 1.0f);

    std::string many = "[";
    for (int i = 0; i < 40; i++) many += std::string(i ? "," : "") + R"({"caption":"n)" + std::to_string(i) + "\"}";
    ASSERT_TRUE(news_parse(many + "]", &items));
    ASSERT_EQ(items.size(), NEWS_ITEMS_MAX);
    // The last caption is n15, so the first 16 of the 40 are kept, and the three items from the
    // earlier call were replaced, not added to.
    EXPECT_STREQ(items.back().caption, "n15");

    // No array: the items already shown stay.
    for (const char* bad : {"{}", "[", "", "null"})
        EXPECT_FALSE(news_parse(bad, &items)) << bad;
    EXPECT_EQ(items.size(), NEWS_ITEMS_MAX);
}

// A header the player pressed decides the order until another is pressed: pings and LAN answers
// arriving from the threads re-sort by it, not by the default order.
TEST(ServerListUpdate, TheChosenSortStaysAcrossUpdates) {
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        server_list = {entry("zeta", 20, 32, -1), entry("alpha", 1, 32, -1), entry("mid", 5, 32, -1)};
        // Addresses are given before sorting, so they follow the order above: zeta ends in 1,
        // alpha in 2 and mid in 3.
        for (size_t i = 0; i < server_list.size(); i++)
            snprintf(server_list[i].identifier, sizeof server_list[i].identifier, "gsp://127.0.0.%d:1", (int)(i + 1) % 256);
        serverlist_sort_choice = COLUMN_NAME;
        serverlist_sort_chosen(server_list);
    }
    // The steps build on each other: zeta gets 200 ms, beta joins with 3, mid gets 50 and alpha 90
    // last. A step whose lan entry has no name is a ping for the address in pinged.
    struct Step {
        const char* what;
        ServerEntry lan;
        const char* pinged;
        float seconds;
        int choice;
        std::vector<std::string> order;
    } steps[] = {
        {"a ping", {}, "gsp://127.0.0.1:1", 0.2f, COLUMN_NAME, {"alpha", "mid", "zeta"}},
        {"a LAN answer", entry("beta", 0, 8, 3, "LAN"), nullptr, 0.003f, COLUMN_NAME,
         {"alpha", "beta", "mid", "zeta"}},
        // By ping, the servers not measured yet come last.
        {"by ping", {}, "gsp://127.0.0.3:1", 0.05f, COLUMN_PING, {"beta", "mid", "zeta", "alpha"}},
        {"default again", {}, "gsp://127.0.0.2:1", 0.09f, -1, {"beta", "zeta", "mid", "alpha"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        {
            std::lock_guard<std::mutex> guard(server_list_lock);
            // Only the choice changes here, without sorting, so the order checked below must come
            // from the update itself.
            serverlist_sort_choice = s.choice;
        }
        if (s.lan.name[0])
            server_list_update(&s.lan, s.seconds, nullptr);
        else
            server_list_update(nullptr, s.seconds, s.pinged);
        std::lock_guard<std::mutex> guard(server_list_lock);
        EXPECT_EQ(names(server_list), s.order);
    }
    std::lock_guard<std::mutex> guard(server_list_lock);
    // Back to -1, the default order, which the other update test counts on.
    serverlist_sort_choice = -1;
    server_list.clear();
}

// A country of LAN, or one starting with it, is emptied when it comes from the downloaded list.
// Real LAN entries enter through server_list_update instead.
TEST(ServerListParse, OnlyTheLanThreadMakesALanServer) {
    std::vector<ServerEntry> l;
    int total = 0;
    char reason[64];
    ASSERT_TRUE(serverlist_parse(R"([{"name":"a","country":"LANZ"},{"name":"b","country":"LAN"},)"
                                 R"({"name":"c","country":"DE"},{"name":"d","country":"LANDING"}])",
                                 &l, &total, reason, sizeof reason));
    ASSERT_EQ(l.size(), 4u);
    EXPECT_STREQ(l[0].country, "");
    EXPECT_STREQ(l[1].country, "");
    EXPECT_STREQ(l[2].country, "DE");
    EXPECT_STREQ(l[3].country, "");
    serverlist_sort_default(l);
    // All four have no players and no ping, so the name decides. Had b kept its LAN country, it
    // would stand before a.
    EXPECT_EQ(names(l), (std::vector<std::string>{"a", "b", "c", "d"})) << "none is sorted first as a LAN server";
    EXPECT_EQ(serverlist_flag_icon(l[0].country), 63);
}
