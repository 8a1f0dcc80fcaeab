// The interface files are the contract: the router's object table and the names and signatures
// that launcher and router share must say what they say.
#include <BusContract.h>
#include <BusSignatures.h>
#include <RouterVTable.h>
#include <TesralMessageCommon.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// in and out hold the argument types run together, so arguments s and ay give "say"; names holds
// the argument names in order, each followed by a comma.
struct Member {
    std::string in, out, names;
};

// Reads sd-bus's form of a name list: strings one after another, each ended by a NUL, with an
// empty string as the end. The list "a\0b\0" gives "a,b,", and a null list gives an empty text.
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
    // rapidxml's nodes point into the text they were parsed from instead of copying it, so the
    // buffer has to stay until the last node is read. The map returned holds copies.
    std::vector<char> buffer;
    std::map<std::string, Member> fromFile;
    if (!orvix::tesral::impl::TesralMessageCommon::ParseXml(document, xml.c_str(), buffer)) {
        ADD_FAILURE() << path << " cannot be read";
        // The empty map makes the caller's comparisons fail, whereas going on would follow nodes
        // that are not there.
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
                // Signal arguments carry no direction and are all outputs; a method argument
                // without one is an input, as D-Bus defines it.
                bool out = std::string(kind) == "signal" ||
                           (direction != nullptr && std::string(direction->value()) == "out");
                (out ? m.out : m.in) += arg->first_attribute("type")->value();
                // Names are collected in file order whatever their direction, but the object table
                // lists input names before output names. The two match only if the file puts a
                // method's inputs first.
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
    // The first entry of an sd-bus table is its start marker and describes no member, so the walk
    // begins at the second. Entries that are neither methods nor signals are passed over.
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
    // Equal sizes, together with each file member being found in the table, prove that both hold
    // the same members.
    ASSERT_EQ(fromTable.size(), fromFile.size());
    for (const auto& member : fromFile) {
        ASSERT_EQ(fromTable.count(member.first), 1u) << member.first;
        const Member& table = fromTable[member.first];
        EXPECT_EQ(table.in, member.second.in) << member.first;
        EXPECT_EQ(table.out, member.second.out) << member.first;
        EXPECT_EQ(table.names, member.second.names) << member.first;
    }
}

// Each method as its row gives it to the object table and, through its signature macros, to the
// launcher's calls.
#define ZARN_CONTRACT_METHOD(member, in, in_names, out, out_names, function) \
    {&router, "method " member, in, out},

TEST(RouterInterface, TheSharedSignaturesMatchTheInterfaceFiles) {
    std::map<std::string, Member> router =
        ReadInterface(ZARN_ROUTER_INTERFACE_XML, ZARN_ROUTER_INTERFACE, ZARN_ROUTER_PATH);
    std::map<std::string, Member> participant = ReadInterface(
        ZARN_PARTICIPANT_INTERFACE_XML, ZARN_PARTICIPANT_INTERFACE, ZARN_PARTICIPANT_PATH);
    // Signals have an empty in, because ReadInterface counts their arguments as outputs. The rows
    // for the methods come from the macro above, which refers to the local variable router and so
    // works only inside this function.
    const struct {
        std::map<std::string, Member>* file;
        const char* member;
        const char* in;
        const char* out;
    } contract[] = {{&router, "signal " ZARN_EVENT_SIGNAL, "", ZARN_EVENT_SIGNATURE},
                    {&participant, "signal " ZARN_EVENT_SIGNAL, "", ZARN_EVENT_SIGNATURE},
                    {&participant, "signal " ZARN_CONSUMED_SIGNAL, "", ZARN_CONSUMED_SIGNATURE},
                    ZARN_ROUTER_METHODS(ZARN_CONTRACT_METHOD)};
#undef ZARN_CONTRACT_METHOD
    size_t routerMembers = 0;
    for (const auto& c : contract) {
        routerMembers += c.file == &router ? 1 : 0;
        // Has to come before the lookups: operator[] would add a missing member to the map and so
        // distort the sizes compared at the end.
        ASSERT_EQ(c.file->count(c.member), 1u) << c.member;
        EXPECT_EQ((*c.file)[c.member].in, c.in) << c.member;
        EXPECT_EQ((*c.file)[c.member].out, c.out) << c.member;
    }
    // The loop shows that what the contract names is in the files; the sizes show the reverse. A
    // method added to the file alone would make router.size() one larger than routerMembers.
    EXPECT_EQ(router.size(), routerMembers) << "a router member the contract does not name";
    EXPECT_EQ(participant.size(), 2u) << "a participant member the contract does not name";
}

