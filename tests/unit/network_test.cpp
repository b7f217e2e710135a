#include "net/network.h"

#include "base/log.h"
#include "client/client.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "net/packets.h"
#include "render/chunk.h"
#include "test_util.h"
#include "ui/hud.h"
#include "ui/hud_overlay.h"
#include "unit/tiny_enet_server.h"
#include "ui/hud_browser.h"
#include "ui/hud_game.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Seconds, read through gamestate_now. Time stands still until a test adds to it, so two updates
// in a row see the same instant.
float fake_now = 100.0f;
float fake_clock() {
    return fake_now;
}

// Runs once before the first test. The modules are not initialised again between tests, so
// whatever one test leaves in their globals is there for the next.
class NetworkEnv : public ::testing::Environment {
  public:
    void SetUp() override {
        // No workers: the chunk work a frame queues stays queued.
        chunk_init_with_workers(0);
        network_init();
        client_init(); // the clock, the periodic sends and the notices, as the program has them
        // Set after the init calls, so a clock installed by client_init is replaced by the fake
        // one.
        gamestate_now = fake_clock;
    }
};
// Registered while the file's globals are initialised, which is before the tests run. GoogleTest
// takes ownership of the object, so nothing here deletes it.
const auto* const env = ::testing::AddGlobalTestEnvironment(new NetworkEnv);

// ---- Address parser ----------------------------------------------------------------------------

struct AddressCase {
    const char* text;
    // When false, host and port are not compared, and the table leaves them empty and 0.
    bool ok;
    const char* host;
    int port;
};

TEST(NetworkAddress, ParsesTheTable) {
    const AddressCase cases[] = {
        {"gsp://127.0.0.5:1234", true, "127.0.0.5", 1234},
        {"gsp://127.0.0.5", true, "127.0.0.5", 32887},
        {"-gsp://127.0.0.1:32888", true, "127.0.0.1", 32888}, // the command line's leading dash
        {"join gsp://example.org:40000 now", true, "example.org", 40000},
        {"gsp://example.org:12ab", true, "example.org", 12}, // the number stops at the first non-digit
        // Lowest byte first: 1 + (127 << 24) is 1.0.0.127, 127 + (1 << 24) is 127.0.0.1.
        {"gsp://2130706433", true, "1.0.0.127", 32887},
        {"gsp://16777343:999", true, "127.0.0.1", 999},
        {"gsp://3232235777", true, "1.1.168.192", 32887},
        {"gsp://4278190207", true, "127.0.0.255", 32887}, // the highest byte full
        // A dotless name is a name, not the number 0.
        {"gsp://localhost:5000", true, "localhost", 5000},
        {"gsp://gameserver", true, "gameserver", 32887},
        {"127.0.0.5:1234", false, "", 0},
        {"gsp:/127.0.0.5", false, "", 0},
        {"", false, "", 0},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.text);
        NetAddress a{};
        ASSERT_EQ(network_parse_address(c.text, &a), c.ok);
        if (!c.ok) continue;
        EXPECT_STREQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
    }
    NetAddress a{};
    EXPECT_FALSE(network_parse_address(nullptr, &a));
}

TEST(NetworkAddress, HostLengthLimit) {
    // 31 characters fit the host text; 32 are refused with a line saying why.
    std::string longest = "a." + std::string(29, 'b');
    // Guards the test's own arithmetic: 2 characters of "a." plus 29 of 'b' make exactly 31, the
    // longest host accepted.
    ASSERT_EQ(longest.size(), 31u);
    NetAddress a{};
    {
        LogCapture log(LOG_INFO);
        ASSERT_TRUE(network_parse_address(("gsp://" + longest + ":77").c_str(), &a));
        EXPECT_EQ(std::string(a.host), longest);
        EXPECT_EQ(a.port, 77);
        EXPECT_EQ(log.text(), "");
    }
    // The three texts are 32 characters ending the string, 32 characters followed by a port, and
    // 4000 digits. The last shows that the length limit also holds for a host that looks like a
    // numeric address.
    for (const std::string& text :
         {"gsp://" + longest + "c", "gsp://" + longest + "c:77", "gsp://" + std::string(4000, '9')}) {
        LogCapture log(LOG_INFO);
        // Overwrites the host and port left by the successful parse above, so each refused text
        // starts from a struct with no usable earlier result in it.
        memset(&a, 0x11, sizeof a);
        EXPECT_FALSE(network_parse_address(text.c_str(), &a));
        EXPECT_TRUE(log.has("ERROR")) << log.text();
        EXPECT_TRUE(log.has("Host name too long")) << log.text();
    }
    // The same refusal seen through network_connect: it returns 0 before the "Connecting to" line
    // is logged, so no attempt was begun.
    LogCapture log(LOG_INFO);
    EXPECT_EQ(network_connect(("gsp://" + std::string(300, 'x') + ".org").c_str()), 0);
    EXPECT_FALSE(log.has("Connecting to"));
    EXPECT_FALSE(network_connected);
}

TEST(NetworkAddress, MissingSchemeLogsNothing) {
    LogCapture log(LOG_INFO);
    EXPECT_EQ(network_connect("127.0.0.1:32887"), 0);
    EXPECT_EQ(log.text(), "");
}

// ---- Disconnect reasons ------------------------------------------------------------------------

