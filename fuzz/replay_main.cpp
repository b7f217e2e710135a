// Runs a fuzz target's entry point once per input, without libFuzzer: every regular file of each
// folder given (in name order) and every file given. This is how the seed corpus runs as a plain
// test under the normal sanitizer build. Each input is handed over in a heap buffer of exactly its
// size, so a read past its end is a heap overflow under ASan.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool read_file(const std::filesystem::path& path, std::vector<char>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool run_one(const std::filesystem::path& path) {
    std::vector<char> bytes;
    if (!read_file(path, &bytes)) {
        fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty()) memcpy(exact.get(), bytes.data(), bytes.size());
    LLVMFuzzerTestOneInput(exact.get(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FOLDER|FILE...\n", argv[0]);
        return 2;
    }
    // Whole paths first: a target may change the working folder.
    std::vector<std::filesystem::path> args;
    for (int i = 1; i < argc; i++) {
        std::error_code ec;
        std::filesystem::path whole = std::filesystem::absolute(argv[i], ec);
        args.push_back(ec ? std::filesystem::path(argv[i]) : whole);
    }
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    size_t inputs = 0;
    for (const std::filesystem::path& arg : args) {
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(arg, ec))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                if (!run_one(f)) return 1;
                inputs++;
            }
        } else {
            if (!run_one(arg)) return 1;
            inputs++;
        }
    }
    // A corpus folder that went missing or empty must not pass as a run.
    if (inputs == 0) {
        fprintf(stderr, "replay: no inputs found\n");
        return 1;
    }
    fprintf(stderr, "replay: %zu inputs ran\n", inputs);
    return 0;
}
