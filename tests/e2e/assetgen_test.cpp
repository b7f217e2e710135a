// Runs the real cobblefort-assetgen into temporary folders and checks what the game will load:
// every file of the texture and sound tables, decodable, at the sizes and layouts the game's drawing
// code assumes, with the transparency the HUD relies on, audible, and identical from run to run.

#include "ui/serverlist.h"

#include <gtest/gtest.h>

#include <lodepng.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One expected image: its path relative to the output folder and the exact size the decoded
// picture must have.
struct PngCase {
    const char* file;
    unsigned width, height;
};

// The texture table with the sizes the generator promises.
constexpr PngCase PNGS[] = {
    {"png/splash.png", 1024, 768},    {"png/health.png", 64, 64},       {"png/block.png", 64, 64},
    {"png/grenade.png", 64, 64},      {"png/semiammo.png", 64, 64},     {"png/smgammo.png", 64, 64},
    {"png/shotgunammo.png", 64, 64},  {"png/semi.png", 1024, 1024},     {"png/smg.png", 1024, 1024},
    {"png/shotgun.png", 1024, 1024},  {"png/white.png", 8, 8},          {"png/target.png", 16, 16},
    {"png/indicator.png", 256, 256},  {"png/player.png", 32, 32},       {"png/medical.png", 32, 32},
    {"png/intel.png", 32, 32},        {"png/command.png", 32, 32},      {"png/tracer.png", 32, 32},
    {"png/ui/wait.png", 64, 64},      {"png/ui/join.png", 64, 64},      {"png/ui/reload.png", 64, 64},
    {"png/ui/bg.png", 512, 512},      {"png/ui/input.png", 128, 32},    {"png/ui/box_empty.png", 32, 32},
    {"png/ui/box_check.png", 32, 32}, {"png/ui/collapsed.png", 32, 32}, {"png/ui/expanded.png", 32, 32},
    {"png/ui/flags.png", 512, 512},   {"png/ui/alert.png", 64, 64},
};

// Paths relative to the output folder. The length of this table also enters the file count in
// TwoRunsWriteIdenticalBytes, so a sound the tool newly writes has to be listed here as well.
constexpr const char* WAVS[] = {
    "wav/footstep1.wav",     "wav/footstep2.wav",    "wav/footstep3.wav",     "wav/footstep4.wav",
    "wav/wade1.wav",         "wav/wade2.wav",        "wav/wade3.wav",         "wav/wade4.wav",
    "wav/jump.wav",          "wav/land.wav",         "wav/waterjump.wav",     "wav/waterland.wav",
    "wav/explode.wav",       "wav/waterexplode.wav", "wav/grenadebounce.wav", "wav/pin.wav",
    "wav/fallhurt.wav",      "wav/pickup.wav",       "wav/horn.wav",          "wav/semishoot.wav",
    "wav/semireload.wav",    "wav/smgshoot.wav",     "wav/smgreload.wav",     "wav/shotgunshoot.wav",
    "wav/shotgunreload.wav", "wav/cock.wav",         "wav/hitground.wav",     "wav/hitplayer.wav",
    "wav/build.wav",         "wav/woosh.wav",        "wav/whack.wav",         "wav/death.wav",
    "wav/beep1.wav",         "wav/beep2.wav",        "wav/switch.wav",        "wav/empty.wav",
    "wav/intro.wav",         "wav/debris.wav",       "wav/bounce.wav",        "wav/impact.wav",
    "wav/hitconfirm.wav",
};

// The model table; the models themselves are checked against the loader in tests/unit/kv6_assets_test.
constexpr const char* KV6S[] = {
    "kv6/playerdead.kv6",   "kv6/playerhead.kv6", "kv6/playertorso.kv6",
    "kv6/playertorsoc.kv6", "kv6/playerarms.kv6", "kv6/playerleg.kv6",
    "kv6/playerlegc.kv6",   "kv6/intel.kv6",      "kv6/cp.kv6",
    "kv6/semi.kv6",         "kv6/smg.kv6",        "kv6/shotgun.kv6",
    "kv6/spade.kv6",        "kv6/block.kv6",      "kv6/grenade.kv6",
    "kv6/semitracer.kv6",   "kv6/smgtracer.kv6",  "kv6/shotguntracer.kv6",
    "kv6/semicasing.kv6",   "kv6/smgcasing.kv6",  "kv6/shotguncasing.kv6",
};