TEST(NetworkReasons, Table) {
    // Besides the known codes, the table takes the gaps between them and values with the top bit
    // set. 0x80000000 and 0xFFFFFFFF would turn negative if the code were handled as a signed int,
    // and they too must give "Unknown".
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "Unknown"},     {1, "Banned"},          {2, "Connection limit"},  {3, "Wrong protocol"},
        {4, "Server full"}, {5, "Server shutdown"}, {6, "Unknown"},           {9, "Unknown"},
        {10, "Kicked"},     {11, "Unknown"},        {19, "Unknown"},          {20, "Invalid name"},
        {21, "Unknown"},    {255, "Unknown"},       {0xFFFFFFFFu, "Unknown"}, {0x80000000u, "Unknown"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_STREQ(network_disconnect_reason_text(code), text) << code;
}

// ---- Dispatch ----------------------------------------------------------------------------------

std::vector<std::pair<int, Message>> handled;
// A handler receives the payload without the id byte, so it cannot tell which id it was called
// for. Making the id a template parameter gives each id its own function, which fits the plain
// function pointers of the table.
template <int Id> void record_handler(const uint8_t* payload, size_t length) {
    handled.emplace_back(Id, Message(payload, payload + length));
}

TEST(NetworkDispatch, TableHoldsExactlyTheReceivedIds) {
    // Ids the client only sends or that the protocol lacks have no handler; the map transfer and the
    // protocol answers are always there.
    for (int id = 0; id < 256; id++) {
        // The ids that may have a handler. An id that is expected but not owned, such as 5, is not
        // checked either way; an id outside this set, such as 29 or 32, must be null.
        bool expected = (id <= 28) || id == 30 || id == 31 || id == 33 || id == 60 || id == 64;
        // The game-state handlers come from another module; only the ids this side owns are
        // required here, the rest must at least never be filled where no handler belongs.
        bool owned = id == 15 || id == 18 || id == 19 || id == 31 || id == 33 || id == 60;
        if (owned) {
            EXPECT_NE(packet_handlers[id], nullptr) << id;
        }
        if (!expected) {
            EXPECT_EQ(packet_handlers[id], nullptr) << id;
        }
    }
}

TEST(NetworkDispatch, HandledUnknownAndEmpty) {
    // The handler table is global and later tests need the real handlers, so it is copied here and
    // put back at the end.
    PacketHandler saved[256];
    memcpy(saved, packet_handlers, sizeof saved);
    packet_handlers[5] = record_handler<5>;
    // Makes sure 200 counts as unknown in the loop below, whatever the table held before.
    packet_handlers[200] = nullptr;
    handled.clear();
    {
        LogCapture log(LOG_DEBUG);
        const uint8_t with_payload[] = {5, 0xAA, 0xBB, 0xCC};
        const uint8_t id_only[] = {5};
        network_dispatch(with_payload, sizeof with_payload);
        // A message of just the id is valid: the handler still runs, with a payload of length 0.
        network_dispatch(id_only, 1);
        ASSERT_EQ(handled.size(), 2u);
        EXPECT_EQ(handled[0].second, (Message{0xAA, 0xBB, 0xCC}));
        EXPECT_EQ(handled[1].second, Message{});
        EXPECT_TRUE(log.has("Packet id 5")) << log.text();
    }
    // These ids have no handler. The logged length leaves out the id byte, so the 3 bytes sent are
    // reported as "length: 2".
    for (int id : {29, 32, 34, 59, 61, 63, 65, 200, 255}) {
        LogCapture log(LOG_INFO);
        const uint8_t data[] = {(uint8_t)id, 1, 2};
        network_dispatch(data, sizeof data);
        EXPECT_TRUE(log.has("ERROR")) << log.text();
        EXPECT_TRUE(log.has("Invalid packet id " + std::to_string(id) + ", length: 2")) << log.text();
    }
    {
        // An empty message has no id to read: nothing is dispatched.
        LogCapture log(LOG_INFO);
        // A zero-length array gives a pointer that is not null but has no readable byte, so a
        // memory checker would report an attempt to read the id from it. The null pointer below
        // covers the other form of an empty message.
        uint8_t* empty = new uint8_t[0];
        network_dispatch(empty, 0);
        delete[] empty;
        network_dispatch(nullptr, 0);
        // Still the two messages from the first block: neither empty call reached a handler.
        EXPECT_EQ(handled.size(), 2u);
        EXPECT_FALSE(log.has("Invalid packet id")) << log.text();
    }
    memcpy(packet_handlers, saved, sizeof saved);
}

// ---- Over a real loopback connection -------------------------------------------------------------

std::string address_of(const TinyServer& s) {
    return "gsp://127.0.0.1:" + std::to_string(s.port);
}

// Gives each test its own server and a clock reset to 100. Teardown disconnects the client while
// the server is still up and only then finishes the server; network_joined is cleared by hand
// because some tests set it by hand.
class NetworkLoopback : public ::testing::Test {
  protected:
    TinyServer server;
    void SetUp() override {
        ASSERT_TRUE(server.start());
        fake_now = 100.0f;
    }
    void TearDown() override {
        network_disconnect();
        network_joined = false;
        server.finish();
    }
    // Connects by the blocking call and then drops the messages recorded so far, so a test that
    // uses this sees only what is sent after the connection stands.
    void connect() {
        ASSERT_EQ(network_connect(address_of(server).c_str()), 1);
        ASSERT_TRUE(network_connected);
        server.clear_messages();
    }
};

