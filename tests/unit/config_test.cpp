/*
 * Tests the settings file from text to disk and back: the INI parser on its own, then loading into
 * the globals options, key_bindings, ini_entries and option_specs, then writing these out again.
 * Parser tests turn handler calls into strings and compare lists of them. The ConfigFolder tests
 * put a config.ini into a fresh temporary folder, load it and look at the globals. Loading
 * overrides options but does not reset them, so a test that needs a known start calls
 * options_set_defaults first. Write tests go through load, change, write, reset and load again;
 * failure tests put an obstacle in the way and check that the old file is unchanged.
 */
#include "options/config.h"
#include "options/input.h"
#include "base/log.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

// Every handler call as "section|key|value".
void record_call(const char* section, const char* key, const char* value, void* user) {
    // The user pointer has to be the address of a std::vector<std::string>, as parse passes it.
    // The three texts are copied into a new string, so the result does not depend on how long the
    // parser keeps its buffers. With an empty section the entry starts with the bar, as in "|a|1".
    static_cast<std::vector<std::string>*>(user)->push_back(std::string(section) + "|" + key + "|" + value);
}

// Passes pointer and length rather than a C string, so that NUL bytes inside the text reach the
// parser too. The calls come back in the order in which the handler got them.
std::vector<std::string> parse(const std::string& text) {
    std::vector<std::string> calls;
    config_parse(text.data(), text.size(), record_call, &calls);
    return calls;
}

