// The factory: which class each type string gives, in the order of the tests, and how an
// envelope is rebuilt, including every way it can be refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "Describe.h"

namespace catalogue_test {
namespace {

using MessagePtr = std::unique_ptr<TesralMessage>;

// One row of the factory table. The expected class is held as a type_info, so the check tells
// sibling classes apart and not merely null from non-null.
struct TypeCase {
    const char* type;
    const std::type_info* made;  // null: no message
};

// Fixed types must match in full, so one added character or a change of case gives null. A family
// needs its prefix at the very start, final dot included: "tesral.HostMessage." is accepted with
// nothing after the dot, while "tesral.HostMessage" is not.
TEST(MessageUtil, CreateMessageByTypeMatchesFixedTypesExactlyAndFamiliesByPrefix) {
    const TypeCase cases[] = {
        {"tesral.GetEndPoints", &typeid(GetEndPointsMessage)},
        {"tesral.GetAppPath", &typeid(GetAppPathMessage)},
        {"tesral.GetTargetSpecifiers", &typeid(GetTargetSpecifiersMessage)},
        {"tesral.IsAppInstalled", &typeid(IsAppInstalledMessage)},
        {"tesral.IsAppRunning", &typeid(IsAppRunningMessage)},
        {"tesral.LaunchApp", &typeid(LaunchAppMessage)},
        {"tesral.ErrorMessage", &typeid(ErrorMessage)},
        {"tesral.SuiteMessage.", &typeid(SuiteMessage)},
        {"tesral.SuiteMessage.chat", &typeid(SuiteMessage)},
        {"tesral.HostMessage.", &typeid(HostMessage)},
        {"tesral.HostMessage.chat", &typeid(HostMessage)},
        // The suite test comes first.
        {"tesral.SuiteMessage.tesral.HostMessage.", &typeid(SuiteMessage)},
        {"tesral.HostMessage.tesral.SuiteMessage.", &typeid(HostMessage)},
        {"tesral.ErrorMessageX", nullptr},
        {"tesral.ErrorMessage ", nullptr},
        {"tesral.errormessage", nullptr},
        {"Tesral.HostMessage.", nullptr},
        {"tesral.HOSTMESSAGE.x", nullptr},
        {" tesral.HostMessage.x", nullptr},
        {"xtesral.SuiteMessage.x", nullptr},
        {"tesral.HostMessage", nullptr},
        {"tesral.SuiteMessage", nullptr},
        {"tesral.", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const TypeCase& c : cases) {
        const char* name = c.type ? c.type : "(null)";
        // The factory hands over a raw pointer that the caller owns; the unique_ptr frees it on
        // each path out of the loop body.
        const MessagePtr m(MessageUtil::CreateMessageByType(c.type));
        if (c.made == nullptr) {
            EXPECT_EQ(m, nullptr) << name;
            continue;
        }
        // ASSERT ends the whole test here, because the lines below dereference the pointer.
        ASSERT_NE(m, nullptr) << name;
        // typeid gives the dynamic class when applied to a reference to a polymorphic base, so
        // this compares the class made and not TesralMessage.
        const TesralMessage& object = *m;
        EXPECT_EQ(typeid(object), *c.made) << name;
        EXPECT_EQ(Type(*m), c.type) << name;
        // Sizes count the closing NUL, so 1 means that no application id is set.
        EXPECT_EQ(m->GetAppIdSize(), 1u) << name;
        // The scope follows from the class: HOST for a HostMessage, SUITE for the others, the
        // fixed types included.
        EXPECT_EQ(m->GetScope(), *c.made == typeid(HostMessage) ? HOST : SUITE) << name;
    }
}

TEST(MessageUtil, FamilyMessagesFromTheFactoryStartEmpty) {
    const MessagePtr suite(MessageUtil::CreateMessageByType("tesral.SuiteMessage.x"));
    // A cast to a reference throws std::bad_cast on the wrong class, so a factory mistake fails
    // the test here. INVALID|INVALID is how an untouched source is described.
    EXPECT_EQ(Describe(dynamic_cast<const SuiteMessage&>(*suite)),
              "payload= source=[INVALID|INVALID] destinations={}");
    const MessagePtr host(MessageUtil::CreateMessageByType("tesral.HostMessage.x"));
    EXPECT_EQ(dynamic_cast<const HostMessage&>(*host).GetPayloadSize(), 1u);
}

// An empty text and a null pointer both leave an unset id of size 1, the NUL alone; "QUIB" would
// announce 5.
TEST(MessageUtil, SetAppIdReplacesOrUnsetsTheApplicationId) {
    ErrorMessage m;
    MessageUtil::SetAppId(m, "QUIB");
    EXPECT_EQ(AppId(m), "QUIB");
    MessageUtil::SetAppId(m, "");
    EXPECT_EQ(m.GetAppIdSize(), 1u);
    MessageUtil::SetAppId(m, nullptr);
    EXPECT_EQ(m.GetAppIdSize(), 1u);
}

// Holds both elements that an error message needs, so that a refusal below comes from the envelope
// and not from its body.
const char* const ERROR_BODY = "<data><error>e</error><fault/></data>";

// Builds an envelope in which a null argument leaves its element out, which is not the same as an
// empty element. Nothing is escaped, so callers can pass references such as "&#32;" or broken
// markup; data must bring its own data tags.
std::string Envelope(const char* type, const char* scope, const char* appId, const char* data) {
    std::string text = "<message><extensionId></extensionId>";
    if (type) text += std::string("<type>") + type + "</type>";
    if (scope) text += std::string("<scope>") + scope + "</scope>";
    if (appId) text += std::string("<appId>") + appId + "</appId>";
    if (data) text += data;
    return text + "</message>";
}

// Type, appId and data must each be a direct child of a message root. The type is not trimmed, so
// a leading space makes it unknown, and a type found only inside data does not count.
TEST(MessageUtil, CreateMessageRefusesEnvelopesItCannotRebuild) {
    const std::string cases[] = {
        "",
        "not xml",
        "<message><type>tesral.ErrorMessage</type>",
        "<envelope><type>tesral.ErrorMessage</type><appId/>" + std::string(ERROR_BODY) +
            "</envelope>",
        Envelope(nullptr, "SUITE", "QUIB", ERROR_BODY),
        Envelope("tesral.Unknown", "SUITE", "QUIB", ERROR_BODY),
        Envelope(" tesral.ErrorMessage", "SUITE", "QUIB", ERROR_BODY),
        Envelope("tesral.ErrorMessage", "SUITE", nullptr, ERROR_BODY),
        Envelope("tesral.ErrorMessage", "SUITE", "QUIB", nullptr),
        "<message><data><type>tesral.ErrorMessage</type></data></message>",
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(MessagePtr(MessageUtil::CreateMessage(text.c_str())), nullptr) << text;
    }
    // Null stands apart because the table holds std::string values, which cannot be built from a
    // null pointer.
    EXPECT_EQ(MessagePtr(MessageUtil::CreateMessage(nullptr)), nullptr);
}

// The type comes last here, after the body that depends on it, so the children have to be found by
// name. The HOST scope in the text loses to the SUITE of the ErrorMessage class.
TEST(MessageUtil, CreateMessageTakesItsScopeFromTheClassAndItsChildrenInAnyOrder) {
    const std::string text =
        "<message><data><error>e</error><fault/></data><appId></appId>"
        "<scope>HOST</scope><type>tesral.ErrorMessage</type></message>";
    const MessagePtr m(MessageUtil::CreateMessage(text.c_str()));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetScope(), SUITE);
    // An empty appId element is accepted and leaves the id unset, whereas a missing one is
    // refused.
    EXPECT_EQ(m->GetAppIdSize(), 1u);
    EXPECT_EQ(Describe(dynamic_cast<const ErrorMessage&>(*m)), "error=e fault=<fault/>");
}

// A non-null result does not prove that the body was read. Here data lacks both payload elements,
// so type and application id are set while the payload stays as in a fresh message.
TEST(MessageUtil, CreateMessageReturnsTheMessageEvenWhenItsBodyCannotBeRead) {
    const std::string text = Envelope("tesral.HostMessage.x", "HOST", "QUIB", "<data/>");
    const MessagePtr m(MessageUtil::CreateMessage(text.c_str()));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetScope(), HOST);
    EXPECT_EQ(AppId(*m), "QUIB");
    EXPECT_EQ(dynamic_cast<const HostMessage&>(*m).GetPayloadSize(), 1u);
}

TEST(MessageUtil, CreateMessageReadsTheBodyExactlyAsItStandsInTheEnvelope) {
    // Markup that holds "</data>" without closing anything, and a white-space value that a
    // second print would lose.
    const std::string body =
        "<data><!-- </data> --><payload>QUJD</payload><![CDATA[</data>]]>"
        "<payloadEncoding a='</data>'>BASE64</payloadEncoding></data>";
    const MessagePtr m(MessageUtil::CreateMessage(
        Envelope("tesral.HostMessage.x", "HOST", "&#32;", body.c_str()).c_str()));
    ASSERT_NE(m, nullptr);
    // The same body given straight to SetData serves as the expected value, so the envelope path
    // must neither cut nor reprint it.
    HostMessage direct("tesral.HostMessage.x");
    direct.SetData(body.c_str());
    EXPECT_EQ(Body(*m), Body(direct));
    // QUJD is the BASE64 text of the three bytes ABC, so the payload comes from the element and
    // not from the comment or CDATA around it.
    EXPECT_EQ(CATALOGUE_TEXT(dynamic_cast<const HostMessage&>(*m), Payload), "ABC");
    EXPECT_EQ(AppId(*m), " ");
}

TEST(MessageUtil, HostMessageWithMarkupInItsTypeSurvivesTheEnvelope) {
    HostMessage original("tesral.HostMessage.a<b&c>");
    // The length is passed because the bytes hold a NUL: 5 for "bytes", 1 for the NUL and 8 for
    // "with NUL" make 14.
    original.SetPayload("bytes\0with NUL", 14);
    MessageUtil::SetAppId(original, "Q&<>");
    // The qualified name picks the template from Texts.h, which the local Envelope function hides
    // from plain lookup.
    const MessagePtr m(MessageUtil::CreateMessage(catalogue_test::Envelope(original).c_str()));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Type(*m), "tesral.HostMessage.a<b&c>");
    EXPECT_EQ(AppId(*m), "Q&<>");
    EXPECT_EQ(m->GetScope(), HOST);
    const auto& host = dynamic_cast<const HostMessage&>(*m);
    // Must hold before GetPayload writes, since the buffer below has room for exactly 15 bytes:
    // the 14 of the payload and a closing NUL.
    ASSERT_EQ(host.GetPayloadSize(), 15u);
    // ReadSized cannot be used here, as it reports any NUL before the last byte as a mismatch.
    std::string payload(15, 'x');
    host.GetPayload(&payload[0]);
    EXPECT_EQ(payload, std::string("bytes\0with NUL\0", 15));
}

}  // namespace
}  // namespace catalogue_test
