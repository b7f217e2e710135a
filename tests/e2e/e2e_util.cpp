/*
 * Runs programs for tests in throwaway game folders, sends their windows X input through xdotool,
 * and reads the outcome back from exit codes, log text and decoded screenshots. A test makes a
 * GameDir, starts a child in it with spawn, gets a window id from one of the window waits, and
 * passes folder and id to the input and screenshot calls. Waits poll against a deadline on the
 * steady clock and report a timeout as false, an empty string or an image of width 0. Process
 * carries the pid from spawn to stop, and has no destructor that would end the child.
 */
#include "e2e_util.h"

#include <lodepng.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace {
// The steady clock does not jump when the system time is set, so a deadline computed from it stays
// valid.
double seconds_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Makes one shell word of any text: inside single quotes only the quote itself is special, so it
// closes the word, adds an escaped quote and opens it again. For example, it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}
} // namespace

GameDir::GameDir() {
    char tmpl[] = "/tmp/cobblefort-e2e-XXXXXX";
    char* made = mkdtemp(tmpl);
    // When no folder could be made, path falls back to /tmp itself, which the destructor must then
    // leave alone.
    path = made ? made : "/tmp";
    // The trailing "/." copies the contents of the template, hidden files included, into the
    // folder that already exists, instead of a subfolder of it.
    run("cp -a " + quote(std::string(CF_GAME_TEMPLATE) + "/.") + " " + quote(path));
    // The LAN query of the start screen stays on this machine, at a loopback address where no test
    // server listens: they bind 127.0.0.1, on ports the system picks, which may be the LAN ports,
    // and would then show up as LAN games in the tables of the programs of other tests.
    set_client_option(*this, "lan_address", "127.0.0.2");
}

// Rebuilds the file line by line in memory, leaving out earlier lines of the key and adding the
// new one right below the [client] header, then writes it back whole. A last line without a line
// end gains one.
void set_client_option(const GameDir& dir, const std::string& key, const std::string& value) {
    const std::string ini = dir.file("config.ini");
    std::string text = read_file(ini), out;
    size_t pos = 0;
    bool placed = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        // The name ends at the first space, tab or equals sign, so "lan_address = x" and
        // "lan_address=x" both give lan_address, while a longer key that only begins with the same
        // letters does not match.
        std::string trimmed = line.substr(0, line.find_first_of(" =\t"));
        if (trimmed == key) continue;
        out += line + "\n";
        if (!placed && line.rfind("[client]", 0) == 0) {
            out += key + " = " + value + "\n";
            placed = true;
        }
    }
    // Without a [client] header, which includes a missing or empty file, the section goes in
    // front, so that it does not split another section.
    if (!placed) out = "[client]\n" + key + " = " + value + "\n" + out;
    FILE* f = fopen(ini.c_str(), "wb");
    if (!f) return;
    fwrite(out.data(), 1, out.size(), f);
    fclose(f);
}

GameDir::~GameDir() {
    // The prefix test keeps the recursive delete to folders made by mkdtemp; the fallback path
    // /tmp does not match it.
    if (getenv("COBBLEFORT_KEEP_E2E") || path.rfind("/tmp/cobblefort-e2e-", 0) != 0) return;
    run("rm -rf " + quote(path));
}

// Strings for the child are prepared before the fork, and the parent returns at once without
// knowing whether the program started. A failed fork leaves pid at -1, which wait_exit treats as
// already ended.
Process spawn(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& extra_env) {
    Process p;
    // Shared by all calls in this test process, so that several programs started in one folder get
    // output files of their own.
    static int counter = 0;
    counter++;
    p.out_path = dir + "/stdout-" + std::to_string(counter) + ".txt";
    p.err_path = dir + "/stderr-" + std::to_string(counter) + ".txt";
    // extra_env replaces variables of the same name: a child sees only the first of duplicates.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; e++) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra_env) replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) env_strings.push_back(entry);
    }
    for (const std::string& e : extra_env) env_strings.push_back(e);

    pid_t pid = fork();
    if (pid == 0) {
        // The child leaves with _exit, which skips the exit handlers and stdio buffers copied from
        // the parent. Status 126 means the folder could not be entered, 127 that the program could
        // not be executed.
        if (chdir(dir.c_str()) != 0) _exit(126);
        int out = open(p.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(p.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) dup2(out, 1);
        if (err >= 0) dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env_strings) envp.push_back(e.data());
        envp.push_back(nullptr);
        // execve does not search PATH, and a relative program path is resolved from dir because of
        // the chdir above. Both arrays must end in a null pointer.
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    p.pid = pid;
    return p;
}

