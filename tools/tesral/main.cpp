// tesral: sees and pokes the suite's message bus from a shell.
#include "CommandLine.h"
#include "Commands.h"
#include "Prerequisites.h"
#include "Verbose.h"

int main(int argc, char** argv) {
    tesral_tool::Invocation invocation;
    int status = 0;
    if (!tesral_tool::CommandLine::Parse(argc, argv, invocation, status)) return status;
    if (invocation.verbose) tesral_tool::Verbose::Enable();
    tesral_tool::Prerequisites::ChooseBus(invocation.address);
    return tesral_tool::Commands(invocation).Run();
}