// The server browser's country table; a code's flag is cell 64 + index - 64 of the atlas.
constexpr const char* COUNTRIES = "AD AE AF AG AI AL AM AN AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH "
                                  "BI BJ BL BM BN BO BR BS BT BV BW "
                                  "BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CR CS CU CV CX CY CZ DE DJ DK "
                                  "DM DO DZ EC EE EG EH ER ES ET FI FJ "
                                  "FK FM FO FR FX GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY "
                                  "HK HM HN HR HT HU ID IE IL IN IO IQ "
                                  "IR IS IT JE JM JO JP KE KG KH KI KM KN KP KR KW KY KZ LA LAN LB LC LI LK "
                                  "LR LS LT LU LV LY MA MC MD ME MF MG "
                                  "MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL "
                                  "NO NP NR NU NZ OM PA PE PF PG PH PK "
                                  "PL PM PN PR PS PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK "
                                  "SL SM SN SO SR ST SV SY SZ TC TD TF "
                                  "TG TH TJ TK TL TM TN TO TP TR TT TV TW TZ UA UG UM US UY UZ VA VC VE VG "
                                  "VI VN VU WF WS XT YE YT YU ZA ZM ZW";

// Splits the table at single spaces; a code's position in the result is its cell number, so AD is
// 0 and AE is 1. The pieces are cut at the spaces rather than every three characters because LAN
// has three letters. Two spaces in a row would add an empty code and shift every later flag.
std::vector<std::string> country_codes() {
    std::vector<std::string> codes;
    std::string all = COUNTRIES;
    for (size_t at = 0; at < all.size();) {
        size_t space = all.find(' ', at);
        // No space follows the last code. Taking the end of the string instead puts `at` one past
        // the size, which ends the loop.
        if (space == std::string::npos) space = all.size();
        codes.push_back(all.substr(at, space - at));
        at = space + 1;
    }
    return codes;
}

// A decoded picture, four bytes per pixel, row after row without padding. `error` starts non-zero
// so that an image nobody has loaded does not pass for a good one.
struct Image {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgba;
    unsigned error = 1;

    // No bounds check: x and y must lie inside the image. In a 64 pixel wide image, (2, 1) is byte
    // (64 + 2) * 4 = 264. The pointer goes into `rgba` and is valid only as long as that vector
    // is.
    const unsigned char* at(unsigned x, unsigned y) const { return &rgba[((size_t)y * width + x) * 4]; }
    unsigned char alpha(unsigned x, unsigned y) const { return at(x, y)[3]; }
};

// When decoding fails, `rgba` stays empty, so callers assert that `error` is 0 before they look at
// a pixel.
Image load_png(const fs::path& path) {
    Image img;
    unsigned char* data = nullptr;
    img.error = lodepng_decode32_file(&data, &img.width, &img.height, path.c_str());
    if (img.error == 0) img.rgba.assign(data, data + (size_t)img.width * img.height * 4);
    // The pixels were copied into the vector, so the decoder's own buffer is released here. It is
    // still null if nothing was allocated, and free accepts that.
    free(data);
    return img;
}

// A file that cannot be opened gives an empty string, not an error, so a caller to whom the
// difference matters has to check for it.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const fs::path TOOL = fs::path(CF_BIN_DIR) / "cobblefort-assetgen";

