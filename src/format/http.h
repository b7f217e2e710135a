// HTTP GET of "http://" URLs through libcurl's multi interface, polled once per frame without
// blocking. Only plain HTTP/1.0 is spoken; nothing else is followed or accepted.
#pragma once

#include <cstddef>
#include <string>

// Bodies beyond this are cut off and the request fails: no list, version or news the browser
// reads comes near it, so a larger one is a broken or hostile server.
constexpr size_t HTTP_BODY_LIMIT = 4u << 20;

enum HttpStatus { HTTP_PENDING, HTTP_DONE, HTTP_FAILED };

struct HttpRequest;

// Starts the request; null when the URL is not "http://HOST[:PORT]/PATH" (the reason is logged).
HttpRequest* http_get(const char* url);
// Moves the transfer on without waiting. DONE: status below 300, *body is the body. FAILED: the
// reason is in http_error. The request stays until http_free.
HttpStatus http_poll(HttpRequest* request, std::string* body);
const char* http_error(const HttpRequest* request);
void http_free(HttpRequest* request);
// Seconds a request may take in all, and to connect (tests shorten them).
void http_set_timeouts(long total_seconds, long connect_seconds);
// The body limit of requests started from now on: HTTP_BODY_LIMIT unless a test lowers it.
void http_set_body_limit(size_t bytes);

