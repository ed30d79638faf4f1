// Decodes pictures for the process that started it: tesset-decode, its standard input a Unix socket
// on which pictures arrive as opened files (see ImageSourceWorker). Takes no arguments.
#include "platform/image_source_worker.h"

#include <cstdio>

int main(int argc, char**) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: tesset-decode (started by the program it decodes for)\n");
        return 64;
    }
    return tesset::platform::ImageSourceWorker::serve(0);
}
