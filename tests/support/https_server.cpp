/*
 * Runs a small HTTPS server on the loopback address, inside the test process. The constructor
 * makes a fresh certificate, opens a listener and starts one accepting thread, which gives each
 * connection its own thread. A connection reads one request head, records it, looks up the path
 * among the prepared responses and closes after answering. The mutex guards the responses and the
 * recorded requests. A pipe that is written once, at destruction, tells the accepting thread and
 * slow answers to stop.
 */
#include "tests/support/https_server.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tesset::testing {

namespace {

void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is its own issuer. The "hash" key identifier is computed from the public
    // key, so that must be set before extensions are added.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) throw std::runtime_error("certificate extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A P-256 key and a certificate for 127.0.0.1 signed by itself, valid from an hour ago for a day.
std::pair<EVP_PKEY*, X509*> makeIdentity() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (!key || !certificate) throw std::runtime_error("test certificate");
    // Versions count from zero, so 2 means X.509 v3, which extensions need.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), static_cast<long>(::getpid()) + 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    addExtension(certificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate, NID_subject_key_identifier, "hash");
    addExtension(certificate, NID_subject_alt_name, "IP:127.0.0.1");
    // Signing comes last because the signature covers all the fields and extensions set above.
    if (X509_sign(certificate, key, EVP_sha256()) <= 0) throw std::runtime_error("test certificate signature");
    return {key, certificate};
}

bool sendAll(SSL* ssl, std::string_view bytes) {
    // Continues after a partial write. Empty input succeeds without calling `SSL_write`.
    while (!bytes.empty()) {
        int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

HttpsServer::HttpsServer() {
    // A client that stops reading a long answer must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    auto [key, certificate] = makeIdentity();
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    // `data` points into the BIO's own memory, so it must be copied before the BIO is freed.
    long length = BIO_get_mem_data(bio, &data);
    certificatePem_.assign(data, static_cast<size_t>(length));
    BIO_free(bio);

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate(context, certificate) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1) {
        throw std::runtime_error("test server TLS context");
    }
    // The context holds its own references to both, so these can be dropped.
    X509_free(certificate);
    EVP_PKEY_free(key);
    context_ = context;

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, and `getsockname` below reads back which, so servers
    // running side by side don't collide.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("test server socket");
    }
    port_ = ntohs(address.sin_port);
    // Started last, since the loop uses the listener and the wake pipe.
    thread_ = std::thread([this] { loop(); });
}

// The order matters. The accepting thread is joined first because it is the one that adds to
// `connections_`, then the connections, and just then are the descriptors and the TLS context they
// use released.
HttpsServer::~HttpsServer() {
    if (wake_[1] >= 0) (void)::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (auto& connection : connections_) connection.join();
    for (int fd : {listener_, wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
    }
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

void HttpsServer::serve(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    responses_[path] = std::move(response);
}

std::string HttpsServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> HttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpsServer::loop() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // The byte is left in the pipe, so it stays readable and wakes every thread that polls it.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        timeval limit{10, 0};  // a client that stalls can't hold the server
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        connections_.emplace_back([this, client] {
            handle(client);
            ::close(client);
        });
    }
}

void HttpsServer::handle(int client) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        SSL_free(ssl);
        return;
    }
    std::string head;
    char buffer[4096];
    // Stops at the blank line, at the size limit, or when the client closes, fails or times out.
    // What has arrived by then is still handled.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
    }
    std::string path;
    if (auto space = head.find(' '); space != std::string::npos) {
        auto end = head.find(' ', space + 1);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so two characters from 4 give "/a". A
        // query string stays part of the path.
        path = head.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
    }
    // The answer for paths without a prepared response.
    Response response{404, "not found", {}, true};
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
        // Copied under the lock, so a slow answer doesn't block `serve` or other connections.
        if (auto it = responses_.find(path); it != responses_.end()) response = it->second;
    }
    std::string reply = "HTTP/1.1 " + std::to_string(response.status) + " X\r\nConnection: close\r\n";
    // Without a length the client learns the end of the body from the connection closing.
    if (response.sendLength) reply += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    for (const auto& [name, value] : response.headers) reply += name + ": " + value + "\r\n";
    reply += "\r\n";
    if (!sendAll(ssl, reply)) {
    } else if (response.dripMilliseconds <= 0 || response.body.empty()) {
        sendAll(ssl, response.body);
    } else {
        // Paced by polling the wake pipe, so the server's end stops the trickle at once.
        pollfd wake{wake_[0], POLLIN, 0};
        // A poll result of 0 means the pause passed without a wake. The index wraps, so "abc" goes
        // out as a, b, c, a and so on until the server stops or the client goes away.
        for (std::size_t i = 0; ::poll(&wake, 1, response.dripMilliseconds) == 0; ++i)
            if (!sendAll(ssl, std::string_view(response.body).substr(i % response.body.size(), 1))) break;
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ERR_clear_error();
}

}  // namespace tesset::testing