// Runs the tool with the given arguments, bounded by a timeout; returns its exit status.
int run_tool(const std::string& args, const fs::path& log) {
    // `args` goes to the shell as it is, so that it can hold several words; callers put quotes
    // around paths in it themselves. A run that exceeds the limit makes `timeout` exit with 124,
    // so a hang shows up as a failed status. Error output joins the log, which the assertions
    // print.
    std::string cmd = "timeout 120 '" + TOOL.string() + "' " + args + " > '" + log.string() + "' 2>&1";
    int status = std::system(cmd.c_str());
    // system() returns a wait status, not the exit code: on Linux an exit with 1 arrives as 256.
    // Anything but a normal exit becomes -1, which no caller takes for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tool runs once per test process into a fresh folder; every test reads that output.
class AssetgenTest : public ::testing::Test {
  protected:
    // Static because googletest builds a new fixture object for each test. `root` holds the logs
    // and the output of both runs, `first` is the folder of the shared run.
    static fs::path root, first;
    static int first_status;

    // Makes no assertions: when the folder or the tool is missing it just returns, and SetUp
    // reports the reason in every test. mkdtemp writes the final name into its argument, hence the
    // writable array.
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/cf_assetgen_XXXXXX";
        root = mkdtemp(tmpl) ? fs::path(tmpl) : fs::path();
        if (root.empty() || !fs::exists(TOOL)) return;
        // This folder is not created here, so the tool has to make it itself. The log lies beside
        // it, in `root`, because the shell opens the log before the tool starts and because the
        // files under `first` are counted later.
        first = root / "a";
        first_status = run_tool("--out '" + first.string() + "'", root / "a.log");
    }

    static void TearDownTestSuite() {
        if (!root.empty()) fs::remove_all(root);
    }

    // A fatal failure here keeps the test body from running. The status comes last: it is also -1
    // when the folder or the tool is missing, and the first two checks name those causes.
    void SetUp() override {
        ASSERT_FALSE(root.empty()) << "no temporary folder";
        ASSERT_TRUE(fs::exists(TOOL)) << "build the cobblefort-assetgen target first: " << TOOL;
        ASSERT_EQ(first_status, 0) << read_bytes(root / "a.log");
    }

    static Image png(const char* file) { return load_png(first / file); }
};

fs::path AssetgenTest::root, AssetgenTest::first;
// Must not start at 0, or a run that never took place would look like a success.
int AssetgenTest::first_status = -1;

TEST_F(AssetgenTest, EveryImageOfTheTextureTableDecodesAtItsSize) {
    for (const PngCase& c : PNGS) {
        SCOPED_TRACE(c.file);
        Image img = png(c.file);
        ASSERT_EQ(img.error, 0u) << lodepng_error_text(img.error);
        EXPECT_EQ(img.width, c.width);
        EXPECT_EQ(img.height, c.height);
    }
}

// Icons and markers are drawn over the world: their corners must be see-through and their middle
// must hold something solid.
TEST_F(AssetgenTest, OverlayImagesHaveTransparentSurroundingsAndSolidContent) {
    const char* overlays[] = {
        "png/health.png",    "png/block.png",        "png/grenade.png",     "png/semiammo.png",
        "png/smgammo.png",   "png/shotgunammo.png",  "png/target.png",      "png/indicator.png",
        "png/player.png",    "png/medical.png",      "png/intel.png",       "png/command.png",
        "png/tracer.png",    "png/splash.png",       "png/ui/wait.png",     "png/ui/join.png",
        "png/ui/reload.png", "png/ui/collapsed.png", "png/ui/expanded.png", "png/ui/alert.png"};
    for (const char* file : overlays) {
        SCOPED_TRACE(file);
        Image img = png(file);
        ASSERT_EQ(img.error, 0u);
        // The last column and row, not the size.
        unsigned w = img.width - 1, h = img.height - 1;
        EXPECT_EQ(img.alpha(0, 0), 0);
        EXPECT_EQ(img.alpha(w, 0), 0);
        if (std::string(file) != "png/splash.png") { // the splash stands on ground along its bottom
            EXPECT_EQ(img.alpha(0, h), 0);
            EXPECT_EQ(img.alpha(w, h), 0);
        }
        size_t solid = 0;
        for (size_t i = 3; i < img.rgba.size(); i += 4)
            solid += img.rgba[i] >= 200;
        // More than one pixel in fifty must be nearly opaque. A 64 x 64 icon has 4096 pixels, and
        // 4096 / 50 is 81, so it needs at least 82.
        EXPECT_GT(solid, img.rgba.size() / 4 / 50) << "almost nothing solid";
    }
}

