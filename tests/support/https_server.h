#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tesset::testing {

// A small HTTPS server on 127.0.0.1 (a free port) with a self-signed certificate made for it, for
// the update tests. Each connection is answered on a thread of its own, so a client that follows one
// still trickling can't wait on it; each answer ends the connection.
class HttpsServer {
public:
    struct Response {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        bool sendLength = true;  // false: no Content-Length, the body ends with the connection
        // Above 0: the body's bytes go one at a time this many milliseconds apart, over and over,
        // until the client hangs up or the server ends (a server that trickles).
        int dripMilliseconds = 0;
    };

    HttpsServer();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    void serve(const std::string& path, Response response);
    void serve(const std::string& path, std::string body) { serve(path, Response{200, std::move(body), {}, true}); }
    // "https://127.0.0.1:<port>" + path
    std::string url(std::string_view path) const;
    uint16_t port() const { return port_; }
    // The certificate in PEM, for a client that should trust this server.
    const std::string& certificate() const { return certificatePem_; }
    // The head of every request received, in order.
    std::vector<std::string> requests() const;

private:
    void loop();
    void handle(int client);

    std::string certificatePem_;
    void* context_ = nullptr;  // SSL_CTX
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Response> responses_;
    std::vector<std::string> requests_;
    std::thread thread_;
    std::vector<std::thread> connections_;  // only the accepting thread adds; joined at the end
};

}  // namespace tesset::testing