TEST_F(NetworkLoopback, ConnectsWithProtocol3) {
    LogCapture log(LOG_INFO);
    // Calls network_connect directly instead of the fixture's connect(), because the log and the
    // protocol versions of the connection itself are what is checked.
    ASSERT_EQ(network_connect(address_of(server).c_str()), 1);
    EXPECT_TRUE(network_connected);
    EXPECT_FALSE(network_joined);
    EXPECT_EQ(server.versions(), std::vector<uint32_t>{3});
    EXPECT_TRUE(log.has("Connecting to 127.0.0.1 at port " + std::to_string(server.port))) << log.text();

    network_disconnect();
    EXPECT_FALSE(network_connected);
    // The server sees the client leave.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The goodbye takes a moment to arrive, so the count is polled, with a limit of 3 seconds to
    // keep a lost disconnect from hanging the run.
    while (server.disconnects() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(server.disconnects(), 1);
}

TEST_F(NetworkLoopback, NumericHostLowestByteFirst) {
    // 127 + (1 << 24): bytes 127, 0, 0, 1 from the lowest up.
    ASSERT_EQ(network_connect(("gsp://16777343:" + std::to_string(server.port)).c_str()), 1);
    EXPECT_TRUE(network_connected);
}

// A server given by name: the name is looked up on a thread of its own while network_update goes
// on (localhost is the machine's own resolver entry, 127.0.0.1), then the connect goes out.
TEST_F(NetworkLoopback, AHostNameIsLookedUpWithoutBlockingAndThenConnects) {
    ASSERT_TRUE(network_connect_start(("gsp://localhost:" + std::to_string(server.port)).c_str()));
    EXPECT_TRUE(network_connecting());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (network_connecting() && std::chrono::steady_clock::now() < deadline) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(network_take_outcome(), NETWORK_OUTCOME_CONNECTED);
    EXPECT_TRUE(network_connected);
    EXPECT_EQ(server.versions(), std::vector<uint32_t>{3});
    network_disconnect();
}

TEST_F(NetworkLoopback, RefusedProtocol3RetriesWith4) {
    {
        // The refusal settings are changed under the server's lock, and the lock is released
        // before connecting so that the server can take it to answer.
        std::lock_guard g(server.lock);
        server.refused_versions = {3};
        server.refuse_code = 3;
    }
    LogCapture log(LOG_INFO);
    ASSERT_EQ(network_connect(address_of(server).c_str()), 1);
    EXPECT_TRUE(network_connected);
    // The order matters: 3 is offered first and 4 only after the refusal. The refusal is logged,
    // yet the call as a whole still succeeds.
    EXPECT_EQ(server.versions(), (std::vector<uint32_t>{3, 4}));
    EXPECT_TRUE(log.has("server disconnected! reason: Wrong protocol")) << log.text();
}

TEST_F(NetworkLoopback, RefusedBothVersionsFails) {
    {
        std::lock_guard g(server.lock);
        server.refused_versions = {3, 4};
        server.refuse_code = 3;
    }
    hud_current = &hud_game;
    LogCapture log(LOG_INFO);
    EXPECT_EQ(network_connect(address_of(server).c_str()), 0);
    EXPECT_FALSE(network_connected);
    EXPECT_EQ(server.versions(), (std::vector<uint32_t>{3, 4}));
    EXPECT_STREQ(notice.text, "Wrong protocol");
    EXPECT_EQ(notice.color, 0xFFu);
    EXPECT_FLOAT_EQ(notice.duration, 10.0f);
    EXPECT_EQ(hud_current, &hud_browser);
    EXPECT_STREQ(network_outcome_reason(), "Wrong protocol");
}

// Only the wrong-version code is worth a try with the other version; any other refusal is the
// server's real answer and is shown as it came, after one attempt.
TEST_F(NetworkLoopback, ARefusalForAnotherReasonIsShownWithoutARetry) {
    struct Case {
        uint32_t code;
        const char* reason;
    } cases[] = {{1, "Banned"}, {4, "Server full"}, {10, "Kicked"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        {
            std::lock_guard g(server.lock);
            server.refused_versions = {3, 4};
            server.refuse_code = c.code;
            server.connect_versions.clear();
        }
        EXPECT_EQ(network_connect(address_of(server).c_str()), 0);
        EXPECT_EQ(server.versions(), (std::vector<uint32_t>{3}));
        EXPECT_STREQ(network_outcome_reason(), c.reason);
        EXPECT_STREQ(notice.text, c.reason);
    }
}

// Leaving is carried on by the frames: the call comes back with the leave under way, the following
// updates finish it and the server sees the client go; a server that no longer answers holds it
// no longer than the deadline, and never inside one call.
TEST_F(NetworkLoopback, ALeaveIsFinishedAcrossFrames) {
    TinyServer vanishing;
    ASSERT_TRUE(vanishing.start());
    for (bool answering : {true, false}) {
        SCOPED_TRACE(answering ? "answering server" : "silent server");
        ASSERT_EQ(network_connect(address_of(answering ? server : vanishing).c_str()), 1);
        if (!answering) vanishing.finish(); // gone without a word
        network_disconnect();
        EXPECT_FALSE(network_connected);
        EXPECT_TRUE(network_leaving()) << "the leave was waited for inside the call";
        EXPECT_TRUE(pump_until([] { return !network_leaving(); }, 5000)) << "the leave never ended";
        if (answering) {
            EXPECT_EQ(server.disconnects(), 1);
        }
    }
}

// A server that stops answering: after 2 s of silence the game can say so, and ENet's time-out
// that follows is reported as one, not as the "Unknown" of code 0.
TEST_F(NetworkLoopback, ASilentServerIsInterruptedThenTimedOut) {
    network_set_peer_timeout(3000, 4000);
    ASSERT_EQ(network_connect(address_of(server).c_str()), 1);
    network_take_outcome();
    server.finish();
    float loudest = 0.0f;
    const bool ended = pump_until(
        [&] {
            loudest = std::max(loudest, network_silence_seconds());
            return !network_connected;
        },
        15000);
    network_set_peer_timeout(0, 0);
    ASSERT_TRUE(ended) << "ENet never gave up on the silent server";
    EXPECT_GE(loudest, 2.0f) << "the silence never showed";
    EXPECT_EQ(network_take_outcome(), NETWORK_OUTCOME_DISCONNECTED);
    EXPECT_STREQ(network_outcome_reason(), "Connection timed out");
    char text[64];
    EXPECT_FALSE(hud_interrupted_text(1.9f, text, sizeof text));
    ASSERT_TRUE(hud_interrupted_text(3.7f, text, sizeof text));
    EXPECT_STREQ(text, "Connection interrupted (3 s)");
}

// A server's own disconnect with code 0 while it answers stays "Unknown".
TEST_F(NetworkLoopback, AServersOwnCodeZeroIsNoTimeOut) {
    ASSERT_EQ(network_connect(address_of(server).c_str()), 1);
    network_take_outcome();
    server.disconnect(0);
    ASSERT_TRUE(pump_until([] { return !network_connected; }, 5000));
    EXPECT_EQ(network_take_outcome(), NETWORK_OUTCOME_DISCONNECTED);
    EXPECT_STREQ(network_outcome_reason(), "Unknown");
}

// A UDP port that is bound but never answers.
struct SilentPort {
    ENetSocket socket = ENET_SOCKET_NULL;
    // Stays 0 if creating, binding or querying the socket fails, which is how a test notices that
    // the setup did not work.
    int port = 0;
    SilentPort() {
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
        if (socket == ENET_SOCKET_NULL || enet_socket_bind(socket, &address) != 0) return;
        // The bind asked for port 0, which lets the system choose a free port, so the real number
        // has to be read back from the socket.
        ENetAddress bound{};
        if (enet_socket_get_address(socket, &bound) == 0) port = bound.port;
    }
    ~SilentPort() {
        if (socket != ENET_SOCKET_NULL) enet_socket_destroy(socket);
    }
    std::string address() const { return "gsp://127.0.0.1:" + std::to_string(port); }
};

TEST(NetworkAttempt, StartsWithoutWaitingAndCanBeCancelled) {
    SilentPort silent;
    ASSERT_NE(silent.port, 0);
    // Notices are global; clearing the text here lets the later check prove that the cancel wrote
    // none.
    notice.text[0] = 0;
    LogCapture log(LOG_INFO);
    // The call comes back before the server could have answered: the frame goes on drawing.
    ASSERT_TRUE(network_connect_start(silent.address().c_str()));
    EXPECT_TRUE(network_connecting());
    EXPECT_FALSE(network_connected);
    // Twenty updates without a pause take far less time than an attempt needs to time out, so it
    // must still be running and have no outcome to report.
    for (int i = 0; i < 20; i++)
        network_update();
    EXPECT_TRUE(network_connecting());
    EXPECT_EQ(network_take_outcome(), NETWORK_OUTCOME_NONE);

    network_connect_cancel();
    EXPECT_FALSE(network_connecting());
    EXPECT_EQ(network_take_outcome(), NETWORK_OUTCOME_NONE) << "a cancel is no failure to show";
    EXPECT_STREQ(notice.text, "");
    EXPECT_TRUE(log.has("cancelled")) << log.text();
    // Nothing of the dropped attempt comes back later.
    for (int i = 0; i < 20; i++)
        network_update();
    EXPECT_FALSE(network_connected);
    EXPECT_EQ(network_take_outcome(), NETWORK_OUTCOME_NONE);

    // A start that fails on the address returns false and leaves no attempt behind that would need
    // a cancel.
    EXPECT_FALSE(network_connect_start("127.0.0.1:32887")) << "no address, no attempt";
    EXPECT_FALSE(network_connecting());
}

TEST_F(NetworkLoopback, AttemptReportsOnceAndCancelInTheLastSecondSaysGoodbye) {
    ASSERT_TRUE(network_connect_start(address_of(server).c_str()));
    ASSERT_TRUE(pump_until([] { return network_connected; }));
    // Connected, but the first second is not over: still an attempt.
    EXPECT_TRUE(network_connecting());
    network_connect_cancel();
    EXPECT_FALSE(network_connected);
    // The connection already stood when it was cancelled, so the server holds a peer for it and
    // has to receive a disconnect rather than be left to time out.
    EXPECT_TRUE(pump_until([&] { return server.disconnects() == 1; })) << "the server was not told";
    EXPECT_EQ(network_take_outcome(), NETWORK_OUTCOME_NONE);

    ASSERT_TRUE(network_connect_start(address_of(server).c_str()));
    // Waits for the attempt to end by itself, with a larger limit than the default because the
    // connection has to last through its first second. Nothing moves fake_now here, so the wait
    // does not depend on that clock.
    ASSERT_TRUE(pump_until([] { return !network_connecting(); }, 6000));
    EXPECT_TRUE(network_connected);
    EXPECT_EQ(network_take_outcome(), NETWORK_OUTCOME_CONNECTED);
    // Taking the outcome resets it to NONE, so a caller that asks every frame acts on it once.
    EXPECT_EQ(network_take_outcome(), NETWORK_OUTCOME_NONE) << "an outcome is reported once";
}

TEST_F(NetworkLoopback, EachConnectionForgetsThePreviousServersTeams) {
    // Stands in for names left by an earlier server. Connecting must empty both names and clear
    // teams_named as well, or the old names would still count as given.
    snprintf(teams[0].name, sizeof teams[0].name, "Old");
    snprintf(teams[1].name, sizeof teams[1].name, "Names");
    gamestate_teams_named();
    connect();
    EXPECT_STREQ(teams[0].name, "");
    EXPECT_STREQ(teams[1].name, "");
    EXPECT_FALSE(teams_named);
}

TEST_F(NetworkLoopback, AbortLeavesTheServerWithTheReason) {
    connect();
    hud_current = &hud_game;
    LogCapture log(LOG_INFO);
    // The reason passed in must come out unchanged in three places: the notice, the outcome reason
    // and the log. The outcome is DISCONNECTED, because a standing connection was ended and not an
    // attempt.
    network_abort("Map download failed: test");
    EXPECT_FALSE(network_connected);
    EXPECT_EQ(hud_current, &hud_browser);
    EXPECT_EQ(network_take_outcome(), NETWORK_OUTCOME_DISCONNECTED);
    EXPECT_STREQ(network_outcome_reason(), "Map download failed: test");
    EXPECT_STREQ(notice.text, "Map download failed: test");
    EXPECT_TRUE(log.has("Leaving the server: Map download failed: test")) << log.text();
    EXPECT_TRUE(pump_until([&] { return server.disconnects() == 1; }));
}

TEST(NetworkNoServer, NoResponse) {
    // A UDP port that is bound but never answers: both versions time out.
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    ENetSocket silent = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    ASSERT_NE(silent, ENET_SOCKET_NULL);
    ASSERT_EQ(enet_socket_bind(silent, &address), 0);
    ENetAddress bound{};
    ASSERT_EQ(enet_socket_get_address(silent, &bound), 0);
    notice.text[0] = 0;
    // Each version waits its whole (shortened) time for an answer before the next is tried.
    network_set_connect_wait_ms(300);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(network_connect(("gsp://127.0.0.1:" + std::to_string(bound.port)).c_str()), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    network_set_connect_wait_ms(0);
    enet_socket_destroy(silent);
    EXPECT_FALSE(network_connected);
    EXPECT_STREQ(notice.text, "No response");
    EXPECT_FLOAT_EQ(notice.duration, 3.0f);
    EXPECT_STREQ(network_outcome_reason(), "No response");
    EXPECT_GE(seconds, 0.6); // 0.3 s per version
}

TEST_F(NetworkLoopback, ServerDisconnectShowsReason) {
    connect();
    // Set by hand, since this server sends no map or join data. The disconnect has to clear it
    // again.
    network_joined = true;
    hud_current = &hud_game;
    // Code 10 is "Kicked" in the reason table.
    server.disconnect(10);
    LogCapture log(LOG_INFO);
    pump_until([&] { return !network_connected; });
    EXPECT_EQ(network_update(), 1); // idle once disconnected
    EXPECT_FALSE(network_connected);
    EXPECT_FALSE(network_joined);
    EXPECT_EQ(hud_current, &hud_browser);
    EXPECT_STREQ(notice.text, "Kicked");
    EXPECT_EQ(notice.color, 0xFFu);
    EXPECT_FLOAT_EQ(notice.duration, 10.0f);
    EXPECT_TRUE(log.has("server disconnected! reason: Kicked")) << log.text();
}

// A server that repeats its disconnect because the acknowledgement was late: the repeat arrives
// after the client has started its next connection from the slot the old peer had.
TEST_F(NetworkLoopback, LateDisconnectOfTheLastConnectionDoesNotEndTheNext) {
    connect();
    ENetAddress last_client;
    {
        std::lock_guard g(server.lock);
        // Copied before the disconnect, because the next connection may come from another address
        // and the late datagram has to go where the first one came from.
        last_client = server.client_address;
    }
    server.disconnect(5);
    ASSERT_TRUE(pump_until([&] { return !network_connected; }));

    ASSERT_TRUE(network_connect_start(address_of(server).c_str()));
    // The server's unacknowledged disconnect of peer 0, as ENet puts it on the wire: the peer id with
    // no flags and no session (so no sent time), then the command: its number, channel 0xFF, sequence
    // number 0, and the disconnect code.
    uint8_t datagram[10] = {0, 0, ENET_PROTOCOL_COMMAND_DISCONNECT, 0xFF, 0, 0};
    // ENet sends its integers in network byte order, so 5 goes out as 0, 0, 0, 5. It fills bytes 6
    // to 9, after 2 bytes of peer id and 4 of command header; memcpy avoids writing an integer
    // through an unaligned pointer.
    const enet_uint32 code = ENET_HOST_TO_NET_32(5);
    memcpy(datagram + 6, &code, 4);
    ENetBuffer buffer;
    buffer.data = datagram;
    buffer.dataLength = sizeof datagram;
    // Sent from the server's own socket, so the datagram carries the address and port the client
    // is connecting to and cannot be set aside as coming from a stranger.
    ASSERT_GT(enet_socket_send(server.host->socket, &last_client, &buffer, 1), 0);

    ASSERT_TRUE(pump_until([] { return !network_connecting(); }, 6000));
    EXPECT_EQ(network_take_outcome(), NETWORK_OUTCOME_CONNECTED) << network_outcome_reason();
    EXPECT_TRUE(network_connected);
    // One version 3 per connection. A 4 here would mean that the stale disconnect was taken for a
    // refusal and set off the retry.
    EXPECT_EQ(server.versions(), (std::vector<uint32_t>{3, 3}));
}

TEST_F(NetworkLoopback, ServerSentReasonReplacesTheTable) {
    connect();
    // Puts the text where a reason sent by the server is kept. Code 10 alone would show "Kicked",
    // so the notice proves that this text takes precedence.
    strcpy(disconnect_reason, "Go away, please");
    server.disconnect(10);
    pump_until([&] { return !network_connected; });
    EXPECT_FALSE(network_connected);
    EXPECT_STREQ(notice.text, "Go away, please");
    // Emptied by the next attempt.
    ASSERT_EQ(network_connect(address_of(server).c_str()), 1);
    EXPECT_STREQ(disconnect_reason, "");
}

TEST_F(NetworkLoopback, DisconnectReturnsZeroFromUpdate) {
    connect();
    server.disconnect(1);
    // Counts the updates that return 0. Only the one that handles the disconnect may do so; the
    // updates before it must return something else, and the loop ends as soon as network_connected
    // is false.
    int zeros = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (network_connected && std::chrono::steady_clock::now() < deadline) {
        if (network_update() == 0) zeros++;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(zeros, 1);
    EXPECT_STREQ(notice.text, "Banned");
}

TEST_F(NetworkLoopback, EchoReplyIsIdentical) {
    connect();
    Message request = {31};
    // The payload runs through all 256 byte values before repeating, so a shifted or truncated
    // copy shows. For example i = 37 gives 262, stored as 6. With the id, the message is 3001
    // bytes long.
    for (int i = 0; i < 3000; i++) // longer than any fixed send buffer would be
        request.push_back(uint8_t(i * 7 + 3));
    server.send(request);
    server.send(Message{31}); // empty echo
    ASSERT_TRUE(pump_until([&] { return server.messages().size() >= 2; }));
    auto got = server.messages();
    Message reply = request;
    // The reply differs from the request in its id alone: 31 asks, 32 answers.
    reply[0] = 32;
    EXPECT_EQ(got[0], reply);
    EXPECT_EQ(got[1], Message{32});
}

TEST_F(NetworkLoopback, ClientInfoReplyLayout) {
    connect();
    server.send(Message{33, 0xEE}); // the request's payload is not read
    ASSERT_TRUE(pump_until([&] { return !server.messages().empty(); }));
    Message m = server.messages()[0];
    // Five fixed bytes come first: the id and four bytes of client information. The system text
    // fills the rest of the message, so its length follows from the message size and no terminator
    // is sent.
    ASSERT_GE(m.size(), 5u);
    EXPECT_EQ(m[0], 34);
    EXPECT_EQ(m[1], 0x43);
    EXPECT_EQ(m[2], 0);
    EXPECT_EQ(m[3], 1);
    EXPECT_EQ(m[4], 5);
    std::string text(m.begin() + 5, m.end());
    EXPECT_EQ(text.find('\0'), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("Cobblefort (", 0), 0u) << text;
    ASSERT_GE(text.size(), 9u);
    // The last 9 characters are ") " and 7 hexadecimal digits.
    std::string tail = text.substr(text.size() - 9);
    EXPECT_EQ(tail.substr(0, 2), ") ") << text;
    for (char c : tail.substr(2))
        EXPECT_TRUE(isxdigit((unsigned char)c)) << text;
    // Builds the same information locally and compares the text, which ties the bytes on the wire
    // to what packet_client_info_make produces.
    PacketClientInfo ours;
    packet_client_info_make(&ours);
    EXPECT_EQ(text, std::string(ours.system));
}

TEST_F(NetworkLoopback, ExtensionList) {
    connect();
    LogCapture log(LOG_INFO);
    // The layout is id, count, then pairs of extension and version: two entries here, 0x00 at
    // version 1 and 0xC1 at version 3. The reply uses the same layout with the client's own four
    // entries.
    server.send(Message{60, 2, 0x00, 1, 0xC1, 3});
    ASSERT_TRUE(pump_until([&] { return !server.messages().empty(); }));
    EXPECT_EQ(server.messages()[0], (Message{60, 4, 0x00, 1, 0xC0, 1, 0xC1, 1, 0xC2, 1}));
    EXPECT_TRUE(log.has("Server supports the following extensions:"));
    EXPECT_TRUE(log.has("Extension 0x00 of version 1"));
    EXPECT_TRUE(log.has("Extension 0xC1 of version 3"));
    std::string t = log.text();
    // Only the packetless id carries the note.
    size_t first = t.find("Extension 0x00"), second = t.find("Extension 0xC1"),
           note = t.find("(which is packetless)");
    EXPECT_TRUE(first < note && second < note) << t;
    EXPECT_EQ(t.find("(which is packetless)", note + 1), std::string::npos);

    server.clear_messages();
    // A count of 0 is a complete list, so it is still answered, unlike the short list below.
    server.send(Message{60, 0});
    ASSERT_TRUE(pump_until([&] { return !server.messages().empty(); }));
    EXPECT_EQ(server.messages()[0][0], 60);
    EXPECT_TRUE(log.has("Server does not support extensions"));

    // A list shorter than its count gets no answer.
    server.clear_messages();
    server.send(Message{60, 2, 0x00, 1});
    // An echo request sent behind the short list marks the end of the wait: messages arrive in
    // order, so once its reply is there the list has been handled. The pump after it gives a stray
    // answer time to show up.
    server.send(Message{31, 9});
    ASSERT_TRUE(pump_until([&] { return !server.messages().empty(); }));
    pump_until([] { return false; }, 50);
    EXPECT_EQ(server.messages(), std::vector<Message>{(Message{32, 9})});
}

TEST_F(NetworkLoopback, StatisticsShiftEverySecond) {
    connect();
    // A few updates first, so that leftover traffic of the connection is counted before the
    // samples are zeroed.
    for (int i = 0; i < 5; i++)
        network_update();
    net_stats[0] = NetStatsSample{0, 0, 0};
    net_stats[1] = NetStatsSample{0, 0, 0};
    server.send(Message{31, 1, 2, 3, 4});
    ASSERT_TRUE(pump_until([&] { return !server.messages().empty(); }));
    // The id byte counts along with the four payload bytes, and the echo sends the same 5 bytes
    // back.
    EXPECT_EQ(net_stats[0].bytes_in, 5);
    EXPECT_EQ(net_stats[0].bytes_out, 5);
    NetStatsSample second = net_stats[0];
    fake_now += 0.5f;
    network_update();
    EXPECT_EQ(net_stats[0].bytes_in, 5); // not yet a second
    // 0.5 + 0.6 makes 1.1 s since the samples began. The running sample moves to index 1 and index
    // 0 starts again from zero.
    fake_now += 0.6f;
    network_update();
    EXPECT_EQ(net_stats[1].bytes_in, second.bytes_in);
    EXPECT_EQ(net_stats[1].bytes_out, second.bytes_out);
    EXPECT_EQ(net_stats[0].bytes_in, 0);
    EXPECT_EQ(net_stats[0].bytes_out, 0);
    EXPECT_GE(net_stats[0].rtt_ms, 0);
}

// ---- Periodic sends ----------------------------------------------------------------------------

class PeriodicSends : public NetworkLoopback {
  protected:
    Player& me() { return players[local_player_id]; }
    void SetUp() override {
        NetworkLoopback::SetUp();
        connect();
        // The server assigns no player here, so slot 3 is filled in by hand as a living player on
        // team 0. That is why 3 follows the id in the key, fire and tool messages expected below.
        local_player_id = 3;
        Player& p = players[3];
        p = Player{};
        p.connected = 1;
        p.alive = 1;
        p.team = 0;
        p.held_tool = TOOL_GUN;
        p.position = Vec3{10, 30, 20};
        p.orientation = Vec3{1, 0, 0};
        // Set last, with the player complete, because the periodic sends depend on it.
        network_joined = true;
    }
    // Runs one update and returns only what it sent, so an empty result means that the update had
    // nothing to send.
    std::vector<Message> step() {
        network_update();
        return sent_since_clear(server);
    }
    // Builds the expected position message: id 0 and three floats copied byte for byte, 13 bytes
    // in all. The tests compare bytes, not values, so even the sign of a zero counts.
    static Message pos(float x, float y, float z) {
        Message m = {0};
        for (float f : {x, y, z}) {
            uint8_t b[4];
            memcpy(b, &f, 4);
            m.insert(m.end(), b, b + 4);
        }
        return m;
    }
};

TEST_F(PeriodicSends, FirstUpdateSendsEverythingThatDiffers) {
    me().input_keys = PLAYER_KEY_FORWARD;
    auto sent = step();
    // Keys, tool (255 was sent last), position and orientation; fire bits are still 0.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], (Message{3, 3, PLAYER_KEY_FORWARD}));
    EXPECT_EQ(sent[1], (Message{7, 3, TOOL_GUN}));
    EXPECT_EQ(sent[2], pos(10, 20, 33)); // wire axes: (x, z, 63 - y)
    // An orientation has the same layout under id 1, with axes (x, z, -y). Negating y = 0 gives
    // -0.0, whose sign bit is set, so a plain 0 would not match.
    Message o = pos(1, 0, -0.0f);
    o[0] = 1;
    EXPECT_EQ(sent[3], o);
    EXPECT_TRUE(step().empty()); // nothing changed
}

TEST_F(PeriodicSends, KeyFireAndToolOnChangeOnly) {
    step();
    me().input_buttons = PLAYER_BUTTON_PRIMARY | 0x04; // only the two fire bits travel
    EXPECT_EQ(step(), std::vector<Message>{(Message{4, 3, 1})});
    EXPECT_TRUE(step().empty());
    me().held_tool = TOOL_SPADE;
    EXPECT_EQ(step(), std::vector<Message>{(Message{7, 3, TOOL_SPADE})});
    me().input_keys = PLAYER_KEY_LEFT | PLAYER_KEY_JUMP;
    EXPECT_EQ(step(), std::vector<Message>{(Message{3, 3, PLAYER_KEY_LEFT | PLAYER_KEY_JUMP})});
}

TEST_F(PeriodicSends, FireHeldBackWhileSprinting) {
    step();
    me().input_keys = PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT;
    EXPECT_EQ(step(), std::vector<Message>{(Message{3, 3, PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT})});
    me().input_buttons = PLAYER_BUTTON_PRIMARY;
    EXPECT_TRUE(step().empty());
    // Letting go of sprint frees the fire bit in the same update. Keys go out before fire, so the
    // server knows the sprint has ended when the shot arrives.
    me().input_keys = PLAYER_KEY_FORWARD;
    EXPECT_EQ(step(), (std::vector<Message>{Message{3, 3, PLAYER_KEY_FORWARD}, Message{4, 3, 1}}));
}

TEST_F(PeriodicSends, PositionRateAndDistance) {
    step(); // position sent at 100
    // Five seconds rule out the rate limit, so only the short distance can hold the next position
    // back.
    fake_now += 5.0f;
    me().position.x += 0.05f; // 0.0025 squared: standing still as far as the server cares
    EXPECT_TRUE(step().empty());
    me().position.x += 0.2f; // now 0.25 from the last sent position, 5.5 s after it
    fake_now += 0.5f;
    auto s = step();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0][0], 0);
    // Now the distance is large enough and only time is missing: 0.9 s is too soon, and 0.9 + 0.2
    // = 1.1 s lets it through.
    me().position.z += 3.0f;
    fake_now += 0.9f; // under a second since the last send
    EXPECT_TRUE(step().empty());
    fake_now += 0.2f;
    s = step();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0], pos(me().position.x, me().position.z, 63.0f - me().position.y));
}

