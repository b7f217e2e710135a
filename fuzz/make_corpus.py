#!/usr/bin/env python3
"""Writes the small generated seeds of fuzz/corpus: tiny KV6 models, tiny VXL maps (with the
target's size and edit prefix), browser answers and packet sequences. Run from the repository root;
existing seed files of the same names are replaced, others are left alone."""
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- KV6: "Kvxl", sizes, pivots, voxels (b, g, r, 0, z16, visibility, normal), x and xy counts.
def kv6(xs, ys, zs, columns):
    out = b"Kvxl" + struct.pack("<IIIfff", xs, ys, zs, xs / 2, ys / 2, zs / 2)
    out += struct.pack("<I", sum(len(c) for c in columns))
    for c in columns:
        for (z, rgb, vis) in c:
            out += bytes([rgb & 255, rgb >> 8 & 255, rgb >> 16 & 255, 0]) + struct.pack("<HBB", z, vis, 7)
    for x in range(xs):
        out += struct.pack("<I", sum(len(columns[x * ys + y]) for y in range(ys)))
    for c in columns:
        out += struct.pack("<H", len(c))
    return out


# ---- VXL columns: spans [N, S, E, A] with colours; a whole column from z down is one span.
def vxl_column(top, color):
    return bytes([0, top, top, 0]) + struct.pack("<I", color)


def vxl_map(w, h, edits=b"", top=lambda x, y: 40, color=lambda x, y: 0x336699):
    body = b"".join(vxl_column(top(x, y), color(x, y)) for y in range(h) for x in range(w))
    return bytes([w - 1, h - 1, len(edits) // 8]) + edits + body


def main():
    put("kv6", "one_voxel.kv6", kv6(1, 1, 1, [[(0, 0x3366CC, 63)]]))
    put("kv6", "two_by_two.kv6", kv6(2, 2, 5, [[(0, 0x112233, 17), (4, 0x000000, 32)], [],
                                                [(2, 0x445566, 63)], [(1, 0x778899, 63)]]))
    put("kv6", "slab.kv6", kv6(4, 3, 2, [[(0, 0x102030 + x * 7, 63)] for x in range(12)]))
    put("kv6", "truncated.kv6", kv6(2, 2, 5, [[(0, 1, 1)], [], [], []])[:-3])

    put("vxl", "flat_16x16.bin", vxl_map(16, 16))
    put("vxl", "hills_5x7.bin", vxl_map(5, 7, top=lambda x, y: 20 + (x * 3 + y * 5) % 40,
                                        color=lambda x, y: 0x010203 * (x + y)))
    edits = b"".join(bytes([op, x, y, z, 0x11, 0x22, 0x33, 0]) for (op, x, y, z) in
                     [(0, 3, 3, 39), (0, 3, 3, 38), (1, 4, 4, 40), (1, 4, 4, 41), (0, 0, 0, 0), (1, 17, 17, 63)])
    put("vxl", "edited_17x3.bin", vxl_map(17, 3, edits))
    two_spans = bytes([2, 10, 12, 0]) + struct.pack("<III", 1, 2, 3) + bytes([0, 30, 31, 28]) + \
        struct.pack("<IIII", 4, 5, 6, 7)
    put("vxl", "two_spans_1x1.bin", bytes([0, 0, 0]) + two_spans)
    put("vxl", "cut_short_4x4.bin", vxl_map(4, 4)[:-5])

    put("serverlist", "list.bin", b"\0" + b'[{"name":"Loop","identifier":"gsp://16777343:32887","map":"hallway",'
        b'"game_mode":"ctf","players_current":3,"players_max":32,"country":"DE","latency":10},'
        b'{"name":"Two","identifier":"gsp://127.0.0.1:32888","players_current":-1},3,"x",'
        b'{"name":"\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9x"}]')
    put("serverlist", "list_not_array.bin", b"\0{\"name\":1}")
    put("serverlist", "news.bin", b"\1\xef\xbb\xbf" + b'[{"caption":"New map","url":"http://127.0.0.1/x","tilesize":2.5,'
        b'"color":16711680},{"caption":"\\u0001ctl"},null,{"tilesize":1e300}]')
    put("serverlist", "lan.bin", b"\2" + b'{"name":"Lan","game_mode":"tdm","map":"m","players_current":1e20,'
        b'"players_max":-1e20}')
    put("serverlist", "ping_hi.bin", b"\3HI\0")


if __name__ == "__main__":
    main()