// Polls with WNOHANG before looking at the clock, so even a wait of 0 seconds notices a child that
// has already ended.
bool wait_exit(Process& p, double seconds) {
    if (p.pid <= 0) return true;
    double end = seconds_now() + seconds;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(p.pid, &status, WNOHANG);
        if (r == p.pid) {
            // A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
            p.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Once reaped, the pid may be given to another process; clearing it keeps a later stop
            // from signalling that one.
            p.pid = -1;
            return true;
        }
        if (r < 0 && errno != EINTR) return true;
        if (seconds_now() > end) return false;
        sleep_ms(20);
    }
}

// Not a pure query: when the child has ended, this call reaps it, fills exit_status and clears
// pid.
bool running(Process& p) { return p.pid > 0 && !wait_exit(p, 0); }

void stop(Process& p, double seconds) {
    if (p.pid <= 0) return;
    kill(p.pid, SIGTERM);
    if (!wait_exit(p, seconds)) {
        kill(p.pid, SIGKILL);
        // SIGKILL still leaves a zombie until it is waited for.
        wait_exit(p, 5);
    }
}

// A file that cannot be opened reads as empty, which lets the polling waits begin before the
// program has created it.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Names come in directory order, unsorted, without those that begin with a dot. A folder that does
// not exist gives an empty list.
std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::string run(const std::string& command, int* status, int timeout_seconds) {
    // The command is quoted as a whole because popen already starts one shell; the inner sh lets
    // timeout cover pipes and redirections too.
    std::string line = "timeout " + std::to_string(timeout_seconds) + " sh -c " + quote(command);
    FILE* f = popen(line.c_str(), "r");
    std::string out;
    if (!f) {
        if (status) *status = -1;
        return out;
    }
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // The output was read to its end first, so the child cannot be stuck on a full pipe while
    // pclose waits for it.
    int st = pclose(f);
    // A status of -1 stands for a command that could not be started or did not exit normally.
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string wait_window(const std::string& name, double seconds) {
    double end = seconds_now() + seconds;
    while (seconds_now() < end) {
        std::string out = run("xdotool search --onlyvisible --name " + quote(name) + " 2>/dev/null", nullptr, 5);
        std::istringstream ss(out);
        std::string id;
        // The first id is taken when several windows match; empty output means none is visible
        // yet.
        if (ss >> id) return id;
        sleep_ms(200);
    }
    return "";
}

bool wait_until(double seconds, bool (*pred)(void*), void* arg) {
    double end = seconds_now() + seconds;
    for (;;) {
        // Tested before the clock, so the predicate runs at least once, even with 0 seconds.
        if (pred(arg)) return true;
        if (seconds_now() > end) return false;
        sleep_ms(50);
    }
}

// The window id enters the shell line unquoted here and in the input functions below, so it must
// be an id that was found, not the empty string of a wait that timed out.
void key(const std::string& window, const std::string& keysym) {
    run("xdotool key --window " + window + " " + quote(keysym));
}
void key_down(const std::string& window, const std::string& keysym) {
    run("xdotool keydown --window " + window + " " + quote(keysym));
}
void key_up(const std::string& window, const std::string& keysym) {
    run("xdotool keyup --window " + window + " " + quote(keysym));
}
void type(const std::string& window, const std::string& text) {
    run("xdotool type --delay 30 --window " + window + " " + quote(text));
}
void click(const std::string& window, int x, int y, int button) {
    run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click " +
        std::to_string(button));
}

namespace {
// Presses F5 and waits for the new shot; its name in dir/screenshots, or "" when none came in time.
std::string take_shot(const GameDir& dir, const std::string& window, double seconds) {
    // Listed before the key is pressed: a new shot is recognised only by a name absent from this
    // list.
    std::vector<std::string> before = list_dir(dir.file("screenshots"));
    key(window, "F5");
    double end = seconds_now() + seconds;
    while (seconds_now() < end) {
        for (const std::string& name : list_dir(dir.file("screenshots"))) {
            bool seen = false;
            for (const std::string& b : before) seen = seen || b == name;
            if (seen) continue;
            // Wait until the PNG decodes, so a half-written file is not read.
            Image img;
            if (load_png(dir.file("screenshots/" + name), &img)) return name;
        }
        sleep_ms(20);
    }
    return "";
}
} // namespace

