// The application queries answered by the router: running from the connected participants,
// installed, path, specifiers and launch from desktop entries in temporary XDG directories.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "BusSession.h"

namespace tesral_e2e {
namespace {

using BusApplications = BusSession;

TEST_F(BusApplications, RunningIsTrueExactlyForTheSpecifierOfAConnectedHost) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    std::string quibId = IdOf(Refresh(quib).self);

    struct Case {
        const char* specifier;
        const char* answer;
    };
    const Case cases[] = {
        {"quibbet-2.1", "true"},                           // the version is not part of the match
        {"quibbet", "true"},      {"kebolt-1.0", "true"},  // the asking host itself is connected
        {"zuntaro-3.0", "false"}, {"QUIBBET", "false"},    // names match case-sensitively
        {"-2.1", "false"},  // an empty name matches only ids outside the table
    };
    for (const Case& c : cases) {
        kebo.Command(std::string("running ") + c.specifier);
        EXPECT_EQ(kebo.Expect(std::string("running ") + c.specifier + " "),
                  std::string("running ") + c.specifier + " " + c.answer);
    }

    // Requests and their answers stay between the asker and the router: once a later broadcast
    // has reached the other host, none of them has.
    kebo.Command("send-host tesral.HostMessage.e2e.barrier 1");
    quib.Expect("recv-host tesral.HostMessage.e2e.barrier");
    EXPECT_FALSE(quib.Has("running")) << quib.Pending();

    ASSERT_EQ(quib.Quit(), 0);
    ASSERT_TRUE(WaitUntil([&] { return !NameHasOwner(quibId); }));
    kebo.Command("running quibbet-2.1");
    EXPECT_EQ(kebo.Expect("running quibbet-2.1 "), "running quibbet-2.1 false");
}

class BusApplicationRegistry : public BusSession {
protected:
    void SetUp() override {
        BusSession::SetUp();
        if (HasFatalFailure()) return;
        launcher = TempPath("bin/quibbet-launcher");
        launched = TempPath("launched");
        // Records its arguments one per line, then publishes the record in one rename, so that
        // the test never reads half of it.
        WriteFile(launcher,
                  "#!/bin/sh\n"
                  "out='" +
                      launched +
                      "'\n"
                      ": > \"$out.tmp\"\n"
                      "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
                      "mv \"$out.tmp\" \"$out\"\n",
                  true);
        WriteFile(TempPath("bin/kebolt"), "#!/bin/sh\nexit 0\n", true);
        // The registry is read by the router, which the first host starts: write it before.
        WriteFile(DataHomeApplications() + "/quibbet.desktop",
                  Entry("Quibbet", launcher, "quibbet-2.1"));
        WriteFile(DataDirApplications() + "/quibbet-classic.desktop",
                  Entry("Quibbet Classic", launcher + " --classic", "quibbet-2.1"));
        WriteFile(DataDirApplications() + "/kebolt.desktop",
                  Entry("Kebolt", TempPath("bin/kebolt") + " %U", "kebolt-1.0"));
        WriteFile(DataHomeApplications() + "/unrelated.desktop",
                  Entry("Unrelated", TempPath("bin/kebolt"), ""));
    }

    static std::string Entry(const std::string& name, const std::string& exec,
                             const std::string& specifier) {
        std::string text =
            "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n";
        if (!specifier.empty()) text += "X-Tesral-TargetSpecifier=" + specifier + "\n";
        return text;
    }

    std::string launcher;
    std::string launched;
};

TEST_F(BusApplicationRegistry, InstalledPathAndSpecifiersAnswerFromTheDesktopEntries) {
    HostProcess& twel = StartHost("TWEL");
    struct Case {
        const char* command;
        std::string answer;
    };
    const Case cases[] = {
        {"installed quibbet-2.1", "installed quibbet-2.1 true"},
        {"installed quibbet-9", "installed quibbet-9 true"},
        {"installed kebolt", "installed kebolt true"},
        {"installed zuntaro-1.0", "installed zuntaro-1.0 false"},
        {"path quibbet-2.1", "path quibbet-2.1 " + launcher},
        {"specifiers", "specifiers kebolt-1.0 quibbet-2.1"},
    };
    for (const Case& c : cases) {
        twel.Command(c.command);
        std::string command = c.command;
        std::string prefix = command == "specifiers" ? command : command + " ";
        EXPECT_EQ(twel.Expect(prefix), c.answer);
    }
}

TEST_F(BusApplicationRegistry, LaunchSplitsTheCommandLineLikeAShellButNeverRunsOne) {
    HostProcess& twel = StartHost("TWEL");
    twel.Command("launch quibbet-2.1 1 one \"two words\" '$HOME' ';' `id`");
    EXPECT_EQ(twel.Expect("launch quibbet-2.1 "), "launch quibbet-2.1 true");
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(launched); }))
        << "the entry's program was not started";
    std::ifstream in(launched);
    std::stringstream arguments;
    arguments << in.rdbuf();
    EXPECT_EQ(arguments.str(), "one\ntwo words\n$HOME\n;\n`id`\n");

    twel.Command("launch zuntaro-1.0 0 anything");
    EXPECT_EQ(twel.Expect("launch zuntaro-1.0 "), "launch zuntaro-1.0 false");
}

TEST_F(BusApplications, AQuotedProgramPathWithASpaceIsTheEntrysPathAndIsLaunched) {
    std::string program = TempPath("My Apps/soltane");
    std::string launched = TempPath("launched");
    WriteFile(program,
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + launched + ".tmp'\nmv '" + launched +
                  ".tmp' '" + launched + "'\n",
              true);
    // Quoting is how an entry names a program whose path holds a space.
    WriteFile(DataHomeApplications() + "/soltane.desktop",
              "[Desktop Entry]\nType=Application\nName=Soltane\nExec=\"" + program +
                  "\" %F\nX-Tesral-TargetSpecifier=soltane-4\n");
    HostProcess& twel = StartHost("TWEL");
    twel.Command("path soltane-4");
    EXPECT_EQ(twel.Expect("path soltane-4 "), "path soltane-4 " + program);
    twel.Command("launch soltane-4 0 file.txt");
    EXPECT_EQ(twel.Expect("launch soltane-4 "), "launch soltane-4 true");
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(launched); }));
}

TEST_F(BusApplications, AHostWhoseIdADesktopEntryNamesIsRunningThatEntrysSpecifiers) {
    // ZUNT is not in the built-in application table: only the entry ties it to zuntaro.
    WriteFile(DataHomeApplications() + "/zuntaro.desktop",
              "[Desktop Entry]\nType=Application\nName=Zuntaro\nExec=/bin/true\n"
              "X-Tesral-TargetSpecifier=zuntaro-3;\nX-Tesral-AppId=ZUNT\n");
    HostProcess& kebo = StartHost("KEBO");
    kebo.Command("running zuntaro-3");
    EXPECT_EQ(kebo.Expect("running zuntaro-3 "), "running zuntaro-3 false");

    HostProcess& zunt = StartHost("ZUNT");
    Refresh(zunt);  // a participant's application id is known once it has dispatched
    for (const char* specifier : {"zuntaro-3", "zuntaro-4"}) {
        kebo.Command(std::string("running ") + specifier);
        EXPECT_EQ(kebo.Expect(std::string("running ") + specifier + " "),
                  std::string("running ") + specifier + " true");
    }
}

}  // namespace
}  // namespace tesral_e2e
