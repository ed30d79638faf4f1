#pragma once
#include "platform/image_source.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tesset::platform {

// Pictures from the user's folders are decoded in a worker process of our own, never in the calling
// one: `tesset-decode`, started on the calling thread, kept for that thread's later pictures and
// ended with it. The worker can't reach the network or write a file, its address space is held to
// the decode budget and its own size, and each picture gets a processor-time limit. The share of
// the budget a decode takes is asked of the calling process, so the workers of all threads together
// stay within the one budget, and the worker's address space is held to that share while it decodes.
// A worker that dies, runs out of time or memory makes that picture unreadable; a fresh one takes
// the next.
namespace ImageSourceWorker {

// What a worker read of one file: the header, or nothing when the file isn't a picture that can be
// read; the thumbnail once the header declares at least `minimumPixels`, absent when it can't be
// decoded.
struct Reading {
    std::optional<ImageHeader> header;
    std::optional<GreyImage> thumbnail;
    bool looked = true;  // false when no worker could be started: the file wasn't looked at
};

// The largest thumbnail side a worker gives.
constexpr int largestThumbnail = 256;

// Reads the regular file at `path` (a final link isn't followed) in this thread's worker. Never throws.
Reading read(const std::filesystem::path& path, int maxPixel, int64_t minimumPixels);

// The worker program: the one beside the running program, else the one this build made.
std::filesystem::path program();
// Starts workers from `path` from now on (tests start one that is missing or misbehaves).
void useProgram(const std::filesystem::path& path);

// The worker's side: sets its limits, locks itself down and answers pictures sent over `channel`
// until it closes or stays idle; returns the exit status.
int serve(int channel);

}  // namespace ImageSourceWorker

}  // namespace tesset::platform
