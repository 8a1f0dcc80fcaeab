#include "AppRegistry.h"

#include <TesralMessageCommon.h>
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "UniqueHandle.h"

namespace zarn {
namespace router {

namespace fs = std::filesystem;
using orvix::tesral::impl::TesralMessageCommon;

const char* const AppRegistry::SPECIFIER_KEY = "X-Tesral-TargetSpecifier";
const char* const AppRegistry::APP_ID_KEY = "X-Tesral-AppId";

namespace {

// Deep trees under applications/ are not desktop-entry layouts; the bound also stops loops.
const int MAX_SCAN_DEPTH = 4;

// A NUL-terminated text that GLib allocated (a char*, released with g_free), and a
// NULL-terminated array of them (released with g_strfreev).
using GlibText = UniqueRef<char, g_free>;
using GlibTextList = UniqueRef<char*, g_strfreev>;
using KeyFile = UniqueRef<GKeyFile, g_key_file_unref>;
using DesktopAppInfo = UniqueRef<GDesktopAppInfo, g_object_unref>;

bool IsFieldCode(const std::string& argument) {
    static const std::string codes = "fFuUdDnNickvm";
    return argument.size() == 2 && argument[0] == '%' &&
           codes.find(argument[1]) != std::string::npos;
}

// Field codes stand for files and URLs a desktop would pass; the router passes none, so they
// are removed; "%%" is a literal percent sign.
std::string WithoutFieldCodes(const std::string& argument) {
    std::string result;
    for (size_t i = 0; i < argument.size(); ++i) {
        if (argument[i] == '%' && i + 1 < argument.size()) {
            if (argument[i + 1] == '%') {
                result += '%';
            }
            ++i;
            continue;
        }
        result += argument[i];
    }
    return result;
}

bool SplitArguments(const std::string& text, std::vector<std::string>& arguments) {
    arguments.clear();
    if (text.find_first_not_of(" \t\n") == std::string::npos) {
        return true;
    }
    gint count = 0;
    gchar** parsed = nullptr;
    if (!g_shell_parse_argv(text.c_str(), &count, &parsed, nullptr)) {
        return false;
    }
    GlibTextList owner(parsed);
    for (gint i = 0; i < count; ++i) {
        arguments.emplace_back(parsed[i]);
    }
    return true;
}

std::string Trimmed(const char* text) {
    std::string value(text);
    const char* blanks = " \t";
    size_t first = value.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    return value.substr(first, value.find_last_not_of(blanks) - first + 1);
}

// The key's list items (";" separated, "\;" escaped, a trailing ";" allowed), each without
// the blanks around it; empty items are dropped.
std::vector<std::string> ReadList(GKeyFile* keyFile, const char* key) {
    std::vector<std::string> items;
    gsize length = 0;
    GlibTextList list(
        g_key_file_get_string_list(keyFile, G_KEY_FILE_DESKTOP_GROUP, key, &length, nullptr));
    for (gsize i = 0; list && i < length; ++i) {
        std::string item = Trimmed(list.Get()[i]);
        if (!item.empty()) {
            items.push_back(std::move(item));
        }
    }
    return items;
}

bool IsAssignment(const std::string& argument) {
    size_t equals = argument.find('=');
    if (equals == 0 || equals == std::string::npos) {
        return false;
    }
    for (size_t i = 0; i < equals; ++i) {
        char c = argument[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) {
            return false;
        }
    }
    return true;
}

// The index of the program that Exec runs: past "env", its options and its NAME=value
// assignments. -1 when an env wrapper names no program or has an option not known here.
int ProgramIndex(const std::vector<std::string>& arguments) {
    if (fs::path(arguments[0]).filename() != "env") {
        return 0;
    }
    size_t i = 1;
    while (i < arguments.size()) {
        const std::string& argument = arguments[i];
        if (argument == "-i" || argument == "-" || argument == "--ignore-environment" ||
            argument.rfind("--unset=", 0) == 0 || IsAssignment(argument)) {
            ++i;
        } else if (argument == "-u" || argument == "--unset") {
            i += 2;
        } else if (argument == "--") {
            ++i;
            break;
        } else if (argument[0] == '-') {
            return -1;
        } else {
            break;
        }
    }
    return i < arguments.size() ? static_cast<int>(i) : -1;
}

// Reads one desktop entry; false when it is not a usable application entry of the suite.
// "hides" tells whether the file, usable or not, shadows entries of the same id further on.
bool ReadEntry(const std::string& path, AppRegistry::Entry& entry, bool& hides) {
    hides = false;
    KeyFile keyFile(g_key_file_new());
    if (!g_key_file_load_from_file(keyFile.Get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) {
        return false;
    }
    hides = true;
    if (g_key_file_get_boolean(keyFile.Get(), G_KEY_FILE_DESKTOP_GROUP,
                               G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr)) {
        return false;
    }
    std::vector<std::string> specifiers = ReadList(keyFile.Get(), AppRegistry::SPECIFIER_KEY);
    if (specifiers.empty()) {
        return false;
    }
    // GDesktopAppInfo applies the desktop's own rules: Type=Application, TryExec and the Exec
    // program found.
    DesktopAppInfo info(g_desktop_app_info_new_from_keyfile(keyFile.Get()));
    if (!info) {
        return false;
    }
    // The program is the first argument of Exec split by its quoting rules (GLib's own
    // "executable" is the text up to the first space, which breaks quoted paths with spaces).
    GlibText exec(g_key_file_get_string(keyFile.Get(), G_KEY_FILE_DESKTOP_GROUP,
                                        G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
    std::vector<std::string> arguments;
    if (!exec || !SplitArguments(exec.Get(), arguments) || arguments.empty()) {
        return false;
    }
    GlibText resolved(g_find_program_in_path(arguments[0].c_str()));
    if (!resolved) {
        return false;
    }
    // Where the application lives: what TryExec names (GDesktopAppInfo has found it), else the
    // program that an env wrapper runs, which must be there too.
    GlibText tryExec(g_key_file_get_string(keyFile.Get(), G_KEY_FILE_DESKTOP_GROUP,
                                           G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, nullptr));
    GlibText installed;
    if (tryExec && tryExec.Get()[0] != '\0') {
        installed.Reset(g_find_program_in_path(tryExec.Get()));
    } else {
        int program = ProgramIndex(arguments);
        // A wrapper it cannot read past (an option it does not know) stays the answer.
        installed.Reset(
            program > 0 ? g_find_program_in_path(arguments[static_cast<size_t>(program)].c_str())
                        : g_strdup(resolved.Get()));
    }
    if (!installed) {
        return false;
    }
    GlibText appId(g_key_file_get_string(keyFile.Get(), G_KEY_FILE_DESKTOP_GROUP,
                                         AppRegistry::APP_ID_KEY, nullptr));
    GlibText workingDir(g_key_file_get_string(keyFile.Get(), G_KEY_FILE_DESKTOP_GROUP,
                                              G_KEY_FILE_DESKTOP_KEY_PATH, nullptr));
    entry.workingDir = (workingDir && workingDir.Get()[0] == '/') ? workingDir.Get() : "";
    entry.specifiers = std::move(specifiers);
    entry.appId = appId ? Trimmed(appId.Get()) : "";
    entry.executable = resolved.Get();
    entry.path = installed.Get();
    entry.arguments.clear();
    entry.arguments.push_back(entry.executable);
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (!IsFieldCode(arguments[i])) {
            entry.arguments.push_back(WithoutFieldCodes(arguments[i]));
        }
    }
    return true;
}

void DetachFromRouter(gpointer) {
    // Runs in the child between fork and exec: the program gets its own session, so that it
    // does not share the router's terminal or process group.
    setsid();
}

}  // namespace

AppRegistry::AppRegistry(std::vector<std::string> dataDirs) : m_dataDirs(std::move(dataDirs)) {}

std::vector<std::string> AppRegistry::XdgDataDirs() {
    std::vector<std::string> dirs;
    dirs.emplace_back(g_get_user_data_dir());
    for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
        dirs.emplace_back(*dir);
    }
    return dirs;
}

std::vector<AppRegistry::Entry> AppRegistry::Scan() const {
    std::vector<Entry> entries;
    std::set<std::string> seenIds;
    for (const std::string& dataDir : m_dataDirs) {
        if (dataDir.empty() || dataDir[0] != '/') {
            continue;
        }
        fs::path root = fs::path(dataDir) / "applications";
        std::error_code error;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                            error);
        std::vector<std::pair<std::string, std::string>> files;  // desktop id, path
        for (fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
            if (it.depth() >= MAX_SCAN_DEPTH) {
                it.disable_recursion_pending();
            }
            std::error_code typeError;
            if (!it->is_regular_file(typeError) || it->path().extension() != ".desktop") {
                continue;
            }
            std::string id = it->path().lexically_relative(root).generic_string();
            std::replace(id.begin(), id.end(), '/', '-');
            files.emplace_back(id, it->path().string());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            if (seenIds.count(file.first) != 0) {
                continue;
            }
            Entry entry;
            bool hides = false;
            bool usable = ReadEntry(file.second, entry, hides);
            if (hides) {
                seenIds.insert(file.first);
            }
            if (usable) {
                entry.desktopId = file.first;
                entries.push_back(std::move(entry));
            }
        }
    }
    return entries;
}

namespace {

bool HasSpecifier(const AppRegistry::Entry& entry, const std::string& specifier) {
    return std::find(entry.specifiers.begin(), entry.specifiers.end(), specifier) !=
           entry.specifiers.end();
}

bool HasSpecifierNamed(const AppRegistry::Entry& entry, const std::string& name) {
    for (const std::string& specifier : entry.specifiers) {
        if (TesralMessageCommon::GetSpecifierName(specifier) == name) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool AppRegistry::Find(const std::string& targetSpecifier, Entry& entry) const {
    std::vector<Entry> entries = Scan();
    for (Entry& candidate : entries) {
        if (HasSpecifier(candidate, targetSpecifier)) {
            entry = std::move(candidate);
            return true;
        }
    }
    std::string name = TesralMessageCommon::GetSpecifierName(targetSpecifier);
    for (Entry& candidate : entries) {
        if (HasSpecifierNamed(candidate, name)) {
            entry = std::move(candidate);
            return true;
        }
    }
    return false;
}

bool AppRegistry::IsInstalled(const std::string& targetSpecifier) const {
    Entry entry;
    return Find(targetSpecifier, entry);
}

std::string AppRegistry::GetAppPath(const std::string& targetSpecifier) const {
    Entry entry;
    return Find(targetSpecifier, entry) ? entry.path : std::string();
}

std::set<std::string> AppRegistry::AppIdsOf(const std::string& targetSpecifier) const {
    std::string name = TesralMessageCommon::GetSpecifierName(targetSpecifier);
    std::set<std::string> appIds;
    for (const Entry& entry : Scan()) {
        if (!entry.appId.empty() && HasSpecifierNamed(entry, name)) {
            appIds.insert(entry.appId);
        }
    }
    return appIds;
}

std::vector<std::string> AppRegistry::GetSpecifiers() const {
    std::set<std::string> specifiers;
    for (const Entry& entry : Scan()) {
        specifiers.insert(entry.specifiers.begin(), entry.specifiers.end());
    }
    return std::vector<std::string>(specifiers.begin(), specifiers.end());
}

bool AppRegistry::Launch(const std::string& targetSpecifier, const std::string& cmdLine) const {
    Entry entry;
    std::vector<std::string> extra;
    if (!Find(targetSpecifier, entry) || !SplitArguments(cmdLine, extra)) {
        return false;
    }
    std::vector<std::string> arguments = entry.arguments;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::vector<gchar*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    // The program was not started by the bus, so it must not take the bus's activation
    // variables for its own.
    GlibTextList environment(g_get_environ());
    environment.Reset(g_environ_unsetenv(environment.Release(), "DBUS_STARTER_ADDRESS"));
    environment.Reset(g_environ_unsetenv(environment.Release(), "DBUS_STARTER_BUS_TYPE"));
    // Without a pid to hand back, GLib starts the program through an intermediate child that
    // it reaps itself, so the program is re-parented and never becomes the router's zombie.
    // The program gets /dev/null as input and none of the router's other descriptors.
    return g_spawn_async(entry.workingDir.empty() ? nullptr : entry.workingDir.c_str(), argv.data(),
                         environment.Get(), G_SPAWN_DEFAULT, DetachFromRouter, nullptr, nullptr,
                         nullptr) != FALSE;
}

}  // namespace router
}  // namespace zarn
