// The one table of message types, which the factory, the router and the service library share:
// it must name the class constants, mark exactly the questions to the bus as requests, and make
// an object of the right class for each of its entries.
#include <MessageTypes.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "Describe.h"

namespace catalogue_test {
namespace {

using orvix::tesral::impl::FindMessageType;
using orvix::tesral::impl::IsRequestType;
using orvix::tesral::impl::MESSAGE_TYPES;
using orvix::tesral::impl::MessageKind;
using orvix::tesral::impl::MessageTypeInfo;

struct Expected {
    MessageKind kind;
    const char* constant;  // the class's TYPE or TYPE_PREFIX
    const std::type_info* made;
    bool request;
};

const Expected EXPECTED[] = {
    {MessageKind::GET_END_POINTS, GetEndPointsMessage::TYPE, &typeid(GetEndPointsMessage), true},
    {MessageKind::GET_APP_PATH, GetAppPathMessage::TYPE, &typeid(GetAppPathMessage), true},
    {MessageKind::GET_TARGET_SPECIFIERS, GetTargetSpecifiersMessage::TYPE,
     &typeid(GetTargetSpecifiersMessage), true},
    {MessageKind::IS_APP_INSTALLED, IsAppInstalledMessage::TYPE, &typeid(IsAppInstalledMessage),
     true},
    {MessageKind::IS_APP_RUNNING, IsAppRunningMessage::TYPE, &typeid(IsAppRunningMessage), true},
    {MessageKind::LAUNCH_APP, LaunchAppMessage::TYPE, &typeid(LaunchAppMessage), true},
    {MessageKind::ERROR_MESSAGE, ErrorMessage::TYPE, &typeid(ErrorMessage), false},
    {MessageKind::SUITE_MESSAGE, SuiteMessage::TYPE_PREFIX, &typeid(SuiteMessage), false},
    {MessageKind::HOST_MESSAGE, HostMessage::TYPE_PREFIX, &typeid(HostMessage), false},
};

const Expected& ExpectedFor(MessageKind kind) {
    for (const Expected& e : EXPECTED) {
        if (e.kind == kind) {
            return e;
        }
    }
    ADD_FAILURE() << "no expectation for kind " << static_cast<int>(kind);
    return EXPECTED[0];
}

TEST(MessageTypes, EveryEntryNamesItsClassConstantAndMakesAnObjectOfThatClass) {
    ASSERT_EQ(std::size(MESSAGE_TYPES), std::size(EXPECTED));
    for (const MessageTypeInfo& info : MESSAGE_TYPES) {
        const Expected& expected = ExpectedFor(info.kind);
        EXPECT_STREQ(info.type, expected.constant);
        // A family is made for any type with its prefix; a fixed type only for itself.
        const std::string type = std::string(info.type) + (info.IsFamily() ? "chat" : "");
        std::unique_ptr<TesralMessage> made(MessageUtil::CreateMessageByType(type.c_str()));
        ASSERT_NE(made, nullptr) << type;
        const TesralMessage& object = *made;
        EXPECT_EQ(typeid(object), *expected.made) << type;
        EXPECT_EQ(Type(*made), type);
        EXPECT_EQ(FindMessageType(type), &info) << type;
    }
}

TEST(MessageTypes, EveryQuestionToTheBusIsARequestAndNothingElseIs) {
    for (const Expected& e : EXPECTED) {
        const bool family =
            e.kind == MessageKind::SUITE_MESSAGE || e.kind == MessageKind::HOST_MESSAGE;
        const std::string type = std::string(e.constant) + (family ? "chat" : "");
        EXPECT_EQ(IsRequestType(type), e.request) << type;
        const MessageTypeInfo* info = FindMessageType(type);
        ASSERT_NE(info, nullptr) << type;
        EXPECT_EQ(info->IsRequest(), e.request) << type;
    }
    // Only the exact type strings of the requests are requests.
    for (const char* type : {"tesral.GetEndPointsX", "tesral.isAppRunning", "", "tesral."}) {
        EXPECT_FALSE(IsRequestType(type)) << type;
    }
    static_assert(IsRequestType("tesral.LaunchApp") && !IsRequestType("tesral.ErrorMessage"),
                  "the table is usable at compile time");
}

}  // namespace
}  // namespace catalogue_test
