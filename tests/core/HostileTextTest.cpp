// What every reader does with texts from other processes that are built to hurt: character
// references to NUL, more nodes than a message can hold, and reading on a thread with little
// stack.
#include <GetEndPointsMessage.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PaintedStack.h"
#include "TesralMessageCommon.h"
#include "TextReading.h"

using namespace orvix::tesral::api;
using orvix::tesral::impl::GetEndPointsMessage;
using orvix::tesral::impl::TesralMessageCommon;

namespace {

const std::string REPLACEMENT = "\xEF\xBF\xBD";

// The element text of <a>, or "(refused)".
std::string ValueOfA(const std::string& text) {
    rapidxml::xml_document<> document;
    std::vector<char> buffer;
    if (!TesralMessageCommon::ParseXml(document, text.c_str(), buffer)) {
        return "(refused)";
    }
    const rapidxml::xml_node<>* a = document.first_node("a");
    if (a == nullptr) {
        return "(no a)";
    }
    std::string value(a->value(), a->value_size());
    for (const rapidxml::xml_attribute<>* at = a->first_attribute(); at != nullptr;
         at = at->next_attribute()) {
        value += "|" + std::string(at->value(), at->value_size());
    }
    return value;
}

TEST(NulReference, ReadsAsTheReplacementCharacterWhereverReferencesAreRead) {
    const struct {
        const char* text;
        std::string value;
    } cases[] = {
        {"<a>x&#0;y</a>", "x" + REPLACEMENT + "y"},
        {"<a>&#;&#x;&#x0000;</a>", REPLACEMENT + REPLACEMENT + REPLACEMENT},
        // Digits that wrap around to 0 in the parser's arithmetic.
        {"<a>&#x10000000000000000;</a>", REPLACEMENT},
        {"<a b='&#0;' c=\"1&#;2\"/>", "|" + REPLACEMENT + "|1" + REPLACEMENT + "2"},
        // The run that begins with it stays the element text; a later run does not replace it.
        {"<a>&#0;x<b/>later</a>", REPLACEMENT + "x"},
        // Other references, and places where the parser reads none, are left alone.
        {"<a>&#48;&amp;#0;<!-- &#0; --><![CDATA[&#0;]]></a>", "0&#0;"},
        {"<a>&#0</a>", "(refused)"},
        {"<a&#0;/>", "(no a)"},  // part of a name
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValueOfA(c.text), c.value) << c.text;
    }
}

TEST(NulReference, NeitherCutsAnErrorNorDropsTheRestOfABody) {
    ErrorMessage error;
    error.SetData(
        "<data><error>disk&#0;full</error><fault><code>7</code><detail>a&#0;b</detail></fault>"
        "</data>");
    EXPECT_EQ(TESRAL_READ_TEXT(error, Error), "disk" + REPLACEMENT + "full");
    EXPECT_EQ(TESRAL_READ_TEXT(error, Fault),
              "<fault><code>7</code><detail>a" + REPLACEMENT + "b</detail></fault>");
    // The fault is written again as well-formed XML, so the message's own envelope reads back.
    const std::unique_ptr<TesralMessage> again(
        MessageUtil::CreateMessage(TESRAL_READ_XML(error).c_str()));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(TESRAL_READ_TEXT(dynamic_cast<ErrorMessage&>(*again), Fault),
              TESRAL_READ_TEXT(error, Fault));

    // An element that holds the reference does not cost the payload beside it, on either path.
    const char* const body =
        "<data><payload>QUJD</payload><payloadEncoding>BASE64</payloadEncoding><x>&#0;</x></data>";
    HostMessage host("tesral.HostMessage.x");
    host.SetData(body);
    EXPECT_EQ(TESRAL_READ_TEXT(host, Payload), "ABC");
    const std::string envelope = "<message><type>tesral.HostMessage.x</type><appId>&#0;</appId>" +
                                 std::string(body) + "</message>";
    const std::unique_ptr<TesralMessage> rebuilt(MessageUtil::CreateMessage(envelope.c_str()));
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(TESRAL_READ_TEXT(dynamic_cast<HostMessage&>(*rebuilt), Payload), "ABC");
    EXPECT_EQ(TESRAL_READ_TEXT(*rebuilt, AppId), REPLACEMENT);
}

std::string Siblings(uint64_t count, const std::string& child) {
    std::string text = "<a>";
    for (uint64_t i = 0; i < count; ++i) {
        text += child;
    }
    return text + "</a>";
}

// The most children `child` (of `nodes` nodes) that <a> may hold: the allowance is
// MAX_XML_ELEMENTS nodes plus one per 16 bytes of the text.
uint64_t MostChildren(const std::string& child, uint64_t nodes) {
    const uint64_t frame = Siblings(0, "").size();
    uint64_t count = 0;
    while (1 + (count + 1) * nodes <=
           MessageUtil::MAX_XML_ELEMENTS + (frame + (count + 1) * child.size()) / 16) {
        ++count;
    }
    return count;
}