std::string screenshot_now(const GameDir& dir, const std::string& window, double seconds) {
    const std::string name = take_shot(dir, window, seconds);
    if (name.empty()) return "";
    const std::string path = dir.file("screenshots/" + name);
    // The pid and a running number, as in 4711-1.png, keep test processes that share the folder
    // from overwriting each other's copies.
    if (const char* keep = getenv("COBBLEFORT_E2E_SHOTS")) {
        static int kept = 0;
        run("cp " + quote(path) + " " + quote(std::string(keep) + "/" + std::to_string(getpid()) + "-" +
                                              std::to_string(++kept) + ".png"));
    }
    return path;
}

std::string screenshot(const GameDir& dir, const std::string& window, double seconds) {
    // The sync and the shot each get the full time, so the call can take about twice the given
    // seconds.
    if (!frame_sync(dir, window, seconds)) return "";
    return screenshot_now(dir, window, seconds);
}

namespace {
Image decoded(const std::string& path) {
    Image img;
    if (!path.empty() && !load_png(path, &img)) img = Image{};
    return img;
}
} // namespace

Image shot(const GameDir& dir, const std::string& window, double seconds) {
    return decoded(screenshot(dir, window, seconds));
}
Image shot_now(const GameDir& dir, const std::string& window, double seconds) {
    return decoded(screenshot_now(dir, window, seconds));
}

Image shot_until(const GameDir& dir, const std::string& window, const std::function<bool(const Image&)>& done,
                 double seconds) {
    const double end = seconds_now() + seconds;
    Image img;
    for (int i = 0; i < 1000; i++) {
        // The last attempt gets at least a second, so a shot begun just before the deadline can
        // still arrive.
        img = shot_now(dir, window, std::max(1.0, end - seconds_now()));
        // The width is checked first, so done never sees an empty image.
        if ((img.width > 0 && done(img)) || seconds_now() > end) break;
    }
    return img;
}

long changed_pixels(const Image& a, const Image& b) {
    long n = 0;
    // Compares byte positions up to the shorter buffer and ignores alpha, so the count is only
    // meaningful for images of equal size. Differences of 10, 10 and 4 sum to 24 and do not count;
    // 25 would.
    for (size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4)
        n += std::abs(a.rgba[i] - b.rgba[i]) + std::abs(a.rgba[i + 1] - b.rgba[i + 1]) +
                 std::abs(a.rgba[i + 2] - b.rgba[i + 2]) >
             24;
    return n;
}

Image wait_still(const GameDir& dir, const std::string& window, double seconds) {
    // Three shots in a row alike: a fall just begun moves the view too little between two frames.
    const double end = seconds_now() + seconds;
    Image last = shot_now(dir, window, seconds);
    int alike = 0;
    for (int i = 0; i < 1000 && last.width > 0 && seconds_now() < end; i++) {
        Image next = shot_now(dir, window, std::max(1.0, end - seconds_now()));
        if (next.width == 0) break;
        const bool still = next.width == last.width && next.height == last.height &&
                           changed_pixels(last, next) < (long)next.width * next.height / 500;
        // Counts matching pairs, so two in a row mean three shots alike; one differing pair starts
        // the count again.
        alike = still ? alike + 1 : 0;
        last = std::move(next);
        if (alike == 2) return last;
    }
    return Image{};
}

std::string save_map(const GameDir& dir, const Process& p, const std::string& window, double seconds) {
    const std::string said = "Saved map as ";
    auto count = [&](const std::string& log) {
        int n = 0;
        for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) n++;
        return n;
    };
    // Counted before the key is pressed, so the report of an earlier save is not taken for this
    // one.
    const int before = count(program_log(dir, p));
    key(window, "F9");
    const double end = seconds_now() + seconds;
    for (;;) {
        const std::string log = program_log(dir, p);
        if (count(log) > before) {
            // The last report is the one used; the name after it, up to the line end, is relative
            // to the game folder.
            const size_t at = log.rfind(said) + said.size();
            return dir.file(log.substr(at, log.find_first_of("\r\n", at) - at));
        }
        if (seconds_now() > end) return "";
        sleep_ms(50);
    }
}

