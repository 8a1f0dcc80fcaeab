// The command line of tesral: its commands, options, help and usage errors, built with CLI11.
// Every check that can be made without the bus is made here, so that a usage error always
// ends with status 2 before anything is sent.
#ifndef TESRAL_TOOL_COMMAND_LINE_H
#define TESRAL_TOOL_COMMAND_LINE_H

#include "Invocation.h"

namespace tesral_tool {

class CommandLine {
public:
    // True with `invocation` filled when a command is to run. False when the command line has
    // been dealt with here: help or version printed (status 0), or a usage error explained on
    // stderr (status 2).
    static bool Parse(int argc, char** argv, Invocation& invocation, int& status);
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_COMMAND_LINE_H
