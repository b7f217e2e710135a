// The start screen with a large server list: parsing a fetched list of 5000 servers beside the
// JSON parse of the same body alone, the default order, every column order and a filter pass
// beside a plain copy of the list, and the browser frame with those 5000 rows beside the same
// frame with an empty list. Needs an X display and the assembled game folder (fonts and PNGs).
#include "options/config.h"
#include "ratio_reporter.h"
#include "render/font.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "ui/hud.h"
#include "ui/serverlist.h"

#include <nlohmann/json.hpp>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include "bench_gl.h"
#include "ui/hud_browser.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ENTRIES = 5000;

// A list as a list server would send it: varied names, maps, modes, counts and countries.
const std::string& list_body() {
    static std::string body;
    if (!body.empty()) return body;
    static const char* maps[] = {"hallway", "island", "canyon", "harbor", "mesa"};
    static const char* modes[] = {"ctf", "tc", "babel", "arena"};
    static const char* countries[] = {"DE", "US", "FR", "GB", "LAN", "JP", "BR", "XX"};
    body.push_back('['); // empty here: the list is built once
    char item[512];
    for (int i = 0; i < ENTRIES; i++) {
        snprintf(item, sizeof item,
                 "%s{\"name\":\"Server %05d %s\",\"identifier\":\"gsp://127.0.%d.%d:%d\",\"map\":\"%s\","
                 "\"game_mode\":\"%s\",\"players_current\":%d,\"players_max\":32,\"country\":\"%s\"}",
                 i ? "," : "", (i * 7919) % ENTRIES, i % 3 ? "public" : "clan", i / 250, i % 250,
                 32887 + i % 10, maps[i % 5], modes[i % 4], (i * 13) % 33, countries[i % 8]);
        body += item;
    }
    body += "]";
    return body;
}

std::vector<ServerEntry> parsed_list() {
    std::vector<ServerEntry> list;
    int total = 0;
    char reason[128];
    serverlist_parse(list_body(), &list, &total, reason, sizeof reason);
    return list;
}

void BM_ListJsonOnly(benchmark::State& state) {
    const std::string& body = list_body();
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::parse(body.data(), body.data() + body.size(), nullptr, false);
        benchmark::DoNotOptimize(j.is_discarded());
    }
}

void BM_ListParse(benchmark::State& state) {
    const std::string& body = list_body();
    std::vector<ServerEntry> list;
    char reason[128];
    for (auto _ : state) {
        int total = 0;
        benchmark::DoNotOptimize(serverlist_parse(body, &list, &total, reason, sizeof reason));
    }
    if ((int)list.size() != ENTRIES) state.SkipWithError("the list was not parsed whole");
}

void BM_ListCopy(benchmark::State& state) {
    const std::vector<ServerEntry> list = parsed_list();
    for (auto _ : state) {
        std::vector<ServerEntry> copy = list;
        benchmark::DoNotOptimize(copy.data());
    }
}

// What the screen does with a list: the default order after loading, a click on each header, and
// the filter of the address field over every row.
void BM_ListSortAndFilter(benchmark::State& state) {
    const std::vector<ServerEntry> list = parsed_list();
    for (auto _ : state) {
        std::vector<ServerEntry> copy = list;
        serverlist_sort_default(copy);
        for (int c = COLUMN_PLAYERS; c <= COLUMN_PING; c++)
            serverlist_sort_by(copy, (ServerColumn)c);
        int shown = 0;
        for (const ServerEntry& e : copy)
            shown += serverlist_matches(e, "clan");
        benchmark::DoNotOptimize(shown);
    }
}

GLFWwindow* window = nullptr;
bool ready = false;

bool setup() {
    if (window) return ready;
    if (chdir(CF_GAME_DIR) != 0) return false;
    window = bench_gl_window("browser bench", 800, 600);
    if (!window) return false;
    options.xres = 800;
    options.yres = 600;
    // Nothing is fetched: the list is put in place by the benchmark.
    options.serverlist_url[0] = options.version_url[0] = options.news_url[0] = 0;
    glViewport(0, 0, 800, 600);
    matrix_init();
    texture_init();
    font_init();
    hud_init();
    hud_switch(&hud_browser);
    ready = true;
    return true;
}

void frame() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    matrix_setup_2d(options.xres, options.yres);
    hud_render_overlay();
    glFinish();
}

void put_list(std::vector<ServerEntry> list) {
    std::lock_guard<std::mutex> guard(server_list_lock);
    serverlist_sort_default(list);
    server_list.swap(list);
}

void BM_BrowserFrameEmptyList(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no GL context or game folder");
        return;
    }
    put_list({});
    for (auto _ : state)
        frame();
}

void BM_BrowserFrame5000Servers(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no GL context or game folder");
        return;
    }
    put_list(parsed_list());
    for (auto _ : state)
        frame();
    put_list({});
}

} // namespace

BENCHMARK(BM_ListJsonOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ListParse)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ListCopy)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ListSortAndFilter)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BrowserFrameEmptyList)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BrowserFrame5000Servers)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* what, const char* a, const char* b) {
        const double ta = reporter.time(std::string(a) + "/repeats:5"),
                     tb = reporter.time(std::string(b) + "/repeats:5");
        if (ta > 0 && tb > 0) printf("%s: %.2f\n", what, ta / tb);
    };
    ratio("list parse / JSON parse alone", "BM_ListParse", "BM_ListJsonOnly");
    ratio("sort and filter / copy", "BM_ListSortAndFilter", "BM_ListCopy");
    ratio("frame with 5000 servers / with none", "BM_BrowserFrame5000Servers", "BM_BrowserFrameEmptyList");
    benchmark::Shutdown();
    return 0;
}
