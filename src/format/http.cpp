/*
 * Runs each GET on a curl easy handle inside a multi handle of its own, with only the timeouts and
 * the body limit read from shared state. http_get sets the request up, and the transfer moves only
 * inside http_poll, where curl hands the received bytes to on_body. http_poll turns curl's
 * completion message into a final status, which later polls repeat. A request that http_get
 * returned lives until http_free.
 */
#include "format/http.h"

#include "base/log.h"

#include <curl/curl.h>
#include <cstdio>
#include <cstring>
#include <mutex>

struct HttpRequest {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    bool too_large = false;
    size_t limit = HTTP_BODY_LIMIT;
    HttpStatus status = HTTP_PENDING;
    char url[256] = "";
    char error[CURL_ERROR_SIZE + 64] = "";
};

namespace {

long total_timeout = 20;
long connect_timeout = 5;
size_t body_limit = HTTP_BODY_LIMIT;

size_t on_body(char* data, size_t size, size_t count, void* user) {
    HttpRequest* r = static_cast<HttpRequest*>(user);
    size_t n = size * count;
    // A chunk is appended only after this test, so the body never exceeds the limit and the
    // subtraction cannot wrap. With a limit of 10 and 8 bytes held, a chunk of 3 is refused whole
    // and the body stays at 8.
    if (n > r->limit - r->body.size()) {
        r->too_large = true;
        return 0; // curl ends the transfer with a write error
    }
    r->body.append(data, n);
    return n;
}

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

void http_set_body_limit(size_t bytes) {
    body_limit = bytes;
}

void http_set_timeouts(long total_seconds, long connect_seconds) {
    total_timeout = total_seconds;
    connect_timeout = connect_seconds;
}

HttpRequest* http_get(const char* url) {
    if (!url || strncmp(url, "http://", 7) != 0 || !url[7] || url[7] == '/') {
        log_warn("Not an http:// URL, not requested: '%s'", url ? url : "");
        return nullptr;
    }
    global_init_once();
    HttpRequest* r = new HttpRequest;
    snprintf(r->url, sizeof r->url, "%s", url);
    // Copied, so that a later http_set_body_limit does not change a request already started.
    r->limit = body_limit;
    r->multi = curl_multi_init();
    r->easy = curl_easy_init();
    if (!r->multi || !r->easy) log_fatal_alloc("http_get", __LINE__);
    // The request is exactly "GET PATH HTTP/1.0", then "Host: HOST[:PORT]" and the empty line:
    // curl's own Accept header is taken away, and no user agent is set.
    r->headers = curl_slist_append(nullptr, "Accept:");
    curl_easy_setopt(r->easy, CURLOPT_URL, url);
    curl_easy_setopt(r->easy, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(r->easy, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(r->easy, CURLOPT_HTTPHEADER, r->headers);
    // A redirect is not followed, so its 3xx code reaches http_poll and fails the request there.
    curl_easy_setopt(r->easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(r->easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(r->easy, CURLOPT_TIMEOUT, total_timeout);
    curl_easy_setopt(r->easy, CURLOPT_CONNECTTIMEOUT, connect_timeout);
    curl_easy_setopt(r->easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(r->easy, CURLOPT_WRITEDATA, r);
    // curl keeps this pointer, so the request must outlive its easy handle.
    curl_easy_setopt(r->easy, CURLOPT_ERRORBUFFER, r->error);
    curl_multi_add_handle(r->multi, r->easy);
    return r;
}

HttpStatus http_poll(HttpRequest* r, std::string* body) {
    if (!r) return HTTP_FAILED;
    if (r->status != HTTP_PENDING) {
        if (r->status == HTTP_DONE && body) *body = r->body;
        return r->status;
    }
    int running = 0;
    curl_multi_perform(r->multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(r->multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        long code = 0;
        curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &code);
        // Tested before curl's own result: a chunk refused by on_body also ends as a curl write
        // error, whose text would hide the real cause.
        if (r->too_large) {
            snprintf(r->error, sizeof r->error, "body larger than %zu bytes, cut off", r->limit);
            log_warn("%s: %s", r->url, r->error);
            r->status = HTTP_FAILED;
        } else if (m->data.result != CURLE_OK) {
            if (!r->error[0]) snprintf(r->error, sizeof r->error, "%s", curl_easy_strerror(m->data.result));
            r->status = HTTP_FAILED;
        } else if (code >= 300 || code < 100) {
            snprintf(r->error, sizeof r->error, "HTTP status %ld", code);
            r->status = HTTP_FAILED;
        } else {
            r->status = HTTP_DONE;
        }
    }
    if (r->status == HTTP_DONE && body) *body = r->body;
    return r->status;
}

const char* http_error(const HttpRequest* r) {
    return r ? r->error : "no request";
}

void http_free(HttpRequest* r) {
    if (!r) return;
    // The easy handle leaves the multi handle before either is cleaned up, and the header list
    // goes after the easy handle that refers to it.
    curl_multi_remove_handle(r->multi, r->easy);
    curl_easy_cleanup(r->easy);
    curl_multi_cleanup(r->multi);
    curl_slist_free_all(r->headers);
    delete r;
}
