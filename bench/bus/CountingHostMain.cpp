// bench_counting_host APPID: see CountingHost.
#include <csignal>
#include <cstdio>
#include <exception>

#include "CountingHost.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s APPID\n", argv[0]);
        return 2;
    }
    try {
        return tesral_bench::CountingHost::Run(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_counting_host: %s\n", e.what());
        return 1;
    }
}
