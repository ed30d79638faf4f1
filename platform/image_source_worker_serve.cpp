// The worker's side of ImageSourceWorker: the loop tesset-decode runs.
#include "platform/image_source_messages.h"
#include "platform/image_source_worker.h"
#include "platform/image_source_budget.h"
#include "platform/image_source_worker_lockdown.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libheif/heif.h>

#include <cerrno>
#include <cmath>

namespace tesset::platform::ImageSourceWorker {

namespace {

using namespace messages;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves terabytes of address space for its shadow: no address space limit can
// hold there, and the sanitizer build runs without one.
constexpr bool addressSpaceLimited = false;
#else
constexpr bool addressSpaceLimited = true;
#endif

// Past the program's own size and a decode's share: the stack, small allocations and a thread the
// HEVC decoder starts.
constexpr int64_t slackBytes = int64_t{24} << 20;

int channel = -1;
int statm = -1;
int64_t hardAddressSpace = 0;

// The address space mapped now.
int64_t addressSpaceNow() {
    char text[64];
    const ssize_t n = statm >= 0 ? ::pread(statm, text, sizeof text - 1, 0) : -1;
    if (n <= 0) return hardAddressSpace;
    text[n] = '\0';
    return std::atoll(text) * ::sysconf(_SC_PAGESIZE);
}

void limitAddressSpace(int64_t bytes) {
    if (!addressSpaceLimited) return;
    const rlimit limit{static_cast<rlim_t>(std::min(bytes, hardAddressSpace)), static_cast<rlim_t>(hardAddressSpace)};
    ::setrlimit(RLIMIT_AS, &limit);
}

bool sendWhole(const void* data, size_t size) {
    ssize_t sent;
    do {
        sent = ::send(channel, data, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(size);
}

// A decoder's share, asked of the process that sent the picture; while it is held, the address
// space may grow by that much only.
bool askShare(int64_t bytes) {
    const Ask ask{Kind::ask, 0, bytes};
    if (!sendWhole(&ask, sizeof ask)) ::_exit(0);
    Grant grant{};
    ssize_t n;
    do {
        n = ::recv(channel, &grant, sizeof grant, 0);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof grant) || grant.kind != Kind::grant) ::_exit(0);
    if (grant.granted) limitAddressSpace(addressSpaceNow() + bytes + slackBytes);
    return grant.granted != 0;
}

void giveShare(int64_t) { limitAddressSpace(hardAddressSpace); }

// Every picture gets the same processor time from where the worker stands: SIGXCPU (which ends
// it) past that.
void limitProcessorTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double used = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    rlimit limit{};
    ::getrlimit(RLIMIT_CPU, &limit);
    limit.rlim_cur = std::min(limit.rlim_max, static_cast<rlim_t>(std::ceil(used)) + ImageSource::pictureProcessorSeconds);
    ::setrlimit(RLIMIT_CPU, &limit);
}

// Reads the picture a request names and sends the answer.
bool answer(const Request& request, int fd) {
    Buffer buffer{};
    Answer& out = buffer.answer;
    out.kind = Kind::answer;
    size_t size = sizeof(Answer);
    const auto read = ImageSource::read(fd, request.maxPixel, request.minimumPixels);
    if (const auto& header = read.header) {
        out.hasHeader = 1;
        out.width = header->width;
        out.height = header->height;
        out.orientation = header->orientation;
        const auto& thumbnail = read.thumbnail;
        if (thumbnail && thumbnail->width <= request.maxPixel && thumbnail->height <= request.maxPixel) {
            out.hasThumbnail = 1;
            out.thumbnailWidth = thumbnail->width;
            out.thumbnailHeight = thumbnail->height;
            std::memcpy(buffer.bytes + sizeof(Answer), thumbnail->pixels.data(), thumbnail->pixels.size());
            size += thumbnail->pixels.size();
        }
    }
    return sendWhole(buffer.bytes, size);
}

}  // namespace

int serve(int socket) {
    channel = socket;
    ::signal(SIGPIPE, SIG_IGN);
    // One heap, and large blocks mapped and unmapped at once: the address space then follows what
    // the decoders hold.
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    heif_init(nullptr);
    statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    hardAddressSpace = addressSpaceNow() + ImageSource::decodeBudgetBytes + slackBytes;
    limitAddressSpace(hardAddressSpace);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    detail::setDecodeBudgetHooks({askShare, giveShare});
    if (!lockdown::apply(channel)) return 71;
    for (;;) {
        pollfd entry{channel, POLLIN, 0};
        const int ready = ::poll(&entry, 1, idleSeconds * 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return 0;
        Request request{};
        WithDescriptor receiving(&request, sizeof request);
        msghdr& message = receiving.message;
        const ssize_t n = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        int fd = -1;
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
            header->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        if (n != static_cast<ssize_t>(sizeof request) || request.kind != Kind::request || fd < 0 ||
            request.maxPixel < 1 || request.maxPixel > largestThumbnail)
            return 65;
        limitProcessorTime();
        const bool sent = answer(request, fd);
        ::close(fd);
        if (!sent) return 0;
    }
}

}  // namespace tesset::platform::ImageSourceWorker
