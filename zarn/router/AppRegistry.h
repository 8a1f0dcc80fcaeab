// The application registry: the freedesktop desktop entries under the XDG data directories'
// applications/ folders that carry the key X-Tesral-TargetSpecifier, a string list in the
// desktop-entry sense ("quibbet-2.1", or "quibbet-2.1;quibbet-3;" for an entry serving
// several). An entry may name the application id its program runs as with X-Tesral-AppId, so
// that a participant of that id counts as running the entry's specifiers. Entries are read
// afresh on every query, so applications installed or removed while the router runs are seen
// at once. An entry in an earlier data directory hides one with the same desktop id in a later
// one, as desktops do; a hidden (Hidden=true) entry, one whose program is not found (TryExec,
// Exec, the program an env wrapper runs) and one of another Type hide it too but are not
// listed. Used by the router's single event-loop thread only.
#ifndef ZARN_ROUTER_APP_REGISTRY_H
#define ZARN_ROUTER_APP_REGISTRY_H

#include <set>
#include <string>
#include <vector>

namespace zarn {
namespace router {

class AppRegistry {
public:
    static const char* const SPECIFIER_KEY;  // "X-Tesral-TargetSpecifier"
    static const char* const APP_ID_KEY;     // "X-Tesral-AppId"

    struct Entry {
        std::string desktopId;
        // The entry's target specifiers, in its order, blanks around each removed.
        std::vector<std::string> specifiers;
        // The application id its program runs as; empty when the entry names none.
        std::string appId;
        // The program Exec starts, as an absolute path.
        std::string executable;
        // Where the application is installed: TryExec when the entry has it, otherwise the
        // program, past an env wrapper and its assignments; an absolute path.
        std::string path;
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
    // first with a specifier whose name (the text before the first "-") is the same.
    bool Find(const std::string& targetSpecifier, Entry& entry) const;
    bool IsInstalled(const std::string& targetSpecifier) const;
    // The entry's path (see Entry::path); the empty text when no entry matches.
    std::string GetAppPath(const std::string& targetSpecifier) const;
    // The application ids (X-Tesral-AppId) of every entry with a specifier of the same name.
    std::set<std::string> AppIdsOf(const std::string& targetSpecifier) const;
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
