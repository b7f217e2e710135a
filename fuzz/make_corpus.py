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


# ---- Messages: for the packet target one length byte and the message; the map transfer target
# one kind byte (0 start, 1 chunk, 2 state, 3 the server goes), two length bytes and the payload.
F100 = struct.pack("<f", 100.0)
F40 = struct.pack("<f", 40.0)
LENGTHS = {0: 12, 1: 12, 3: 2, 4: 2, 5: 10, 6: 29, 7: 2, 8: 4, 11: 14, 13: 14, 14: 25, 16: 4, 20: 1,
           21: 3, 22: 7, 23: 2, 24: 1, 25: 13, 26: 0, 27: 4, 28: 3, 30: 2, 31: 5, 33: 0, 64: 11}


def payload(pid, n):
    body = bytes([pid]) + (F100 + F40) * 8
    return body[:n]


def state_data(pid=3, mode=0):
    names = b"Blue".ljust(10, b"\0") + b"Green".ljust(10, b"\0")
    head = bytes([pid, 100, 150, 200, 255, 0, 0, 0, 255, 0]) + names + bytes([mode])
    block = bytes(52) if mode == 0 else bytes([2]) + (F100 + F100 + F40 + b"\1") * 2 + bytes(209 - 27)
    return head + block


def flat_map():
    return (bytes([0, 63, 63, 0]) + struct.pack("<I", 0x7F674028)) * (512 * 512)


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

    ok = b"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]"
    put("http", "ok_length.bin", b"\0" + ok)
    put("http", "ok_until_close.bin", b"\0HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + b"v0.1.6")
    put("http", "chunked.bin", b"\0HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n[1,2\r\n1\r\n]\r\n0\r\n\r\n")
    put("http", "not_found.bin", b"\0HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")
    put("http", "redirect.bin", b"\0HTTP/1.0 301 Moved\r\nLocation: http://127.0.0.1:1/\r\n\r\n")
    put("http", "over_limit.bin", b"\3HTTP/1.0 200 OK\r\n\r\n" + b"x" * 40)
    put("http", "short_body.bin", b"\0HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc")
    put("http", "no_status.bin", b"\0hello")
    put("http", "empty.bin", b"\0")

    def messages(items):
        return b"".join(bytes([len(m)]) + m for m in items)

    every_id = [bytes([i]) + payload(3 if i % 2 else 5, n) for i, n in sorted(LENGTHS.items())]
    chat = [bytes([17, 3, 0]) + b"hello there", bytes([17, 200, 2]) + b"x" * 200, bytes([17, 1, 5])]
    named = [bytes([9, 9, 1, 2, 3]) + struct.pack("<i", -5) + bytes([1, 2, 3]) + b"Newcomer",
             bytes([12, 9, 2, 1]) + F100 + F100 + F40 + b"Newcomer", bytes([12, 9, 0, 0x80]) + F100 * 3]
    snapshot = [bytes([2]) + (F100 * 3 + F40 * 3) * 3, bytes([2]) + (b"\5" + F100 * 6) * 2]
    edits = [bytes([13, 3, 0]) + struct.pack("<iii", 100, 200, 62), bytes([13, 3, 1]) + struct.pack("<iii", 10, 20, 63),
             bytes([14, 3]) + struct.pack("<iiiiii", 100, 200, 60, 110, 190, 50)]
    leave = [bytes([20, 3]), bytes([20, 5]), bytes([16, 5, 3, 1, 5])]
    for scene in range(4):
        put("packets", "scene%d_every_id.bin" % scene, bytes([scene]) + messages(every_id))
        put("packets", "scene%d_players.bin" % scene, bytes([scene]) + messages(named + snapshot + chat + edits + leave))
    put("packets", "short_and_unknown.bin", bytes([2]) + messages([b"", bytes([99]), bytes([60, 2, 1, 0]),
                                                                  bytes([255]) + b"x" * 30, bytes([15, 1, 2])]))

    def records(items):
        return b"".join(bytes([k]) + struct.pack("<H", len(m)) + m for (k, m) in items)

    stream = zlib.compress(flat_map(), 9)
    chunks = [(1, stream[i:i + 8192]) for i in range(0, len(stream), 8192)]
    start = struct.pack("<I", len(stream)) + struct.pack("<I", zlib.crc32(flat_map())) + b"flat"
    # The whole map, then the same map announced again: it is in the cache by then.
    put("maptransfer", "whole_flat_map.bin", bytes([0]) + records([(0, start)] + chunks + [(2, state_data()), (0, start),
                                                                 (2, state_data(7))]))
    put("maptransfer", "cut_stream.bin", bytes([1]) + records([(0, struct.pack("<I", 5000))] + chunks[:1] + [(2, state_data(4, 1))]))
    put("maptransfer", "corrupt_stream.bin", bytes([2]) + records([(0, struct.pack("<I", 10))] + [(1, b"\x78\x9c" + b"\xff" * 40), (2, state_data())]))
    put("maptransfer", "server_goes.bin", bytes([1]) + records([(1, stream[:100]), (3, b""), (1, stream[:50]), (2, state_data()[:20])]))

    # ---- Demo files: format version, protocol version, then records of time (f32), length (u16)
    # and the message (id first).
    def demo(items, version=1, protocol=3):
        return bytes([version, protocol]) + b"".join(struct.pack("<fH", t, len(m)) + m for (t, m) in items)

    def spawn(pid, team, x):
        return bytes([12, pid, 0, team]) + struct.pack("<fff", x, 200.0, 30.0) + b"p%d" % pid

    def snap(xs):
        return bytes([2]) + b"".join(struct.pack("<ffffff", x, 200.0, 30.0, 1.0, 0.0, 0.0) for x in xs)

    game = [(0.0, bytes([18]) + start)] + [(0.1, bytes([19]) + c) for (_, c) in chunks] + [(0.2, bytes([15]) + state_data())]
    game += [(1.0, spawn(0, 0, 50.0)), (1.0, spawn(1, 1, 60.0))]
    game += [(1.0 + k / 2, snap([50.0 + k, 60.0 + 2 * k])) for k in range(1, 8)]
    game += [(2.0, bytes([13, 1, 0]) + struct.pack("<iii", 100, 100, 50)), (3.0, bytes([13, 1, 1]) + struct.pack("<iii", 100, 100, 50)),
             (4.0, bytes([16, 1, 0, 0, 5])), (4.5, bytes([17, 0, 0]) + b"gg")]
    game.sort(key=lambda r: r[0])  # stable: the map's chunks keep their order
    second = [(6.0, bytes([18]) + struct.pack("<I", len(stream)))] + [(6.1, bytes([19]) + c) for (_, c) in chunks]
    second += [(6.2, bytes([15]) + state_data(2, 1)), (7.0, spawn(2, 0, 70.0)), (7.5, snap([0.0, 0.0, 90.0]))]
    put("demo", "two_maps.demo", demo(game + second, protocol=4))
    put("demo", "small_messages.demo", demo([(0.0, bytes([18, 10, 0, 0, 0])), (0.5, bytes([19, 0x78, 0x9c, 1, 2])),
                                             (1.0, bytes([27, 1, 2, 3])), (1.5, bytes([26])), (2.0, bytes([15]) + state_data())]))
    put("demo", "cut_in_a_message.demo", demo(game[:3])[:-100])
    put("demo", "time_goes_back.demo", demo([(5.0, bytes([18, 10, 0, 0, 0])), (4.0, bytes([26]))]))
    put("demo", "no_map.demo", demo([(0.0, bytes([26])), (1.0, bytes([27, 1, 2, 3]))]))
    put("demo", "refused_message.demo", demo([(0.0, bytes([18, 10, 0, 0, 0])), (0.5, bytes([29, 1])), (0.6, bytes([13, 1]))]))
    put("demo", "wrong_version.demo", demo([(0.0, bytes([18, 10, 0, 0, 0]))], version=2))


if __name__ == "__main__":
    main()
