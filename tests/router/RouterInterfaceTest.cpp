// The interface files are the contract: the router's object table and the names and signatures
// that launcher and router share must say what they say.
#include <BusSignatures.h>
#include <RouterVTable.h>
#include <TesralMessageCommon.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

struct Member {
    std::string in, out, names;
};

std::string Names(const char* list) {
    std::string names;
    for (const char* name = list; name != nullptr && *name != '\0'; name += strlen(name) + 1) {
        names += std::string(name) + ",";
    }
    return names;
}

// Every member of the file's one interface, by "method Name" / "signal Name".
std::map<std::string, Member> ReadInterface(const char* path, const char* expectedName,
                                            const char* expectedPath) {
    std::ifstream in(path);
    std::string xml((std::istreambuf_iterator<char>(in)), {});
    EXPECT_FALSE(xml.empty()) << path;
    rapidxml::xml_document<> document;
    std::vector<char> buffer;
    std::map<std::string, Member> fromFile;
    if (!orvix::tesral::impl::TesralMessageCommon::ParseXml(document, xml.c_str(), buffer)) {
        ADD_FAILURE() << path << " cannot be read";
        return fromFile;
    }
    rapidxml::xml_node<>* node = document.first_node("node");
    EXPECT_EQ(std::string(node->first_attribute("name")->value()), expectedPath);
    rapidxml::xml_node<>* interface = node->first_node("interface");
    EXPECT_EQ(std::string(interface->first_attribute("name")->value()), expectedName);
    for (const char* kind : {"method", "signal"}) {
        for (auto* member = interface->first_node(kind); member != nullptr;
             member = member->next_sibling(kind)) {
            Member& m =
                fromFile[std::string(kind) + " " + member->first_attribute("name")->value()];
            for (auto* arg = member->first_node("arg"); arg != nullptr;
                 arg = arg->next_sibling("arg")) {
                auto* direction = arg->first_attribute("direction");
                bool out = std::string(kind) == "signal" ||
                           (direction != nullptr && std::string(direction->value()) == "out");
                (out ? m.out : m.in) += arg->first_attribute("type")->value();
                m.names += std::string(arg->first_attribute("name")->value()) + ",";
            }
        }
    }
    return fromFile;
}

}  // namespace

TEST(RouterInterface, TheObjectTableMatchesTheInterfaceFile) {
    std::map<std::string, Member> fromFile =
        ReadInterface(ZARN_ROUTER_INTERFACE_XML, ZARN_ROUTER_INTERFACE, ZARN_ROUTER_PATH);
    std::map<std::string, Member> fromTable;
    for (const sd_bus_vtable* entry = zarn_router_vtable + 1; entry->type != _SD_BUS_VTABLE_END;
         ++entry) {
        if (entry->type == _SD_BUS_VTABLE_METHOD) {
            fromTable[std::string("method ") + entry->x.method.member] = Member{
                entry->x.method.signature, entry->x.method.result, Names(entry->x.method.names)};
        } else if (entry->type == _SD_BUS_VTABLE_SIGNAL) {
            fromTable[std::string("signal ") + entry->x.signal.member] =
                Member{"", entry->x.signal.signature, Names(entry->x.signal.names)};
        }
    }
    ASSERT_EQ(fromTable.size(), fromFile.size());
    for (const auto& member : fromFile) {
        ASSERT_EQ(fromTable.count(member.first), 1u) << member.first;
        const Member& table = fromTable[member.first];
        EXPECT_EQ(table.in, member.second.in) << member.first;
        EXPECT_EQ(table.out, member.second.out) << member.first;
        EXPECT_EQ(table.names, member.second.names) << member.first;
    }
}

TEST(RouterInterface, TheSharedSignaturesMatchTheInterfaceFiles) {
    std::map<std::string, Member> router =
        ReadInterface(ZARN_ROUTER_INTERFACE_XML, ZARN_ROUTER_INTERFACE, ZARN_ROUTER_PATH);
    std::map<std::string, Member> participant = ReadInterface(
        ZARN_PARTICIPANT_INTERFACE_XML, ZARN_PARTICIPANT_INTERFACE, ZARN_PARTICIPANT_PATH);
    const struct {
        std::map<std::string, Member>* file;
        const char* member;
        const char* in;
        const char* out;
    } contract[] = {
        {&router, "method Register", ZARN_REGISTER_IN, ""},
        {&router, "method Unregister", ZARN_UNREGISTER_IN, ""},
        {&router, "method SetAppId", ZARN_SET_APP_ID_IN, ""},
        {&router, "method Dispatch", ZARN_DISPATCH_IN, ""},
        {&router, "method Login", ZARN_LOGIN_IN, ZARN_STATUS_OUT},
        {&router, "method Logout", ZARN_LOGOUT_IN, ZARN_STATUS_OUT},
        {&router, "method GetUserInfo", ZARN_GET_USER_INFO_IN, ZARN_GET_USER_INFO_OUT},
        {&router, "method PeltoCall", ZARN_PELTO_CALL_IN, ZARN_TEXT_NUMBER_TEXT_OUT},
        {&router, "method CheckForUpdates", ZARN_CHECK_FOR_UPDATES_IN, ZARN_TEXT_NUMBER_TEXT_OUT},
        {&router, "method StorePreference", ZARN_STORE_PREFERENCE_IN, ZARN_STATUS_OUT},
        {&router, "method GetPreference", ZARN_GET_PREFERENCE_IN, ZARN_STATUS_OUT},
        {&router, "method ListParticipants", ZARN_LIST_PARTICIPANTS_IN, ZARN_LIST_PARTICIPANTS_OUT},
        {&router, "signal " ZARN_EVENT_SIGNAL, "", ZARN_EVENT_SIGNATURE},
        {&participant, "signal " ZARN_EVENT_SIGNAL, "", ZARN_EVENT_SIGNATURE},
        {&participant, "signal " ZARN_CONSUMED_SIGNAL, "", ZARN_CONSUMED_SIGNATURE},
    };
    size_t routerMembers = 0;
    for (const auto& c : contract) {
        routerMembers += c.file == &router ? 1 : 0;
        ASSERT_EQ(c.file->count(c.member), 1u) << c.member;
        EXPECT_EQ((*c.file)[c.member].in, c.in) << c.member;
        EXPECT_EQ((*c.file)[c.member].out, c.out) << c.member;
    }
    EXPECT_EQ(router.size(), routerMembers) << "a router member the contract does not name";
    EXPECT_EQ(participant.size(), 2u) << "a participant member the contract does not name";
}
