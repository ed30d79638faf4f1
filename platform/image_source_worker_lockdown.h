#pragma once

// How the decoding worker closes itself in before it reads a stranger's picture.
namespace tesset::platform::ImageSourceWorker::lockdown {

// Gives up every capability (a worker started by root keeps root's uid, never its powers) and puts
// in place a filter that lets only what a decoder needs through: reading the descriptors it holds,
// talking over `channel`, memory that never becomes code, futexes, threads of this process, clocks,
// its own limits, signals to itself and the end. Opening by name fails; everything else ends the
// process. Holds for every thread, now and later. False when it couldn't be done: the worker then
// decodes nothing.
bool apply(int channel);

}  // namespace tesset::platform::ImageSourceWorker::lockdown
