// The application registry: the freedesktop desktop entries under the XDG data directories'
// applications/ folders that carry the key X-Tesral-TargetSpecifier (for example
// "quibbet-2.1"). Entries are read afresh on every query, so applications installed or removed
// while the router runs are seen at once. An entry in an earlier data directory hides one with
// the same desktop id in a later one, as desktops do; a hidden (Hidden=true) entry, one whose
// program is not found (TryExec, Exec) and one of another Type hide it too but are not listed.
// Used by the router's single event-loop thread only.
#ifndef ZARN_ROUTER_APP_REGISTRY_H
#define ZARN_ROUTER_APP_REGISTRY_H

#include <string>
#include <vector>

namespace zarn {
namespace router {

class AppRegistry {
public:
    static const char* const SPECIFIER_KEY;  // "X-Tesral-TargetSpecifier"

    struct Entry {
        std::string desktopId;
        std::string specifier;
        // The program, as an absolute path.
        std::string executable;
        // The entry's Exec line split into arguments, program resolved, field codes removed.
        std::vector<std::string> arguments;
        // The entry's working directory (key Path), empty when it names none.
        std::string workingDir;
    };

    // Data directories in order of precedence; each is searched in its applications/ folder.
    explicit AppRegistry(std::vector<std::string> dataDirs);
    // $XDG_DATA_HOME, then $XDG_DATA_DIRS, with their standard defaults.
    static std::vector<std::string> XdgDataDirs();

    // Every entry, in order of precedence (directory order, then desktop id order).
    std::vector<Entry> Scan() const;

    // The entry for a target specifier: one carrying exactly that specifier if any, else the
    // first whose specifier name (the text before the first "-") is the same.
    bool Find(const std::string& targetSpecifier, Entry& entry) const;
    bool IsInstalled(const std::string& targetSpecifier) const;
    // The empty text when no entry matches.
    std::string GetAppPath(const std::string& targetSpecifier) const;
    // Every entry's specifier, sorted, without duplicates.
    std::vector<std::string> GetSpecifiers() const;
    // Starts the entry's program with the command line split into arguments by shell quoting
    // rules, never through a shell, detached from the router. True when the program started.
    bool Launch(const std::string& targetSpecifier, const std::string& cmdLine) const;

private:
    std::vector<std::string> m_dataDirs;
};

}  // namespace router
}  // namespace zarn

#endif  // ZARN_ROUTER_APP_REGISTRY_H
