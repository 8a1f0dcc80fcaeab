// What one command line asks for, as CommandLine parsed and checked it. A plain value.
#ifndef TESRAL_TOOL_INVOCATION_H
#define TESRAL_TOOL_INVOCATION_H

#include <cstdint>
#include <string>
#include <vector>

#include "Verb.h"

namespace tesral_tool {

struct Invocation {
    // The row of the verb table chosen; never null once parsed.
    const Verb* verb = nullptr;
    std::string appId = "TESRAL-CLI";
    double timeoutSeconds = 5;
    // The bus to use instead of the session bus; empty: TESRAL_BUS_ADDRESS or the session bus.
    std::string address;
    bool verbose = false;
    bool json = false;
    bool xml = false;

    // send: the full message type; monitor: the prefix that a shown type begins with.
    std::string type;
    // send: the payload comes from exactly one of these (or is empty).
    std::string payload;
    std::string payloadFile;
    bool payloadFromStdin = false;
    // send suite: destination endpoint ids, in order.
    std::vector<std::string> destinations;

    // monitor: stop after this many messages shown; 0 runs until interrupted.
    uint64_t count = 0;

    // running, installed, path, launch.
    std::string specifier;
    bool focus = false;
    std::vector<std::string> arguments;

    // wait: the application id to wait for.
    std::string waitAppId;

    // pref.
    std::string text1;
    std::string text2;
    std::string value;
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_INVOCATION_H
