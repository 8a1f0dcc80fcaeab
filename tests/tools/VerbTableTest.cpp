// The command's verbs and the library's registry of message types: every type whose row names
// a verb can be sent or asked from the shell with exactly that verb.
#include <MessageTypes.h>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace {

// Parses `words` followed by --help: true when the words name a verb, whose own help is
// printed (a word that is no verb shows the whole command's help).
bool NamesAVerb(const std::string& words) {
    std::vector<std::string> arguments = {"tesral"};
    std::istringstream split(words);
    for (std::string word; split >> word;) arguments.push_back(word);
    arguments.push_back("--help");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);

    std::ostringstream out;
    std::ostringstream err;
    std::streambuf* const oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* const oldErr = std::cerr.rdbuf(err.rdbuf());
    tesral_tool::Invocation invocation;
    int status = -1;
    const bool run = tesral_tool::CommandLine::Parse(static_cast<int>(argv.size()), argv.data(),
                                                     invocation, status);
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    return !run && status == 0 &&
           out.str().find("Usage: tesral " + words + " ") != std::string::npos;
}

}  // namespace

TEST(VerbTable, EveryVerbThatTheRegistryNamesIsACommandOfItsOwn) {
    size_t named = 0;
    for (const orvix::tesral::impl::MessageTypeInfo& info : orvix::tesral::impl::MESSAGE_TYPES) {
        if (info.verb == nullptr) continue;
        ++named;
        EXPECT_TRUE(NamesAVerb(info.verb)) << info.verb;
    }
    EXPECT_GE(named, 6u);
    EXPECT_FALSE(NamesAVerb("ask"));
}
