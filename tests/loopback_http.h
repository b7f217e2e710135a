// A small HTTP/1.0 server on 127.0.0.1 for the tests of the browser's fetches: fixed answers by
// path, one connection at a time, on a thread of its own that stops with the object. Every wait
// is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct LoopbackHttp {
    struct Answer {
        int status = 200;
        std::string body;
    };

    // When a step fails, fd_ stays or becomes -1, no thread is started and ok() returns false, so
    // a test should ask ok() before using the port.
    LoopbackHttp() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) return;
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free one, and getsockname below reads back which it was.
        a.sin_port = 0;
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(a.sin_port);
        // Started last, because serve() reads fd_ at once.
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the thread is told to stop and joined before the socket is closed, so it
    // never polls a closed descriptor or one reused elsewhere.
    ~LoopbackHttp() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    // The thread holds this object's address, so a copy could not share it.
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    bool ok() const { return fd_ >= 0; }
    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    void set(const std::string& path, const std::string& body, int status = 200) {
        std::lock_guard<std::mutex> g(lock_);
        answers_[path] = Answer{status, body};
    }
    // The request texts received so far, whole (request line and headers).
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms limit lets the loop look at stop_ again even when no client connects.
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            handle(c);
            close(c);
        }
    }
    void handle(int c) {
        std::string req;
        // One deadline covers both reading the request and sending the answer.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536 && !stop_ &&
               std::chrono::steady_clock::now() < end) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, (size_t)n);
        }
        std::string path;
        const size_t sp = req.find(' ');
        // For "GET /a.png HTTP/1.0" the spaces are at 3 and 10, so this takes 10 - 3 - 1 = 6
        // characters from 4 on: "/a.png".
        if (sp != std::string::npos) path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
        Answer a{404, "not here"};
        {
            std::lock_guard<std::mutex> g(lock_);
            // Recorded even when the request is incomplete or its path has no answer.
            requests_.push_back(req);
            auto it = answers_.find(path);
            // Copied under the lock, so that sending does not hold up set() or requests().
            if (it != answers_.end()) a = it->second;
        }
        std::string out = "HTTP/1.0 " + std::to_string(a.status) +
                          " X\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n\r\n" + a.body;
        size_t sent = 0;
        while (sent < out.size() && !stop_ && std::chrono::steady_clock::now() < end) {
            // MSG_NOSIGNAL turns a client that hung up into an error return instead of a SIGPIPE,
            // which would end the test program. A partial send continues from sent.
            const ssize_t n = send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += (size_t)n;
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> requests_;
};