TEST(ParseXml, RefusesTextsDenserInElementsAndAttributesThanTheLimit) {
    // <a> itself is one node; each <x/> one more; each attribute one more.
    for (const auto& c :
         {std::make_pair(std::string("<x/>"), 1u), std::make_pair(std::string("<x y=''/>"), 2u),
          std::make_pair(std::string("<x>1234567</x>"), 1u)}) {
        const uint64_t most = MostChildren(c.first, c.second);
        EXPECT_GT(most * c.second, MessageUtil::MAX_XML_ELEMENTS - 1) << c.first;
        EXPECT_NE(ValueOfA(Siblings(most, c.first)), "(refused)") << c.first;
        EXPECT_EQ(ValueOfA(Siblings(most + 1, c.first)), "(refused)") << c.first;
    }
    // A refused body changes nothing: 11 bytes a node is too dense for so many.
    std::string body = "<data><result><source/><endPoints>";
    for (uint64_t i = 0; i < 300000; ++i) {
        body += "<endPoint/>";
    }
    body += "</endPoints></result></data>";
    GetEndPointsMessage message;
    message.SetData(body.c_str());
    EXPECT_EQ(message.GetResultCount(), 0u);
}

TEST(ParseXml, EveryListTheLibraryWritesReadsWholeHoweverLong) {
    // Endpoints as the bus names them, and with empty values: the densest the writer makes.
    for (bool empty : {false, true}) {
        std::vector<EndPoint> endPoints(100000);
        for (std::size_t i = 0; i < endPoints.size(); ++i) {
            endPoints[i].SetId(empty ? "" : (":1." + std::to_string(1000 + i)).c_str());
            endPoints[i].SetAppId(empty ? "" : "QUIB");
        }
        SuiteMessage suite("tesral.SuiteMessage.many");
        suite.SetPayload("abc");
        suite.SetDestinations(endPoints.data(), endPoints.size());
        const std::unique_ptr<TesralMessage> read(
            MessageUtil::CreateMessage(TESRAL_READ_XML(suite).c_str()));
        ASSERT_NE(read, nullptr) << empty;
        const SuiteMessage& again = dynamic_cast<const SuiteMessage&>(*read);
        ASSERT_EQ(again.GetDestinationCount(), endPoints.size()) << empty;
        std::vector<EndPoint> destinations(endPoints.size());
        again.GetDestinations(destinations.data());
        EXPECT_TRUE(destinations == endPoints) << empty;

        // The endpoint-list answer of the same endpoints, as the router writes it.
        std::string answer =
            "<data><result><source>" + TESRAL_READ_XML(endPoints[0]) + "</source><endPoints>";
        for (const EndPoint& e : endPoints) {
            answer += TESRAL_READ_XML(e);
        }
        answer += "</endPoints></result></data>";
        GetEndPointsMessage list;
        list.SetData(answer.c_str());
        ASSERT_EQ(list.GetResultCount(), endPoints.size()) << empty;
        std::vector<EndPoint> result(endPoints.size());
        list.GetResult(result.data());
        EXPECT_TRUE(result == endPoints) << empty;
    }
}

// Runs the work on a thread of its own with the given stack size.
void RunWithStack(std::size_t stackSize, const std::function<void()>& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackSize), 0);
    pthread_t thread;
    auto* job = new std::function<void()>(work);
    ASSERT_EQ(
        pthread_create(
            &thread, &attributes,
            [](void* p) -> void* {
                std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(p));
                (*run)();
                return nullptr;
            },
            job),
        0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
}

// A megabyte of endpoints, as the bus lists its participants.
std::string EndPointListBody() {
    std::string list;
    for (int i = 0; list.size() < 1024 * 1024; ++i) {
        list += "<endPoint><endPointId>:1." + std::to_string(i) +
                "</endPointId><appId>QUIB</appId></endPoint>";
    }
    return "<data><result><source><endPoint><endPointId>:1.1</endPointId><appId>NOXE</appId>"
           "</endPoint></source><endPoints>" +
           list + "</endPoints></result></data>";
}