TEST_F(PeriodicSends, OrientationRateAndAngle) {
    step(); // orientation sent at 100
    // Sets an absolute heading measured from (1, 0, 0), the orientation sent first, and not a turn
    // added to the present one.
    auto turn = [&](float degrees) {
        float r = degrees * 3.14159265f / 180.0f;
        me().orientation = Vec3{std::cos(r), 0, std::sin(r)};
    };
    fake_now += 1.0f;
    turn(0.3f); // under half a degree
    EXPECT_TRUE(step().empty());
    turn(1.0f); // the last send was a second ago
    fake_now += 1.0f / 400.0f;
    auto s = step();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0][0], 1);
    // Four degrees past the last one sent, so the angle is enough. 1/400 s is 0.0025 and too soon;
    // the further 0.01 s makes 0.0125, past the limit of 1/120, about 0.0083.
    turn(5.0f);
    fake_now += 1.0f / 400.0f; // now under 1/120 s since that send
    EXPECT_TRUE(step().empty());
    fake_now += 1.0f / 100.0f;
    s = step();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0][0], 1);
}

TEST_F(PeriodicSends, ExactReversalsAreSent) {
    step();
    // Unit vectors whose dot product with their reverse rounds past -1; acos has no value there.
    int past_minus_one = 0;
    for (int i = 0; i < 200; i++) {
        SCOPED_TRACE(i);
        const float r = float(i) * 0.0317f;
        // The squares of the three parts add up to 1 for every r, so any length other than 1 comes
        // from float rounding alone.
        const Vec3 v{std::cos(r) * std::cos(r * 0.5f), std::sin(r * 0.5f), std::sin(r) * std::cos(r * 0.5f)};
        const Vec3 back{-v.x, -v.y, -v.z};
        if (back.x * v.x + back.y * v.y + back.z * v.z < -1.0f) past_minus_one++;
        me().orientation = v;
        fake_now += 1.0f;
        // Makes v the orientation sent last. Its result is not checked because at i = 0 v is (1,
        // 0, 0), which has already been sent, and no message follows.
        step();
        me().orientation = back;
        fake_now += 1.0f;
        // A reversal is the largest possible turn and must be sent. An angle that came out as NaN
        // would fail any comparison with the limit, and the turn would be lost.
        auto s = step();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0][0], 1);
    }
    EXPECT_GT(past_minus_one, 0) << "no case reaches the rounding this test is about";
}