// The HUD centres a sight and stretches its outermost columns over the rest of the screen, so those
// columns must be fully opaque, and the view hole around the centre fully clear.
TEST_F(AssetgenTest, GunSightsHaveAClearViewHoleInAnOpaqueSurround) {
    for (const char* file : {"png/semi.png", "png/smg.png", "png/shotgun.png"}) {
        SCOPED_TRACE(file);
        Image img = png(file);
        ASSERT_EQ(img.error, 0u);
        for (unsigned y = 0; y < img.height; y++) {
            ASSERT_EQ(img.alpha(0, y), 255) << "left column, row " << y;
            ASSERT_EQ(img.alpha(img.width - 1, y), 255) << "right column, row " << y;
        }
        // Fractions of the image size, all off the two centre lines. At 1024 pixels the first pair
        // becomes pixel (614, 409).
        const float probes[][2] = {{0.6f, 0.4f}, {0.4f, 0.6f}, {0.35f, 0.45f}, {0.62f, 0.62f}};
        for (const auto& p : probes)
            EXPECT_EQ(img.alpha((unsigned)(p[0] * (float)img.width), (unsigned)(p[1] * (float)img.height)), 0)
                << "at " << p[0] << ", " << p[1];
        // Row 4 here and row height - 5 below lie equally far from their edges: rows 4 and 1019 of
        // 1024.
        EXPECT_EQ(img.alpha(img.width / 2, 4), 255) << "top edge";
        EXPECT_EQ(img.alpha(img.width / 2, img.height - 5), 255) << "bottom edge";
    }
}

// Each channel may be off by up to 59, but the pixel must be fully opaque. For a red of 206,
// values from 147 upwards pass.
bool near_colour(const unsigned char* px, int r, int g, int b) {
    return std::abs(px[0] - r) < 60 && std::abs(px[1] - g) < 60 && std::abs(px[2] - b) < 60 && px[3] == 255;
}

// The screen framework reads cell n at (column n mod 14, row n / 14), each 0.0703125 x 0.046875 of
// the texture, and the unknown flag at (0, 0.9375).
TEST_F(AssetgenTest, FlagAtlasCellsLieWhereTheBrowserLooksForThem) {
    Image img = png("png/ui/flags.png");
    ASSERT_EQ(img.error, 0u);
    // For the 512 pixel atlas this gives cells of 36 x 24 and an unknown flag at row 480. The
    // factors are 9/128, 3/64 and 15/16, which a double holds exactly, so comparing with floor
    // below is reliable.
    double cw = img.width * 0.0703125, ch = img.height * 0.046875, unknown_y = img.height * 0.9375;
    ASSERT_EQ(cw, std::floor(cw)) << "cells must be whole pixels";
    ASSERT_EQ(ch, std::floor(ch));
    ASSERT_EQ(unknown_y, std::floor(unknown_y));
    unsigned w = (unsigned)cw, h = (unsigned)ch;
    ASSERT_LE(14 * w, img.width);
    ASSERT_LE(unknown_y + h, img.height);

    std::vector<std::string> codes = country_codes();
    // The literal is put together from many pieces; one that lost its trailing space would fuse
    // two codes and change this count.
    ASSERT_EQ(codes.size(), 251u);
    // Looked up with [] further down, where an unlisted code would silently become cell 0. A code
    // used in a probe must therefore be in the table.
    std::map<std::string, unsigned> index;
    for (unsigned i = 0; i < codes.size(); i++)
        index[codes[i]] = i;
    // Rounds up to whole rows: (251 + 13) / 14 is 18, and 18 * 24 = 432 stays above row 480.
    ASSERT_LE((codes.size() + 13) / 14 * h, (unsigned)unknown_y) << "flags would overlap the unknown cell";
    // The browser finds each code's cell where the atlas drew it.
    for (unsigned n = 0; n < codes.size(); n++)
        EXPECT_EQ(serverlist_flag_icon(codes[n].c_str()), 64 + (int)n) << codes[n];

    // fx and fy are fractions of the cell and must stay below 1, or the pixel belongs to a
    // neighbour. Cell 16 is column 2, row 1, so its middle is (72 + 18, 24 + 12) = (90, 36).
    auto cell_px = [&](unsigned n, float fx, float fy) {
        return img.at((n % 14) * w + (unsigned)(fx * (float)w), (n / 14) * h + (unsigned)(fy * (float)h));
    };
    // Every code has a drawn flag filling its cell without see-through seams; only Nepal's pennant
    // leaves part of its cell open.
    for (unsigned n = 0; n < codes.size(); n++) {
        unsigned opaque = 0;
        for (unsigned y = 0; y < h; y++)
            for (unsigned x = 0; x < w; x++)
                opaque += img.at((n % 14) * w + x, (n / 14) * h + y)[3] == 255;
        // A cell has 36 * 24 = 864 pixels: Nepal needs more than 288 opaque ones, every other flag
        // all 864.
        if (codes[n] == "NP")
            EXPECT_GT(opaque, w * h / 3) << codes[n];
        else
            EXPECT_EQ(opaque, w * h) << codes[n];
    }
    struct Probe {
        const char* code;
        float fx, fy;
        int r, g, b;
    };
    // Several points per flag also catch a mirrored or turned one: France must be blue at the left
    // and red at the right. ZW is the last code, number 250, so its probe notices cells that
    // drifted along the table.
    const Probe probes[] = {
        {"FR", 0.15f, 0.5f, 0, 56, 168},  {"FR", 0.5f, 0.5f, 255, 255, 255},
        {"FR", 0.85f, 0.5f, 206, 17, 38}, {"DE", 0.5f, 0.15f, 0, 0, 0},
        {"DE", 0.5f, 0.5f, 206, 17, 38},  {"DE", 0.5f, 0.85f, 252, 209, 22},
        {"JP", 0.5f, 0.5f, 206, 17, 38},  {"JP", 0.08f, 0.1f, 255, 255, 255},
        {"IT", 0.15f, 0.5f, 0, 154, 68},  {"ZW", 0.9f, 0.05f, 0, 154, 68},
        {"SE", 0.15f, 0.2f, 0, 56, 168},  {"SE", 0.36f, 0.2f, 252, 209, 22},
    };
    for (const Probe& p : probes) {
        const unsigned char* px = cell_px(index[p.code], p.fx, p.fy);
        EXPECT_TRUE(near_colour(px, p.r, p.g, p.b))
            << p.code << " at " << p.fx << "," << p.fy << " is " << (int)px[0] << "," << (int)px[1] << ","
            << (int)px[2] << "," << (int)px[3];
    }
    // The unknown cell is drawn and differs from the first country's cell.
    unsigned differing = 0, opaque = 0;
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++) {
            const unsigned char* u = img.at(x, (unsigned)unknown_y + y);
            // Cell 0 starts at the atlas origin, so x and y need no offset.
            const unsigned char* first_flag = img.at(x, y);
            opaque += u[3] == 255;
            // Adds 1 when the red and green differences together exceed 60; blue is not compared.
            // More than a quarter of the cell, 216 pixels, must differ.
            differing += std::abs(u[0] - first_flag[0]) + std::abs(u[1] - first_flag[1]) > 60;
        }
    EXPECT_EQ(opaque, w * h);
    EXPECT_GT(differing, w * h / 4);
}

