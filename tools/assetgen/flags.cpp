/*
 * Paints a sheet of small flags, one fixed-size cell per table entry plus one for an unknown
 * country, from short text recipes instead of image files. The atlas function walks the table in
 * order and turns each index into a column and row, so the order of the table is also the layout
 * of the sheet. For each cell a blank canvas is made, the recipe is cut at its semicolons, and
 * each piece is parsed into a small record and drawn at once over what is already there. Fractions
 * become pixels only at that last step, so recipes don't depend on the cell size. Nothing is kept
 * between flags: the table and palette are compile-time constants, and compile-time checks guard
 * the table's size, its order and the room above the unknown flag.
 */
#include "flags.h"

#include "rng.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

// Each flag is a short drawing recipe: operations separated by ';', each a letter, a colon and
// comma-separated arguments, drawn in order into one cell. Positions are fractions of the cell's
// width (x) and height (y); radii are fractions of the cell's height so that discs stay round.
//
//   F:c                  fill                     H:ccc / V:ccc  equal horizontal / vertical stripes
//                                                                (a repeated letter widens a stripe)
//   R:c,x0,y0,x1,y1      rectangle                D:c,cx,cy,r    disc
//   S:c,cx,cy,r[,n,k]    star, n tips, inner k·r  A:c,cx,cy,r,a0,a1  pie slice (degrees, 0 = +x, 90 down)
//   T:c,d                triangle at the hoist reaching d of the width
//   N:c,cx,t             Nordic cross at cx, t thick        C:c,t  centred cross
//   X:c,t                saltire                  Z:c,t / z:c,t  diagonal band rising / falling
//   P:c,x,y,...          polygon                  J:c,x,d,n      hoist band with n serrations d deep
//   U[:x0,y0,x1,y1]      the union flag in that rectangle (default: the upper hoist quarter)
//   Q:c,text             text in the 5 x 7 font, as large as fits
//
// An empty recipe gets a plain two-colour checker derived from the code, unlike any real flag.

