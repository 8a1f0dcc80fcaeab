// Writes the seed corpus of every fuzz target from what the message classes themselves write:
//   tesral_fuzz_seeds DIRECTORY
// makes DIRECTORY/<target>/seed-N for each target named in fuzz/CMakeLists.txt.
#include <EndPointListXml.h>
#include <GetEndPointsMessage.h>
#include <MessageTypes.h>
#include <XmlSink.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"

using namespace tesral_fuzz;
namespace impl = orvix::tesral::impl;

namespace {

// None of these values holds a NUL byte itself ("&#0;x" only spells a reference to one), so
// passing them on with c_str() loses nothing.
const std::vector<std::string> VALUES = {
    "", "quibbet-2.1", " ", "\n\t", "a&b<c>\"'", "&#0;x", std::string(300, 'v'),
};

EndPoint MakeEndPoint(const std::string& id, const std::string& appId) {
    EndPoint e;
    e.SetId(id.c_str());
    e.SetAppId(appId.c_str());
    return e;
}

// One message of each class, with every text a host can set taken from the value.
std::vector<std::unique_ptr<TesralMessage>> Messages(const std::string& v) {
    std::vector<std::unique_ptr<TesralMessage>> out;
    auto error = std::make_unique<ErrorMessage>();
    // The value is spliced in without escaping, so "a&b<c>\"'" reaches SetData as markup and not
    // as text. The leading "e" keeps the error text from being empty or white space only.
    error->SetData(("<data><error>e" + v +
                    "</error><fault code='1'><detail>x</detail></fault>"
                    "</data>")
                       .c_str());
    out.push_back(std::move(error));
    auto installed = std::make_unique<IsAppInstalledMessage>();
    installed->SetTargetSpecifier(v.c_str());
    out.push_back(std::move(installed));
    auto running = std::make_unique<IsAppRunningMessage>();
    running->SetTargetSpecifier(v.c_str());
    out.push_back(std::move(running));
    auto path = std::make_unique<GetAppPathMessage>();
    path->SetTargetSpecifier(v.c_str());
    out.push_back(std::move(path));
    auto launch = std::make_unique<LaunchAppMessage>();
    launch->SetTargetSpecifier(v.c_str());
    // The fixed start keeps the command line non-empty even for the empty value.
    launch->SetCmdLine(("--open " + v).c_str());
    launch->SetFocus(true);
    out.push_back(std::move(launch));
    auto specifiers = std::make_unique<GetTargetSpecifiersMessage>();
    specifiers->SetData(("<data><result><targetSpecifier>" + v +
                         "</targetSpecifier><targetSpecifier>noxeline</targetSpecifier></result>"
                         "</data>")
                            .c_str());
    out.push_back(std::move(specifiers));
    auto endPoints = std::make_unique<impl::GetEndPointsMessage>();
    // Here the library's own writer makes the list, unlike the hand-built bodies around it; the 2
    // must match the number of entries in the array.
    const std::string list = impl::XmlString([&](impl::XmlSink& sink) {
        const EndPoint listed[] = {MakeEndPoint(":1.2", "QUIB"), MakeEndPoint(v, v)};
        impl::EndPointListXml::Write(sink, listed, 2);
    });
    endPoints->SetData(("<data><result><source><endPoint><endPointId>:1.1</endPointId><appId>NOXE"
                        "</appId></endPoint></source><endPoints>" +
                        list + "</endPoints></result></data>")
                           .c_str());
    out.push_back(std::move(endPoints));
    auto suite = std::make_unique<SuiteMessage>("tesral.SuiteMessage.chat");
    suite->SetPayload(v.c_str());
    suite->SetSource(MakeEndPoint(":1.1", v));
    suite->SetDestination(MakeEndPoint(v, "QUIB"));
    out.push_back(std::move(suite));
    auto host = std::make_unique<HostMessage>("tesral.HostMessage.chat");
    host->SetPayload(v.c_str());
    out.push_back(std::move(host));
    // Done in one pass at the end, so a message class added above gets its application id without
    // further code.
    for (auto& m : out) {
        MessageUtil::SetAppId(*m, v.c_str());
    }
    return out;
}

// The index of a message's type in the registry of types, which SetDataFuzz and RouterFuzz take
// from the first byte.
char TypeIndex(const TesralMessage& m) {
    std::vector<char> type(m.GetTypeSize());
    m.GetType(type.data());
    // The result must point into MESSAGE_TYPES, since the index is its distance from the start of
    // that table. For "tesral.SuiteMessage.chat" that has to be the family's entry; only the index
    // goes into the seed, and the reading targets put "fuzz" in place of "chat".
    const impl::MessageTypeInfo* info = impl::FindMessageType(type.data());
    return static_cast<char>(info - impl::MESSAGE_TYPES);
}

// Writes numbered seed files below one root directory. mkdir makes a single level, so the parent
// of the root must exist already; for a directory that is there it just fails, which is the normal
// case from a target's second seed on.
class Corpus {
public:
    explicit Corpus(std::string root) : m_root(std::move(root)) { mkdir(m_root.c_str(), 0755); }

    void Add(const std::string& target, const std::string& bytes) {
        const std::string dir = m_root + "/" + target;
        mkdir(dir.c_str(), 0755);
        std::ofstream(dir + "/seed-" + std::to_string(m_count++), std::ios::binary) << bytes;
    }

private:
    std::string m_root;
    // Counts over all targets together, so numbers within one target's directory have gaps: the
    // first value gives create_message seed-0, seed-3, seed-6 and so on. With 9 messages a value
    // makes 9 * 3 + 4 + 9 = 40 seeds, and the 7 values and the last text make 281. The order is
    // fixed, so a second run writes the same names again.
    int m_count = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    Corpus corpus(argv[1]);
    for (const std::string& v : VALUES) {
        for (const auto& m : Messages(v)) {
            const std::string xml = Xml(*m);
            corpus.Add("create_message", xml);
            corpus.Add("xml_scan", xml);
            corpus.Add("set_data", std::string(1, TypeIndex(*m)) + Data(*m));
        }
        const EndPoint e = MakeEndPoint(v, v + "A");
        corpus.Add("endpoint", EndPointXml(e));
        // Three entries: the value escaped by the writer, a default endpoint, and a hand-written
        // one with an attribute, its children in the other order and an element inside the id.
        corpus.Add("endpoint_list", "<destinations>" + EndPointXml(e) + EndPointXml(EndPoint()) +
                                        "<endPoint a='1'><appId>x</appId><endPointId>" + v +
                                        "<b/></endPointId></endPoint></destinations>");
        corpus.Add("payload", v);
        // Three texts for the target that splits its input at NUL. The separator is built by count
        // because appending the literal "\0" would add nothing.
        corpus.Add("setters", v + std::string(1, '\0') + "quibbet" + std::string(1, '\0') + v);
        // Each body after the index of its own type, which RouterFuzz takes from the first byte.
        for (const auto& m : Messages(v))
            corpus.Add("router", std::string(1, TypeIndex(*m)) + Data(*m));
    }
    // Syntax that the message seeds lack: a declaration, a document type with an entity, a
    // comment, an empty reference and a CDATA section.
    corpus.Add("xml_scan",
               "<?xml version='1.0'?><!DOCTYPE d [<!ENTITY e 'x'>]><!-- c --><a b=\"&#;\">"
               "<![CDATA[<x>]]>t&#x0;<c/></a>");
    return 0;
}