// A file that cannot be opened gives the text "<missing>" instead of an error, so a comparison
// with expected contents fails and shows the reason in its message. Line ends are kept as they
// are, which the byte-exact tests rely on.
std::string read_file(const fs::path& path) {
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// Replaces the whole file. The ASSERT returns from this helper only, which is also why the helper
// has to return void; the calling test carries on after a failure here.
void write_file(const fs::path& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Flattens the options into one line, so that two sets can be compared as strings and a mismatch
// shows which field differs. Bytes behind a text's terminator do not count, as they would in a
// memory comparison. Floats are printed with %g, six significant digits, so smaller differences go
// unseen. An option added to Options takes part in the read-back tests only once it is printed
// here too.
std::string describe(const Options& o) {
    char buf[1280];
    snprintf(
        buf, sizeof buf,
        "name=%s ao=%d rd=%g xres=%d yres=%d ms=%d arms=%d fs=%d greedy=%d vsync=%d sens=%g news=%d fps=%d "
        "vol=%d voxlap=%d dl=%d inv=%d fog=%d fov=%g sights=%d shadow=%d list=%s version=%s news=%s web=%s "
        "lan=%s record=%d",
        o.name, o.ambient_occlusion, o.render_distance, o.xres, o.yres, o.multisamples, o.show_player_arms,
        o.fullscreen, o.greedy_meshing, o.vsync, o.mouse_sensitivity, o.show_news, o.show_fps, o.volume,
        o.voxlap_models, o.force_displaylist, o.inverty, o.smooth_fog, o.camera_fov, o.hold_down_sights,
        o.chat_shadow, o.serverlist_url, o.version_url, o.news_url, o.website_url, o.lan_address,
        o.record_games);
    return buf;
}

// Returns the first binding of that name, or nullptr. The unnamed bindings share the empty name,
// so they have to be looked up by action instead. A load registers the bindings anew, so fetch the
// pointer again after each load.
const KeyBinding* binding_named(const char* name) {
    for (int i = 0; i < list_count(key_bindings); i++)
        if (strcmp(list_get(key_bindings, i)->name, name) == 0) return list_get(key_bindings, i);
    return nullptr;
}

// Finds the first entry with this key in whatever section it stands. Where the section matters,
// the caller checks the entry's section field; where a key occurs more than once, the later
// entries have to be reached through the list.
const IniEntry* entry_keyed(const char* key) {
    for (int i = 0; i < list_count(ini_entries); i++)
        if (strcmp(list_get(ini_entries, i)->key, key) == 0) return list_get(ini_entries, i);
    return nullptr;
}

// What the listener gain hook received. The gains expected in these tests lie between 0 and 1, so
// the start value of -1 can be told from a real call.
int gain_calls = 0;
float last_gain = -1.0f;
void record_gain(float gain) {
    gain_calls++;
    last_gain = gain;
}

// Counts calls of the config_drop_model_meshes hook, which a successful write is expected to make
// once.
int mesh_drops = 0;
void record_mesh_drop() {
    mesh_drops++;
}

// A temporary game folder; options start from the built-in defaults.
struct ConfigFolder : ::testing::Test {
    fs::path dir;
    fs::path ini;

    // The hooks and counters are globals and outlive a test. They are cleared here as well as in
    // TearDown, so that a test starts without a hook whichever test ran before it.
    void SetUp() override {
        char tmpl[] = "/tmp/cf_config_XXXXXX";
        // mkdtemp replaces the six X in place. The pattern therefore has to be a writable array,
        // and the folder's name can be taken from it only after the call.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ini = dir / "config.ini";
        options_set_defaults(&options);
        config_set_listener_gain = nullptr;
        config_drop_model_meshes = nullptr;
        gain_calls = 0;
        last_gain = -1.0f;
        mesh_drops = 0;
    }
    void TearDown() override {
        config_set_listener_gain = nullptr;
        config_drop_model_meshes = nullptr;
        // The read-only folder test sets mode 0500 and may be ended early by an assertion. Entries
        // cannot be removed from a folder without write permission, so it is given back before the
        // tree is deleted.
        chmod(dir.c_str(), 0700);
        // With an error_code, remove_all reports a failure instead of throwing, so a folder that
        // cannot be removed does not end the test with an exception.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Overwrites config.ini and loads it, so the entry list holds this text's entries alone. An
    // empty text is the way to get the key bindings and the option table without overrides.
    void load(const std::string& text) {
        write_file(ini, text);
        config_load_from(ini.c_str());
    }
};

// ---------------------------------------------------------------------------------------------
// INI text

struct ParseCase {
    const char* what;
    std::string text;
    // Expected handler calls in order, in the form record_call builds. An empty list means that
    // the parser must not call the handler at all.
    std::vector<std::string> calls;
};

std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

TEST(ConfigParse, FollowsTheIniRules) {
    // With "k=" in front this makes 199 characters, the longest line taken whole. Whatever follows
    // is parsed as a line of its own: with "tail=1" behind it the parser reports k with the 197 x
    // and then a separate key "tail".
    const std::string x197 = repeat('x', 197);
    // Longer than the 49 characters remembered for continuation lines. The call for the line
    // itself therefore has all 60 characters of the key, and the call for the indented line after
    // it has 49.
    const std::string long_key = repeat('k', 60);
    // The texts with a NUL byte are built with an explicit length, as a plain literal would end at
    // the NUL. For "a=1", NUL, "junk", line feed and "b=2" with its line feed that is 3 + 1 + 4 +
    // 1 + 4 = 13 bytes.
    const ParseCase cases[] = {
        {"plain entries", "[client]\nname = bob\nxres=800\n", {"client|name|bob", "client|xres|800"}},
        {"keys before any section have an empty section", "a = 1\n[s]\nb = 2", {"|a|1", "s|b|2"}},
        {"last line without a newline", "[s]\nk=v", {"s|k|v"}},
        {"byte-order mark skipped on the first line", "\xEF\xBB\xBF[client]\nxres = 1\n", {"client|xres|1"}},
        {"byte-order mark before a key", "\xEF\xBB\xBFk = v\n", {"|k|v"}},
        {"byte-order mark on a later line belongs to the key",
         "a=1\n\xEF\xBB\xBF"
         "b=2\n",
         {"|a|1", "|\xEF\xBB\xBF"
                  "b|2"}},
        {"comment lines", "; one\n# two\n   ; indented\n\t# tabbed\n[s]\n;k=v\n#k=v\nk=v\n", {"s|k|v"}},
        {"empty and blank lines", "\n\n   \n\t\r\n[s]\n\nk=v\n\n", {"s|k|v"}},
        {"CR LF line ends", "[s]\r\nk = v\r\nk2=v2  \r\n", {"s|k|v", "s|k2|v2"}},
        {"white space around key and value",
         "  key \t=\t value with  spaces \t\n",
         {"|key|value with  spaces"}},
        {"';' after white space starts a comment", "k = 1 ; word\n", {"|k|1"}},
        {"';' after a tab starts a comment", "k = a\t;c\n", {"|k|a"}},
        {"';' glued to the value belongs to it", "k = 1024;word\n", {"|k|1024;word"}},
        {"';' right after the space following '='", "k = ;c\n", {"|k|"}},
        {"';' right after '='", "k =;c\n", {"|k|;c"}},
        {"'#' inside a value is text", "k = a #b\n", {"|k|a #b"}},
        {"':' separates too", "k: v\n", {"|k|v"}},
        {"the first separator wins", "a=b:c\nd:e=f\n", {"|a|b:c", "|d|e=f"}},
        {"a comment before the separator hides it", "a ;b = c\n", {}},
        {"';' glued inside the key", "a;b = c\n", {"|a;b|c"}},
        {"empty key", "= v\n", {"||v"}},
        {"empty value", "k =\n", {"|k|"}},
        {"lines without a separator are ignored", "garbage\n[s]\nmore garbage here\nk=v\n", {"s|k|v"}},
        {"sections",
         "[a]\nk=1\n[b c]\nk=2\n[ d ]rest\nk=3\n[]\nk=4\n",
         {"a|k|1", "b c|k|2", " d |k|3", "|k|4"}},
        {"a section without ']' is ignored", "[a]\n[broken\nk=1\n", {"a|k|1"}},
        {"a section name is cut to 49 characters",
         "[" + repeat('s', 60) + "]\nk=1\n",
         {repeat('s', 49) + "|k|1"}},
        {"continuation lines", "[s]\nk = a\n  b\n\tc ; comment\n", {"s|k|a", "s|k|b", "s|k|c"}},
        {"an indented line with '=' continues the value", "k = a\n  y = 2\n", {"|k|a", "|k|y = 2"}},
        {"an indented section line continues the value", "k = a\n  [t]\nj = b\n", {"|k|a", "|k|[t]", "|j|b"}},
        {"an indented comment stays a comment", "k = a\n  ; no\n", {"|k|a"}},
        {"no continuation before the first key", "  x\n  y = 1\n", {"|y|1"}},
        {"a section clears the remembered key", "k = 1\n[s]\n  y\n", {"|k|1"}},
        {"blank lines keep the remembered key", "k = 1\n\n  y\n", {"|k|1", "|k|y"}},
        {"the handler gets the whole key, the continuation the remembered 49",
         long_key + " = v\n  more\n",
         {"|" + long_key + "|v", "|" + repeat('k', 49) + "|more"}},
        {"a line of 199 characters is whole", "k=" + x197 + "\nj=1\n", {"|k|" + x197, "|j|1"}},
        {"the rest of a longer line is the next line", "k=" + x197 + "tail=1\n", {"|k|" + x197, "|tail|1"}},
        {"a rest starting with white space is a continuation",
         "k=" + x197 + " more\n",
         {"|k|" + x197, "|k|more"}},
        {"a rest without separator is ignored", "k=" + x197 + "tail\nj=1\n", {"|k|" + x197, "|j|1"}},
        {"a very long line splits more than once",
         "k=" + x197 + repeat('y', 199) + "z=1\n",
         {"|k|" + x197, "|z|1"}},
        {"a NUL byte ends its line", std::string("a=1\0junk\nb=2\n", 13), {"|a|1", "|b|2"}},
        {"a NUL byte at the start empties the line", std::string("\0a=1\nb=2", 8), {"|b|2"}},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(parse(c.text), c.calls) << c.what;
}

TEST(ConfigParse, ReadsOnlyTheGivenBytes) {
    // The text is not NUL-terminated: the parser must stop at length.
    const char text[] = {'k', '=', 'v', 'a', 'l', 'u', 'e'};
    // A heap block of exactly the text's size has nothing behind the last byte, so a memory
    // checker reports a read past the end. A string literal would hide one behind its terminator.
    auto heap = std::make_unique<char[]>(sizeof text);
    memcpy(heap.get(), text, sizeof text);
    std::vector<std::string> calls;
    config_parse(heap.get(), sizeof text, record_call, &calls);
    EXPECT_EQ(calls, std::vector<std::string>{"|k|value"});
    calls.clear();
    // The first four bytes are "k=va". The remaining "lue" is still in memory right behind them,
    // so a parser that looked past the given length would report a longer value.
    config_parse(heap.get(), 4, record_call, &calls);
    EXPECT_EQ(calls, std::vector<std::string>{"|k|va"});
    calls.clear();
    // A length of zero must produce no call at all, not a call with empty texts.
    config_parse(heap.get(), 0, record_call, &calls);
    EXPECT_TRUE(calls.empty());
}

// What any handler call must look like, whatever the input.
struct Invariants {
    int calls = 0;
};
// The limits follow from the parser's sizes: a section name is cut to 49 characters, and a line
// holds at most 199, one of which is the separator or the indentation, leaving 198 for a key or a
// value. A failed ASSERT leaves only this callback, so the fuzz loop has to check for fatal
// failures itself.
void check_call(const char* section, const char* key, const char* value, void* user) {
    static_cast<Invariants*>(user)->calls++;
    ASSERT_LE(strlen(section), 49u);
    ASSERT_LE(strlen(key), 198u);
    ASSERT_LE(strlen(value), 198u);
    for (const char* s : {section, key, value})
        ASSERT_EQ(strchr(s, '\n'), nullptr);
    size_t n = strlen(value);
    // Values arrive trimmed at both ends; an empty value has no first or last character to look
    // at. The cast is needed because isspace is undefined for negative arguments other than EOF,
    // and random bytes from 0x80 up are negative where char is signed.
    if (n) {
        ASSERT_FALSE(isspace((unsigned char)value[0])) << value;
        ASSERT_FALSE(isspace((unsigned char)value[n - 1])) << value;
    }
    // A key remembered for continuations is cut to 49 characters and may end in inner white space.
    n = strlen(key);
    // Only keys shorter than 49 are sure not to have been cut. A key of 48 letters, a blank and
    // more letters is remembered as 49 characters ending in that blank, which is correct and must
    // not fail here.
    if (n && n < 49) {
        ASSERT_FALSE(isspace((unsigned char)key[n - 1])) << key;
    }
}

// Fills a block of exactly the given length without a terminator, so callers have to pass the
// length along. The same state of rng gives the same text.
std::unique_ptr<char[]> random_text(std::mt19937& rng, size_t length) {
    // Pieces the parser and the entry handler look at, so that every rule and option is reached,
    // mixed with raw bytes (NUL and byte-order mark bytes included).
    static const char* const pieces[] = {"[client]",
                                         "[controls]",
                                         "[",
                                         "]",
                                         "=",
                                         ":",
                                         " ; ",
                                         ";",
                                         "#",
                                         " ",
                                         "\t",
                                         "\r",
                                         "\n",
                                         "\n",
                                         "\n",
                                         "\xEF\xBB\xBF",
                                         "vol",
                                         "camera_fov",
                                         "name",
                                         "windowed",
                                         "xres",
                                         "jump",
                                         "tool_spade",
                                         "0x20",
                                         "-3",
                                         "15",
                                         "nan",
                                         "1e40",
                                         "99999999999",
                                         "0.002",
                                         "abcdefghijklmnopqrstuvwxyz"};
    auto text = std::make_unique<char[]>(length);
    size_t i = 0;
    while (i < length) {
        // About one step in three adds a single raw byte. The others add a whole piece, so that
        // valid sections, keys and numbers turn up often enough to get past the parser.
        if (rng() % 3 == 0) {
            text[i++] = (char)(rng() & 0xFF);
            continue;
        }
        const char* piece = pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        // The last piece is cut where the block ends, so texts may also stop in the middle of a
        // key, a number or a section header.
        for (size_t j = 0; piece[j] && i < length; j++)
            text[i++] = piece[j];
    }
    return text;
}

TEST(ConfigParse, SurvivesRandomBytes) {
    // The seed is fixed and the standard prescribes the generator's output, so each run tests the
    // same texts and a failing round can be repeated.
    std::mt19937 rng(20240611);
    Invariants seen;
    for (int round = 0; round < 4000; round++) {
        size_t length = rng() % 900; // beyond 199 often enough to split lines
        auto text = random_text(rng, length);
        config_parse(text.get(), length, check_call, &seen);
        // An ASSERT in check_call does not end this test. Without this stop the remaining rounds
        // would run on and bury the first failure.
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(seen.calls, 1000); // the fuzz reached the handler, not only the ignore paths
}

// ---------------------------------------------------------------------------------------------
// The entry handler

struct ValueCase {
    const char* text;
    // Reads the option once the text is loaded. Returning double lets one table serve int and
    // float options. Ints convert exactly, but the expected number for a float option has to be
    // one a float can hold exactly, such as 85.5 or 0.25.
    std::function<double()> read;
    double expected;
    const char* stored; // the IniEntry value of the line's key, nullptr when not looked at
    const char* key;
};

// Looks at both results of a line: the converted option and the text kept in ini_entries. The kept
// text is the one from the file, not the corrected one: "vol = 15" sets the volume to 10 but
// stores "15". The key windowed is stored inverted in fullscreen, so "no", which reads as 0, turns
// fullscreen on. An xres outside [client] leaves the option at 800 and is still kept as an entry.
TEST_F(ConfigFolder, ClientValues) {
    const ValueCase cases[] = {
        {"[client]\nvol = 15\n", [] { return options.volume; }, 10, "15", "vol"},
        {"[client]\nvol = -3\n", [] { return options.volume; }, 0, "-3", "vol"},
        {"[client]\nvol = loud\n", [] { return options.volume; }, 0, "loud", "vol"},
        {"[client]\nvol = 7\n", [] { return options.volume; }, 7, "7", "vol"},
        {"[client]\ncamera_fov = 120\n", [] { return options.camera_fov; }, 100, "120", "camera_fov"},
        {"[client]\ncamera_fov = 10\n", [] { return options.camera_fov; }, 70, "10", "camera_fov"},
        {"[client]\ncamera_fov = 85.5\n", [] { return options.camera_fov; }, 85.5, "85.5", "camera_fov"},
        {"[client]\ncamera_fov = nan\n", [] { return options.camera_fov; }, 70, "nan", "camera_fov"},
        {"[client]\nwindowed = 0\n", [] { return options.fullscreen; }, 1, "0", "windowed"},
        {"[client]\nwindowed = 1\n", [] { return options.fullscreen; }, 0, "1", "windowed"},
        {"[client]\nwindowed = no\n", [] { return options.fullscreen; }, 1, "no", "windowed"},
        {"[client]\nxres = 640\n", [] { return options.fullscreen; }, 0, "640", "xres"},
        {"[client]\nxres = 1024 ; word\n", [] { return options.xres; }, 1024, "1024", "xres"},
        {"[client]\nxres = 1024;word\n", [] { return options.xres; }, 1024, "1024;word", "xres"},
        {"[client]\nxres = wide\n", [] { return options.xres; }, 0, "wide", "xres"},
        {"[client]\nmouse_sensitivity = 0.25\n", [] { return options.mouse_sensitivity; }, 0.25, "0.25",
         "mouse_sensitivity"},
        {"[client]\nvsync = 144\n", [] { return options.vsync; }, 144, "144", "vsync"},
        {"[client]\nshow_player_arms = 1\n", [] { return options.show_player_arms; }, 1, "1",
         "show_player_arms"},
        {"[other]\nxres = 1024\n", [] { return options.xres; }, 800, "1024", "xres"},
        {"xres = 1024\n", [] { return options.xres; }, 800, "1024", "xres"},
        {"[controls]\nxres = 1024\n", [] { return options.xres; }, 800, "1024", "xres"},
        {"[client]\nunknown = 5\n", [] { return options.xres; }, 800, "5", "unknown"},
    };
    for (const ValueCase& c : cases) {
        // A load leaves options that its text does not name as they were. Without this reset the 0
        // from "xres = wide" would still be there when a later case expects the default of 800.
        options_set_defaults(&options);
        load(c.text);
        EXPECT_DOUBLE_EQ(c.read(), c.expected) << c.text;
        const IniEntry* e = entry_keyed(c.key);
        ASSERT_NE(e, nullptr) << c.text;
        EXPECT_STREQ(e->value, c.stored) << c.text;
    }
}

// The gain is the clamped volume divided by ten: 15 is held to 10 and gives 1.0, 7 gives 0.7, and
// letters read as 0 and give 0.0. One vol line has to lead to exactly one call, with the value
// after clamping.
TEST_F(ConfigFolder, VolumeSetsTheListenerGain) {
    struct {
        const char* value;
        int volume;
        float gain;
    } cases[] = {{"15", 10, 1.0f}, {"10", 10, 1.0f}, {"9", 9, 0.9f},  {"7", 7, 0.7f},
                 {"1", 1, 0.1f},   {"0", 0, 0.0f},   {"-3", 0, 0.0f}, {"letters", 0, 0.0f}};
    config_set_listener_gain = record_gain;
    for (const auto& c : cases) {
        // Reset for each case, so that the count of one stands for this load and not for the loads
        // before it.
        gain_calls = 0;
        load(std::string("[client]\nvol = ") + c.value + "\n");
        EXPECT_EQ(options.volume, c.volume) << c.value;
        EXPECT_EQ(gain_calls, 1) << c.value;
        EXPECT_FLOAT_EQ(last_gain, c.gain) << c.value;
    }
    // Without a sound module nothing is called and the volume is still read.
    config_set_listener_gain = nullptr;
    gain_calls = 0;
    load("[client]\nvol = 4\n");
    EXPECT_EQ(options.volume, 4);
    EXPECT_EQ(gain_calls, 0);
}

TEST_F(ConfigFolder, TextsAreCut) {
    // The lengths exceed what an entry record holds (31, 31 and 127 characters) but stay below the
    // parser's limits: the section is under 49, and the line has 40 + 3 + 150 = 193 characters,
    // under 199. So the cuts checked here are made when the entry is stored, not by the parser.
    const std::string long_section = repeat('s', 40), long_key = repeat('k', 40),
                      long_value = repeat('v', 150);
    load("[client]\nname = ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n[" + long_section + "]\n" + long_key +
         " = " + long_value + "\n");
    // The option holds 15 characters, while the entry for the same line keeps all 36. The two are
    // cut separately.
    EXPECT_STREQ(options.name, "ABCDEFGHIJKLMNO");
    ASSERT_EQ(list_count(ini_entries), 2);
    EXPECT_STREQ(list_get(ini_entries, 0)->value, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    const IniEntry* e = list_get(ini_entries, 1);
    EXPECT_EQ(std::string(e->section), repeat('s', 31));
    EXPECT_EQ(std::string(e->key), repeat('k', 31));
    EXPECT_EQ(std::string(e->value), repeat('v', 127));
}

TEST_F(ConfigFolder, ControlsOverrideBindings) {
    std::string log;
    {
        // The capture asks for debug level, so that the override messages are in its text. It
        // lives only for this block, which is why the text is copied to log before the block ends.
        LogCapture capture(LOG_DEBUG);
        load("[controls]\njump = 0x20\nreload = 0107\ntool_spade = 71\nno_such_binding = 5\n"
             "[client]\nsneak = 1\n");
        log = capture.text();
    }

    // strtol with base 0 reads hexadecimal and octal; the log line shows the atoi reading.
    EXPECT_EQ(binding_named("jump")->key, 32);
    EXPECT_NE(log.find("found override for jump, from 32 to 0"), std::string::npos) << log;
    EXPECT_EQ(binding_named("reload")->key, 71); // octal 107: G
    EXPECT_NE(log.find("found override for reload, from 82 to 107"), std::string::npos) << log;
    EXPECT_NE(log.find("found override for tool_spade, from 49 to 71"), std::string::npos) << log;
    EXPECT_EQ(log.find("no_such_binding"), std::string::npos) << log;
    EXPECT_EQ(log.find("found override for sneak"), std::string::npos) << log; // section "client"

    // The spade binding moved; the unnamed menu choice on the same key did not.
    EXPECT_EQ(binding_named("tool_spade")->key, 71);
    // An override changes key and leaves default_key alone, so the built-in key can still be found
    // after loading.
    EXPECT_EQ(binding_named("tool_spade")->default_key, 49);
    bool menu_found = false;
    // The menu binding has no name, so it can only be found by its action. It has the same default
    // key as the spade, 49, and must not move along when the spade is rebound.
    for (int i = 0; i < list_count(key_bindings); i++) {
        const KeyBinding* b = list_get(key_bindings, i);
        if (b->action == ACTION_MENU_1) {
            menu_found = true;
            EXPECT_EQ(b->key, 49);
        }
    }
    EXPECT_TRUE(menu_found);
    EXPECT_EQ(binding_named("sneak")->key, 86);
    // Four lines from [controls] and one from [client]. Both the unknown binding and the sneak
    // line in the wrong section count, although neither changed a binding.
    EXPECT_EQ(list_count(ini_entries), 5); // unknown names are still kept for the rewrite
}

// ---------------------------------------------------------------------------------------------
// Key bindings and the option table

TEST_F(ConfigFolder, KeyBindingsSortedByCategoryThenDisplay) {
    // Without overrides key and default_key have to be equal in each row, so the table lists a key
    // once and both fields are checked against it.
    load("");
    // Rows are compared by position. Within a category the order follows the display text, which
    // this table does not hold, so the names need not be alphabetical: chat_global stands before
    // chat_command. A new binding needs a row at the place its category and display text give it.
    struct Row {
        int action;
        int key;
        const char* name;
        int toggle;
    };
    // Unnamed rows first, in registration order; then Block, Game, Information, Movement, Tools & Weapons.
    const Row expected[] = {
        {42, 340, "", 0},
        {31, 259, "", 0},
        {30, 257, "", 0},
        {24, 290, "", 0},
        {25, 291, "", 0},
        {26, 292, "", 0},
        {27, 293, "", 0},
        {15, 89, "", 0},
        {15, 90, "", 0},
        {16, 78, "", 0},
        {35, 86, "", 0},
        {44, 49, "", 0},
        {45, 50, "", 0},
        {46, 51, "", 0},
        {10, 264, "cube_color_down", 0},
        {11, 263, "cube_color_left", 0},
        {12, 262, "cube_color_right", 0},
        {9, 265, "cube_color_up", 0},
        {22, 69, "cube_color_sample", 0},
        {23, 84, "chat_global", 0},
        {38, 47, "chat_command", 0},
        {36, 300, "fullscreen", 0},
        {39, 295, "hide_hud", 1},
        {14, 256, "quit_game", 0},
        {47, 297, "record", 0},
        {43, 298, "save_map", 0},
        {37, 294, "screenshot", 0},
        {28, 44, "change_team", 0},
        {34, 333, "volume_down", 0},
        {33, 334, "volume_up", 0},
        {32, 77, "view_map", 1},
        {41, 301, "network_stats", 1},
        {13, 258, "view_score", 0},
        {2, 83, "move_backward", 0},
        {6, 341, "crouch", 0},
        {1, 87, "move_forward", 0},
        {8, 32, "jump", 0},
        {3, 65, "move_left", 0},
        {4, 68, "move_right", 0},
        {5, 86, "sneak", 0},
        {7, 340, "sprint", 0},
        {29, 46, "change_weapon", 0},
        {40, 81, "last_tool", 0},
        {17, 82, "reload", 0},
        {19, 50, "tool_block", 0},
        {21, 52, "tool_grenade", 0},
        {20, 51, "tool_gun", 0},
        {18, 49, "tool_spade", 0},
    };
    constexpr int count = (int)(sizeof expected / sizeof expected[0]);
    // This has to be an ASSERT: with fewer bindings than rows, the loop below would index past the
    // end of the list.
    ASSERT_EQ(list_count(key_bindings), count);
    for (int i = 0; i < count; i++) {
        const KeyBinding* b = list_get(key_bindings, i);
        EXPECT_EQ(b->action, expected[i].action) << "row " << i;
        EXPECT_EQ(b->key, expected[i].key) << "row " << i;
        EXPECT_EQ(b->default_key, expected[i].key) << "row " << i;
        EXPECT_STREQ(b->name, expected[i].name) << "row " << i;
        EXPECT_EQ(b->toggle, expected[i].toggle) << "row " << i;
        // Empty display and category texts put these rows in front and make them equal to the
        // sort, so their registration order has to survive the sorting.
        if (!b->name[0]) {
            EXPECT_STREQ(b->display, "") << "row " << i;
            EXPECT_STREQ(b->category, "") << "row " << i;
        }
    }
    EXPECT_STREQ(binding_named("tool_grenade")->display, "Select grenade");
    EXPECT_STREQ(binding_named("tool_grenade")->category, "Tools & Weapons");
    EXPECT_STREQ(binding_named("cube_color_sample")->display, "Pick color");

    // The key 1 drives two actions: spade and the first menu choice.
    std::vector<int> on_key_1;
    for (int i = 0; i < list_count(key_bindings); i++)
        if (list_get(key_bindings, i)->key == 49) on_key_1.push_back(list_get(key_bindings, i)->action);
    // The menu choice comes first because unnamed bindings sort before named ones.
    EXPECT_EQ(on_key_1, (std::vector<int>{ACTION_MENU_1, ACTION_TOOL_SPADE}));
}

TEST(ConfigBindKey, CopiesTextsUpTo23Characters) {
    // The global list is set aside while the test works on an empty one under the same name. The
    // test's list has to be freed before the saved one is put back, since both are reached through
    // key_bindings.
    List<KeyBinding> saved = key_bindings;
    list_init(key_bindings);
    // The name has 28 characters and must be cut to 23, leaving "a_name_that_is_much_too". The
    // display text is a null pointer on purpose: it has to be stored as an empty text.
    config_bind_key(5, 77, "a_name_that_is_much_too_long", 1, nullptr, "Category");
    ASSERT_EQ(list_count(key_bindings), 1);
    const KeyBinding* b = list_get(key_bindings, 0);
    EXPECT_EQ(b->action, 5);
    EXPECT_EQ(b->key, 77);
    EXPECT_EQ(b->default_key, 77);
    EXPECT_EQ(b->toggle, 1);
    EXPECT_STREQ(b->name, "a_name_that_is_much_too");
    EXPECT_STREQ(b->display, "");
    EXPECT_STREQ(b->category, "Category");
    list_free(key_bindings);
    key_bindings = saved;
}

TEST_F(ConfigFolder, OptionTable) {
    load("");
    using Label = void (*)(char*, int, int, int);
    struct Row {
        void* value;
        // For the text option max is the number of characters, 15. These are the table's own
        // limits and can be wider than those used on loading: mouse sensitivity goes up to
        // 2147483647 here, while a value from the file is held to 0..100.
        int type, min, max;
        const char* name;
        const char* help;
        std::vector<int> presets;
        Label label;
    };
    // The expected pointers are addresses of fields in options_edit, so a table row tied to the
    // wrong field, or to the same field of options, fails the comparison.
    Options& e = options_edit;
    const Row rows[] = {
        {e.name, OPTION_TEXT, 0, 15, "Name", "Ingame player name", {}, nullptr},
        {&e.mouse_sensitivity, OPTION_FLOAT, 0, 2147483647, "Mouse sensitivity", "", {}, nullptr},
        {&e.camera_fov, OPTION_FLOAT, 70, 100, "Camera FOV", "Field of View in degrees", {}, nullptr},
        {&e.volume, OPTION_INT, 0, 10, "Volume", "", {}, nullptr},
        {&e.xres,
         OPTION_INT,
         0,
         2147483647,
         "Game width",
         "Default: 800",
         {640, 800, 854, 1024, 1280, 1920, 3840},
         config_label_pixels},
        {&e.yres,
         OPTION_INT,
         0,
         2147483647,
         "Game height",
         "Default: 600",
         {480, 600, 720, 768, 1024, 1080, 2160},
         config_label_pixels},
        {&e.vsync,
         OPTION_INT,
         0,
         2147483647,
         "V-Sync",
         "Limits your game's fps",
         {0, 1, 60, 120, 144, 240},
         config_label_frame_cap},
        {&e.fullscreen, OPTION_INT, 0, 1, "Fullscreen", "", {}, nullptr},
        {&e.multisamples,
         OPTION_INT,
         0,
         16,
         "Multisamples",
         "Smooth out block edges",
         {0, 2, 4, 8, 16},
         config_label_multisampling},
        {&e.chat_shadow, OPTION_INT, 0, 1, "Chat shadow", "Dark chat background", {}, nullptr},
        {&e.voxlap_models, OPTION_INT, 0, 1, "Voxlap models", "Render models like in voxlap", {}, nullptr},
        {&e.hold_down_sights,
         OPTION_INT,
         0,
         1,
         "Hold down sights",
         "Only aim while pressing RMB",
         {},
         nullptr},
        {&e.greedy_meshing, OPTION_INT, 0, 1, "Greedy meshing", "Join similar mesh faces", {}, nullptr},
        {&e.force_displaylist,
         OPTION_INT,
         0,
         1,
         "Force Displaylist",
         "Enable this on buggy drivers",
         {},
         nullptr},
        {&e.smooth_fog, OPTION_INT, 0, 1, "Smooth fog", "Enable this on buggy drivers", {}, nullptr},
        {&e.ambient_occlusion,
         OPTION_INT,
         0,
         1,
         "Ambient occlusion",
         "(won't work with greedy mesh)",
         {},
         nullptr},
        {&e.show_fps, OPTION_INT, 0, 1, "Show fps", "Show current fps and ping ingame", {}, nullptr},
        {&e.inverty, OPTION_INT, 0, 1, "Invert y", "Invert vertical mouse movement", {}, nullptr},
        {&e.show_news, OPTION_INT, 0, 1, "Show news", "Show news on server list", {}, nullptr},
    };
    constexpr int count = (int)(sizeof rows / sizeof rows[0]);
    ASSERT_EQ(list_count(option_specs), count);
    for (int i = 0; i < count; i++) {
        const OptionSpec* s = list_get(option_specs, i);
        EXPECT_EQ(s->value, rows[i].value) << rows[i].name;
        EXPECT_EQ(s->type, rows[i].type) << rows[i].name;
        EXPECT_EQ(s->min, rows[i].min) << rows[i].name;
        EXPECT_EQ(s->max, rows[i].max) << rows[i].name;
        EXPECT_STREQ(s->name, rows[i].name);
        EXPECT_STREQ(s->help, rows[i].help) << rows[i].name;
        // Builds a vector from the presets in use, so that their number and their values are
        // compared in one step. An option without presets gives an empty vector.
        EXPECT_EQ(std::vector<int>(s->presets, s->presets + s->preset_count), rows[i].presets)
            << rows[i].name;
        EXPECT_EQ(s->label, rows[i].label) << rows[i].name;
    }
    // A second load rebuilds the table rather than growing it.
    config_load_from(ini.c_str());
    EXPECT_EQ(list_count(option_specs), count);
}

// A label gets the buffer, its size, the preset's value and the preset's index, and the index can
// decide the text. Pixel sizes say "default:" at index 1, where both size lists have their
// default, 800 and 600. Multisampling says "No MSAA" at index 0 even for a value of 4, as the last
// case shows.
TEST(ConfigLabels, FormatPresets) {
    using Label = void (*)(char*, int, int, int);
    struct {
        Label label;
        int value, index;
        const char* text;
    } cases[] = {
        {config_label_pixels, 800, 1, "default: 800px"}, {config_label_pixels, 600, 1, "default: 600px"},
        {config_label_pixels, 854, 2, "854px"},          {config_label_pixels, 2160, 6, "2160px"},
        {config_label_frame_cap, 0, 0, "disabled"},      {config_label_frame_cap, 1, 1, "enabled"},
        {config_label_frame_cap, 60, 2, "max 60 fps"},   {config_label_frame_cap, 240, 5, "max 240 fps"},
        {config_label_multisampling, 0, 0, "No MSAA"},   {config_label_multisampling, 2, 1, "2x MSAA"},
        {config_label_multisampling, 16, 4, "16x MSAA"}, {config_label_multisampling, 4, 0, "No MSAA"},
    };
    for (const auto& c : cases) {
        char buffer[64];
        // Filling the buffer with a visible character means that the comparison can succeed only
        // if the label wrote its own terminator.
        memset(buffer, '#', sizeof buffer);
        c.label(buffer, sizeof buffer, c.value, c.index);
        EXPECT_STREQ(buffer, c.text);
    }
    // The buffer size is respected.
    char small[5];
    // Five bytes leave room for four characters and the terminator. The call after it passes a
    // size of 0, so the text from this call has to be still in place.
    config_label_pixels(small, sizeof small, 800, 1);
    EXPECT_STREQ(small, "defa");
    config_label_frame_cap(small, 0, 60, 2); // writes nothing
    EXPECT_STREQ(small, "defa");
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST_F(ConfigFolder, WriteIsByteExactAndKeepsUnknownEntriesInPlace) {
    // The text mixes a key before any section, known and unknown keys, and a section the program
    // does not use. Comments are not entries, so neither the first line nor "; stays" comes back
    // in the written file.
    load("; my settings\n"
         "orphan = 1\n"
         "[client]\n"
         "xres = 1024\n"
         "mystery = 42 ; stays\n"
         "[other]\n"
         "foo = bar\n"
         "[controls]\n"
         "jump = 71\n");
    // These three options are not in the loaded text, so they come out in the appended part.
    // fullscreen is written inverted, as "windowed = 0".
    options.fullscreen = 1;
    options.volume = 3;
    options.mouse_sensitivity = 0.5f;
    config_drop_model_meshes = record_mesh_drop;
    ASSERT_TRUE(config_write_to(ini.c_str()));
    EXPECT_EQ(mesh_drops, 1);
    // The entries that were read come first, in their old order, under their old headers. Options
    // missing from them follow under a second [client] header, and missing named bindings under a
    // second [controls] header. That is why xres and jump are absent from the appended part and
    // why both headers occur twice. Unnamed bindings are not written, and lines end in CR LF.
    const std::string golden = "orphan                         = 1\r\n"
                               "\r\n[client]\r\n"
                               "xres                           = 1024\r\n"
                               "mystery                        = 42\r\n"
                               "\r\n[other]\r\n"
                               "foo                            = bar\r\n"
                               "\r\n[controls]\r\n"
                               "jump                           = 71\r\n"
                               "\r\n[client]\r\n"
                               "name                           = DEV_CLIENT\r\n"
                               "yres                           = 600\r\n"
                               "windowed                       = 0\r\n"
                               "multisamples                   = 0\r\n"
                               "greedy_meshing                 = 0\r\n"
                               "vsync                          = 0\r\n"
                               "mouse_sensitivity              = 0.500000\r\n"
                               "show_news                      = 1\r\n"
                               "vol                            = 3\r\n"
                               "show_fps                       = 0\r\n"
                               "voxlap_models                  = 0\r\n"
                               "force_displaylist              = 0\r\n"
                               "inverty                        = 0\r\n"
                               "smooth_fog                     = 0\r\n"
                               "ambient_occlusion              = 0\r\n"
                               "camera_fov                     = 70.000000\r\n"
                               "hold_down_sights               = 0\r\n"
                               "chat_shadow                    = 0\r\n"
                               "show_player_arms               = 0\r\n"
                               "record_games                   = 0\r\n"
                               "serverlist_url                 = \r\n"
                               "version_url                    = \r\n"
                               "news_url                       = \r\n"
                               "website_url                    = \r\n"
                               "lan_address                    = " + std::string(LAN_ADDRESS_DEFAULT) + "\r\n"
                               "\r\n[controls]\r\n"
                               "cube_color_down                = 264\r\n"
                               "cube_color_left                = 263\r\n"
                               "cube_color_right               = 262\r\n"
                               "cube_color_up                  = 265\r\n"
                               "cube_color_sample              = 69\r\n"
                               "chat_global                    = 84\r\n"
                               "chat_command                   = 47\r\n"
                               "fullscreen                     = 300\r\n"
                               "hide_hud                       = 295\r\n"
                               "quit_game                      = 256\r\n"
                               "record                         = 297\r\n"
                               "save_map                       = 298\r\n"
                               "screenshot                     = 294\r\n"
                               "change_team                    = 44\r\n"
                               "volume_down                    = 333\r\n"
                               "volume_up                      = 334\r\n"
                               "view_map                       = 77\r\n"
                               "network_stats                  = 301\r\n"
                               "view_score                     = 258\r\n"
                               "move_backward                  = 83\r\n"
                               "crouch                         = 341\r\n"
                               "move_forward                   = 87\r\n"
                               "move_left                      = 65\r\n"
                               "move_right                     = 68\r\n"
                               "sneak                          = 86\r\n"
                               "sprint                         = 340\r\n"
                               "change_weapon                  = 46\r\n"
                               "last_tool                      = 81\r\n"
                               "reload                         = 82\r\n"
                               "tool_block                     = 50\r\n"
                               "tool_grenade                   = 52\r\n"
                               "tool_gun                       = 51\r\n"
                               "tool_spade                     = 49\r\n";
    EXPECT_EQ(read_file(ini), golden);
    // The writer goes through a temporary file beside the real one, which must be gone after a
    // successful write.
    EXPECT_FALSE(fs::exists(dir / "config.ini.tmp"));

    // Writing again changes nothing: every key is now found in place.
    ASSERT_TRUE(config_write_to(ini.c_str()));
    EXPECT_EQ(read_file(ini), golden);
}

TEST_F(ConfigFolder, WriteStoresIntoEveryEntryOfAKeyInItsOwnSection) {
    // The same key in another section means nothing to the option and keeps its value; every entry
    // of the option's own section takes the new one, since the last one read is the one that counts.
    load("[other]\nxres = 1\n[client]\nxres = 2\nxres = 3\n[controls]\njump = 70\n  71\n");
    // The indented 71 continued the jump line and became a second jump entry. So both jump lines
    // must take 72, as both xres lines in [client] take 1280, while the one in [other] keeps its
    // 1.
    options.xres = 1280;
    const_cast<KeyBinding*>(binding_named("jump"))->key = 72;
    ASSERT_TRUE(config_write_to(ini.c_str()));
    std::string text = read_file(ini);
    // The match has to be at position 0, so nothing may come before this part. The file starts
    // with an empty line because one is written in front of each section header.
    EXPECT_EQ(text.find("\r\n[other]\r\nxres                           = 1\r\n"
                        "\r\n[client]\r\nxres                           = 1280\r\n"
                        "xres                           = 1280\r\n"
                        "\r\n[controls]\r\njump                           = 72\r\n"
                        "jump                           = 72\r\n"),
              0u)
        << text;
    options_set_defaults(&options);
    config_load_from(ini.c_str());
    EXPECT_EQ(options.xres, 1280);
    EXPECT_EQ(binding_named("jump")->key, 72);
}

// Files the parser takes, written and read back: every option and binding must come back as it
// was loaded (and the second file must be the first one again).
TEST_F(ConfigFolder, RewrittenFilesReadBackAsLoaded) {
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        // The empty key of ":" was written as a line of blanks, read back as a continuation of
        // "name": the name became "=".
        {"an empty key after an empty name", "[client]\nname=\n:\n"},
        {"an empty key with a value after a name", "[client]\nname=Bob\n: x\n"},
        // A name cut to 15 characters in front of a blank lost the blank on reload.
        {"a name cut before a blank", "[client]\nname = abcdefghijklmn opq\n"},
        // "=" after a binding was written as blanks and "=", read back as the binding's value.
        {"an empty key after a binding", "[controls]\njump = 71\n=\n"},
        {"an empty key with a value after a binding", "[controls]\njump = 71\n= 65\n"},
        // A value starting with ';' came back as a comment after the written "= ".
        {"a value starting with ';'", "[client]\nname=;x\nserverlist_url=;http\n"},
        // A key cut to 31 characters before a blank read back as a shorter, known key.
        {"a long key that starts like a binding", "[controls]\njump=71\njump                            x=65\n"},
        {"a long key that starts like an option",
         "[client]\nname=Bob\nname                                 y=Eve\n"},
        {"a sensitivity below six decimals", "[client]\nmouse_sensitivity=0.0000001\ncamera_fov=70.0000004\n"},
        {"a url cut before a blank",
         "[client]\nnews_url=http://127.0.0.1/" + repeat('a', 100) + " b" + repeat('c', 40) + "\n"},
        // A key before any section that starts with a byte-order mark lost it when written first.
        {"a first key starting with a byte-order mark", "]\n\xEF\xBB\xBFkey=1\n[client]\nname=A\n"},
        {"continuations", "[client]\nname = A\n  B\n[controls]\njump = 70\n\t71\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        options_set_defaults(&options);
        load(c.text);
        // The reference is what the first load made of the text, after cutting and clamping. The
        // name "abcdefghijklmn opq" has a blank as its 15th character, and a blank at the end does
        // not survive a file, so the loaded name must already be without it for the comparison
        // below to hold.
        const std::string loaded = describe(options);
        // Keys are compared by position, including those of unnamed bindings. That works because
        // each load registers and sorts the same set of bindings.
        std::vector<int> keys;
        for (int i = 0; i < list_count(key_bindings); i++)
            keys.push_back(list_get(key_bindings, i)->key);

        ASSERT_TRUE(config_write_to(ini.c_str()));
        const std::string first = read_file(ini);
        // Without this reset a value lost by the writer would still be in options from the first
        // load, and the comparison would pass.
        options_set_defaults(&options);
        config_load_from(ini.c_str());
        EXPECT_EQ(describe(options), loaded) << first;
        std::vector<int> reloaded;
        for (int i = 0; i < list_count(key_bindings); i++)
            reloaded.push_back(list_get(key_bindings, i)->key);
        EXPECT_EQ(reloaded, keys) << first;
        ASSERT_TRUE(config_write_to(ini.c_str()));
        EXPECT_EQ(read_file(ini), first);
    }
}

TEST_F(ConfigFolder, EmptyKeysNameNoBindingAndLinesOfThemReadBack) {
    load("[controls]\njump = 71\n=\n: 66\n");
    EXPECT_EQ(binding_named("jump")->key, 71);
    // No unnamed binding is touched by the empty keys (": 66" once rebound the first of them).
    for (int i = 0; i < list_count(key_bindings); i++) {
        const KeyBinding* b = list_get(key_bindings, i);
        if (!b->name[0]) {
            EXPECT_EQ(b->key, b->default_key) << b->action;
        }
    }
    ASSERT_TRUE(config_write_to(ini.c_str()));
    const std::string text = read_file(ini);
    // A line with an empty key is written without the usual padding. With it the line would start
    // with blanks and be read back as a continuation of jump, giving that binding a new key.
    EXPECT_NE(text.find("\r\n= \r\n= 66\r\n"), std::string::npos) << text;
}

TEST(ConfigTrim, TextsLoseTheBlanksTheFileWouldNotKeep) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"Bob", "Bob"}, {"  Bob  ", "Bob"}, {"\tA B\r", "A B"}, {"   ", ""}, {"", ""}};
    for (const auto& c : cases) {
        char text[16];
        snprintf(text, sizeof text, "%s", c.in);
        // Trims in place, hence the copy of each literal into a writable array. Blanks inside the
        // text stay, and a text of nothing but blanks becomes empty.
        config_trim_text(text);
        EXPECT_STREQ(text, c.out) << "'" << c.in << "'";
    }
}

TEST_F(ConfigFolder, WrittenSettingsReadBackTheSame) {
    load("[client]\nmystery = keep me\n");
    Options changed;
    options_set_defaults(&changed);
    // Exactly 15 characters, the longest name the option holds, so the round trip also shows that
    // the last character is not lost.
    snprintf(changed.name, sizeof changed.name, "%s", "Fifteen_Chars_X");
    changed.xres = 1280;
    changed.yres = 720;
    changed.fullscreen = 1;
    changed.multisamples = 4;
    changed.greedy_meshing = 1;
    changed.vsync = 144;
    // This value and the 92.5 below are exact in binary, so the decimal text in the file leads
    // back to the same float.
    changed.mouse_sensitivity = 0.25f;
    // This switch is 1 by default, so it is set to 0, while the switches set to 1 in this test
    // default to 0. An option that the writer or the reader left out would come back as its
    // default and show up in the comparison.
    changed.show_news = 0;
    changed.volume = 3;
    changed.show_fps = 1;
    changed.voxlap_models = 1;
    changed.force_displaylist = 1;
    changed.inverty = 1;
    changed.smooth_fog = 1;
    changed.ambient_occlusion = 1;
    changed.camera_fov = 92.5f;
    changed.hold_down_sights = 1;
    changed.chat_shadow = 1;
    changed.show_player_arms = 1;
    options = changed;
    const_cast<KeyBinding*>(binding_named("jump"))->key = 71;
    ASSERT_TRUE(config_write_to(ini.c_str()));

    // From here on the changed values exist only in the file, so finding them again shows that
    // they were both written and read.
    options_set_defaults(&options);
    config_load_from(ini.c_str());
    EXPECT_EQ(describe(options), describe(changed));
    EXPECT_EQ(binding_named("jump")->key, 71);
    EXPECT_EQ(binding_named("jump")->default_key, 32);
    EXPECT_STREQ(entry_keyed("mystery")->value, "keep me");
}

TEST_F(ConfigFolder, LoadingAgainStartsFromEmptyLists) {
    load("[client]\nxres = 1024\n[controls]\njump = 71\n");
    ASSERT_EQ(list_count(ini_entries), 2);
    int bindings = list_count(key_bindings);
    load("[client]\nyres = 768\n");
    EXPECT_EQ(list_count(ini_entries), 1);
    EXPECT_EQ(list_count(key_bindings), bindings);
    EXPECT_EQ(binding_named("jump")->key, 32); // re-registered, the old override is gone
    EXPECT_EQ(options.xres, 1024);             // options are only overridden, never reset
    EXPECT_EQ(options.yres, 768);
}

TEST_F(ConfigFolder, DefaultFileHoldsTheBuiltInDefaults) {
    config_load_from(CF_SOURCE_DIR "/config.ini");
    Options defaults;
    options_set_defaults(&defaults);
    // The shipped file waits for the display's refresh, so that an idle game does not redraw flat out.
    EXPECT_EQ(options.vsync, 1);
    // The one intended difference is copied into the expected set, so that the line below can
    // compare the remaining options in one go.
    defaults.vsync = 1;
    EXPECT_EQ(describe(options), describe(defaults));

    // Every option key in [client], every named binding in [controls] with its default key, no others.
    const char* client_keys[] = {"name",
                                 "xres",
                                 "yres",
                                 "windowed",
                                 "multisamples",
                                 "greedy_meshing",
                                 "vsync",
                                 "mouse_sensitivity",
                                 "show_news",
                                 "vol",
                                 "show_fps",
                                 "voxlap_models",
                                 "force_displaylist",
                                 "inverty",
                                 "smooth_fog",
                                 "ambient_occlusion",
                                 "camera_fov",
                                 "hold_down_sights",
                                 "chat_shadow",
                                 "show_player_arms",
                                 "record_games",
                                 "serverlist_url",
                                 "version_url",
                                 "news_url",
                                 "website_url",
                                 "lan_address"};
    int named = 0;
    for (int i = 0; i < list_count(key_bindings); i++) {
        const KeyBinding* b = list_get(key_bindings, i);
        EXPECT_EQ(b->key, b->default_key) << b->name;
        // Unnamed bindings have no key to be written under, so the file cannot hold them; only the
        // named ones are counted and looked up.
        if (!b->name[0]) continue;
        named++;
        const IniEntry* e = entry_keyed(b->name);
        ASSERT_NE(e, nullptr) << b->name;
        EXPECT_STREQ(e->section, "controls") << b->name;
        EXPECT_EQ(atoi(e->value), b->default_key) << b->name;
    }
    for (const char* key : client_keys) {
        const IniEntry* e = entry_keyed(key);
        ASSERT_NE(e, nullptr) << key;
        EXPECT_STREQ(e->section, "client") << key;
    }
    // The loops above found each of these keys, so an equal total means that the file has no
    // further entries and no doubles. A new option or named binding therefore has to be added to
    // the shipped file too.
    EXPECT_EQ(list_count(ini_entries), (int)(sizeof client_keys / sizeof client_keys[0]) + named);

    // A rewrite of the default file appends nothing.
    fs::copy_file(CF_SOURCE_DIR "/config.ini", ini);
    // The rewrite is done on a copy in the temporary folder, so the file in the source tree is not
    // changed by the test.
    config_load_from(ini.c_str());
    int entries = list_count(ini_entries);
    ASSERT_TRUE(config_write_to(ini.c_str()));
    // The write adds an entry for each option or named binding it does not find. An unchanged
    // count means that the shipped file already had them all.
    EXPECT_EQ(list_count(ini_entries), entries);
}

TEST_F(ConfigFolder, MissingFileIsWrittenFromTheDefaults) {
    std::string log;
    {
        LogCapture capture;
        config_load_from(ini.c_str());
        log = capture.text();
    }
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO  config.cpp"), std::string::npos) << log;
    EXPECT_NE(log.find(ini.string() + " not found, writing it with the default settings"), std::string::npos)
        << log;
    // 34 named and 14 unnamed bindings. Both tables have to be complete even when there was no
    // file to read.
    EXPECT_EQ(list_count(key_bindings), 48);
    EXPECT_EQ(list_count(option_specs), 19);

    // The new file holds every option and named binding, and reads back as the defaults.
    ASSERT_TRUE(fs::exists(ini));
    Options defaults;
    options_set_defaults(&defaults);
    // A value the written file does not hold. If the load below did not read the file, xres would
    // stay 1 and the comparison would fail.
    options.xres = 1;
    config_load_from(ini.c_str());
    EXPECT_EQ(describe(options), describe(defaults));
    // The 26 keys of [client] and the 34 named bindings. The option table has only 19 rows:
    // show_player_arms, record_games, the four urls and lan_address are in the file but not in
    // that table.
    EXPECT_EQ(list_count(ini_entries), 26 + 34);
    EXPECT_NE(read_file(ini).find("mouse_sensitivity              = 5.000000\r\n"), std::string::npos);
}

TEST_F(ConfigFolder, FilesThatCannotBeReadAreNotFatal) {
    struct Case {
        const char* what;
        fs::path path;
        // Puts a folder where the file should be, so that the path exists but cannot be read as a
        // file.
        bool make_directory;
        const char* logged;
    } cases[] = {
        {"in a folder that does not exist", dir / "missing" / "config.ini", false,
         "config.ini could not be written, settings will not be kept"},
        {"a directory", ini, true,
         "config.ini could not be read (Is a directory), using the default settings"},
    };
    for (const Case& c : cases) {
        if (c.make_directory) {
            ASSERT_TRUE(fs::create_directory(c.path)) << c.what;
        }
        options_set_defaults(&options);
        std::string log;
        {
            LogCapture capture;
            // In the first case the file is missing and writing the default one fails too, since
            // its folder does not exist. In the second the path exists, so it is a failed read,
            // and the message carries the system's error text. Both must return normally, with
            // default options and full tables.
            config_load_from(c.path.c_str());
            log = capture.text();
        }
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
        Options defaults;
        options_set_defaults(&defaults);
        EXPECT_EQ(describe(options), describe(defaults)) << c.what;
        EXPECT_EQ(list_count(key_bindings), 48) << c.what;
        EXPECT_EQ(list_count(option_specs), 19) << c.what;
        // Whatever is in the way is left as it was.
        EXPECT_EQ(fs::is_directory(c.path), c.make_directory) << c.what;
        EXPECT_FALSE(fs::exists(c.path.string() + ".tmp")) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Values out of range

struct RangeCase {
    const char* text; // one line of section "client"
    std::function<double()> read;
    double expected;
    const char* warning; // the WARN line's message, nullptr when none is due
};

// A value outside the range takes the nearest limit, and the warning quotes the text as it stands
// in the file. 1e9999 overflows to infinity and 1e40 is beyond a float, so both end at 100.
// Not-a-number has no nearest limit: the sensitivity becomes 5, its default. "vol = loud" reads as
// 0, which is in range, so no warning is due.
TEST_F(ConfigFolder, OutOfRangeValuesAreClampedWithOneWarning) {
    const double int_max = INT_MAX;
    const RangeCase cases[] = {
        {"mouse_sensitivity = 1e9999", [] { return options.mouse_sensitivity; }, 100,
         "config.ini: mouse_sensitivity = 1e9999 is outside 0..100, using 100"},
        {"mouse_sensitivity = 1e40", [] { return options.mouse_sensitivity; }, 100,
         "config.ini: mouse_sensitivity = 1e40 is outside 0..100, using 100"},
        {"mouse_sensitivity = -inf", [] { return options.mouse_sensitivity; }, 0,
         "config.ini: mouse_sensitivity = -inf is outside 0..100, using 0"},
        {"mouse_sensitivity = -2", [] { return options.mouse_sensitivity; }, 0,
         "config.ini: mouse_sensitivity = -2 is outside 0..100, using 0"},
        {"mouse_sensitivity = nan", [] { return options.mouse_sensitivity; }, 5,
         "config.ini: mouse_sensitivity = nan is outside 0..100, using 5"},
        {"mouse_sensitivity = 2.5", [] { return options.mouse_sensitivity; }, 2.5, nullptr},
        {"mouse_sensitivity = 0", [] { return options.mouse_sensitivity; }, 0, nullptr},
        {"camera_fov = 5000", [] { return options.camera_fov; }, 100,
         "config.ini: camera_fov = 5000 is outside 70..100, using 100"},
        {"camera_fov = inf", [] { return options.camera_fov; }, 100,
         "config.ini: camera_fov = inf is outside 70..100, using 100"},
        {"camera_fov = -1e300", [] { return options.camera_fov; }, 70,
         "config.ini: camera_fov = -1e300 is outside 70..100, using 70"},
        {"camera_fov = NaN", [] { return options.camera_fov; }, 70,
         "config.ini: camera_fov = NaN is outside 70..100, using 70"},
        {"camera_fov = 100", [] { return options.camera_fov; }, 100, nullptr},
        {"vol = 15", [] { return options.volume; }, 10, "config.ini: vol = 15 is outside 0..10, using 10"},
        {"vol = loud", [] { return options.volume; }, 0, nullptr},
        {"multisamples = 64", [] { return options.multisamples; }, 16,
         "config.ini: multisamples = 64 is outside 0..16, using 16"},
        {"multisamples = -4", [] { return options.multisamples; }, 0,
         "config.ini: multisamples = -4 is outside 0..16, using 0"},
        {"multisamples = 8", [] { return options.multisamples; }, 8, nullptr},
        {"vsync = -1", [] { return options.vsync; }, 0, "config.ini: vsync = -1 is outside 0..1000, using 0"},
        {"vsync = 99999999999", [] { return options.vsync; }, 1000,
         "config.ini: vsync = 99999999999 is outside 0..1000, using 1000"},
        {"vsync = 240", [] { return options.vsync; }, 240, nullptr},
        {"show_news = 2", [] { return options.show_news; }, 1,
         "config.ini: show_news = 2 is outside 0..1, using 1"},
        {"inverty = -1", [] { return options.inverty; }, 0,
         "config.ini: inverty = -1 is outside 0..1, using 0"},
        {"chat_shadow = 7", [] { return options.chat_shadow; }, 1,
         "config.ini: chat_shadow = 7 is outside 0..1, using 1"},
        // The window size waits for the monitor (config_clamp_window); beyond int it saturates.
        {"xres = 99999999999", [] { return options.xres; }, int_max, nullptr},
        {"yres = -5", [] { return options.yres; }, -5, nullptr},
    };
    for (const RangeCase& c : cases) {
        // For the not-a-number case this also puts the 5 back that the result is compared with,
        // after earlier cases have left 100 or 0.
        options_set_defaults(&options);
        std::string log;
        {
            LogCapture capture;
            load(std::string("[client]\n") + c.text + "\n");
            log = capture.text();
        }
        EXPECT_DOUBLE_EQ(c.read(), c.expected) << c.text;
        int warnings = 0;
        // Counts the warnings instead of only searching for one, so that a value reported twice
        // fails as well. The search goes on one character after the last hit until nothing more is
        // found.
        for (size_t at = log.find("WARN"); at != std::string::npos; at = log.find("WARN", at + 1))
            warnings++;
        EXPECT_EQ(warnings, c.warning ? 1 : 0) << c.text << "\n" << log;
        if (c.warning) {
            EXPECT_NE(log.find(c.warning), std::string::npos) << c.text << "\n" << log;
        }
    }

    // Every on/off option is held to 0..1.
    const char* switches[] = {"greedy_meshing",    "show_news",   "show_fps",        "voxlap_models",
                              "force_displaylist", "inverty",     "smooth_fog",      "ambient_occlusion",
                              "hold_down_sights",  "chat_shadow", "show_player_arms"};
    // One file sets all eleven switches to 3, which shows that the warning is given for each key
    // and not just once per load.
    std::string text = "[client]\n";
    for (const char* key : switches)
        text += std::string(key) + " = 3\n";
    {
        LogCapture capture;
        load(text);
        for (const char* key : switches)
            EXPECT_TRUE(capture.has(std::string("config.ini: ") + key + " = 3 is outside 0..1, using 1"))
                << key;
    }
    Options o = options;
    for (int v : {o.greedy_meshing, o.show_news, o.show_fps, o.voxlap_models, o.force_displaylist, o.inverty,
                  o.smooth_fog, o.ambient_occlusion, o.hold_down_sights, o.chat_shadow, o.show_player_arms})
        EXPECT_EQ(v, 1);
}

TEST_F(ConfigFolder, ClampedValuesAreWrittenBack) {
    load("[client]\nmouse_sensitivity = 1e9999\ncamera_fov = 5000\n");
    // The entry still holds the text 1e9999 from the file. The write has to replace it with the
    // clamped option, so that the next load finds a value in range and has nothing to warn about.
    ASSERT_TRUE(config_write_to(ini.c_str()));
    std::string text = read_file(ini);
    EXPECT_NE(text.find("mouse_sensitivity              = 100.000000\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("camera_fov                     = 100.000000\r\n"), std::string::npos) << text;
}

// Unlike a number option, a key out of range goes back to its default and not to the nearest
// limit: 99999 gives jump its 32, not 348. The two reload cases show that both ends of the range
// are accepted; its default is 82, so 348 and 32 can only have come from the file.
TEST_F(ConfigFolder, KeyCodesTheWindowSystemDoesNotKnowKeepTheDefault) {
    const struct {
        const char* line;
        int key;
        const char* warning;
    } cases[] = {
        {"jump = 99999", 32, "config.ini: jump = 99999 is outside 32..348, using 32"},
        {"jump = -1", 32, "config.ini: jump = -1 is outside 32..348, using 32"},
        {"jump = 31", 32, "config.ini: jump = 31 is outside 32..348, using 32"},
        {"jump = 0x7fffffffffffffff", 32,
         "config.ini: jump = 0x7fffffffffffffff is outside 32..348, using 32"},
        {"reload = 348", 348, nullptr},
        {"reload = 0x20", 32, nullptr},
    };
    for (const auto& c : cases) {
        std::string log;
        {
            LogCapture capture;
            load(std::string("[controls]\n") + c.line + "\n");
            log = capture.text();
        }
        // The table has no column for the binding's name, so it is taken from the start of the
        // line. A case for a third binding would need this line changed.
        const char* name = strncmp(c.line, "jump", 4) == 0 ? "jump" : "reload";
        EXPECT_EQ(binding_named(name)->key, c.key) << c.line;
        if (c.warning) {
            EXPECT_NE(log.find(c.warning), std::string::npos) << c.line << "\n" << log;
        } else {
            EXPECT_EQ(log.find("WARN"), std::string::npos) << c.line << "\n" << log;
        }
    }
}

// The smallest window is 640 x 480 and the largest is the monitor, or 16384 when the monitor's
// size is given as 0. If the monitor is smaller than the smallest window, the lower limit drops to
// it as well: with a width of 600 the range becomes 600..600, so 800 ends at 600.
TEST(ConfigWindow, HeldToTheMonitor) {
    const struct {
        int xres, yres, monitor_w, monitor_h;
        int want_x, want_y;
        const char* warning; // one of the expected WARN lines
    } cases[] = {
        {800, -5, 1280, 1024, 800, 480, "config.ini: yres = -5 is outside 480..1024, using 480"},
        {100000, 600, 1280, 1024, 1280, 600, "config.ini: xres = 100000 is outside 640..1280, using 1280"},
        {0, 0, 1920, 1080, 640, 480, "config.ini: xres = 0 is outside 640..1920, using 640"},
        {INT_MAX, INT_MIN, 1920, 1080, 1920, 480,
         "config.ini: yres = -2147483648 is outside 480..1080, using 480"},
        {1280, 1024, 1280, 1024, 1280, 1024, nullptr},
        {640, 480, 1280, 1024, 640, 480, nullptr},
        {639, 480, 1280, 1024, 640, 480, "config.ini: xres = 639 is outside 640..1280, using 640"},
        // A monitor smaller than the smallest window: the monitor wins.
        {800, 600, 600, 400, 600, 400, "config.ini: xres = 800 is outside 600..600, using 600"},
        // No monitor known: only a fixed ceiling.
        {100000, -5, 0, 0, 16384, 480, "config.ini: xres = 100000 is outside 640..16384, using 16384"},
        {3840, 2160, 0, 0, 3840, 2160, nullptr},
    };
    for (const auto& c : cases) {
        Options o;
        options_set_defaults(&o);
        o.xres = c.xres;
        o.yres = c.yres;
        // Starts as a copy of the input with only the two sizes replaced, so that comparing the
        // whole struct shows up a change to any other field.
        Options expected = o;
        expected.xres = c.want_x;
        expected.yres = c.want_y;
        LogCapture capture;
        bool changed = config_clamp_window(&o, c.monitor_w, c.monitor_h);
        EXPECT_EQ(o.xres, c.want_x) << c.xres << "x" << c.yres;
        EXPECT_EQ(o.yres, c.want_y) << c.xres << "x" << c.yres;
        EXPECT_EQ(memcmp(&o, &expected, sizeof o), 0) << "only the size changes";
        // The return value says whether a size was changed, which is the case exactly in the rows
        // that name a warning.
        EXPECT_EQ(changed, c.warning != nullptr);
        // One warning is due per side that changed: 800 x -5 gives one, 0 x 0 gives two, although
        // the table names only one of them. The capture is created inside the loop, so the count
        // starts at zero for each case.
        EXPECT_EQ(capture.count("WARN"), (c.xres != c.want_x) + (c.yres != c.want_y)) << capture.text();
        if (c.warning) {
            EXPECT_TRUE(capture.has(c.warning)) << capture.text();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The old file survives a failed write

const char* const original_text = "[client]\nxres = 1024\n";

TEST_F(ConfigFolder, FailedWriteLeavesTheOldFile_TempNameTaken) {
    load(original_text);
    // A directory in the way of the temporary file: it cannot be created, so nothing may be touched.
    ASSERT_TRUE(fs::create_directory(dir / "config.ini.tmp"));
    EXPECT_FALSE(config_write_to(ini.c_str()));
    EXPECT_EQ(read_file(ini), original_text);
    // The writer must not clear the obstacle away either: what it did not create has to be still
    // there after the failure.
    EXPECT_TRUE(fs::is_directory(dir / "config.ini.tmp"));
}

// Root writes into read-only folders through its capabilities that override file modes. For as long
// as this lives, the calling thread (capabilities are per thread) has them out of its effective set:
// they stay permitted and come back at the end, and meanwhile a folder's mode binds root too.
struct ModeOverrideDropped {
    // A pid of 0 means the calling thread. Version 3 of the interface describes the capabilities
    // in two blocks of 32 bits, hence the arrays of two below.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    // Set only when the reduced set was really applied. The destructor relies on it, so that it
    // does not apply a saved set that was never read or never replaced.
    bool ok = false;
    ModeOverrideDropped() {
        if (syscall(SYS_capget, &header, saved) != 0) return;
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        // The capability's number divided by 32 picks the block and the remainder picks the bit.
        // Only the effective bits are cleared: a thread may raise a capability again only while it
        // is still permitted, which the destructor needs.
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        ok = syscall(SYS_capset, &header, reduced) == 0;
    }
    ~ModeOverrideDropped() {
        if (ok) syscall(SYS_capset, &header, saved);
    }
};

TEST_F(ConfigFolder, FailedWriteLeavesTheOldFile_ReadOnlyFolder) {
    load(original_text);
    ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
    {
        ModeOverrideDropped dropped;
        // With its overrides in effect root could write into the folder despite mode 0500, and the
        // check below would fail for a reason that has nothing to do with the writer. For another
        // user the mode is enough, so there it does not matter whether the system calls worked.
        ASSERT_TRUE(dropped.ok || geteuid() != 0) << "root could not set its mode overrides aside";
        EXPECT_FALSE(config_write_to(ini.c_str()));
    }
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(read_file(ini), original_text);
    EXPECT_FALSE(fs::exists(dir / "config.ini.tmp"));
}

TEST_F(ConfigFolder, FailedWriteLeavesTheOldFile_DiskFull) {
    load(original_text);
    // A file size limit stands in for a full disk: the writes fail part way through the file.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Far less than the complete file with its options and bindings, but more than the old one, so
    // the write starts well and fails part way. Only the soft limit is lowered, which lets the
    // process raise it again afterwards.
    small.rlim_cur = 300;
    // By default this signal ends the process when a write goes over the limit. Ignored, it lets
    // the write fail with an error that the writer can handle.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is only stored here and checked after the limit is lifted, because the limit
    // holds for each file the process writes, including test output sent to a file.
    bool written = config_write_to(ini.c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(written);
    EXPECT_EQ(read_file(ini), original_text);
    EXPECT_FALSE(fs::exists(dir / "config.ini.tmp"));
    // And with room again the same state is written whole.
    EXPECT_TRUE(config_write_to(ini.c_str()));
    // tool_spade sorts last among the bindings, so its line ends the file. Finding it shows that
    // the write got to the end.
    EXPECT_NE(read_file(ini).find("tool_spade                     = 49\r\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Garbage files

TEST_F(ConfigFolder, SurvivesGarbageFiles) {
    // A fixed seed, so that a failing round comes back on the next run.
    std::mt19937 rng(777);
    for (int round = 0; round < 150; round++) {
        size_t length = rng() % 3000;
        auto text = random_text(rng, length);
        write_file(ini, std::string(text.get(), length));
        options_set_defaults(&options);
        config_load_from(ini.c_str());
        // Whatever was read, the records hold terminated, bounded texts and clamped values.
        EXPECT_EQ(strnlen(options.name, sizeof options.name), strlen(options.name));
        // From here on come the values that loading itself holds to a range. xres and yres are not
        // among them, because loading leaves them to config_clamp_window.
        EXPECT_GE(options.volume, 0);
        EXPECT_LE(options.volume, 10);
        EXPECT_GE(options.camera_fov, 70.0f);
        EXPECT_LE(options.camera_fov, 100.0f);
        EXPECT_GE(options.mouse_sensitivity, 0.0f);
        EXPECT_LE(options.mouse_sensitivity, 100.0f);
        EXPECT_GE(options.multisamples, 0);
        EXPECT_LE(options.multisamples, 16);
        EXPECT_GE(options.vsync, 0);
        EXPECT_LE(options.vsync, 1000);
        for (int i = 0; i < list_count(key_bindings); i++) {
            ASSERT_GE(list_get(key_bindings, i)->key, 32);
            ASSERT_LE(list_get(key_bindings, i)->key, 348);
        }
        for (int i = 0; i < list_count(ini_entries); i++) {
            const IniEntry* e = list_get(ini_entries, i);
            // strnlen returns the full array size when it finds no terminator, so a smaller result
            // shows that the text ends inside its array.
            ASSERT_LT(strnlen(e->section, sizeof e->section), sizeof e->section);
            ASSERT_LT(strnlen(e->key, sizeof e->key), sizeof e->key);
            ASSERT_LT(strnlen(e->value, sizeof e->value), sizeof e->value);
        }
        // What is written from it is read again without complaint.
        ASSERT_TRUE(config_write_to(ini.c_str()));
        options_set_defaults(&options);
        config_load_from(ini.c_str());
        EXPECT_GE(options.volume, 0);
        EXPECT_LE(options.volume, 10);
        EXPECT_EQ(list_count(key_bindings), 48);
        // Stops after the first round with a failure of either kind; otherwise up to 150 rounds
        // could repeat the same message.
        if (HasFailure()) return;
    }
}

} // namespace

// Endpoint URLs are longer than other values: they are read whole, and a rewrite by the settings
// screens keeps them whole.
TEST_F(ConfigFolder, EndpointUrlsSurviveARewrite) {
    // The 80 letters make the url 118 characters long. That still fits the 127 of an entry's
    // value, and the whole line of 135 stays under the 199 the parser takes at once, so no part of
    // it may be missing.
    const std::string url = "http://127.0.0.1:8123/" + repeat('p', 80) + "/serverlist.json";
    load("[client]\nserverlist_url = " + url + "\nlan_address = 127.0.0.1\nnews_url =\n");
    EXPECT_EQ(std::string(options.serverlist_url), url);
    EXPECT_STREQ(options.lan_address, "127.0.0.1");
    EXPECT_STREQ(options.news_url, "");
    ASSERT_TRUE(config_write_to(ini.c_str()));
    options_set_defaults(&options);
    // Shows that the reset really put the default back, so the address found after the next load
    // can only have come from the file.
    EXPECT_STREQ(options.lan_address, LAN_ADDRESS_DEFAULT);
    config_load_from(ini.c_str());
    EXPECT_EQ(std::string(options.serverlist_url), url);
    EXPECT_STREQ(options.lan_address, "127.0.0.1");
}

// The rule the settings screen refuses names by is the reader's own: a value it calls surviving
// reads back from the written file unchanged, and one it does not would come back cut.
TEST_F(ConfigFolder, ValuesThatDoNotSurviveTheFileAreTheOnesTheReaderCuts) {
    struct Case {
        const char* name;
        bool survives;
    } cases[] = {
        {"Ace ;)", false}, {"Ace\t;x", false}, {";wink", true}, {"a ; b", false},
        {"Ace;)", true},   {"semi;colon", true}, {"M\xc3\xbcller", true}, {"#hash", true}, {"plain", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rule is checked by itself first. The steps after it write and read the same name, so
        // that the rule and the reader cannot drift apart unnoticed.
        EXPECT_EQ(config_value_survives(c.name), c.survives);
        load("");
        // The name is set directly, without passing through the reader, because the reader would
        // already have cut it.
        snprintf(options.name, sizeof options.name, "%s", c.name);
        ASSERT_TRUE(config_write_to(ini.c_str()));
        options_set_defaults(&options);
        config_load_from(ini.c_str());
        // Has to hold in both directions. "Ace ;)" is read back as "Ace", since a semicolon after
        // white space starts a comment, while "Ace;)" comes back whole. ";wink" can survive only
        // if it is written right behind the separator, because after "= " it would be read as a
        // comment.
        EXPECT_EQ(std::string(options.name) == c.name, c.survives) << "read back as \"" << options.name << '"';
    }
}
