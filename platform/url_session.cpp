/*
 * Runs HTTPS GETs through libcurl under a byte cap and a deadline, and parses URLs. Fetching and
 * downloading differ only in the write function they put in a Sink. The shared transfer step sets
 * up a fresh curl handle, lets curl push the body through that Sink piece by piece, and turns
 * failures into a TransferError. The callbacks run inside curl_easy_perform, so what they point to
 * must live until it returns.
 */
#include "platform/url_session.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace tesset::platform {

namespace {

// call_once makes concurrent first transfers wait until curl's global setup is done, so none
// creates a handle halfway through it.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    int64_t maximumBytes = 0;
    int64_t received = 0;
    // Tells the cap apart from a failed write: curl reports both with the same write error.
    bool tooLarge = false;
    std::function<bool(const char*, size_t)> write;  // false: stop with a write error
};

// Returning fewer bytes than offered makes curl abort. A piece that would pass the cap is refused
// whole: with a cap of 10 and 8 received, 2 more bytes are written, but 3 are not.
size_t onData(char* data, size_t size, size_t count, void* context) {
    auto* sink = static_cast<Sink*>(context);
    size_t bytes = size * count;
    if (sink->received + static_cast<int64_t>(bytes) > sink->maximumBytes) {
        sink->tooLarge = true;
        return 0;
    }
    sink->received += static_cast<int64_t>(bytes);
    return sink->write(data, bytes) ? bytes : 0;
}

// curl calls this with its SSL context already prepared, so the certificate joins the existing
// trust store. Only the first certificate in the text is read. The store takes its own reference,
// so freeing ours on return is right. The cast needs a libcurl built on OpenSSL.
CURLcode addCertificate(CURL*, void* sslContext, void* pem) {
    const auto* text = static_cast<const std::string*>(pem);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())), BIO_free);
    if (!bio) return CURLE_SSL_CERTPROBLEM;
    std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                            X509_free);
    if (!certificate) return CURLE_SSL_CERTPROBLEM;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (!store || X509_STORE_add_cert(store, certificate.get()) != 1) return CURLE_SSL_CERTPROBLEM;
    return CURLE_OK;
}

// The whole transfer's time: the stall time to connect and start, then the cap at the minimum rate.
long deadlineFor(const UrlSession& session, int64_t maximumBytes) {
    constexpr long longest = 30L * 24 * 3600;
    const int64_t rate = std::max<int64_t>(session.minimumBytesPerSecond, 1);
    const int64_t bytes = std::max<int64_t>(maximumBytes, 0);
    // Rounds up without adding to `bytes`, which could overflow. At 16384 bytes a second, 100000
    // bytes take 6 full seconds and a remainder, so 7; with 60 stall seconds the deadline is 67.
    const int64_t transfer = bytes / rate + (bytes % rate != 0);
    // The transfer time is clamped before the addition, so a huge cap can't overflow the sum; the
    // result never exceeds 30 days.
    return std::min<long>(longest, std::max(session.stallSeconds, 1L) + std::min<int64_t>(transfer, longest));
}

void transfer(const UrlSession& session, const std::string& url, Sink& sink) {
    initialiseOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw TransferError("The transfer from " + url + " couldn't be started.");
    // Zeroed so that an empty text means curl gave no detail; the general text for the code is
    // then used.
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, session.maximumRedirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, nullptr);
    curl_easy_setopt(c, CURLOPT_USERAGENT, session.userAgent.c_str());
    // Signals stay allowed: curl then holds off SIGPIPE from a peer that hangs up while we write
    // (its resolver runs in a thread, so no alarm is used).
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, session.stallSeconds);
    // Below one byte a second for the whole stall time counts as a stall. A slow trickle passes
    // this test and is ended by the deadline.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, session.stallSeconds);
    const long deadlineSeconds = deadlineFor(session, sink.maximumBytes);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, deadlineSeconds);
    // 0 would mean no limit to curl; the write callback holds the cap in every case.
    if (sink.maximumBytes > 0) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.maximumBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    if (session.extraTrustedCertificate) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, addCertificate);
        // curl keeps this pointer, not a copy, so the session's certificate must stay unchanged
        // during the transfer.
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &*session.extraTrustedCertificate);
    }
    const auto started = std::chrono::steady_clock::now();
    CURLcode result = curl_easy_perform(c);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Checked before the general failure: curl may refuse an announced size before any body
    // arrives, or the callback may stop a body that grows past the cap.
    if (sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        throw TransferError("The answer from " + url + " is larger than " + std::to_string(sink.maximumBytes) +
                            " bytes. It wasn't used.");
    }
    // The same code stands for a stall; only the deadline's comes this late.
    if (result == CURLE_OPERATION_TIMEDOUT && elapsed >= std::chrono::seconds{deadlineSeconds}) {
        throw TransferError("The transfer from " + url + " didn't end within " + std::to_string(deadlineSeconds) +
                            " seconds: the server sent less than " + std::to_string(session.minimumBytesPerSecond) +
                            " bytes a second. It wasn't used.");
    }
    if (result != CURLE_OK) {
        std::string reason = errorText[0] ? errorText : curl_easy_strerror(result);
        throw TransferError("The transfer from " + url + " failed: " + reason + ".");
    }
}

}  // namespace

// The body is returned only after a complete transfer; a failure throws and discards what had
// arrived.
std::string UrlSession::fetch(const std::string& url, int64_t maximumBytes) const {
    std::string body;
    Sink sink;
    sink.maximumBytes = maximumBytes;
    sink.write = [&](const char* data, size_t size) {
        body.append(data, size);
        return true;
    };
    transfer(*this, url, sink);
    return body;
}

// Writes from the descriptor's current position and leaves it open. After a failure, the bytes
// already written stay in the file.
void UrlSession::download(const std::string& url, int fd, int64_t maximumBytes) const {
    Sink sink;
    sink.maximumBytes = maximumBytes;
    int writeError = 0;
    sink.write = [&](const char* data, size_t size) {
        while (size > 0) {
            // A write may take only part: if 10000 of 16384 bytes go, the loop continues with the
            // other 6384.
            ssize_t n = ::write(fd, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Saved at once, since later calls may change errno before the catch below reads
                // it.
                writeError = errno;
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    };
    try {
        transfer(*this, url, sink);
    } catch (const TransferError&) {
        // Replaces curl's general write error with the system's reason.
        if (writeError) throw TransferError("The download couldn't be written: " + std::string(std::strerror(writeError)) + ".");
        throw;
    }
}

namespace Urls {

namespace {
struct Parsed {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle{curl_url(), curl_url_cleanup};
    bool ok = false;
    explicit Parsed(const std::string& text) {
        // The flag admits schemes curl can't transfer. No default scheme is supplied, so
        // "example.com/a" fails.
        ok = handle && curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    }
};
}  // namespace

bool isAbsolute(const std::string& text) {
    if (text.find_first_of(" \t\r\n") != std::string::npos) return false;
    return Parsed(text).ok;
}

std::optional<std::string> host(const std::string& text) {
    Parsed parsed(text);
    if (!parsed.ok) return std::nullopt;
    char* part = nullptr;
    if (curl_url_get(parsed.handle.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK || !part) return std::nullopt;
    std::string out = part;
    // curl allocated the part, so it is freed with curl_free once copied.
    curl_free(part);
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace Urls

}  // namespace tesset::platform