TEST(Reading, EveryMessageClassAndAMegabyteEndPointListReadOnA64KiBStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' instrumentation makes every frame several times larger.
    const std::size_t stackSize = 512 * 1024;
#else
    const std::size_t stackSize = 64 * 1024;
#endif
    const std::string endPoints = EndPointListBody();
    std::vector<std::unique_ptr<TesralMessage>> sent;
    sent.emplace_back(new ErrorMessage());
    sent.back()->SetData("<data><error>e</error><fault><code>1</code></fault></data>");
    // A fault nested as deep as the envelope can hold (<message>, <data> and <fault> are three
    // of the levels).
    std::string deep = "<data><error>e</error><fault>";
    for (uint64_t i = 0; i + 3 < MessageUtil::MAX_XML_DEPTH; ++i) {
        deep += "<d>";
    }
    for (uint64_t i = 0; i + 3 < MessageUtil::MAX_XML_DEPTH; ++i) {
        deep += "</d>";
    }
    sent.emplace_back(new ErrorMessage());
    sent.back()->SetData((deep + "</fault></data>").c_str());
    sent.emplace_back(new IsAppInstalledMessage());
    sent.emplace_back(new IsAppRunningMessage());
    sent.emplace_back(new GetAppPathMessage());
    sent.emplace_back(new LaunchAppMessage());
    sent.emplace_back(new GetTargetSpecifiersMessage());
    sent.emplace_back(new GetEndPointsMessage());
    sent.back()->SetData(endPoints.c_str());
    sent.emplace_back(new SuiteMessage("tesral.SuiteMessage.x"));
    sent.emplace_back(new HostMessage("tesral.HostMessage.x"));
    ASSERT_GT(dynamic_cast<GetEndPointsMessage&>(*sent[7]).GetResultCount(), 10000u);
    ASSERT_GT(dynamic_cast<ErrorMessage&>(*sent[1]).GetFaultSize(), 500u);
    std::vector<std::string> envelopes;
    for (const auto& m : sent) {
        envelopes.push_back(TESRAL_READ_XML(*m));
    }
    std::vector<std::string> read(sent.size());
    RunWithStack(stackSize, [&] {
        for (std::size_t i = 0; i < envelopes.size(); ++i) {
            std::unique_ptr<TesralMessage> m(MessageUtil::CreateMessage(envelopes[i].c_str()));
            if (m != nullptr) {
                read[i] = TESRAL_READ_XML(*m);
            }
        }
    });
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        EXPECT_EQ(read[i], envelopes[i]) << i;
    }
}

std::string Nested(const char* name, uint64_t depth) {
    std::string open;
    std::string close;
    for (uint64_t i = 0; i < depth; ++i) {
        open += std::string("<") + name + ">";
        close = std::string("</") + name + ">" + close;
    }
    return open + close;
}

// The bytes of stack the work touched, run on a painted 64 KiB stack of its own (the thread's
// own start and end included).
std::size_t StackTouched(const std::function<void()>& work) {
    std::size_t touched = 0;
    EXPECT_TRUE(tesral_testing::RunOnPaintedStack(64 * 1024, work, touched))
        << "no painted stack could be made";
    return touched;
}

TEST(Reading, TextsNestedToTheLimitNeedAtMost32KiBOfStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' instrumentation makes every frame several times larger";
#endif
    const uint64_t limit = MessageUtil::MAX_XML_DEPTH;
    const std::string head = "<message><type>";
    const std::string appId = "</type><appId>A</appId>";
    const struct {
        const char* name;
        std::string envelope;
    } cases[] = {
        // <message>, <data> and <fault> are three of the levels.
        {"a fault", head + "tesral.ErrorMessage" + appId + "<data><error>e</error><fault>" +
                        Nested("d", limit - 3) + "</fault></data></message>"},
        // An endpoint that is not plain is printed and read again, deeper in the call chain.
        {"a destination", head + "tesral.SuiteMessage.x" + appId +
                              "<data><destinations><endPoint><endPointId>i</endPointId><appId>a"
                              "</appId>" +
                              Nested("d", limit - 4) +
                              "</endPoint></destinations></data></message>"},
        {"an endpoint list's source",
         head + "tesral.GetEndPoints" + appId + "<data><result><endPoints/><source><endPoint>" +
             "<endPointId>i</endPointId><appId>a</appId>" + Nested("d", limit - 5) +
             "</endPoint></source></result></data></message>"},
    };
    const std::size_t idle = StackTouched([] {});
    std::size_t most = 0;
    for (const auto& c : cases) {
        bool read = false;
        const std::size_t touched = StackTouched([&] {
            std::unique_ptr<TesralMessage> m(MessageUtil::CreateMessage(c.envelope.c_str()));
            std::unique_ptr<TesralMessage> fresh(
                m != nullptr ? MessageUtil::CreateMessageByType(TESRAL_READ_TEXT(*m, Type).c_str())
                             : nullptr);
            read = m != nullptr && m->GetDataSize() != fresh->GetDataSize();
        });
        EXPECT_TRUE(read) << c.name << " was not read";
        EXPECT_LE(touched, 32u * 1024) << c.name;
        std::printf("stack, %s at the depth limit: %zu bytes\n", c.name, touched);
        most = std::max(most, touched);
        // One level deeper is refused before the parser recurses.
        const std::string deeper =
            c.envelope.substr(0, c.envelope.find("<d>")) + "<d>" +
            c.envelope.substr(c.envelope.find("<d>"),
                              c.envelope.rfind("</d>") + 4 - c.envelope.find("<d>")) +
            "</d>" + c.envelope.substr(c.envelope.rfind("</d>") + 4);
        EXPECT_EQ(std::unique_ptr<TesralMessage>(MessageUtil::CreateMessage(deeper.c_str())),
                  nullptr)
            << c.name << ": one level more was read";
    }
    RecordProperty("stack_bytes_at_depth_limit", static_cast<int>(most));
    RecordProperty("stack_bytes_idle_thread", static_cast<int>(idle));
    std::printf("stack at the depth limit: %zu bytes (an idle thread: %zu)\n", most, idle);
}

}  // namespace
