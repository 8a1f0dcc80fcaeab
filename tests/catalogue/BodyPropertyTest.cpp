// The rules that every message class keeps, checked over one table of classes and one of field
// values: each size query equals the length of the text written plus 1, and a body read back by
// SetData, or an envelope by MessageUtil::CreateMessage, reproduces every field.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Describe.h"

namespace catalogue_test {
namespace {

// Independent of the library's writer on purpose: the tests state the escaping rule themselves.
// A text made only of white space starts with a character reference, so that it reads back.
std::string Escape(const std::string& text) {
    // One pass over the input, so an ampersand that is already part of an entity is escaped again:
    // "d&amp;e" becomes "d&amp;amp;e" and reads back as the original five-character entity, not as
    // a bare ampersand.
    std::string out;
    if (!text.empty() && text.find_first_not_of(" \t\r\n") == std::string::npos) {
        // Only the first character becomes a reference and the rest stays literal: a single space
        // gives "&#32;", and "\n\t \r " gives "&#10;" followed by the remaining four characters.
        return "&#" + std::to_string(static_cast<int>(text[0])) + ";" + text.substr(1);
    }
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Quotes are replaced after Escape has run; in the other order the ampersand of each "&quot;"
// would itself be escaped. Single quotes stay as they are, because the attribute built with this
// is delimited by double quotes.
std::string EscapeQuoted(const std::string& text) {
    std::string out;
    for (char c : Escape(text)) {
        out += c == '"' ? std::string("&quot;") : std::string(1, c);
    }
    return out;
}

// Keeps "no value" apart from "empty value": c_str() gives null when set is false, even though
// text is then an empty string as well. The pointer is good only while this object lives and its
// text is unchanged.
struct FieldValue {
    const char* name;
    bool set;
    std::string text;
    const char* c_str() const { return set ? text.c_str() : nullptr; }
};

// Gives 7890 characters: 400 segments of 17 fixed characters plus 1090 digits. Each segment holds
// one ampersand, one "<" and one ">", which add 10 characters when escaped, so the escaped form
// has 11890.
std::string LongText() {
    std::string text;
    for (int i = 0; i < 400; ++i) {
        text += "segment " + std::to_string(i) + " a&b <x> ";
    }
    return text;
}

// Each row probes something different: "plain" has outer spaces that trimming would lose, and
// "escaped" has a literal "&amp;" that unescaping twice would change. The names become part of the
// test names, so they must stay unique and use only letters, digits and underscores.
const FieldValue VALUES[] = {
    {"unset", false, ""},
    {"empty", true, ""},
    {"plain", true, " quibbet-2.1 /Apps/Quibbet app "},
    {"escaped", true, "a&b<c>d&amp;e&lt;\"q\"'s'<![CDATA[x]]>"},
    {"space", true, " "},
    {"whitespace", true, "\n\t \r "},
    {"long", true, LongText()},
};

using MessagePtr = std::unique_ptr<TesralMessage>;

// One message class: a message with every text field set to the value (through the setters
// where the class has them, through a body otherwise), a fresh message to read into, and the
// description of the class's own fields.
struct ClassCase {
    const char* name;
    std::function<MessagePtr(const FieldValue&)> make;
    std::function<MessagePtr()> fresh;
    std::function<std::string(const TesralMessage&)> describe;
    // Copy-assigns as the concrete class; the first argument is the target, the second the source.
    std::function<void(TesralMessage&, const TesralMessage&)> assign;
};

template <typename T>
std::function<std::string(const TesralMessage&)> Describer() {
    // The cast to a reference throws std::bad_cast when the message is of another class, so an
    // envelope rebuilt as the wrong class fails the test instead of being compared.
    return [](const TesralMessage& m) { return Describe(dynamic_cast<const T&>(m)); };
}

template <typename T>
std::function<void(TesralMessage&, const TesralMessage&)> Assigner() {
    return [](TesralMessage& target, const TesralMessage& source) {
        dynamic_cast<T&>(target) = dynamic_cast<const T&>(source);
    };
}

std::string DescribeHost(const TesralMessage& m) {
    const auto& host = dynamic_cast<const HostMessage&>(m);
    // The size counts the terminator and must be at least 1: a payload "abc" needs 4 bytes, of
    // which the last is dropped below. The buffer starts zeroed, so a text shorter than announced
    // leaves zero bytes in the description and breaks the comparison.
    std::vector<char> buffer(host.GetPayloadSize());
    host.GetPayload(buffer.data());
    return "payload=" + std::string(buffer.data(), buffer.size() - 1);
}

template <typename T>
MessagePtr FromBody(const std::string& body) {
    // Needs a default constructor, so classes that are built with a type text cannot be made this
    // way.
    auto m = std::make_unique<T>();
    m->SetData(body.c_str());
    return m;
}

std::string EndPointXml(const std::string& id, const std::string& appId) {
    return "<endPoint><endPointId>" + Escape(id) + "</endPointId><appId>" + Escape(appId) +
           "</appId></endPoint>";
}

EndPoint EndPointOf(const FieldValue& v, const char* suffix) {
    const std::string appId = v.text + suffix;
    // An unset value gives null for both texts; without the check, the suffix alone would turn the
    // application id into a real value. For the set but empty value, suffix "S" gives an empty id
    // and the application id "S".
    return MakeEndPoint(v.c_str(), v.set ? appId.c_str() : nullptr);
}

const ClassCase CLASSES[] = {
    {"ErrorMessage",
     [](const FieldValue& v) -> MessagePtr {
         if (!v.set) {
             return std::make_unique<ErrorMessage>();
         }
         // The same text goes into an element, an attribute and a nested element, so both escaping
         // forms are read back from one message.
         return FromBody<ErrorMessage>("<data><error>" + Escape(v.text) + "</error><fault code=\"" +
                                       EscapeQuoted(v.text) + "\"><detail>" + Escape(v.text) +
                                       "</detail></fault></data>");
     },
     [] { return std::make_unique<ErrorMessage>(); }, Describer<ErrorMessage>(),
     Assigner<ErrorMessage>()},
    {"IsAppInstalledMessage",
     [](const FieldValue& v) -> MessagePtr {
         if (!v.set) {
             return std::make_unique<IsAppInstalledMessage>();
         }
         return FromBody<IsAppInstalledMessage>("<data><targetSpecifier>" + Escape(v.text) +
                                                "</targetSpecifier><result>true</result></data>");
     },
     [] { return std::make_unique<IsAppInstalledMessage>(); }, Describer<IsAppInstalledMessage>(),
     Assigner<IsAppInstalledMessage>()},
    {"IsAppRunningMessage",
     [](const FieldValue& v) -> MessagePtr {
         auto m = std::make_unique<IsAppRunningMessage>();
         m->SetTargetSpecifier(v.c_str());
         return m;
     },
     [] { return std::make_unique<IsAppRunningMessage>(); }, Describer<IsAppRunningMessage>(),
     Assigner<IsAppRunningMessage>()},
    {"GetAppPathMessage",
     [](const FieldValue& v) -> MessagePtr {
         if (!v.set) {
             return std::make_unique<GetAppPathMessage>();
         }
         // The "/bin" ending makes the two fields differ for every value, so a reader or writer
         // that swaps them is noticed.
         return FromBody<GetAppPathMessage>("<data><targetSpecifier>" + Escape(v.text) +
                                            "</targetSpecifier><result>" + Escape(v.text) +
                                            "/bin</result></data>");
     },
     [] { return std::make_unique<GetAppPathMessage>(); }, Describer<GetAppPathMessage>(),
     Assigner<GetAppPathMessage>()},
    {"LaunchAppMessage",
     [](const FieldValue& v) -> MessagePtr {
         auto m = std::make_unique<LaunchAppMessage>();
         m->SetTargetSpecifier(v.c_str());
         m->SetCmdLine(v.c_str());
         m->SetFocus(v.set);
         return m;
     },
     [] { return std::make_unique<LaunchAppMessage>(); }, Describer<LaunchAppMessage>(),
     Assigner<LaunchAppMessage>()},
    {"GetTargetSpecifiersMessage",
     [](const FieldValue& v) -> MessagePtr {
         if (!v.set) {
             return std::make_unique<GetTargetSpecifiersMessage>();
         }
         std::string entries;
         // The first and third entries are equal, so dropping duplicates, sorting or losing an
         // entry would show in the description.
         for (const char* suffix : {"", "-1", ""}) {
             entries += "<targetSpecifier>" + Escape(v.text + suffix) + "</targetSpecifier>";
         }
         return FromBody<GetTargetSpecifiersMessage>("<data><result>" + entries +
                                                     "</result></data>");
     },
     [] { return std::make_unique<GetTargetSpecifiersMessage>(); },
     Describer<GetTargetSpecifiersMessage>(), Assigner<GetTargetSpecifiersMessage>()},
    {"GetEndPointsMessage",
     [](const FieldValue& v) -> MessagePtr {
         if (!v.set) {
             return std::make_unique<GetEndPointsMessage>();
         }
         std::string listed;
         for (const char* suffix : {"A", "B", "C"}) {
             // Here the suffix goes on the id and the application id is shared, while the source
             // below has it the other way round. For the value of one space, the ids are " A", "
             // B" and " C" and each application id is written as "&#32;".
             listed += EndPointXml(v.text + suffix, v.text);
         }
         return FromBody<GetEndPointsMessage>(
             "<data><result><source>" + EndPointXml(v.text, v.text + "S") + "</source><endPoints>" +
             listed + "</endPoints></result></data>");
     },
     [] { return std::make_unique<GetEndPointsMessage>(); }, Describer<GetEndPointsMessage>(),
     Assigner<GetEndPointsMessage>()},
    {"SuiteMessage",
     [](const FieldValue& v) -> MessagePtr {
         auto m = std::make_unique<SuiteMessage>("tesral.SuiteMessage.property");
         m->SetPayload(v.c_str());
         m->SetSource(EndPointOf(v, "S"));
         // An unset value still gives three destinations, each with null texts, not an empty list.
         // The count passed below must match this array.
         const EndPoint destinations[] = {EndPointOf(v, "A"), EndPointOf(v, "B"),
                                          EndPointOf(v, "C")};
         m->SetDestinations(destinations, 3);
         return m;
     },
     [] { return std::make_unique<SuiteMessage>("tesral.SuiteMessage.property"); },
     Describer<SuiteMessage>(), Assigner<SuiteMessage>()},
    {"HostMessage",
     [](const FieldValue& v) -> MessagePtr {
         auto m = std::make_unique<HostMessage>("tesral.HostMessage.property");
         m->SetPayload(v.c_str());
         return m;
     },
     [] { return std::make_unique<HostMessage>("tesral.HostMessage.property"); }, DescribeHost,
     Assigner<HostMessage>()},
};

// GoogleTest finds this overload through the namespace of the type, so it must stay beside
// ClassCase. Without it, a failure would print the raw bytes of the structure.
void PrintTo(const ClassCase& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(const FieldValue& v, std::ostream* os) {
    *os << v.name;
}

class EveryClassAndValue : public ::testing::TestWithParam<std::tuple<ClassCase, FieldValue>> {};

TEST_P(EveryClassAndValue, SizesMatchTheWrittenTextsAndTheBodyAndEnvelopeReadBack) {
    const ClassCase& c = std::get<0>(GetParam());
    const FieldValue& v = std::get<1>(GetParam());
    const MessagePtr message = c.make(v);
    // The application id takes the same value, null included, so the envelope is tried with
    // difficult text in a base field too.
    MessageUtil::SetAppId(*message, v.c_str());

    const std::string body = Body(*message);
    // No entry of VALUES contains this marker, so a hit cannot come from the test data. The
    // assertion stops here because the later steps read this text back.
    ASSERT_EQ(body.find("<<announced"), std::string::npos) << body;
    const std::string envelope = Envelope(*message);
    ASSERT_EQ(envelope.find("<<announced"), std::string::npos) << envelope;
    // Unset and empty values are left out: several makers return a fresh message for an unset
    // value, which rightly equals another fresh one.
    if (!v.text.empty()) {
        // The maker really set the value, rather than leaving a fresh message to compare.
        EXPECT_NE(c.describe(*message), c.describe(*c.fresh()));
    }

    const MessagePtr read = c.fresh();
    read->SetData(body.c_str());
    EXPECT_EQ(c.describe(*read), c.describe(*message));

    // The smart pointer takes over the returned message. Unlike the body check above, this one
    // also compares the type, application id and scope.
    const MessagePtr rebuilt(MessageUtil::CreateMessage(envelope.c_str()));
    ASSERT_NE(rebuilt, nullptr) << envelope;
    EXPECT_EQ(Type(*rebuilt), Type(*message));
    EXPECT_EQ(AppId(*rebuilt), AppId(*message));
    EXPECT_EQ(rebuilt->GetScope(), message->GetScope());
    EXPECT_EQ(c.describe(*rebuilt), c.describe(*message));
}

TEST_P(EveryClassAndValue, CopiesOwnTheirFieldsAndAssignmentKeepsTheTargetsBaseFields) {
    const ClassCase& c = std::get<0>(GetParam());
    const FieldValue& v = std::get<1>(GetParam());
    MessagePtr source = c.make(v);
    MessageUtil::SetAppId(*source, "SRC");
    // The expected texts are taken now because the source is destroyed before the comparisons.
    const std::string expected = c.describe(*source);
    const std::string body = Body(*source);

    const MessagePtr clone(source->Clone());
    const MessagePtr assigned = c.fresh();
    MessageUtil::SetAppId(*assigned, "TGT");
    c.assign(*assigned, *source);
    // Self-assignment must change nothing; an operator that released its fields before copying
    // them would lose them here.
    c.assign(*assigned, *assigned);
    // Destroying the source shows (under the sanitizers) that nothing is shared with it.
    source.reset();

    EXPECT_EQ(c.describe(*clone), expected);
    // A clone carries the application id along, whereas the assigned message below must still have
    // its own "TGT".
    EXPECT_EQ(AppId(*clone), "SRC");
    EXPECT_EQ(Body(*clone), body);
    EXPECT_EQ(c.describe(*assigned), expected);
    EXPECT_EQ(AppId(*assigned), "TGT");
    EXPECT_EQ(Body(*assigned), body);
}

// Nine classes times seven values give 63 combinations, each run through both tests above.
INSTANTIATE_TEST_SUITE_P(Catalogue, EveryClassAndValue,
                         ::testing::Combine(::testing::ValuesIn(CLASSES),
                                            ::testing::ValuesIn(VALUES)),
                         [](const ::testing::TestParamInfo<EveryClassAndValue::ParamType>& test) {
                             // Yields names such as "ErrorMessage_unset", which can be used in a
                             // test filter.
                             return std::string(std::get<0>(test.param).name) + "_" +
                                    std::get<1>(test.param).name;
                         });

}  // namespace
}  // namespace catalogue_test
