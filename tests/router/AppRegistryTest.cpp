/*
 * Writes desktop entries into temporary directories and checks what a registry built over them
 * lists, finds and launches. The directories are passed in order of precedence, and the entries
 * lie in the applications folder of each. A lookup prefers an entry with exactly the specifier
 * asked for and otherwise takes one with the same name, ignoring the version. In each test the
 * entries are on disk before the registry is built.
 */
#include <AppRegistry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RouterTestDir.h"

using zarn::router::AppRegistry;

namespace {

// The extra text lands in the same group after the specifier, so it must consist of whole lines,
// each with its newline. The specifier is written unescaped, which lets a test supply the raw
// value of the key.
std::string Entry(const std::string& specifier, const std::string& exec,
                  const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=App\nExec=" + exec +
           "\nX-Tesral-TargetSpecifier=" + specifier + "\n" + extra;
}

// Launch may return before the started program has created its files, so this polls: 1000 tries 10
// ms apart, about ten seconds, before it gives up.
bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        if (access(path.c_str(), F_OK) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(AppRegistry, ListsUsableSuiteEntriesWithEarlierDirectoriesHidingLaterOnes) {
    RouterTestDir user;
    RouterTestDir system;
    // The system directory has a file of the same relative name, so this one replaces it and
    // quibbet-1.0 is not listed.
    user.Write("applications/quibbet.desktop", Entry("quibbet-3.0", "/bin/true %U"));
    // A hidden entry is not listed and still masks the system's hidden.desktop, which is why
    // gombrel is missing altogether.
    user.Write("applications/hidden.desktop", Entry("gombrel", "/bin/true", "Hidden=true\n"));
    // The program does not exist, so the entry is unusable and counts as not installed.
    user.Write("applications/kebolt.desktop", Entry("kebolt", "/nonexistent/kebolt"));
    user.Write("applications/plain.desktop",
               "[Desktop Entry]\nType=Application\nName=P\n"
               "Exec=/bin/true\n");
    user.Write("applications/link.desktop",
               "[Desktop Entry]\nType=Link\nName=L\nURL=x\nX-Tesral-TargetSpecifier=twelkin\n");
    // A subfolder becomes part of the desktop id: vendor/sub.desktop turns into
    // vendor-sub.desktop. The bare program name has to be looked up on PATH.
    user.Write("applications/vendor/sub.desktop", Entry("zuntaro-1", "true"));
    // A complete entry under the wrong suffix, which must be passed over.
    user.Write("applications/notes.txt", Entry("soltane", "/bin/true"));
    system.Write("applications/quibbet.desktop", Entry("quibbet-1.0", "/bin/true"));
    system.Write("applications/hidden.desktop", Entry("gombrel", "/bin/true"));
    // Two files name the same specifier, and the list must show it once.
    system.Write("applications/noxeline.desktop", Entry("noxeline-2", "/bin/true"));
    system.Write("applications/noxeline2.desktop", Entry("noxeline-2", "/bin/true"));

    AppRegistry registry({user.Path(), system.Path()});
    EXPECT_EQ(registry.GetSpecifiers(),
              (std::vector<std::string>{"noxeline-2", "quibbet-3.0", "zuntaro-1"}));
    EXPECT_FALSE(registry.IsInstalled("gombrel"));
    EXPECT_FALSE(registry.IsInstalled("kebolt"));
    EXPECT_TRUE(registry.IsInstalled("quibbet-1.0"));  // by name: the version is not compared
    // Names are compared with regard to case.
    EXPECT_FALSE(registry.IsInstalled("Quibbet"));

    AppRegistry::Entry entry;
    ASSERT_TRUE(registry.Find("zuntaro", entry));
    EXPECT_EQ(entry.desktopId, "vendor-sub.desktop");
    EXPECT_EQ(entry.executable.front(), '/');  // the program found on PATH, made absolute
    ASSERT_TRUE(registry.Find("quibbet", entry));
    EXPECT_EQ(entry.arguments, (std::vector<std::string>{"/bin/true"}));  // no field code left
}

TEST(AppRegistry, AnExactSpecifierWinsOverAnEarlierEntryOfTheSameName) {
    RouterTestDir dir;
    dir.Write("applications/a.desktop", Entry("quibbet-1", "/bin/true"));
    dir.Write("applications/b.desktop", Entry("quibbet-2", "/bin/echo"));
    AppRegistry registry({dir.Path()});
    // Both entries have the name quibbet, and a.desktop would come first by name alone; the exact
    // match makes b.desktop answer.
    EXPECT_EQ(registry.GetAppPath("quibbet-2"), "/bin/echo");
    // No entry is exactly quibbet-7, so the first one named quibbet answers.
    EXPECT_EQ(registry.GetAppPath("quibbet-7"), "/bin/true");
    // An unknown application gives an empty path.
    EXPECT_EQ(registry.GetAppPath("noxeline"), "");
}

TEST(AppRegistry, AQuotedProgramPathWithASpaceNamesTheWholePath) {
    RouterTestDir dir;
    std::string program = dir.Write("My Apps/soltane", "#!/bin/sh\n");
    // Made executable, so that it can pass for an installed program.
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    // The quotes belong to the Exec value and hold the path together at its space; the field code
    // after them is not part of the path.
    dir.Write("applications/soltane.desktop", Entry("soltane-4", "\"" + program + "\" %F"));
    AppRegistry registry({dir.Path()});
    EXPECT_EQ(registry.GetAppPath("soltane"), program);
}

TEST(AppRegistry, LaunchSplitsTheCommandLineByShellRulesWithoutAShell) {
    RouterTestDir dir;
    // Run in the test's folder, so that the relative names below land there.
    dir.Write("applications/toucher.desktop",
              Entry("weravane", "/usr/bin/touch", "Path=" + dir.Path() + "\n"));
    AppRegistry registry({dir.Path()});
    const std::string spaced = dir.Path() + "/a b";
    const std::string plain = dir.Path() + "/c";
    // A shell would run the second command; split by quoting rules it is just more file names.
    ASSERT_TRUE(registry.Launch(
        "weravane", "'" + spaced + "' " + plain + " ';' touch " + dir.Path() + "/$(injected)"));
    // The text splits into five file names: the quoted path with its space, the plain path, a
    // semicolon, the word touch, and the path with $(injected) left unexpanded. Each must appear
    // as a file.
    EXPECT_TRUE(WaitForFile(spaced));
    EXPECT_TRUE(WaitForFile(plain));
    EXPECT_TRUE(WaitForFile(dir.Path() + "/$(injected)"));
    EXPECT_TRUE(WaitForFile(dir.Path() + "/;"));
    EXPECT_TRUE(WaitForFile(dir.Path() + "/touch"));

    // Quotes that do not close make the launch fail, rather than pass on a guessed split.
    EXPECT_FALSE(registry.Launch("weravane", "'unbalanced"));
    EXPECT_FALSE(registry.Launch("marquelle", ""));
}

TEST(AppRegistry, TheSpecifierKeyIsAStringListWithEscapesATrailingSeparatorAndNoBlanks) {
    const struct {
        const char* value;
        std::vector<std::string> specifiers;
    } cases[] = {
        {"quibbet-2.1;quibbet-3;", {"quibbet-2.1", "quibbet-3"}},
        {"kebolt-1 ; kebolt-2 ", {"kebolt-1", "kebolt-2"}},
        {"zun\\;taro-1;", {"zun;taro-1"}},
        {"soltane-4", {"soltane-4"}},
        {" ; ;", {}},  // names nothing: not a suite entry
    };
    for (const auto& c : cases) {
        RouterTestDir dir;
        // The value goes into the file raw, so the third row reads zun\;taro-1; there: the escaped
        // separator stays in the name and the last one ends the list.
        dir.Write("applications/app.desktop", Entry(c.value, "/bin/true"));
        AppRegistry registry({dir.Path()});
        EXPECT_EQ(registry.GetSpecifiers(), c.specifiers) << c.value;
        // Lookups use the unescaped form, the same text that GetSpecifiers returns.
        for (const std::string& specifier : c.specifiers) {
            EXPECT_TRUE(registry.IsInstalled(specifier)) << c.value << ": " << specifier;
        }
    }
}

TEST(AppRegistry, ThePathIsTryExecOrElseTheProgramAnEnvWrapperRuns) {
    RouterTestDir dir;
    const std::string program = dir.Write("bin/quibbet", "#!/bin/sh\n");
    const std::string probe = dir.Write("bin/quibbet-probe", "#!/bin/sh\n");
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    ASSERT_EQ(chmod(probe.c_str(), 0700), 0);
    // TryExec wins over Exec, wrapped or not. Otherwise the options and assignments of env are
    // skipped: in "env -i LANG=C -u HOME -- program", HOME belongs to -u, and the first word after
    // the double dash is the answer.
    const struct {
        std::string exec, extra, path;
    } cases[] = {
        {program + " %U", "", program},
        {"/usr/bin/env FOO=1 BAR=two " + program + " --flag", "", program},
        {"env -i LANG=C -u HOME -- " + program, "", program},
        {program, "TryExec=" + probe + "\n", probe},
        {"/usr/bin/env FOO=1 " + program, "TryExec=" + probe + "\n", probe},
        // A wrapper option not known here: the wrapper itself stays the answer.
        {"/usr/bin/env --chdir=/ " + program, "", "/usr/bin/env"},
        // The wrapped program is missing: the application is not installed.
        {"/usr/bin/env FOO=1 " + dir.Path() + "/bin/missing", "", ""},
    };
    // Every round overwrites the one entry and builds a new registry, so no answer carries over
    // from the row before.
    for (const auto& c : cases) {
        dir.Write("applications/quibbet.desktop", Entry("quibbet-2", c.exec, c.extra));
        AppRegistry registry({dir.Path()});
        EXPECT_EQ(registry.GetAppPath("quibbet-2"), c.path) << c.exec << " " << c.extra;
    }
}

TEST(AppRegistry, ApplicationIdsComeFromTheEntriesOfASpecifiersName) {
    RouterTestDir dir;
    dir.Write("applications/a.desktop",
              Entry("quibbet-2.1", "/bin/true", "X-Tesral-AppId=QBT-X\n"));
    // One entry with two specifiers gives its id to both names, and the blanks around the id are
    // trimmed.
    dir.Write("applications/b.desktop",
              Entry("quibbet-3;soltane-1", "/bin/true", "X-Tesral-AppId= QBT-Y \n"));
    dir.Write("applications/c.desktop", Entry("kebolt", "/bin/true"));
    dir.Write("applications/d.desktop",
              Entry("quibbet-4", "/bin/true", "X-Tesral-AppId=QBT-Z\nHidden=true\n"));
    AppRegistry registry({dir.Path()});
    // The version is ignored, so quibbet-9 collects the ids of versions 2.1 and 3. The hidden
    // entry adds nothing, hence no QBT-Z.
    EXPECT_EQ(registry.AppIdsOf("quibbet-9"), (std::set<std::string>{"QBT-X", "QBT-Y"}));
    EXPECT_EQ(registry.AppIdsOf("soltane"), (std::set<std::string>{"QBT-Y"}));
    // The application is installed but its entry has no id, which gives an empty set.
    EXPECT_EQ(registry.AppIdsOf("kebolt"), std::set<std::string>());
}