namespace {

// A bus connection over one end of a socket pair, started but never answered: enough to build
// messages, which sd-bus makes only on a started connection.
class UnansweredBus {
public:
    // Any failure leaves the bus empty, so that Get() returns null; the user has to check for that
    // before building messages.
    UnansweredBus() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0) return;
        // The other end is held open but never read; closing it would look to the bus like a peer
        // that hung up.
        m_peer.Reset(fds[1]);
        if (sd_bus_new(m_bus.Out()) < 0 || sd_bus_set_fd(m_bus.Get(), fds[0], fds[0]) < 0 ||
            sd_bus_start(m_bus.Get()) < 0) {
            m_bus.Reset();
        }
    }
    sd_bus* Get() const { return m_bus.Get(); }

private:
    // Declared before the bus and therefore destroyed after it, so the connection closes while its
    // peer is still open.
    zarn::UniqueFd m_peer;
    zarn::UniqueRef<sd_bus, sd_bus_close_unref> m_bus;
};

// Sealed as the bus would send it and read from its start, as a receiver reads it.
void Received(sd_bus_message* message) {
    ASSERT_GE(sd_bus_message_seal(message, 1, 0), 0);
    ASSERT_GE(sd_bus_message_rewind(message, 1), 0);
}

}  // namespace

TEST(RouterInterface, TheEventAndDispatchThatBusContractBuildsHaveTheFilesSignaturesAndReadBack) {
    std::map<std::string, Member> router =
        ReadInterface(ZARN_ROUTER_INTERFACE_XML, ZARN_ROUTER_INTERFACE, ZARN_ROUTER_PATH);
    std::map<std::string, Member> participant = ReadInterface(
        ZARN_PARTICIPANT_INTERFACE_XML, ZARN_PARTICIPANT_INTERFACE, ZARN_PARTICIPANT_PATH);
    UnansweredBus bus;
    ASSERT_NE(bus.Get(), nullptr);

    // Five bytes with a control character at the end and no terminating NUL, so the data survives
    // only if it travels with its size and is not treated as a C string.
    const char body[] = {'<', 'd', '/', '>', '\x01'};
    zarn::bus::Event sent;
    sent.serviceId = "svc";
    sent.type = "tesral.HostMessage.x";
    // The numbers 1, 7 and 42 differ, as do the texts, so two fields swapped on the way would show
    // up below.
    sent.scope = 1;
    sent.appId = "QUIB";
    sent.auxText1 = "aux";
    sent.data = body;
    sent.dataSize = sizeof body;
    sent.auxNumber = 7;
    sent.auxText2 = "two";
    sent.sequence = 42;

    zarn::bus::MessageRef signal;
    ASSERT_GE(zarn::bus::NewEventSignal(bus.Get(), ZARN_PARTICIPANT_PATH,
                                        ZARN_PARTICIPANT_INTERFACE, ":1.9", sent, signal),
              0);
    // Both interface files declare Event, and the one message built here must fit either of them.
    EXPECT_EQ(std::string(sd_bus_message_get_signature(signal.Get(), 1)),
              participant["signal Event"].out);
    EXPECT_EQ(std::string(sd_bus_message_get_signature(signal.Get(), 1)),
              router["signal Event"].out);
    Received(signal.Get());
    zarn::bus::Event read;
    ASSERT_GE(zarn::bus::ReadEvent(signal.Get(), read), 0);
    EXPECT_STREQ(read.serviceId, sent.serviceId);
    EXPECT_STREQ(read.type, sent.type);
    EXPECT_EQ(read.scope, sent.scope);
    EXPECT_STREQ(read.appId, sent.appId);
    EXPECT_STREQ(read.auxText1, sent.auxText1);
    // Must hold before the comparison, which reads five bytes from the received data.
    ASSERT_EQ(read.dataSize, sent.dataSize);
    EXPECT_EQ(std::memcmp(read.data, body, sizeof body), 0);
    EXPECT_EQ(read.auxNumber, sent.auxNumber);
    EXPECT_STREQ(read.auxText2, sent.auxText2);
    EXPECT_EQ(read.sequence, sent.sequence);
    EXPECT_EQ(sd_bus_message_at_end(signal.Get(), 0), 1) << "nothing after the tail";

    zarn::bus::MessageRef call;
    // The same event is now written as the arguments of Dispatch, which has a signature of its
    // own.
    ASSERT_GE(sd_bus_message_new_method_call(bus.Get(), call.Out(), ZARN_ROUTER_NAME,
                                             ZARN_ROUTER_PATH, ZARN_ROUTER_INTERFACE, "Dispatch"),
              0);
    ASSERT_GE(zarn::bus::AppendDispatch(call.Get(), sent), 0);
    EXPECT_EQ(std::string(sd_bus_message_get_signature(call.Get(), 1)),
              router["method Dispatch"].in);
    Received(call.Get());
    zarn::bus::Event dispatched;
    ASSERT_GE(zarn::bus::ReadDispatch(call.Get(), dispatched), 0);
    EXPECT_STREQ(dispatched.type, sent.type);
    EXPECT_EQ(dispatched.dataSize, sent.dataSize);
    EXPECT_EQ(sd_bus_message_at_end(call.Get(), 0), 1) << "Dispatch carries no tail";
}