namespace {

// Only the pie slice needs this: recipes give angles in degrees and draw_op turns them into
// radians.
constexpr float PI = 3.14159265358979f;

// Both pointers refer to string literals, so entries own nothing and the views that parse_op takes
// into a recipe stay valid for the whole run.
struct FlagRecipe {
    // Two letters, or three in the case of LAN. It sets the sort position, and the colours of the
    // placeholder when the recipe is empty.
    const char* code;
    // Use "" for a flag without a drawing, never a null pointer: draw_flag builds a string_view
    // from it, which has to read up to the terminator.
    const char* recipe;
};

// Recipes used by more than one code are named here, so that a change reaches all of them; this
// one serves AU and HM. In its first star, 0.14 is the outer radius as a part of the height and
// 0.45 scales that to the inner one, 0.063.
constexpr const char* AUSTRALIA =
    "F:b;U;S:W,0.25,0.75,0.14,7,0.45;S:W,0.75,0.22,0.07,7,0.45;"
    "S:W,0.62,0.48,0.07,7,0.45;S:W,0.88,0.42,0.06,7,0.45;S:W,0.75,0.8,0.08,7,0.45";
// Three letters give three upright stripes of a third of the width each.
constexpr const char* FRANCE = "V:BWR";
// The order matters: the white cross, 0.28 thick, goes down first and the blue one of 0.14 covers
// its middle, which leaves a white edge of 0.07 of the height on each side.
constexpr const char* NORWAY = "F:R;N:W,0.36,0.28;N:b,0.36,0.14";
// The yellow triangle has to come before the shorter black one; drawn the other way round, it
// would hide the black completely.
constexpr const char* TIMOR = "F:R;T:Y,0.55;T:K,0.36;S:W,0.12,0.5,0.09";
// Thirteen stripes, with the blue corner 0.54 of the height tall so that it ends just past the
// seventh stripe (7 / 13 is about 0.538).
constexpr const char* USA = "H:RWRWRWRWRWRWR;R:b,0,0,0.4,0.54";

// The browser's country table, in its order (sorted by plain string comparison).
constexpr FlagRecipe FLAGS[] = {
    {"AD", "V:BYR;D:N,0.5,0.5,0.14"},
    {"AE", "H:GWK;R:R,0,0,0.27,1"},
    {"AF", "V:KRG;D:W,0.5,0.5,0.16"},
    {"AG", "F:R;P:K,0,0,1,0,0.5,1;A:Y,0.5,0.4,0.2,180,360;P:B,0.2,0.4,0.8,0.4,0.725,0.55,0.275,0.55;"
           "P:W,0.275,0.55,0.725,0.55,0.5,1"},
    {"AI", "F:b;U;D:W,0.75,0.5,0.17;D:O,0.75,0.5,0.12"},
    {"AL", "F:R;S:K,0.5,0.52,0.36,6,0.5"},
    {"AM", "H:RBO"},
    {"AN", "F:W;R:R,0.44,0,0.56,1;R:B,0,0.4,1,0.6;S:W,0.5,0.5,0.06"},
    {"AO", "H:RK;S:Y,0.5,0.5,0.16"},
    {"AQ", "F:L;D:W,0.5,0.5,0.3"},
    {"AR", "H:LWL;D:Y,0.5,0.5,0.1"},
    {"AS", "F:b;P:R,1,0,1,1,0,0.5;P:W,1,0.1,1,0.9,0.18,0.5;D:N,0.65,0.5,0.12"},
    {"AT", "H:RWR"},
    {"AU", AUSTRALIA},
    {"AW", "F:L;R:Y,0,0.62,1,0.69;R:Y,0,0.76,1,0.83;S:R,0.15,0.22,0.13,4,0.4"},
    {"AX", "F:B;N:Y,0.36,0.28;N:R,0.36,0.12"},
    {"AZ", "H:ARG;D:W,0.47,0.5,0.14;D:R,0.51,0.5,0.11;S:W,0.57,0.5,0.06,8,0.5"},
    {"BA", "F:b;P:Y,0.27,0,0.8,0,0.8,1;S:W,0.22,0.1,0.06;S:W,0.38,0.5,0.06;S:W,0.54,0.9,0.06"},
    {"BB", "V:BYB;P:K,0.5,0.25,0.56,0.7,0.44,0.7"},
    {"BD", "F:g;D:R,0.45,0.5,0.3"},
    {"BE", "V:KYR"},
    {"BF", "H:RG;S:Y,0.5,0.5,0.16"},
    {"BG", "H:WGR"},
    {"BH", "F:R;J:W,0.25,0.12,5"},
    {"BI", "F:G;P:R,0,0,1,0,0.5,0.5;P:R,0,1,1,1,0.5,0.5;X:W,0.14;D:W,0.5,0.5,0.28;"
           "S:R,0.5,0.4,0.05,6,0.5;S:R,0.44,0.6,0.05,6,0.5;S:R,0.56,0.6,0.05,6,0.5"},
    {"BJ", "H:YR;R:G,0,0,0.4,1"},
    {"BL", FRANCE},
    {"BM", "F:R;U;D:W,0.75,0.5,0.15"},
    {"BN", "F:Y;P:W,0,0.1,1,0.55,1,0.75,0,0.3;P:K,0,0.3,1,0.75,1,0.9,0,0.45;D:R,0.5,0.5,0.14"},
    {"BO", "H:RYG"},
    {"BR", "F:G;P:Y,0.5,0.1,0.92,0.5,0.5,0.9,0.08,0.5;D:b,0.5,0.5,0.23"},
    {"BS", "H:AYA;T:K,0.42"},
    {"BT", "F:Y;P:O,1,0,1,1,0,1;D:W,0.5,0.5,0.14"},
    {"BV", NORWAY},
    {"BW", "F:L;R:W,0,0.4,1,0.6;R:K,0,0.44,1,0.56"},
    {"BY", "H:RRG;R:W,0,0,0.11,1;R:R,0.035,0,0.075,1"},
    {"BZ", "F:B;R:R,0,0,1,0.1;R:R,0,0.9,1,1;D:W,0.5,0.5,0.32;D:G,0.5,0.5,0.25"},
    {"CA", "V:RWWR;S:R,0.5,0.52,0.3,7,0.5"},
    {"CC", "F:G;D:Y,0.28,0.45,0.18;D:G,0.33,0.45,0.15;S:Y,0.75,0.28,0.08;S:Y,0.75,0.75,0.08;"
           "S:Y,0.62,0.5,0.08;S:Y,0.88,0.5,0.06"},
    {"CD", "F:L;Z:Y,0.32;Z:R,0.22;S:Y,0.16,0.24,0.13"},
    {"CF", "H:BWGY;R:R,0.42,0,0.58,1;S:Y,0.12,0.12,0.08"},
    {"CG", "F:Y;P:G,0,0,0.65,0,0,1;P:R,1,0,1,1,0.35,1"},
    {"CH", "F:R;R:W,0.45,0.2,0.55,0.8;R:W,0.3,0.425,0.7,0.575"},
    {"CI", "V:OWG"},
    {"CK", "F:b;U;D:W,0.75,0.5,0.22;D:b,0.75,0.5,0.16"},
    {"CL", "H:WR;R:B,0,0,0.33,0.5;S:W,0.167,0.25,0.13"},
    {"CM", "V:GRY;S:Y,0.5,0.5,0.13"},
    {"CN", "F:R;S:Y,0.17,0.27,0.16;S:Y,0.33,0.1,0.05;S:Y,0.4,0.2,0.05;S:Y,0.4,0.35,0.05;S:Y,0.33,0.45,0.05"},
    {"CO", "H:YYBR"},
    {"CR", "H:BWRRWB"},
    {"CS", "H:BWR"},
    {"CU", "H:BWBWB;T:R,0.45;S:W,0.15,0.5,0.12"},
    {"CV", "F:B;R:W,0,0.5,1,0.7;R:R,0,0.567,1,0.633;S:Y,0.38,0.6,0.06"},
    {"CX", "F:B;P:G,0,0,1,0,0,1;D:Y,0.5,0.5,0.17;S:W,0.2,0.75,0.06;S:W,0.12,0.55,0.05"},
    {"CY", "F:W;P:O,0.28,0.45,0.45,0.3,0.72,0.3,0.62,0.5,0.4,0.55;R:G,0.4,0.65,0.6,0.7"},
    {"CZ", "H:WR;T:b,0.5"},
    {"DE", "H:KRY"},
    {"DJ", "H:LG;T:W,0.45;S:R,0.15,0.5,0.1"},
    {"DK", "F:R;N:W,0.36,0.12"},
    {"DM", "F:G;C:Y,0.15;C:K,0.1;C:W,0.05;D:R,0.5,0.5,0.24"},
    {"DO", "F:B;R:R,0.5,0,1,0.5;R:R,0,0.5,0.5,1;C:W,0.14"},
    {"DZ", "V:GW;D:R,0.5,0.5,0.26;D:W,0.55,0.5,0.21;S:R,0.6,0.5,0.1"},
    {"EC", "H:YYBR;D:N,0.5,0.48,0.14"},
    {"EE", "H:BKW"},
    {"EG", "H:RWK;D:Y,0.5,0.5,0.1"},
    {"EH", "H:KWG;T:R,0.4;D:R,0.55,0.5,0.14;D:W,0.58,0.5,0.11;S:R,0.63,0.5,0.06"},
    {"ER", "H:GL;T:R,1;D:Y,0.25,0.5,0.15;D:R,0.25,0.5,0.11"},
    {"ES", "H:RYYR;R:R,0.25,0.38,0.33,0.62"},
    {"ET", "H:GYR;D:B,0.5,0.5,0.23;S:Y,0.5,0.5,0.17"},
    {"FI", "F:W;N:b,0.36,0.2"},
    {"FJ", "F:L;U;R:W,0.62,0.3,0.85,0.7;R:R,0.62,0.3,0.85,0.42"},
    {"FK", "F:b;U;D:L,0.75,0.5,0.18"},
    {"FM", "F:L;S:W,0.5,0.2,0.1;S:W,0.5,0.8,0.1;S:W,0.33,0.5,0.1;S:W,0.67,0.5,0.1"},
    {"FO", "F:W;N:B,0.36,0.28;N:R,0.36,0.14"},
    {"FR", FRANCE},
    {"FX", FRANCE},
    {"GA", "H:GYB"},
    {"GB", "U:0,0,1,1"},
    {"GD", "F:R;P:Y,0.1,0.15,0.9,0.15,0.5,0.5;P:Y,0.1,0.85,0.9,0.85,0.5,0.5;P:G,0.1,0.15,0.5,0.5,0.1,0.85;"
           "P:G,0.9,0.15,0.5,0.5,0.9,0.85;D:R,0.5,0.5,0.12"},
    {"GE", "F:W;C:R,0.2"},
    {"GF", "F:Y;P:G,0,0,1,0,1,1;S:R,0.5,0.5,0.18"},
    {"GG", "F:W;C:R,0.22;C:Y,0.09"},
    {"GH", "H:RYG;S:K,0.5,0.5,0.16"},
    {"GI", "H:WWR;R:R,0.38,0.18,0.62,0.62;R:R,0.34,0.1,0.4,0.2;R:R,0.6,0.1,0.66,0.2"},
    {"GL", "H:WR;A:R,0.38,0.5,0.33,180,360;A:W,0.38,0.5,0.33,0,180"},
    {"GM", "H:RRRRRRWBBBBWGGGGGG"},
    {"GN", "V:RYG"},
    {"GP", FRANCE},
    {"GQ", "H:GWR;T:B,0.3;D:S,0.5,0.5,0.1"},
    {"GR", "H:BWBWBWBWB;R:B,0,0,0.37,0.556;R:W,0.148,0,0.222,0.556;R:W,0,0.222,0.37,0.333"},
    {"GS", "F:b;U;D:W,0.75,0.5,0.18"},
    {"GT", "V:LWL;D:G,0.5,0.5,0.12"},
    {"GU", "F:R;R:b,0.04,0.06,0.96,0.94;D:R,0.5,0.5,0.28;D:L,0.5,0.5,0.24"},
    {"GW", "H:YG;R:R,0,0,0.33,1;S:K,0.167,0.5,0.13"},
    {"GY", "F:G;T:W,1;T:Y,0.94;T:K,0.52;T:R,0.46"},
    {"HK", "F:R;S:W,0.5,0.5,0.33,5,0.45"},
    {"HM", AUSTRALIA},
    {"HN",
     "H:BWB;S:B,0.5,0.5,0.07;S:B,0.38,0.42,0.06;S:B,0.62,0.42,0.06;S:B,0.38,0.58,0.06;S:B,0.62,0.58,0.06"},
    {"HR", "H:RWB;R:R,0.42,0.28,0.58,0.62;R:W,0.46,0.32,0.5,0.38;R:W,0.5,0.38,0.54,0.44"},
    {"HT", "H:bR;R:W,0.38,0.33,0.62,0.67;D:G,0.5,0.5,0.1"},
    {"HU", "H:RWG"},
    {"ID", "H:RW"},
    {"IE", "V:GWO"},
    {"IL", "F:W;R:B,0,0.1,1,0.24;R:B,0,0.76,1,0.9;S:B,0.5,0.5,0.22,6,0.58;S:W,0.5,0.5,0.15,6,0.58"},
    {"IN", "H:OWG;D:b,0.5,0.5,0.13;D:W,0.5,0.5,0.1;D:b,0.5,0.5,0.03"},
    {"IO", "H:WBWBWBWBWB;U"},
    {"IQ", "H:RWK;R:G,0.3,0.45,0.7,0.55"},
    {"IR", "H:GWR;D:R,0.5,0.5,0.1"},
    {"IS", "F:B;N:W,0.36,0.28;N:R,0.36,0.14"},
    {"IT", "V:GWR"},
    {"JE", "F:W;X:R,0.12;D:R,0.5,0.22,0.08"},
    {"JM", "F:G;P:K,0,0,0.5,0.5,0,1;P:K,1,0,0.5,0.5,1,1;X:Y,0.14"},
    {"JO", "H:KWG;T:R,0.5;S:W,0.17,0.5,0.07,7,0.45"},
    {"JP", "F:W;D:R,0.5,0.5,0.3"},
    {"KE", "H:KKKKKKWRRRRRRWGGGGGG;D:R,0.5,0.5,0.25;R:K,0.46,0.3,0.54,0.7"},
    {"KG", "F:R;S:Y,0.5,0.5,0.34,20,0.75;D:R,0.5,0.5,0.18;D:Y,0.5,0.5,0.13"},
    {"KH", "H:BRRB;R:W,0.36,0.35,0.64,0.65;R:R,0.38,0.42,0.44,0.65;R:R,0.56,0.42,0.62,0.65"},
    {"KI", "F:R;S:Y,0.5,0.55,0.3,14,0.55;D:Y,0.5,0.55,0.16;R:B,0,0.55,1,1;R:W,0,0.64,1,0.7;R:W,0,0.78,1,0.84;"
           "R:W,0,0.92,1,0.98"},
    {"KM", "H:YWRB;T:G,0.45;D:W,0.13,0.5,0.17;D:G,0.17,0.5,0.15"},
    {"KN", "F:R;P:G,0,0,1,0,0,1;Z:Y,0.36;Z:K,0.26;S:W,0.38,0.62,0.06;S:W,0.62,0.38,0.06"},
    {"KP", "H:BWRRRRRRWB;D:W,0.35,0.5,0.2;S:R,0.35,0.5,0.18"},
    {"KR", "F:W;A:R,0.5,0.5,0.25,180,360;A:B,0.5,0.5,0.25,0,180;D:R,0.417,0.5,0.125;D:B,0.583,0.5,0.125;"
           "R:K,0.12,0.15,0.22,0.3;R:K,0.78,0.15,0.88,0.3;R:K,0.12,0.7,0.22,0.85;R:K,0.78,0.7,0.88,0.85"},
    {"KW", "H:GWR;P:K,0,0,0.25,0.33,0.25,0.67,0,1"},
    {"KY", "F:b;U;D:W,0.75,0.5,0.17;D:R,0.75,0.45,0.08"},
    {"KZ", "F:A;S:Y,0.5,0.45,0.26,16,0.75;D:Y,0.5,0.45,0.18;R:Y,0.05,0.1,0.1,0.9"},
    {"LA", "H:RBBR;D:W,0.5,0.5,0.2"},
    {"LAN", "F:k;Q:G,LAN"},
    {"LB", "H:RWWR;P:G,0.5,0.28,0.64,0.7,0.36,0.7"},
    {"LC",
     "F:L;P:W,0.5,0.12,0.72,0.88,0.28,0.88;P:K,0.5,0.22,0.66,0.88,0.34,0.88;P:Y,0.5,0.5,0.72,0.88,0.28,0.88"},
    {"LI", "H:bR;D:Y,0.22,0.28,0.1"},
    {"LK", "F:Y;R:g,0.05,0.07,0.17,0.93;R:O,0.17,0.07,0.29,0.93;R:M,0.33,0.07,0.95,0.93;D:Y,0.64,0.5,0.14"},
    {"LR", "H:RWRWRWRWRWR;R:b,0,0,0.3,0.45;S:W,0.15,0.225,0.13"},
    {"LS", "H:bWWG;P:K,0.5,0.3,0.6,0.62,0.4,0.62"},
    {"LT", "H:YGR"},
    {"LU", "H:RWL"},
    {"LV", "H:MMWMM"},
    {"LY", "H:RKKG;D:W,0.47,0.5,0.15;D:K,0.51,0.5,0.12;S:W,0.6,0.5,0.06"},
    {"MA", "F:R;S:g,0.5,0.5,0.28,5,0.38;S:R,0.5,0.5,0.18,5,0.38"},
    {"MC", "H:RW"},
    {"MD", "V:BYR;R:N,0.43,0.3,0.57,0.7"},
    {"ME", "F:Y;R:R,0.04,0.06,0.96,0.94;S:Y,0.5,0.5,0.22,6,0.5"},
    {"MF", FRANCE},
    {"MG", "H:RG;R:W,0,0,0.33,1"},
    {"MH", "F:b;P:O,0,1,1,0,1,0.15;P:W,0,1,1,0.15,1,0.3;S:W,0.22,0.28,0.15,24,0.5"},
    {"MK", "F:R;X:Y,0.14;R:Y,0.46,0,0.54,1;R:Y,0,0.44,1,0.56;D:R,0.5,0.5,0.2;D:Y,0.5,0.5,0.15"},
    {"ML", "V:GYR"},
    {"MM", "H:YGR;S:W,0.5,0.55,0.38"},
    {"MN", "V:RBR;R:Y,0.12,0.22,0.21,0.78;D:Y,0.165,0.15,0.05"},
    {"MO", "F:G;D:W,0.5,0.62,0.17;R:G,0.3,0.7,0.7,0.8;S:Y,0.5,0.22,0.08"},
    {"MP", "F:B;D:W,0.5,0.5,0.35;D:B,0.5,0.5,0.3;S:W,0.5,0.5,0.22;R:S,0.47,0.6,0.53,0.9"},
    {"MQ", "H:GK;T:R,0.5"},
    {"MR", "F:G;R:R,0,0,1,0.15;R:R,0,0.85,1,1;D:Y,0.5,0.5,0.26;D:G,0.5,0.4,0.26;S:Y,0.5,0.34,0.08"},
    {"MS", "F:b;U;R:L,0.66,0.3,0.84,0.7"},
    {"MT", "V:WR;R:S,0.07,0.08,0.17,0.25"},
    {"MU", "H:RBYG"},
    {"MV", "F:R;R:G,0.25,0.25,0.75,0.75;D:W,0.5,0.5,0.17;D:G,0.55,0.5,0.15"},
    {"MW", "H:KRG;A:R,0.5,0.34,0.2,180,360"},
    {"MX", "V:GWR;D:N,0.5,0.5,0.13"},
    {"MY",
     "H:RWRWRWRWRWRWRW;R:b,0,0,0.5,0.57;D:Y,0.2,0.285,0.19;D:b,0.245,0.285,0.16;S:Y,0.36,0.285,0.12,14,0.45"},
    {"MZ", "H:GGGWKKKWYYY;T:R,0.45;S:Y,0.15,0.5,0.11"},
    {"NA", "F:G;P:B,0,0,1,0,0,1;Z:W,0.36;Z:R,0.26;S:Y,0.18,0.22,0.13,12,0.55"},
    {"NC", "H:BRG;D:Y,0.36,0.5,0.26;R:K,0.34,0.3,0.38,0.7"},
    {"NE", "H:OWG;D:O,0.5,0.5,0.12"},
    {"NF", "V:GWG;P:G,0.5,0.15,0.62,0.82,0.38,0.82"},
    {"NG", "V:GWG"},
    {"NI", "H:BWB;P:B,0.5,0.38,0.57,0.6,0.43,0.6"},
    {"NL", "H:RWB"},
    {"NO", NORWAY},
    {"NP", "P:b,0.08,0,0.78,0.5,0.38,0.5,0.78,1,0.08,1;P:R,0.13,0.09,0.63,0.46,0.27,0.46,0.63,0.93,0.13,0.93;"
           "D:W,0.27,0.33,0.06;D:W,0.27,0.73,0.08"},
    {"NR", "F:b;R:Y,0,0.46,1,0.54;S:W,0.25,0.74,0.12,12,0.5"},
    {"NU", "F:Y;U;D:Y,0.25,0.25,0.06"},
    {"NZ", "F:b;U;S:W,0.75,0.25,0.08;S:W,0.62,0.5,0.08;S:W,0.88,0.45,0.07;S:W,0.75,0.8,0.09;"
           "S:R,0.75,0.25,0.05;S:R,0.62,0.5,0.05;S:R,0.88,0.45,0.04;S:R,0.75,0.8,0.06"},
    {"OM", "H:WRG;R:R,0,0,0.25,1;D:W,0.12,0.18,0.08"},
    {"PA", "F:W;R:R,0.5,0,1,0.5;R:B,0,0.5,0.5,1;S:B,0.25,0.25,0.11;S:R,0.75,0.75,0.11"},
    {"PE", "V:RWR"},
    {"PF", "H:RWWR;D:O,0.5,0.5,0.16;R:B,0.42,0.5,0.58,0.6"},
    {"PG", "F:R;P:K,0,0,0,1,1,1;S:W,0.25,0.5,0.06;S:W,0.15,0.7,0.06;S:W,0.35,0.75,0.06;S:W,0.25,0.88,0.05;"
           "D:Y,0.7,0.3,0.12"},
    {"PH", "H:BR;T:W,0.45;S:Y,0.15,0.5,0.11,8,0.5"},
    {"PK", "F:g;R:W,0,0,0.25,1;D:W,0.62,0.5,0.27;D:g,0.67,0.45,0.24;S:W,0.72,0.37,0.08"},
    {"PL", "H:WR"},
    {"PM", ""},
    {"PN", "F:b;U;R:G,0.64,0.3,0.86,0.72"},
    {"PR", "H:RWRWR;T:B,0.45;S:W,0.15,0.5,0.11"},
    {"PS", "H:KWG;T:R,0.45"},
    {"PT", "V:GGRRR;D:Y,0.4,0.5,0.19;D:R,0.4,0.5,0.13;D:W,0.4,0.5,0.09"},
    {"PW", "F:L;D:Y,0.45,0.5,0.3"},
    {"PY", "H:RWB;D:S,0.5,0.5,0.1"},
    {"QA", "F:M;J:W,0.3,0.12,9"},
    {"RE", FRANCE},
    {"RO", "V:BYR"},
    {"RS", "H:RBW;D:R,0.36,0.44,0.16;R:W,0.33,0.4,0.39,0.5"},
    {"RU", "H:WBR"},
    {"RW", "H:LLYG;S:Y,0.82,0.26,0.15,24,0.6"},
    {"SA", "F:g;R:W,0.25,0.64,0.75,0.7;R:W,0.28,0.3,0.72,0.52"},
    {"SB", "F:G;P:B,0,0,1,0,0,1;Z:Y,0.12;S:W,0.14,0.14,0.06;S:W,0.3,0.14,0.06;S:W,0.14,0.34,0.06;"
           "S:W,0.3,0.34,0.06;S:W,0.22,0.24,0.06"},
    {"SC", "F:G;P:W,0,1,1,0.67,1,0,0,0;P:R,0,1,1,0.33,1,0,0,0;P:Y,0,1,0.67,0,0,0;P:B,0,1,0.33,0,0,0"},
    {"SD", "H:RWK;T:G,0.33"},
    {"SE", "F:B;N:Y,0.36,0.2"},
    {"SG",
     "H:RW;D:W,0.2,0.25,0.15;D:R,0.245,0.25,0.14;S:W,0.3,0.2,0.04;S:W,0.36,0.28,0.04;S:W,0.28,0.36,0.04"},
    {"SH", "F:b;U;D:W,0.75,0.5,0.18;R:Y,0.66,0.32,0.84,0.45"},
    {"SI",
     "H:WBR;P:B,0.22,0.15,0.38,0.15,0.38,0.45,0.3,0.55,0.22,0.45;P:W,0.25,0.35,0.3,0.25,0.35,0.35,0.3,0.42"},
    {"SJ", NORWAY},
    {"SK", "H:WBR;P:W,0.2,0.2,0.42,0.2,0.42,0.6,0.31,0.8,0.2,0.6;P:R,0.22,0.23,0.4,0.23,0.4,0.58,0.31,0.76,0."
           "22,0.58;"
           "R:W,0.3,0.28,0.32,0.6;R:W,0.26,0.38,0.36,0.42"},
    {"SL", "H:GWB"},
    {"SM", "H:WL;D:Y,0.5,0.5,0.12"},
    {"SN", "V:GYR;S:G,0.5,0.5,0.15"},
    {"SO", "F:L;S:W,0.5,0.5,0.3"},
    {"SR", "H:GGWRRRRWGG;S:Y,0.5,0.5,0.22"},
    {"ST", "H:GYYG;T:R,0.3;S:K,0.5,0.5,0.1;S:K,0.75,0.5,0.1"},
    {"SV", "H:BWB;D:Y,0.5,0.5,0.1"},
    {"SY", "H:RWK;S:G,0.37,0.5,0.09;S:G,0.63,0.5,0.09"},
    {"SZ", "H:BBYRRRRRYBB;R:N,0.2,0.48,0.8,0.52;D:W,0.5,0.5,0.16;A:K,0.5,0.5,0.16,270,450"},
    {"TC", "F:b;U;D:Y,0.75,0.5,0.17"},
    {"TD", "V:bYR"},
    {"TF", "F:b;R:W,0,0,0.4,0.5;R:B,0,0,0.133,0.5;R:R,0.267,0,0.4,0.5;S:W,0.7,0.7,0.06;S:W,0.85,0.6,0.06"},
    {"TG", "H:GYGYG;R:R,0,0,0.4,0.6;S:W,0.2,0.3,0.16"},
    {"TH", "H:RWBBWR"},
    {"TJ", "H:RWWG;D:Y,0.5,0.5,0.08"},
    {"TK", "F:b;P:Y,0.15,0.75,0.9,0.3,0.8,0.52,0.3,0.85;S:W,0.2,0.25,0.06;S:W,0.35,0.18,0.06"},
    {"TL", TIMOR},
    {"TM", "F:g;R:M,0.15,0,0.3,1;D:W,0.45,0.24,0.1;D:g,0.48,0.22,0.09"},
    {"TN", "F:R;D:W,0.5,0.5,0.27;D:R,0.52,0.5,0.19;D:W,0.56,0.5,0.16;S:R,0.56,0.5,0.11"},
    {"TO", "F:R;R:W,0,0,0.42,0.5;R:R,0.175,0.07,0.245,0.43;R:R,0.09,0.2,0.33,0.3"},
    {"TP", TIMOR},
    {"TR", "F:R;D:W,0.4,0.5,0.25;D:R,0.45,0.5,0.2;S:W,0.6,0.5,0.12"},
    {"TT", "F:R;z:W,0.36;z:K,0.26"},
    {"TV", "F:L;U;S:Y,0.6,0.7,0.06;S:Y,0.75,0.6,0.06;S:Y,0.9,0.5,0.06;S:Y,0.7,0.85,0.06;S:Y,0.85,0.25,0.06"},
    {"TW", "F:R;R:b,0,0,0.5,0.5;S:W,0.25,0.25,0.16,12,0.55;D:b,0.25,0.25,0.08;D:W,0.25,0.25,0.06"},
    {"TZ", "F:L;P:G,0,0,1,0,0,1;Z:Y,0.38;Z:K,0.28"},
    {"UA", "H:BY"},
    {"UG", "H:KYRKYR;D:W,0.5,0.5,0.2"},
    {"UM", USA},
    {"US", USA},
    {"UY", "H:WBWBWBWBW;R:W,0,0,0.37,0.556;S:Y,0.185,0.278,0.18,16,0.6"},
    {"UZ", "H:LLLRWWWRGGG;D:W,0.15,0.16,0.11;D:L,0.19,0.16,0.1"},
    {"VA", "V:YW;D:Y,0.75,0.5,0.12"},
    {"VC", "V:BYYG;P:G,0.5,0.3,0.58,0.48,0.5,0.66,0.42,0.48"},
    {"VE", "H:YBR;S:W,0.38,0.55,0.05;S:W,0.5,0.45,0.05;S:W,0.62,0.55,0.05"},
    {"VG", "F:b;U;D:G,0.75,0.5,0.17"},
    {"VI", "F:W;D:Y,0.5,0.5,0.22;R:B,0.45,0.35,0.55,0.65"},
    {"VN", "F:R;S:Y,0.5,0.5,0.3"},
    {"VU", "H:RG;R:K,0,0.42,1,0.58;R:Y,0,0.46,1,0.54;T:Y,0.45;T:K,0.4"},
    {"WF", "F:R;R:W,0,0,0.33,0.5;R:B,0,0,0.11,0.5;R:R,0.22,0,0.33,0.5;S:W,0.67,0.55,0.14,4,0.35"},
    {"WS", "F:R;R:b,0,0,0.5,0.5;S:W,0.25,0.14,0.06;S:W,0.17,0.27,0.06;S:W,0.33,0.25,0.06;S:W,0.25,0.38,0.06"},
    {"XT", ""},
    {"YE", "H:RWK"},
    {"YT", "F:W;D:R,0.5,0.5,0.18;D:B,0.5,0.55,0.12"},
    {"YU", "H:BWR;S:R,0.5,0.5,0.22"},
    {"ZA", "H:RB;P:W,0,0,0.2,0,0.5,0.33,1,0.33,1,0.67,0.5,0.67,0.2,1,0,1;"
           "P:G,0,0.08,0.12,0,0.44,0.4,1,0.4,1,0.6,0.44,0.6,0.12,1,0,0.92;T:Y,0.36;T:K,0.3"},
    {"ZM", "F:G;R:R,0.67,0.35,0.78,1;R:K,0.78,0.35,0.89,1;R:O,0.89,0.35,1,1;D:O,0.84,0.18,0.08"},
    {"ZW", "H:GYRKRYG;T:K,0.42;T:W,0.39;S:R,0.13,0.5,0.1"},
};

// Taken from the array itself, so the loops and the checks below follow the table when entries are
// added or removed.
constexpr int FLAG_COUNT = (int)(sizeof(FLAGS) / sizeof(FLAGS[0]));

// Runs in the compiler, through the static_assert below. The comparison is strict, so a code
// entered twice fails just like one out of place. A shorter code sorts before a longer one that
// starts with it: LA, LAN, LB.
constexpr bool codes_sorted() {
    // Starts at 1 because each entry is compared with the one before it.
    for (int i = 1; i < FLAG_COUNT; i++)
        if (!(std::string_view(FLAGS[i - 1].code) < std::string_view(FLAGS[i].code))) return false;
    return true;
}

// The browser finds codes by binary search, so the table must stay complete and in order.
static_assert(FLAG_COUNT == 251, "the browser's country table has 251 codes");
// Order also decides the picture's place: flags_draw_atlas uses the index as the cell number, so
// inserting a code shifts the cells of all later codes.
static_assert(codes_sorted(), "country codes must be in plain string order");
// Adding FLAGS_COLUMNS - 1 before the integer division rounds the row count up, so a partly filled
// last row counts in full. With 16 columns, for example, 251 codes would give 266 / 16 = 16 rows.
// Ending exactly at FLAGS_UNKNOWN_Y is allowed, since that is the first pixel row of the unknown
// flag.
static_assert((FLAG_COUNT + FLAGS_COLUMNS - 1) / FLAGS_COLUMNS * FLAGS_CELL_HEIGHT <= FLAGS_UNKNOWN_Y,
              "the country cells must end above the unknown flag");

// Letters are case-sensitive: B and b, G and g, K and k are different colours. The colour is
// written as 0xRRGGBB, without alpha.
struct PaletteEntry {
    char letter;
    uint32_t rgb;
};

// Recipes find these by letter, but draw_placeholder picks them by index, so adding, removing or
// moving an entry can change the checkers of codes with an empty recipe.
constexpr PaletteEntry PALETTE[] = {
    {'R', 0xCE1126}, {'W', 0xFFFFFF}, {'B', 0x0038A8}, {'b', 0x012169}, {'L', 0x75AADB},
    {'A', 0x00A3C8}, {'G', 0x009A44}, {'g', 0x006233}, {'Y', 0xFCD116}, {'O', 0xFF8200},
    {'K', 0x000000}, {'k', 0x303030}, {'M', 0x8A1538}, {'S', 0xA8A8A8}, {'N', 0x8B5A2B},
};

// A plain search is enough for fifteen entries. It never fails: a letter that isn't in the table
// still gives a colour.
Rgba palette_colour(char letter) {
    for (const PaletteEntry& e : PALETTE)
        if (e.letter == letter) return rgba_hex(e.rgb);
    // Magenta is no palette entry, so a mistyped colour letter, or the '?' that draw_op passes for
    // a missing one, shows up in the sheet instead of vanishing.
    return rgba_hex(0xFF00FF);
}

// One parsed operation: its letter, the colour letter (when it takes one) and its numbers.
struct FlagOp {
    // Stays 0 for an empty operation, which draw_op ignores.
    char kind = 0;
    // This view and the next point into the recipe string and copy nothing, so the record must not
    // outlive that string.
    std::string_view colours; // first argument: one colour letter, or the stripe letters
    std::string_view text;    // the same argument kept whole for Q
    // Room for 40 numbers, or 20 polygon points; parse_op ignores further ones. Slots that weren't
    // filled stay 0, so an operation with too few arguments reads zeros and not stray memory.
    float v[40] = {};
    // How many of the numbers were really given. The star, polygon and union flag look at it to
    // tell a missing argument from a zero.
    int count = 0;
};

// Splits one operation into its parts. "D:N,0.5,0.5,0.14" gives kind D, colours "N", text
// "0.5,0.5,0.14" and the three numbers with count 3. Nothing is reported for malformed input: the
// fields that could not be read keep their defaults.
FlagOp parse_op(std::string_view op) {
    FlagOp out;
    // Two semicolons in a row produce an empty piece; it comes back with kind 0 and draws nothing.
    if (op.empty()) return out;
    out.kind = op[0];
    // A bare "U" leaves here with its letter set and count 0, which draw_op reads as a request for
    // the default quarter.
    if (op.size() < 3 || op[1] != ':') return out;
    std::string_view args = op.substr(2);
    // The union flag has fixed colours, so its first argument is already a number and must not be
    // taken off as a colour.
    bool has_colour = out.kind != 'U';
    if (has_colour) {
        size_t comma = args.find(',');
        // Without a comma, as in "F:b" or "H:RWB", find returns npos and substr takes everything
        // that is left; the next line then leaves no numbers to parse.
        out.colours = args.substr(0, comma);
        args = comma == std::string_view::npos ? std::string_view() : args.substr(comma + 1);
        // Everything after the first comma, so text for Q may itself contain commas. A semicolon
        // can't be part of it, because draw_flag has already split the recipe there.
        out.text = args;
    }
    // Q's text goes through this loop too; the values it leaves in v don't matter, since that
    // operation reads only text. A comma at the very end adds no number, while an empty place
    // between two commas counts as 0 and keeps the later arguments in position.
    while (!args.empty() && out.count < 40) {
        size_t comma = args.find(',');
        std::string_view num = args.substr(0, comma);
        // strtof needs a terminated string and a piece of a string_view has no terminator of its
        // own. Copying at most 31 characters into a zeroed buffer of 32 always leaves one.
        char buf[32] = {};
        memcpy(buf, num.data(), std::min(num.size(), sizeof(buf) - 1));
        // Text that is no number gives 0. strtof takes its decimal point from the current C
        // locale, so the recipes need one that uses a full stop, as the default "C" locale does.
        out.v[out.count++] = strtof(buf, nullptr);
        args = comma == std::string_view::npos ? std::string_view() : args.substr(comma + 1);
    }
    return out;
}

// The number of letters sets the stripe size, repeated ones included: "RRG" on a height of 30
// starts stripes at 0, 10 and 20, so red covers the upper 20. An empty list draws nothing, and the
// division by n is then never reached.
void draw_stripes(Canvas& c, std::string_view colours, bool horizontal) {
    float n = (float)colours.size(), w = (float)c.width, h = (float)c.height;
    // Each stripe runs to the far edge and the next one is painted over it, so a boundary that
    // falls inside a pixel blends two opaque colours instead of leaving a see-through seam.
    for (size_t i = 0; i < colours.size(); i++) {
        float a = (float)i / n;
        // Only the near edge moves with i; the far corner is fixed at (w, h).
        Shape s = horizontal ? shape_box(0, a * h, w, h) : shape_box(a * w, 0, w, h);
        canvas_fill(c, s, palette_colour(colours[i]));
    }
}

// Draws the flag on a canvas of its own and pastes it, so the ends of the thick diagonals are cut
// off at the rectangle instead of running into the rest of the flag. Line widths are parts of the
// rectangle's height, not the cell's, so the design scales as a whole.
void draw_union_flag(Canvas& c, float x0, float y0, float x1, float y1) {
    int px0 = (int)std::lround(x0 * (float)c.width), py0 = (int)std::lround(y0 * (float)c.height);
    // Each edge is rounded by itself and the size is the difference, so the result covers whole
    // pixels and a shared edge lands on the same pixel for two rectangles. Rounding the width
    // separately could move the far edge by one.
    int pw = (int)std::lround(x1 * (float)c.width) - px0, ph = (int)std::lround(y1 * (float)c.height) - py0;
    // A rectangle that rounds to nothing, or has its corners swapped, must stop here, before a
    // canvas of zero or negative size is asked for.
    if (pw <= 0 || ph <= 0) return;
    Canvas u = canvas_create(pw, ph);
    float w = (float)pw, h = (float)ph;
    Rgba white = palette_colour('W'), red = palette_colour('R');
    canvas_clear(u, palette_colour('b'));
    // From here on the order builds the picture: white diagonals, narrower red ones over them,
    // then the upright white cross covering both where they meet, and its red cross last. Moving a
    // white step after its red one would hide the red.
    canvas_fill(u, shape_line(0, 0, w, h, h * 0.2f), white);
    canvas_fill(u, shape_line(w, 0, 0, h, h * 0.2f), white);
    canvas_fill(u, shape_line(0, 0, w, h, h * 0.067f), red);
    canvas_fill(u, shape_line(w, 0, 0, h, h * 0.067f), red);
    // The white arms are a third of the height thick and the red ones a fifth. At a height of 30
    // that is 10 and 6 pixels, which leaves 2 of white on each side. The upright arms use h as
    // well, so they are as thick as the level ones.
    canvas_fill(u, shape_box(w * 0.5f - h / 6, 0, w * 0.5f + h / 6, h), white);
    canvas_fill(u, shape_box(0, h / 3, w, h * 2 / 3), white);
    canvas_fill(u, shape_box(w * 0.5f - h * 0.1f, 0, w * 0.5f + h * 0.1f, h), red);
    canvas_fill(u, shape_box(0, h * 0.4f, w, h * 0.6f), red);
    canvas_paste(c, u, px0, py0);
}

// Builds one polygon: along the top to the band's edge, down in a zigzag of one tip per tooth,
// then to the lower hoist corner. With band 0.3 and depth 0.12 the tips reach 0.42 of the width.
void draw_serrated(Canvas& c, Rgba colour, float band, float depth, int teeth) {
    float w = (float)c.width, h = (float)c.height;
    float xy[2 * SHAPE_MAX_POINTS];
    int n = 0;
    // Points beyond the array are dropped, and the closing corner at (0, h) is the first to go. An
    // outline needs 2 * teeth + 3 points, so 9 teeth take 21; keep that within SHAPE_MAX_POINTS.
    auto put = [&](float x, float y) {
        if (n < SHAPE_MAX_POINTS) xy[2 * n] = x, xy[2 * n + 1] = y, n++;
    };
    put(0, 0);
    put(band * w, 0);
    // Each tooth puts its tip halfway down its share of the height and returns to the band at the
    // end of it. With 5 teeth the first tip is at 0.1 of the height and the first return at 0.2;
    // the last return is exactly at the bottom.
    for (int i = 0; i < teeth; i++) {
        put((band + depth) * w, ((float)i + 0.5f) / (float)teeth * h);
        put(band * w, (float)(i + 1) / (float)teeth * h);
    }
    put(0, h);
    canvas_fill(c, shape_polygon(xy, n), colour);
}

// Centred text at the largest whole cell size that fits 90 % of the flag.
void draw_flag_text(Canvas& c, Rgba colour, std::string_view text) {
    // The glyph functions get a terminated copy; text past 15 characters is cut.
    char buf[16] = {};
    memcpy(buf, text.data(), std::min(text.size(), sizeof(buf) - 1));
    int cols = glyph_text_columns(buf);
    // Also keeps the division by cols below from being a division by zero.
    if (cols == 0) return;
    // The width may be filled to 95 % and the height to 90 %, and the tighter limit wins. Text 17
    // columns wide on a 48 x 32 canvas would give min(2.68, 4.11), rounded down to 2, so that each
    // font dot covers whole pixels.
    float cell = std::floor(std::min((float)c.width * 0.95f / (float)cols, (float)c.height * 0.9f / 7.0f));
    // Text too wide for one pixel per column would otherwise get size 0; with this it is drawn at
    // size 1 and may run past the edges.
    cell = std::max(cell, 1.0f);
    // The start is rounded for the same reason as the size. In the 48 x 32 example the text begins
    // at x = 7 and y = 9.
    float x = std::round(((float)c.width - cell * (float)cols) * 0.5f);
    float y = std::round(((float)c.height - cell * 7.0f) * 0.5f);
    canvas_text(c, x, y, cell, buf, colour);
}

// Turns the fractions into pixels and fills the shape. Horizontal positions are scaled by w,
// vertical ones by h, and radii and thicknesses by h alone, so a cross has equally thick arms on a
// flag that isn't square.
void draw_op(Canvas& c, const FlagOp& op) {
    float w = (float)c.width, h = (float)c.height;
    const float* v = op.v;
    // Worked out for every kind, even for the stripes and the union flag, which ignore it and
    // choose their own colours.
    Rgba col = palette_colour(op.colours.empty() ? '?' : op.colours[0]);
    switch (op.kind) {
    case 'F':
        canvas_fill(c, shape_box(0, 0, w, h), col);
        break;
    case 'H':
        // Passes the whole letter list, not just the first colour.
        draw_stripes(c, op.colours, true);
        break;
    case 'V':
        draw_stripes(c, op.colours, false);
        break;
    case 'R':
        canvas_fill(c, shape_box(v[0] * w, v[1] * h, v[2] * w, v[3] * h), col);
        break;
    case 'D':
        canvas_fill(c, shape_disc(v[0] * w, v[1] * h, v[2] * h), col);
        break;
    case 'S': {
        // The optional arguments are known by position only, so a recipe that sets the inner
        // radius has to give the number of tips as well.
        int tips = op.count > 3 ? (int)v[3] : 5;
        // 0.382 is the ratio of the regular five-pointed star, where the edges of opposite tips
        // lie on one line. With more tips that ratio gives thin spikes, so such recipes usually
        // set their own.
        float inner = op.count > 4 ? v[4] : 0.382f;
        canvas_fill(c, shape_star(v[0] * w, v[1] * h, v[2] * h, v[2] * h * inner, tips), col);
        break;
    }
    case 'A':
        // Angles grow downwards from +x, so 0 to 180 is the lower half and 180 to 360 the upper. A
        // slice across the +x axis is written past 360: 270 to 450 is the right half.
        canvas_fill(c, shape_sector(v[0] * w, v[1] * h, v[2] * h, v[3] * PI / 180, v[4] * PI / 180), col);
        break;
    case 'T': {
        // Two corners at the hoist and the tip at half height; a reach of 1 touches the fly edge.
        float xy[] = {0, 0, v[0] * w, h * 0.5f, 0, h};
        canvas_fill(c, shape_polygon(xy, 3), col);
        break;
    }
    case 'N':
        // v[0] places the upright arm's centre and v[1] is the thickness. "N:b,0.36,0.2" on a 48 x
        // 32 canvas covers x from 14.08 to 20.48 here and y from 12.8 to 19.2 in the next line.
        canvas_fill(c, shape_box(v[0] * w - v[1] * h * 0.5f, 0, v[0] * w + v[1] * h * 0.5f, h), col);
        canvas_fill(c, shape_box(0, h * (0.5f - v[1] * 0.5f), w, h * (0.5f + v[1] * 0.5f)), col);
        break;
    case 'C':
        // The same cross as N with its centre fixed at half the width, so the thickness is the
        // first number here.
        canvas_fill(c, shape_box(w * 0.5f - v[0] * h * 0.5f, 0, w * 0.5f + v[0] * h * 0.5f, h), col);
        canvas_fill(c, shape_box(0, h * (0.5f - v[0] * 0.5f), w, h * (0.5f + v[0] * 0.5f)), col);
        break;
    case 'X':
        canvas_fill(c, shape_line(0, 0, w, h, v[0] * h), col);
        canvas_fill(c, shape_line(w, 0, 0, h, v[0] * h), col);
        break;
    case 'Z':
        // y grows downwards, so going from (0, h) to (w, 0) rises towards the fly; z runs from
        // corner to corner the other way.
        canvas_fill(c, shape_line(0, h, w, 0, v[0] * h), col);
        break;
    case 'z':
        canvas_fill(c, shape_line(0, 0, w, h, v[0] * h), col);
        break;
    case 'P': {
        float xy[2 * SHAPE_MAX_POINTS];
        // An odd number left over at the end is dropped, and the limit keeps the writes below
        // inside xy.
        int n = std::min(op.count / 2, SHAPE_MAX_POINTS);
        for (int i = 0; i < n; i++)
            xy[2 * i] = v[2 * i] * w, xy[2 * i + 1] = v[2 * i + 1] * h;
        canvas_fill(c, shape_polygon(xy, n), col);
        break;
    }
    case 'U':
        // All four corners or none: with fewer than four numbers the default quarter is drawn.
        if (op.count >= 4)
            draw_union_flag(c, v[0], v[1], v[2], v[3]);
        else
            draw_union_flag(c, 0, 0, 0.5f, 0.5f);
        break;
    case 'J':
        draw_serrated(c, col, v[0], v[1], (int)v[2]);
        break;
    case 'Q':
        draw_flag_text(c, col, op.text);
        break;
    // Unknown letters and the 0 of an empty operation draw nothing, so a mistyped operation just
    // leaves its shape out of the flag.
    default:
        break;
    }
}

// A checker of two colours picked from the code: plain, and unlike any real flag.
void draw_placeholder(Canvas& c, const char* code) {
    // The code needs at least one character. code[2] is read only when code[1] isn't the
    // terminator, so a one-letter code isn't read past its end; for a two-letter code the third
    // value is the terminator, 0.
    uint32_t h = rng_hash((uint32_t)code[0], (uint32_t)code[1], (uint32_t)(code[1] ? code[2] : 0));
    constexpr int n = (int)(sizeof(PALETTE) / sizeof(PALETTE[0]));
    // Picks two different palette entries without retrying. b is drawn from one value fewer and
    // moved up by one when it reaches a: with a = 5, a drawn 4 stays 4, 5 becomes 6 and 13 becomes
    // 14, the last index. Dividing by n first keeps b from simply repeating a's remainder.
    int a = (int)(h % n), b = (int)((h / n) % (n - 1));
    if (b >= a) b++;
    // Four rows of six fields, alternating with the sum of row and column, so fields that share an
    // edge differ in colour.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++) {
            float cw = (float)c.width / 6, ch = (float)c.height / 4;
            Rgba col = rgba_hex(PALETTE[(x + y) % 2 ? a : b].rgb);
            canvas_fill(c, shape_box((float)x * cw, (float)y * ch, (float)(x + 1) * cw, (float)(y + 1) * ch),
                        col);
        }
}