bool frame_sync(const GameDir& dir, const std::string& window, double seconds) {
    const std::string name = take_shot(dir, window, seconds);
    if (name.empty()) return false;
    // take_shot makes no copy for COBBLEFORT_E2E_SHOTS, so a sync leaves no picture there either.
    unlink(dir.file("screenshots/" + name).c_str());
    return true;
}

bool load_png(const std::string& path, Image* out) {
    unsigned char* data = nullptr;
    unsigned w = 0, h = 0;
    if (lodepng_decode32_file(&data, &w, &h, path.c_str()) != 0) return false;
    out->width = w;
    out->height = h;
    // The decoder delivers four bytes a pixel, RGBA, in a buffer the caller must free. On failure,
    // out is left untouched.
    out->rgba.assign(data, data + (size_t)w * h * 4);
    free(data);
    return true;
}

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleep_seconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Rereads everything on each call. Standard error comes first and the log files follow in
// directory order, so positions in the result do not tell which of two sources wrote first.
std::string program_log(const GameDir& dir, const Process& p) {
    std::string all = read_file(p.err_path);
    for (const std::string& name : list_dir(dir.file("logs"))) all += read_file(dir.file("logs/" + name));
    return all;
}

void print_log_tail(const GameDir& dir, const Process& p) {
    const std::string log = program_log(dir, p);
    // The substr temporary lives until fprintf returns, so its pointer is valid for the call.
    fprintf(stderr, "---- client log (tail)\n%s\n", log.size() > 6000 ? log.substr(log.size() - 6000).c_str() : log.c_str());
}

bool wait_text(const std::string& path, const std::string& text, double seconds) {
    const double end = now_seconds() + seconds;
    for (;;) {
        if (read_file(path).find(text) != std::string::npos) return true;
        if (now_seconds() > end) return false;
        sleep_seconds(0.05);
    }
}

bool wait_log(const GameDir& dir, const Process& p, const std::string& text, double seconds) {
    const double end = now_seconds() + seconds;
    for (;;) {
        if (program_log(dir, p).find(text) != std::string::npos) return true;
        if (now_seconds() > end) return false;
        sleep_seconds(0.1);
    }
}

std::string wait_own_window(const Process& p, double seconds) {
    const double end = now_seconds() + seconds;
    while (now_seconds() < end) {
        std::string out = run("xdotool search --onlyvisible --pid " + std::to_string(p.pid) + " 2>/dev/null", nullptr, 5);
        // For "4194305\n" the first non-digit is at 7, which cuts off the line end and any further
        // ids. Output that starts with something else gives 0 and is tried again.
        size_t n = out.find_first_not_of("0123456789");
        if (n != 0 && !out.empty()) return out.substr(0, n);
        sleep_seconds(0.2);
    }
    return "";
}


// Counts pixels with strong red and green but little blue in the top 40 rows. An empty image has
// none and gives false.
bool shows_start_screen(const Image& img) {
    long yellow = 0;
    for (unsigned y = 0; y < 40 && y < img.height; y++)
        for (unsigned x = 0; x < img.width; x++) {
            const unsigned char* px = img.at(x, y);
            yellow += px[0] > 200 && px[1] > 200 && px[2] < 80;
        }
    return yellow > 10;
}

DialogPixels dialog_pixels(const Image& img) {
    auto near = [](const unsigned char* px, int v) {
        return std::abs(px[0] - v) <= 3 && std::abs(px[1] - v) <= 3 && std::abs(px[2] - v) <= 3;
    };
    DialogPixels d;
    // The loops stop at the image's edges because at() does no range check. Rows 270 to 275,
    // between title bar and body, count for neither.
    for (unsigned y = 250; y < 350 && y < img.height; y++)
        for (unsigned x = 250; x < 550 && x < img.width; x++) {
            const unsigned char* px = img.at(x, y);
            if (y < 270 && near(px, 25)) d.title++;
            if (y >= 276 && near(px, 50)) d.body++;
            if (px[0] > 200 && px[1] > 200 && px[2] > 200) d.text++;
        }
    return d;
}

bool shows_dialog(const Image& img) {
    const DialogPixels d = dialog_pixels(img);
    // Half of each area must match, as text covers part of it: 3000 of the 300 x 20 title pixels
    // and 11100 of the 300 x 74 body pixels, rows 276 to 349.
    return d.title > 300 * 20 / 2 && d.body > 300 * 74 / 2 && d.text > 100;
}

} // namespace e2e
