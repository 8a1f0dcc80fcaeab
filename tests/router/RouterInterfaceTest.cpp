// The interface file is what the launcher is written against; the router's object table must
// say the same.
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

}  // namespace

TEST(RouterInterface, TheObjectTableMatchesTheInterfaceFile) {
    std::ifstream in(ZARN_ROUTER_INTERFACE_XML);
    std::string xml((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(xml.empty());
    rapidxml::xml_document<> document;
    std::vector<char> buffer;
    ASSERT_TRUE(orvix::tesral::impl::TesralMessageCommon::ParseXml(document, xml.c_str(), buffer));
    rapidxml::xml_node<>* interface = document.first_node("node")->first_node("interface");
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(std::string(interface->first_attribute("name")->value()), "com.orvix.zarn.Router1");

    std::map<std::string, Member> fromFile;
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