// The menus repeat the background every 512 pixels: the step across the wrap must look like any
// step between neighbouring pixels inside the image.
TEST_F(AssetgenTest, MenuBackgroundIsOpaqueAndTilesWithoutASeam) {
    Image img = png("png/ui/bg.png");
    ASSERT_EQ(img.error, 0u);
    for (size_t i = 3; i < img.rgba.size(); i += 4)
        ASSERT_EQ(img.rgba[i], 255);
    auto luma = [&](unsigned x, unsigned y) {
        const unsigned char* p = img.at(x, y);
        return (p[0] + p[1] + p[2]) / 3.0;
    };
    // The mean brightness difference between two columns, taken row by row. Absolute values keep
    // lighter and darker rows from cancelling out.
    auto column_step = [&](unsigned a, unsigned b) {
        double sum = 0;
        for (unsigned y = 0; y < img.height; y++)
            sum += std::fabs(luma(a, y) - luma(b, y));
        return sum / img.height;
    };
    auto row_step = [&](unsigned a, unsigned b) {
        double sum = 0;
        for (unsigned x = 0; x < img.width; x++)
            sum += std::fabs(luma(x, a) - luma(x, b));
        return sum / img.width;
    };
    double inner_x = 0, inner_y = 0;
    // Stops before the last column, so the wrap itself stays out of the average it is measured
    // against: 512 columns give 511 steps.
    for (unsigned i = 0; i + 1 < img.width; i++)
        inner_x += column_step(i, i + 1);
    for (unsigned i = 0; i + 1 < img.height; i++)
        inner_y += row_step(i, i + 1);
    inner_x /= img.width - 1, inner_y /= img.height - 1;
    // With an average inner step of 3, the step from the last column back to the first has to stay
    // below 6.
    EXPECT_LT(column_step(img.width - 1, 0), inner_x * 2.0);
    EXPECT_LT(row_step(img.height - 1, 0), inner_y * 2.0);
    EXPECT_GT(inner_x, 1.0) << "a flat background has no texture";
}

