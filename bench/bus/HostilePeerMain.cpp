// bench_hostile_peer MODE: see HostilePeer.
#include <cstdio>
#include <string>

#include "HostilePeer.h"

// Accepts exactly one argument, hands it on as the mode and exits with what the run returns.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s never-read|forge-consumed|flood-ids\n", argv[0]);
        return 2;
    }
    return tesral_bench::HostilePeer::Run(argv[1]);
}
