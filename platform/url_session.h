#pragma once
// HTTPS transfers (libcurl): https only, also for redirects; peer and host always verified; no
// cookies, cache, .netrc or proxy credentials kept between transfers.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tesset::platform {

// A failed transfer; what() is a complete sentence.
class TransferError : public std::runtime_error {
public:
    explicit TransferError(const std::string& sentence) : std::runtime_error(sentence) {}
};

struct UrlSession {
    std::string userAgent;
    long stallSeconds = 60;    // a transfer fails when no data arrives for this long
    // Every transfer also ends at a deadline: `stallSeconds` to get going, then its byte cap at this
    // rate (a server that trickles a few bytes a second never holds a transfer for days).
    int64_t minimumBytesPerSecond = 16 * 1024;
    long maximumRedirects = 5;
    // One more certificate (PEM) to trust besides the system's; tests use it for their own server.
    std::optional<std::string> extraTrustedCertificate;

    // The body of a GET; the response status is not examined. Throws TransferError, also when the
    // body grows past `maximumBytes` or the transfer passes its deadline.
    std::string fetch(const std::string& url, int64_t maximumBytes) const;
    // Writes the body of a GET to the open file; the same rules.
    void download(const std::string& url, int fd, int64_t maximumBytes) const;
};

namespace Urls {
// Whether the text parses as an absolute URL with a scheme.
bool isAbsolute(const std::string& text);
// The host part of a URL of any scheme; absent when there is none.
std::optional<std::string> host(const std::string& text);
}  // namespace Urls

}  // namespace tesset::platform
