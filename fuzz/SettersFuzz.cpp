// Every setter's value survives ToXml and CreateMessage: the texts of the input (split at NUL
// bytes) go into every text a host can set, and each reads back the same from the rebuilt
// message.
#include <memory>

#include "FuzzSupport.h"

using namespace tesral_fuzz;

namespace {

// Ties a pair of member functions, one giving a text's size and one filling a buffer, to the
// object and leaves the reading to ReadText. Both must belong to the same text, or the buffer is
// measured for another one.
template <typename Object, typename Size, typename Get>
std::string Text(const Object& o, Size size, Get get) {
    return ReadText([&] { return (o.*size)(); }, [&](char* b) { (o.*get)(b); }, "text size");
}

// Sends a message through its envelope and checks what all classes share, the application id and
// the type, so callers check only their own texts. The type is compared with the sender's because
// suite and host types are made from the input. The caller owns the result and must keep it while
// using references into it.
std::unique_ptr<TesralMessage> Rebuilt(const TesralMessage& sent, const std::string& appId) {
    std::unique_ptr<TesralMessage> rebuilt(MessageUtil::CreateMessage(Xml(sent).c_str()));
    Check(rebuilt != nullptr, "an envelope written by ToXml is accepted", Xml(sent));
    Check(Text(*rebuilt, &TesralMessage::GetAppIdSize, &TesralMessage::GetAppId) == appId,
          "the application id survives", Xml(sent));
    Check(Text(*rebuilt, &TesralMessage::GetTypeSize, &TesralMessage::GetType) ==
              Text(sent, &TesralMessage::GetTypeSize, &TesralMessage::GetType),
          "the type survives", Xml(sent));
    return rebuilt;
}

// One check for the query classes, which need only share the names of the specifier's setter and
// getters. The cast to a reference throws if the envelope was rebuilt as another class.
template <typename Query>
void CheckQuery(const std::string& specifier, const std::string& appId) {
    Query sent;
    sent.SetTargetSpecifier(specifier.c_str());
    MessageUtil::SetAppId(sent, appId.c_str());
    const auto rebuilt = Rebuilt(sent, appId);
    const auto& read = dynamic_cast<const Query&>(*rebuilt);
    Check(Text(read, &Query::GetTargetSpecifierSize, &Query::GetTargetSpecifier) == specifier,
          "the target specifier survives", Xml(sent));
}

EndPoint MakeEndPoint(const std::string& id, const std::string& appId) {
    EndPoint e;
    e.SetId(id.c_str());
    e.SetAppId(appId.c_str());
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Entries 0 to 5 are read below without a bounds check, so Texts has to return at least six,
    // for empty input too.
    const std::vector<std::string> t = Texts(data, size, 6);
    // The pairs rotate through (0,1), (1,2) and (2,0), so each of the first three texts serves
    // once as specifier and once as application id.
    CheckQuery<IsAppInstalledMessage>(t[0], t[1]);
    CheckQuery<IsAppRunningMessage>(t[1], t[2]);
    CheckQuery<GetAppPathMessage>(t[2], t[0]);

    LaunchAppMessage launch;
    launch.SetTargetSpecifier(t[0].c_str());
    launch.SetCmdLine(t[3].c_str());
    // The flag follows from whether a text is empty, so inputs can reach both values.
    launch.SetFocus(!t[4].empty());
    MessageUtil::SetAppId(launch, t[5].c_str());
    const auto rebuiltLaunch = Rebuilt(launch, t[5]);
    const auto& readLaunch = dynamic_cast<const LaunchAppMessage&>(*rebuiltLaunch);
    Check(Text(readLaunch, &LaunchAppMessage::GetTargetSpecifierSize,
               &LaunchAppMessage::GetTargetSpecifier) == t[0],
          "the launch specifier survives");
    Check(
        Text(readLaunch, &LaunchAppMessage::GetCmdLineSize, &LaunchAppMessage::GetCmdLine) == t[3],
        "the command line survives");
    Check(readLaunch.GetFocus() == !t[4].empty(), "the focus flag survives");

    // A type with any suffix, endpoints with any texts.
    SuiteMessage suite(("tesral.SuiteMessage." + t[4]).c_str());
    suite.SetSource(MakeEndPoint(t[0], t[1]));
    const EndPoint destinations[] = {MakeEndPoint(t[2], t[3]), MakeEndPoint(t[4], t[5])};
    suite.SetDestinations(destinations, 2);
    MessageUtil::SetAppId(suite, t[3].c_str());
    const auto rebuiltSuite = Rebuilt(suite, t[3]);
    const auto& readSuite = dynamic_cast<const SuiteMessage&>(*rebuiltSuite);
    Check(readSuite.GetSource() == suite.GetSource(), "the source survives", Xml(suite));
    // This comes before the destinations are read: GetDestinations is given no capacity, and the
    // array below has room for two.
    Check(readSuite.GetDestinationCount() == 2, "the destinations survive", Xml(suite));
    EndPoint read[2];
    readSuite.GetDestinations(read);
    Check(read[0] == destinations[0] && read[1] == destinations[1], "each destination survives",
          Xml(suite));

    HostMessage host(("tesral.HostMessage." + t[2]).c_str());
    MessageUtil::SetAppId(host, t[0].c_str());
    // The result is dropped because Rebuilt has already checked the type and the application id,
    // and no payload was set.
    Rebuilt(host, t[0]);
    return 0;
}
