/*
 * Checks the answers a RequestAnswerer gives to request messages, against a participant table and
 * an application registry that the tests fill themselves. A test adds participants or writes
 * desktop entries into a fresh directory, sends requests through the fixture's Ask, and loads the
 * returned data into a message class of the library before looking at its fields. What an answer
 * depends on has to be in place before the Ask that needs it. The cases cover the endpoint list,
 * running and installed state, launching, escaping of markup, error answers and the choice of
 * answer by request type.
 */
#include <GetEndPointsMessage.h>
#include <MessageTypes.h>
#include <RequestAnswerer.h>
#include <TesralMessageLib.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RouterTestDir.h"

using namespace orvix::tesral;
using zarn::router::AppRegistry;
using zarn::router::ParticipantTable;
using zarn::router::RequestAnswerer;

namespace {

// Turns the library's pairs of size and copy calls into a string. The size counts the terminating
// NUL, so the buffer is filled in full and then shortened by one: a size of 5 gives 4 characters.
// The size must be at least 1, because 0 - 1 would wrap to a huge length.
std::string Text(uint64_t size, const std::function<void(char*)>& read) {
    std::string text(size, '\0');
    read(&text[0]);
    text.resize(size - 1);
    return text;
}

std::string IdOf(const api::EndPoint& endPoint) {
    return Text(endPoint.GetIdSize(), [&](char* b) { endPoint.GetId(b); });
}

std::string AppIdOf(const api::EndPoint& endPoint) {
    return Text(endPoint.GetAppIdSize(), [&](char* b) { endPoint.GetAppId(b); });
}

// Answers are checked the way a receiving dispatcher sees them: read by the library's classes.
class RequestAnswererTest : public ::testing::Test {
protected:
    RequestAnswererTest() : registry({dir.Path()}), answerer(participants, registry) {}

    // Participants that are to count for the answer must be added under the same service, "svc",
    // that is fixed here.
    RequestAnswerer::Answer Ask(const std::string& type, const std::string& data,
                                const std::string& from = ":1.2") {
        return answerer.Respond(RequestAnswerer::Request{"svc", type, data, from, "NOXE"});
    }

    // The order of these members matters: the registry is built from the directory's path and the
    // answerer from participants and registry, and members are initialised in the order of
    // declaration. Destruction runs the other way, so the directory is removed last.
    RouterTestDir dir;
    ParticipantTable participants;
    AppRegistry registry;
    RequestAnswerer answerer;
};

// The result element belongs in the question too: a body that has the specifier but lacks it is
// among the unreadable requests below.
const char* const QUESTION =
    "<data><targetSpecifier>quibbet-3</targetSpecifier><result>false</result></data>";

}  // namespace

TEST_F(RequestAnswererTest, EndPointListNamesTheRequesterAsSourceAndEveryParticipantInOrder) {
    participants.Add(":1.5", "svc");
    participants.Add(":1.2", "svc");
    // A participant of another service, which must stay out of the list: two endpoints are
    // expected, not three.
    participants.Add(":1.9", "other service");
    participants.SetAppId(":1.2", "svc", "NOXE");

    RequestAnswerer::Answer answer = Ask(impl::GetEndPointsMessage::TYPE, "<data></data>");
    ASSERT_EQ(answer.type, impl::GetEndPointsMessage::TYPE);
    impl::GetEndPointsMessage message;
    message.SetData(answer.data.c_str());
    EXPECT_EQ(IdOf(message.GetSourceEndPoint()), ":1.2");
    EXPECT_EQ(AppIdOf(message.GetSourceEndPoint()), "NOXE");
    // Must stop the test on a mismatch, because GetResult gets only a pointer and the vector has
    // room for exactly two endpoints.
    ASSERT_EQ(message.GetResultCount(), 2u);
    std::vector<api::EndPoint> list(2);
    message.GetResult(list.data());
    // The order is that of joining, not of the ids: :1.5 was added before :1.2. It never got an
    // application id, so it carries the unknown one.
    EXPECT_EQ(IdOf(list[0]), ":1.5");
    EXPECT_EQ(AppIdOf(list[0]), ParticipantTable::UNKNOWN_APP_ID);
    EXPECT_EQ(IdOf(list[1]), ":1.2");
    EXPECT_EQ(AppIdOf(list[1]), "NOXE");
}

