// What the clients sent and what happened to their connections, kept for the tests: every client
// message decoded into a rendering of its fields (also printed to the echo stream when one is set),
// counts per id that go on beyond the kept log, and the connect, disconnect and kick events. The
// service thread adds; any thread reads and waits through the testserver_log_*, testserver_event_*
// and testserver_wait_* calls.
#pragma once

#include "server_common.h"

// Keeps one client message (id byte first, length at least 1) and wakes the waiting tests.
void message_log_add(TestServer* s, int slot, const uint8_t* data, size_t length);
void message_log_event(TestServer* s, TestServerEventKind kind, int slot, uint32_t data);