TEST_F(AssetgenTest, EverySoundIsShortAudible16BitPcm) {
    int stereo = 0;
    uintmax_t total = 0;
    for (const char* file : WAVS) {
        SCOPED_TRACE(file);
        fs::path path = first / file;
        ASSERT_TRUE(fs::exists(path));
        total += fs::file_size(path);
        // libsndfile expects the format field to be zero when a file is opened for reading.
        SF_INFO info{};
        SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        EXPECT_TRUE(info.samplerate == 22050 || info.samplerate == 44100) << info.samplerate;
        EXPECT_TRUE(info.channels == 1 || info.channels == 2);
        EXPECT_GT(info.frames, 0);
        // Frames count once for all channels, so stereo does not double the length. At 22050 Hz,
        // 66150 frames are exactly 3 s and already too long.
        EXPECT_LT((double)info.frames / info.samplerate, 3.0);
        // Samples of the channels are interleaved: 1000 stereo frames need 2000 floats, while the
        // read call below counts in frames.
        std::vector<float> samples((size_t)(info.frames * info.channels));
        EXPECT_EQ(sf_readf_float(sf, samples.data(), info.frames), info.frames);
        sf_close(sf);
        double sum = 0, peak = 0;
        // Samples arrive scaled to -1..1, so the limits below correspond to 16-bit values of about
        // 655 for the RMS and 9830 for the peak.
        for (float s : samples)
            sum += (double)s * s, peak = std::max(peak, (double)std::fabs(s));
        double rms = std::sqrt(sum / (double)samples.size());
        EXPECT_GT(rms, 0.02) << "too quiet to hear";
        EXPECT_GT(peak, 0.3);
        EXPECT_LE(peak, 1.0);
        stereo += info.channels == 2;
    }
    EXPECT_GE(stereo, 1) << "the game mixes stereo samples down; at least one must exercise that";
    EXPECT_LT(total, 3u * 1024 * 1024);
}

// Copy-paste slips in the asset tables show up as two files with the same bytes.
TEST_F(AssetgenTest, NoTwoAssetsAreTheSameFile) {
    // Keyed by the whole content of a file, with the path that had it first as the value. emplace
    // leaves an existing entry alone, so the message can name the earlier file.
    std::map<std::string, std::string> seen;
    std::vector<std::string> files;
    for (const PngCase& c : PNGS)
        files.push_back(c.file);
    for (const char* w : WAVS)
        files.push_back(w);
    for (const std::string& f : files) {
        std::string bytes = read_bytes(first / f);
        // Missing files read as empty too; without this check two of them would be reported as
        // duplicates.
        ASSERT_FALSE(bytes.empty()) << f;
        auto [it, fresh] = seen.emplace(bytes, f);
        EXPECT_TRUE(fresh) << f << " has the same bytes as " << it->second;
    }
}

TEST_F(AssetgenTest, TwoRunsWriteIdenticalBytes) {
    fs::path second = root / "b";
    ASSERT_EQ(run_tool("--out '" + second.string() + "'", root / "b.log"), 0) << read_bytes(root / "b.log");
    // Paths relative to the first run's folder, so that each can be looked up under the second.
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(first))
        if (e.is_regular_file()) files.insert(fs::relative(e.path(), first).string());
    // 29 images, 41 sounds and 21 models: 91 files. The logs lie outside `first` and do not count.
    EXPECT_EQ(files.size(), std::size(PNGS) + std::size(WAVS) + std::size(KV6S))
        << "unexpected extra or missing files";
    for (const char* kv6 : KV6S)
        EXPECT_EQ(read_bytes(first / kv6).substr(0, 4), "Kvxl") << kv6;
    for (const std::string& f : files) {
        ASSERT_TRUE(fs::exists(second / f)) << f;
        // Compared inside EXPECT_TRUE so that a difference prints the file name and not the binary
        // content of both files.
        EXPECT_TRUE(read_bytes(first / f) == read_bytes(second / f)) << f << " differs between runs";
    }
}

// SetUp has already seen the same program succeed with a folder, so a failure here is down to the
// arguments: first none at all, then --out without its value.
TEST_F(AssetgenTest, RefusesToRunWithoutAnOutputFolder) {
    EXPECT_NE(run_tool("", root / "none.log"), 0);
    EXPECT_NE(run_tool("--out", root / "none.log"), 0);
}

} // namespace