// Runs the operations from left to right, each over the earlier ones, so a background has to stand
// first in its recipe. The code matters only when the recipe is empty.
void draw_flag(Canvas& c, const char* code, const char* recipe) {
    std::string_view rest(recipe);
    if (rest.empty()) {
        draw_placeholder(c, code);
        return;
    }
    while (!rest.empty()) {
        size_t semi = rest.find(';');
        // The last operation has no semicolon after it; npos then makes substr take the rest.
        draw_op(c, parse_op(rest.substr(0, semi)));
        // A semicolon at the end leaves an empty rest, which simply ends the loop.
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    }
}

// x and y are the cell's upper left corner in atlas pixels.
void draw_cell(Canvas& atlas, int x, int y, const char* code, const char* recipe) {
    // Each flag is drawn on its own small canvas, so no shape spills into a neighbouring cell.
    Canvas cell = canvas_create(FLAGS_CELL_WIDTH, FLAGS_CELL_HEIGHT);
    // A recipe needn't cover the whole cell: NP has no fill, so around its two pennants the canvas
    // keeps what canvas_create started it with.
    draw_flag(cell, code, recipe);
    canvas_paste(atlas, cell, x, y);
}

} // namespace

// Counts table entries only; the unknown flag isn't included.
int flags_count() {
    return FLAG_COUNT;
}

// Fills the cells row by row in table order; with 16 columns, entry 20 would land in column 4 of
// row 1. The caller supplies an atlas that has room for these rows and for the unknown flag.
void flags_draw_atlas(Canvas& atlas) {
    for (int i = 0; i < FLAG_COUNT; i++)
        draw_cell(atlas, (i % FLAGS_COLUMNS) * FLAGS_CELL_WIDTH, (i / FLAGS_COLUMNS) * FLAGS_CELL_HEIGHT,
                  FLAGS[i].code, FLAGS[i].recipe);
    draw_cell(atlas, FLAGS_UNKNOWN_X, FLAGS_UNKNOWN_Y, "??", "F:S;Q:W,?");
}
