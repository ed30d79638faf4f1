#pragma once
#include "platform/image_source_worker.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <cstring>
#include <optional>

// What the calling process and an image source worker say to each other, one message a packet.
// The caller sends a request with the file's descriptor; the worker may ask for a share of the
// budget (granted or refused) before it answers. An answer is checked before it is believed: the
// worker has just read a stranger's file.
namespace tesset::platform::ImageSourceWorker::messages {

// A worker with nothing to do for this long ends itself.
constexpr int idleSeconds = 60;

enum class Kind : uint32_t { request = 1, grant = 2, ask = 3, answer = 4 };

struct Request {
    Kind kind;
    int32_t maxPixel;
    int64_t minimumPixels;
};

struct Grant {
    Kind kind;
    int32_t granted;
};

struct Ask {
    Kind kind;
    int32_t unused;
    int64_t bytes;
};

// Followed by thumbnailWidth × thumbnailHeight grey pixels.
struct Answer {
    Kind kind;
    int32_t hasHeader;
    int64_t width;
    int64_t height;
    int32_t orientation;
    int32_t hasThumbnail;
    int32_t thumbnailWidth;
    int32_t thumbnailHeight;
};

union Buffer {
    Request request;
    Grant grant;
    Ask ask;
    Answer answer;
    unsigned char bytes[sizeof(Answer) + largestThumbnail * largestThumbnail];
};

// A message at `data` with room for one descriptor beside it.
struct WithDescriptor {
    iovec part;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};

    WithDescriptor(void* data, size_t size) : part{data, size} {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    WithDescriptor(const WithDescriptor&) = delete;
    WithDescriptor& operator=(const WithDescriptor&) = delete;
};

inline std::optional<Reading> parseAnswer(const Buffer& buffer, size_t size, int maxPixel) {
    const Answer& answer = buffer.answer;
    Reading reading;
    if (!answer.hasHeader) return size == sizeof(Answer) ? std::optional(reading) : std::nullopt;
    if (answer.width <= 0 || answer.height <= 0 || answer.orientation < 1 || answer.orientation > 8)
        return std::nullopt;
    reading.header = ImageHeader{answer.width, answer.height, answer.orientation};
    if (!answer.hasThumbnail) return size == sizeof(Answer) ? std::optional(reading) : std::nullopt;
    const int w = answer.thumbnailWidth, h = answer.thumbnailHeight;
    if (w < 1 || h < 1 || w > maxPixel || h > maxPixel) return std::nullopt;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (size != sizeof(Answer) + count) return std::nullopt;
    reading.thumbnail = GreyImage{w, h, std::vector<uint8_t>(buffer.bytes + sizeof(Answer), buffer.bytes + size)};
    return reading;
}

}  // namespace tesset::platform::ImageSourceWorker::messages
