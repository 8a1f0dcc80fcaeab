// What the router says of the participants beyond the endpoint list that every host gets: the
// pid, uid and process name that the bus daemon gave for each connection, and the specifiers
// of the desktop entries naming its application id (the router's ListParticipants), and how
// long the router has been running. Asked on a connection of its own to the session bus, which
// the service library also uses. Used on the command's thread; each call connects anew.
#ifndef TESRAL_TOOL_ROUTER_DIRECTORY_H
#define TESRAL_TOOL_ROUTER_DIRECTORY_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tesral_tool {

class RouterDirectory {
public:
    struct Participant {
        std::string appId;
        pid_t pid = 0;  // 0 when the bus could not tell
        uid_t uid = 0;
        std::string processName;
        std::vector<std::string> specifiers;
    };

    // The participants of serviceId by endpoint id; empty when the router could not be asked
    // (the reason goes to the verbose log).
    static std::map<std::string, Participant> Participants(const std::string& serviceId);

    // Seconds since the process owning the router's name started; negative when it cannot be
    // told (no owner, or a pid from another pid namespace).
    static double RouterAgeSeconds();
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_ROUTER_DIRECTORY_H
