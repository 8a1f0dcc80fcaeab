// One verb of tesral, one row of the verb table that CommandLine builds the command line from:
// the words that name it, its help line, what it needs before it runs, the arguments it takes
// and the function of Commands that carries it out. A group ("send", "pref") is a row without
// a function, whose verbs' words begin with the group's. The verb of a message type's row in
// the library's registry is that row's verb. Constant data; any thread.
#ifndef TESRAL_TOOL_VERB_H
#define TESRAL_TOOL_VERB_H

namespace CLI {
class App;
}

namespace tesral_tool {

class Commands;
struct Invocation;
struct Session;

struct Verb {
    // What Commands::Run prepares before the verb's function runs.
    enum Needs : unsigned {
        NOTHING = 0,
        // Its payload is read first, before the clock starts: a payload typed on a terminal
        // takes as long as it takes.
        PAYLOAD = 1u << 0,
        // It joins the bus as a participant first.
        BUS = 1u << 1,
    };

    // "endpoints", or "send host": the group's words, then the verb's own.
    const char* words;
    const char* description;
    unsigned needs;
    // Adds the verb's own arguments and options; null when it takes none.
    void (*arguments)(CLI::App& verb, Invocation& invocation);
    // Null for a group.
    int (Commands::*run)(Session& session);
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_VERB_H