TEST_F(PeriodicSends, SpectatorsDeadAndUnjoinedSendNothing) {
    step();
    // Alters all five things that are sent and moves time past the rate limits. Keys, buttons and
    // orientation flip back and forth, so the three calls below leave them changed, while an even
    // number would bring them back to what was sent last.
    auto change_everything = [&] {
        me().input_keys ^= PLAYER_KEY_BACKWARD;
        me().input_buttons ^= PLAYER_BUTTON_SECONDARY;
        me().held_tool = me().held_tool == TOOL_BLOCK ? TOOL_GRENADE : TOOL_BLOCK;
        me().position.x += 5.0f;
        me().orientation = Vec3{-me().orientation.x, 0, 0};
        fake_now += 2.0f;
    };
    me().team = TEAM_SPECTATOR;
    change_everything();
    EXPECT_TRUE(step().empty());
    me().team = 1;
    me().alive = 0;
    change_everything();
    EXPECT_TRUE(step().empty());
    me().alive = 1;
    network_joined = false;
    change_everything();
    EXPECT_TRUE(step().empty());
    network_joined = true;
    // Keys, fire, tool, position and orientation each go out once with their present values. The
    // changes made while sending was off are not replayed one by one.
    EXPECT_EQ(step().size(), 5u); // everything differs from what was sent last
}

TEST_F(PeriodicSends, BlockColorSender) {
    me().block_color[0] = 10; // R
    me().block_color[1] = 20;
    me().block_color[2] = 30;
    network_send_block_color(local_player_id, me().block_color);
    // Looks at the last message only, so periodic messages sent ahead of the color do not disturb
    // the check.
    auto s = sent_since_clear(server);
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), (Message{8, 3, 30, 20, 10})); // blue, green, red on the wire
}

TEST(NetworkSend, NothingWhileDisconnected) {
    // A precondition, not the subject: the tests before this one must have left the client
    // disconnected.
    ASSERT_FALSE(network_connected);
    net_stats[0] = NetStatsSample{0, 0, 0};
    const uint8_t b[3] = {1, 2, 3};
    network_send(17, b, 3);
    // The byte counter shows that the packet was dropped before it was counted as sent. The idle
    // update then returns 1, since 0 is kept for the update that meets a disconnect.
    EXPECT_EQ(net_stats[0].bytes_out, 0);
    EXPECT_EQ(network_update(), 1);
}

} // namespace