TEST_F(RequestAnswererTest, RunningMatchesApplicationIdsBySpecifierNameLikeTheDirectory) {
    participants.Add(":1.4", "svc");
    participants.SetAppId(":1.4", "svc", "QUIX");  // maps to quibbet as well as QUIB does
    // NOXE runs only in another service, so noxeline must count as not running for svc, even
    // though the request itself carries NOXE.
    participants.Add(":1.6", "elsewhere");
    participants.SetAppId(":1.6", "elsewhere", "NOXE");
    // Ids outside the built-in table belong to a specifier through the desktop entry naming them.
    participants.Add(":1.7", "svc");
    participants.SetAppId(":1.7", "svc", "ZUNT-APP");
    // The entry says zuntaro-1 while the question asks for zuntaro-2: the part after the dash must
    // not matter when the names are equal.
    dir.Write("applications/zuntaro.desktop",
              "[Desktop Entry]\nType=Application\nName=Z\nExec=/bin/true\n"
              "X-Tesral-TargetSpecifier=zuntaro-1\nX-Tesral-AppId=ZUNT-APP\n");
    // This entry names NOXE, which no participant of svc carries here, so soltane-1 is expected
    // not to be running.
    dir.Write("applications/soltane.desktop",
              "[Desktop Entry]\nType=Application\nName=S\nExec=/bin/true\n"
              "X-Tesral-TargetSpecifier=soltane-1\nX-Tesral-AppId=NOXE\n");
    // quibbet-3 and quibbet both match through QUIX, while Quibbet does not: the comparison is
    // case-sensitive.
    const struct {
        const char* specifier;
        bool running;
    } cases[] = {{"quibbet-3", true}, {"quibbet", true},   {"noxeline", false},
                 {"Quibbet", false},  {"zuntaro-2", true}, {"soltane-1", false}};
    for (const auto& c : cases) {
        std::string question = std::string("<data><targetSpecifier>") + c.specifier +
                               "</targetSpecifier><result>false</result></data>";
        RequestAnswerer::Answer answer = Ask(api::IsAppRunningMessage::TYPE, question);
        ASSERT_EQ(answer.type, api::IsAppRunningMessage::TYPE);
        api::IsAppRunningMessage message;
        message.SetData(answer.data.c_str());
        EXPECT_EQ(message.GetResult(), c.running) << c.specifier;
        // The specifier comes back as it was asked, so quibbet-3 is not shortened to the name that
        // was matched.
        EXPECT_EQ(
            Text(message.GetTargetSpecifierSize(), [&](char* b) { message.GetTargetSpecifier(b); }),
            c.specifier);
    }
}

TEST_F(RequestAnswererTest, AnswersCarryMarkupInTheSpecifierIntact) {
    const std::string specifier = "a<b>&c";
    // The specifier arrives escaped and has to be escaped again in the answer; pasted in as plain
    // text, its < and & would break the answer's XML.
    RequestAnswerer::Answer answer =
        Ask(api::GetAppPathMessage::TYPE,
            "<data><targetSpecifier>a&lt;b&gt;&amp;c</targetSpecifier><result/></data>");
    api::GetAppPathMessage message;
    message.SetData(answer.data.c_str());
    EXPECT_EQ(
        Text(message.GetTargetSpecifierSize(), [&](char* b) { message.GetTargetSpecifier(b); }),
        specifier);
    EXPECT_EQ(message.GetResultSize(), 1u);  // nothing installed: the empty path
}

TEST_F(RequestAnswererTest, UnreadableRequestsAreAnsweredWithAnErrorMessage) {
    // Each row is unreadable in its own way: no XML at all, a missing result, a wrong root
    // element, a missing specifier, an unclosed element and an empty body.
    const struct {
        const char* type;
        const char* data;
    } cases[] = {
        {api::IsAppInstalledMessage::TYPE, "not xml <"},
        {api::IsAppRunningMessage::TYPE, "<data><targetSpecifier>x</targetSpecifier></data>"},
        {api::GetAppPathMessage::TYPE, "<message/>"},
        {api::LaunchAppMessage::TYPE, "<data><result>true</result></data>"},
        {api::GetTargetSpecifiersMessage::TYPE, "<data>"},
        {impl::GetEndPointsMessage::TYPE, ""},
    };
    for (const auto& c : cases) {
        RequestAnswerer::Answer answer = Ask(c.type, c.data);
        ASSERT_EQ(answer.type, api::ErrorMessage::TYPE) << c.type;
        api::ErrorMessage message;
        message.SetData(answer.data.c_str());
        // Some error text must be there, but its wording is left open; the fault is compared
        // exactly. Code 1 stands for a request that cannot be read, as opposed to code 2 for a
        // type that gets no answer.
        EXPECT_GT(message.GetErrorSize(), 1u) << c.type;
        EXPECT_EQ(Text(message.GetFaultSize(), [&](char* b) { message.GetFault(b); }),
                  "<fault><code>1</code></fault>")
            << c.type;
    }
}

