// Recorded games: the demo file format that recording tools of this protocol share, read and written.
//
// A file starts with two bytes: the format version (DEMO_FORMAT_VERSION) and the protocol version of
// the connection (3 or 4). Then, for every message the server sent, in the order received: the
// seconds since the connection was made (little-endian 32-bit float), the message's length
// (little-endian 16-bit unsigned) and the message itself as it came out of ENet (id byte first; the
// map transfer included). A file may hold several maps one after another.
//
// The reader takes the whole file into memory and indexes it; it never trusts a length it reads.
// The writer gathers records in memory and writes them out when asked (once a second, and at the
// end), so that recording costs a frame one copy per message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

constexpr uint8_t DEMO_FORMAT_VERSION = 1;
constexpr size_t DEMO_FILE_HEADER_BYTES = 2;
constexpr size_t DEMO_RECORD_HEADER_BYTES = 6;   // time f32, length u16
constexpr size_t DEMO_MESSAGE_MAX_BYTES = 65535; // what the length field can say
constexpr size_t DEMO_REASON_SIZE = 160;
// The latest time a message may have: from 2^23 s (97 days) on, a float time stamp no longer tells
// one second from the next, so no recording's clock gets there.
constexpr float DEMO_MAX_SECONDS = 8388608.0f;
// The largest file demo_load reads: many hours of the busiest game. A larger one is refused before
// anything is read, so a file cannot ask for more memory than a recording can need.
constexpr size_t DEMO_MAX_FILE_BYTES = (size_t)1 << 30;

// One message of a file: where its bytes (id first) lie in Demo::bytes, and when it arrived.
struct DemoMessage {
    float time; // seconds since the connection was made
    uint32_t offset;
    uint16_t length; // at least 1: the id byte
};

struct Demo {
    std::vector<uint8_t> bytes; // the whole file
    uint8_t protocol = 0;       // 3 or 4
    std::vector<DemoMessage> messages;
    // Indexes into messages of every map start (id 18), in order: the maps of the file.
    std::vector<size_t> map_starts;
};

// The id byte and the payload of message i.
inline const uint8_t* demo_message_data(const Demo& d, size_t i) {
    return d.bytes.data() + d.messages[i].offset;
}

// Indexes a file's bytes (copied into out->bytes). False, with a reason a player can read, for
// anything that is not such a file: too short for its header, a format version other than 1, a
// protocol version other than 3 or 4, a record header or message cut off by the end of the file, an
// empty message, a time that is not a number of seconds from 0 to DEMO_MAX_SECONDS, a time before the one
// of the message ahead of it, a file without messages or without a map.
bool demo_parse(const uint8_t* data, size_t length, Demo* out, char* reason, size_t reason_size);
// demo_parse of a whole file; the reason also covers a file that cannot be read, that is no regular
// file or that is larger than DEMO_MAX_FILE_BYTES.
bool demo_load(const char* path, Demo* out, char* reason, size_t reason_size);

// The length of a file in seconds: from its first message to its last.
float demo_first_time(const Demo& d);
float demo_last_time(const Demo& d);
// The first message at or after time t (messages.size() when none is).
size_t demo_message_at(const Demo& d, float t);

// Appends the two header bytes, or one record, to a byte buffer (the writer's, tests', tools').
void demo_put_header(std::vector<uint8_t>& out, uint8_t protocol);
// False (nothing appended) for an empty message or one longer than DEMO_MESSAGE_MAX_BYTES.
bool demo_put_record(std::vector<uint8_t>& out, float time, const uint8_t* message, size_t length);

// A file being written: records gathered in `pending` until demo_writer_flush hands them to the
// file. RAII: the destructor flushes what is left and closes the file.
struct DemoWriter {
    FILE* file = nullptr;
    std::vector<uint8_t> pending;
    size_t written = 0; // bytes in the file so far
    char path[128] = "";
    DemoWriter() = default;
    DemoWriter(const DemoWriter&) = delete;
    DemoWriter& operator=(const DemoWriter&) = delete;
    ~DemoWriter();
};

// Creates the file and queues its header. False with the reason (the system's) when it cannot.
bool demo_writer_open(DemoWriter* w, const char* path, uint8_t protocol, char* reason, size_t reason_size);
// Queues one record; false (nothing queued) for a message the format cannot hold.
bool demo_writer_add(DemoWriter* w, float time, const uint8_t* message, size_t length);
// Writes what is queued and flushes the stream. False with the system's reason when the file did
// not take all of it (a full disk, a removed folder): the file then ends with what it took.
bool demo_writer_flush(DemoWriter* w, char* reason, size_t reason_size);
// Flushes and closes; false with the reason when the last bytes or the close failed.
bool demo_writer_close(DemoWriter* w, char* reason, size_t reason_size);
