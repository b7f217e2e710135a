// config.ini as a user may leave it: any bytes are parsed and applied, then written and read back.
// The options and key bindings read back must be exactly those loaded, and a second write must
// give the same file. With the first byte odd, the options and bindings are first changed to other
// values the program can hold (taken from the input), so the writer is checked for them as well.
//
// Seeds kept for what they once did: empty_key_after_name.ini (the name became "="),
// name_cut_before_blank.ini (the name lost its last blank), empty_key_after_binding.ini (the jump
// binding changed), bom_key_*.ini (a first key starting with a byte-order mark lost it, so the
// second write differed from the first).
#include "options/config.h"
#include "fuzz_util.h"

#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string folder;
std::string ini_path;

std::string read_all(const char* path) {
    std::string text;
    FILE* f = fopen(path, "rb");
    if (!f) fuzz_fail("the written config.ini cannot be read");
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return text;
}

void write_all(const char* path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (!f) fuzz_fail("config.ini cannot be written for the input");
    if (size && fwrite(data, 1, size, f) != size) fuzz_fail("short write of the input");
    fclose(f);
}

bool same_options(const Options& a, const Options& b) {
    return strcmp(a.name, b.name) == 0 && a.ambient_occlusion == b.ambient_occlusion &&
           a.render_distance == b.render_distance && a.xres == b.xres && a.yres == b.yres &&
           a.multisamples == b.multisamples && a.show_player_arms == b.show_player_arms &&
           a.fullscreen == b.fullscreen && a.greedy_meshing == b.greedy_meshing && a.vsync == b.vsync &&
           a.mouse_sensitivity == b.mouse_sensitivity && a.show_news == b.show_news &&
           a.show_fps == b.show_fps && a.volume == b.volume && a.voxlap_models == b.voxlap_models &&
           a.force_displaylist == b.force_displaylist && a.inverty == b.inverty &&
           a.smooth_fog == b.smooth_fog && a.camera_fov == b.camera_fov &&
           a.hold_down_sights == b.hold_down_sights && a.chat_shadow == b.chat_shadow &&
           strcmp(a.serverlist_url, b.serverlist_url) == 0 && strcmp(a.version_url, b.version_url) == 0 &&
           strcmp(a.news_url, b.news_url) == 0 && strcmp(a.website_url, b.website_url) == 0 &&
           strcmp(a.lan_address, b.lan_address) == 0;
}

std::vector<int> binding_keys() {
    std::vector<int> keys;
    for (int i = 0; i < list_count(key_bindings); i++)
        keys.push_back(list_get(key_bindings, i)->key);
    return keys;
}

// Reads numbers for the changed options from the end of the input, wrapping around.
struct Source {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint32_t next() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v = v << 8 | (size ? data[(size - 1 - (at++ % size))] : 0);
        return v;
    }
    int in(int low, int high) { return low + (int)(next() % (uint32_t)(high - low + 1)); }
    float real(float low, float high) {
        uint32_t bits = next();
        float v;
        memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) v = low;
        return v < low ? low : v > high ? high : v;
    }
};

// Values the settings and controls screens can set (their ranges); the name as the settings
// screen leaves it after "Apply changes".
void change_everything(Source& s) {
    snprintf(options.name, sizeof options.name, "%s", "");
    for (int i = 0, n = s.in(0, 15); i < n; i++) {
        char c = (char)s.in(33, 126);
        options.name[i] = c;
        options.name[i + 1] = 0;
    }
    config_trim_text(options.name);
    options.xres = s.in(0, 1 << 30);
    options.yres = s.in(0, 1 << 30);
    options.fullscreen = s.in(0, 1);
    options.multisamples = s.in(0, CONFIG_MULTISAMPLES_MAX);
    options.greedy_meshing = s.in(0, 1);
    options.vsync = s.in(0, CONFIG_VSYNC_MAX);
    options.mouse_sensitivity = s.real(CONFIG_SENSITIVITY_MIN, CONFIG_SENSITIVITY_MAX);
    options.show_news = s.in(0, 1);
    options.volume = s.in(0, 10);
    options.show_fps = s.in(0, 1);
    options.voxlap_models = s.in(0, 1);
    options.camera_fov = s.real(CONFIG_FOV_MIN, CONFIG_FOV_MAX);
    options.inverty = s.in(0, 1);
    for (int i = 0; i < list_count(key_bindings); i++) {
        KeyBinding* b = list_get(key_bindings, i);
        if (b->name[0] && s.in(0, 3) == 0) b->key = s.in(GLFW_KEY_SPACE, GLFW_KEY_LAST);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    // A folder in memory where there is one: every round writes and syncs the file twice.
    char pattern_shm[] = "/dev/shm/cf_fuzz_config_XXXXXX";
    char pattern_tmp[] = "/tmp/cf_fuzz_config_XXXXXX";
    const char* made = mkdtemp(pattern_shm);
    if (!made) made = mkdtemp(pattern_tmp);
    if (!made) fuzz_fail("no temporary folder");
    folder = made;
    ini_path = folder + "/config.ini";
    atexit([] {
        unlink(ini_path.c_str());
        unlink((ini_path + ".tmp").c_str());
        rmdir(folder.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (folder.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    write_all(ini_path.c_str(), data, size);
    options_set_defaults(&options);
    config_load_from(ini_path.c_str());

    if (size > 0 && (data[0] & 1)) {
        Source source{data, size};
        change_everything(source);
    }
    const Options loaded = options;
    const std::vector<int> keys = binding_keys();

    FUZZ_CHECK(config_write_to(ini_path.c_str()));
    const std::string first = read_all(ini_path.c_str());

    options_set_defaults(&options);
    config_load_from(ini_path.c_str());
    if (!same_options(options, loaded)) {
        fprintf(stderr, "written file:\n%s\nname '%s' -> '%s'\n", first.c_str(), loaded.name, options.name);
        fuzz_fail("the options read back differ from those written");
    }
    if (binding_keys() != keys) {
        fprintf(stderr, "written file:\n%s\n", first.c_str());
        fuzz_fail("the key bindings read back differ from those written");
    }

    FUZZ_CHECK(config_write_to(ini_path.c_str()));
    const std::string second = read_all(ini_path.c_str());
    if (second != first) {
        size_t at = 0;
        while (at < first.size() && at < second.size() && first[at] == second[at])
            at++;
        const size_t from = at > 80 ? at - 80 : 0;
        fprintf(stderr, "first write from byte %zu:\n%s\n---- second write:\n%s\n", from,
                first.substr(from, 200).c_str(), second.substr(from, 200).c_str());
        fuzz_fail("a second write gives another file");
    }
    return 0;
}