TEST_F(RequestAnswererTest, InstalledPathSpecifiersAndLaunchComeFromTheRegistry) {
    // Version 2.1 is installed and QUESTION asks for quibbet-3, yet the application must count as
    // installed. Running /bin/true makes the launch below harmless, since it exits at once.
    dir.Write("applications/quibbet.desktop",
              "[Desktop Entry]\nType=Application\nName=Q\nExec=/bin/true %U\n"
              "X-Tesral-TargetSpecifier=quibbet-2.1\n");
    dir.Write("applications/noxeline.desktop",
              "[Desktop Entry]\nType=Application\nName=N\nExec=/bin/true\n"
              "X-Tesral-TargetSpecifier=noxeline\n");

    api::IsAppInstalledMessage installed;
    installed.SetData(Ask(api::IsAppInstalledMessage::TYPE, QUESTION).data.c_str());
    EXPECT_TRUE(installed.GetResult());

    api::GetTargetSpecifiersMessage specifiers;
    specifiers.SetData(Ask(api::GetTargetSpecifiersMessage::TYPE, "<data/>").data.c_str());
    ASSERT_EQ(specifiers.GetResultCount(), 2u);
    // noxeline is expected first although its entry was written second.
    EXPECT_EQ(Text(specifiers.GetResultSize(0), [&](char* b) { specifiers.GetResult(0, b); }),
              "noxeline");

    api::LaunchAppMessage launch;
    // The answer repeats the command line, quotes included, and the focus flag, while the result
    // changes from the question's false to true.
    launch.SetData(Ask(api::LaunchAppMessage::TYPE,
                       "<data><targetSpecifier>quibbet</targetSpecifier><cmdLine>--a 'b c'"
                       "</cmdLine><focus>true</focus><result>false</result></data>")
                       .data.c_str());
    EXPECT_TRUE(launch.GetResult());
    EXPECT_TRUE(launch.GetFocus());
    EXPECT_EQ(Text(launch.GetCmdLineSize(), [&](char* b) { launch.GetCmdLine(b); }), "--a 'b c'");

    // No entry exists for zuntaro. The message object still holds true from the launch before, so
    // false has to come from the new answer.
    launch.SetData(Ask(api::LaunchAppMessage::TYPE,
                       "<data><targetSpecifier>zuntaro</targetSpecifier><result>false</result>"
                       "</data>")
                       .data.c_str());
    EXPECT_FALSE(launch.GetResult());
}

// The answer read by its class and written again by it is the answer itself: the class reads
// every field the router wrote, with the router's texts chosen to need escaping.
TEST_F(RequestAnswererTest, EveryAnswerReadsBackThroughItsClassWithEveryField) {
    dir.Write("applications/quibbet.desktop",
              "[Desktop Entry]\nType=Application\nName=Q\nExec=/bin/true\n"
              "X-Tesral-TargetSpecifier=a<b>&c\n");
    participants.Add(":1.2", "svc");
    // An id of a single space would be lost by a reader that trims white space; the command line
    // &#32; below puts the same question to LaunchApp.
    participants.SetAppId(":1.2", "svc", " ");
    participants.Add(":1.3", "svc");
    participants.SetAppId(":1.3", "svc", "x&y");
    const std::string question =
        "<data><targetSpecifier>a&lt;b&gt;&amp;c</targetSpecifier><cmdLine>&#32;</cmdLine>"
        "<focus>true</focus><result>false</result></data>";
    const struct {
        const char* type;
        std::string data;
    } cases[] = {
        {impl::GetEndPointsMessage::TYPE, "<data/>"},
        {api::IsAppInstalledMessage::TYPE, question},
        {api::IsAppRunningMessage::TYPE, question},
        {api::GetAppPathMessage::TYPE, question},
        {api::GetTargetSpecifiersMessage::TYPE, "<data/>"},
        {api::LaunchAppMessage::TYPE, question},
        {"tesral.HostMessage.x", "<data/>"},
    };
    for (const auto& c : cases) {
        const RequestAnswerer::Answer answer = Ask(c.type, c.data);
        // The class is chosen by the answer's type and not by the question's, so an error answer
        // would be read back by the error class.
        std::unique_ptr<api::TesralMessage> message(
            api::MessageUtil::CreateMessageByType(answer.type.c_str()));
        ASSERT_NE(message, nullptr) << answer.type;
        message->SetData(answer.data.c_str());
        EXPECT_EQ(Text(message->GetDataSize(), [&](char* b) { message->GetData(b); }), answer.data)
            << c.type;
    }
}

// Which answer a type gets is its row in the registry: every request type gets an answer of its
// own type, every other type (and an unknown one) the error that the router does not answer it.
TEST_F(RequestAnswererTest, EachRequestTypeOfTheRegistryIsAnsweredInKindAndNoOtherType) {
    // Holds both a specifier and a result, so that a refusal below comes from the type and not
    // from an unreadable body.
    const std::string question =
        "<data><targetSpecifier>zuntaro</targetSpecifier><result>false</result></data>";
    std::vector<std::string> types = {"tesral.Unknown", ""};
    for (const impl::MessageTypeInfo& info : impl::MESSAGE_TYPES) {
        // A family row gets a suffix, so the question uses a member of the family instead of the
        // row's own text.
        types.push_back(std::string(info.type) + (info.IsFamily() ? "chat" : ""));
    }
    for (const std::string& type : types) {
        const RequestAnswerer::Answer answer = Ask(type, question);
        // The expectation comes from the same table as the types, so a row added there is tested
        // without a change here.
        if (impl::IsRequestType(type)) {
            EXPECT_EQ(answer.type, type);
            continue;
        }
        ASSERT_EQ(answer.type, api::ErrorMessage::TYPE) << type;
        api::ErrorMessage error;
        error.SetData(answer.data.c_str());
        EXPECT_EQ(Text(error.GetFaultSize(), [&](char* b) { error.GetFault(b); }),
                  "<fault><code>2</code></fault>")
            << type;
    }
}
