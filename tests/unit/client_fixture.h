// The client's receiving side without a window, for tests that feed it a server's or a recording's
// messages: the world without mesh workers, the network with the program's handlers, the client
// itself and no sound, run inside a fresh temporary folder that has the cache/ the client writes.
#pragma once

#include "client/client.h"
#include "client/handlers.h"
#include "net/network.h"
#include "render/chunk.h"
#include "test_util.h"
#include "world/world.h"

#include <filesystem>
#include <string>

// The temporary folder made from `dir_template` (a mkdtemp pattern), entered, with the folder
// left in *previous; empty when it could not be made.
inline std::string client_fixture_open(const char* dir_template, std::string* previous) {
    world_init();
    chunk_init_with_workers(0);
    network_init();
    network_set_handlers(handlers_register);
    client_init();
    handlers_play_sound = nullptr;
    const std::string dir = test_make_temp_dir(dir_template);
    if (dir.empty()) return dir;
    std::filesystem::create_directory(std::filesystem::path(dir) / "cache");
    *previous = test_enter_dir(dir);
    return dir;
}

inline void client_fixture_close(const std::string& dir, const std::string& previous) {
    test_leave_dir(previous);
    test_remove_tree(dir);
}
