// The rules of the direct connections, against the in-memory sockets of FakeDirectSystem.
#include <DirectFrame.h>
#include <DirectPlane.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FailingAllocation.h"
#include "FakeDirectSystem.h"

namespace zarn {
namespace launcher {
namespace {

using testing::FakeDirectSystem;
using testing::World;

const uid_t USER = 1000;
const char* const DIR = "/run/user/1000/zarn-test";

// What a plane handed on.
struct Heard : DirectPlane::Hooks {
    struct Got {
        std::string sender, type, appId, data;
        uint64_t sequence;
    };
    std::vector<Got> events;
    std::vector<std::pair<std::string, uint64_t>> lost;
    std::vector<std::string> dropping;
    void OnDirectEvent(const std::string& sender, const bus::Event& event) override {
        events.push_back(Got{sender, event.type, event.appId,
                             std::string(static_cast<const char*>(event.data), event.dataSize),
                             event.sequence});
    }
    void OnLost(const std::string& sender, const bus::Event&, uint64_t count) override {
        lost.emplace_back(sender, count);
    }
    void OnDropping(const std::string& receiver) override { dropping.push_back(receiver); }
};

// One fake process: its system, its plane, what it heard.
struct Participant {
    Participant(World& world, const std::string& name, pid_t pid, size_t backlog = 64u << 20)
        : system(world, pid, USER), plane(system, heard, DIR, name, USER, backlog) {
        world.busNames[name] = DirectSystem::Credentials{pid, USER};
    }
    FakeDirectSystem system;
    Heard heard;
    DirectPlane plane;
};

std::shared_ptr<const std::string> Body(const std::string& type, const std::string& data) {
    bus::Event event;
    event.serviceId = "svc";
    event.type = type.c_str();
    event.appId = "KEBO";
    event.data = data.data();
    event.dataSize = data.size();
    return std::make_shared<const std::string>(DirectFrame::EventBody(event));
}

// A frame written by hand, for senders that do not play by the rules.
std::string Frame(uint32_t kind, uint64_t sequence, const std::string& body) {
    std::string frame(DirectFrame::HEADER_BYTES, '\0');
    DirectFrame::WriteHeader(reinterpret_cast<uint8_t*>(&frame[0]), kind, body.size(), sequence);
    return frame + body;
}

void Pump(Participant& participant) {
    while (participant.plane.Process()) {
    }
}

TEST(DirectPlane, EventsReachAListeningReceiverInOrderWithEveryByteAndHostAndSuiteMixed) {
    World world;
    Participant kebo(world, ":1.1", 11);
    Participant quib(world, ":1.2", 12);
    ASSERT_TRUE(quib.plane.Listen());
    kebo.plane.Refresh();
    ASSERT_EQ(kebo.plane.Receivers().size(), 1u);
    const std::string bytes("\xff<\x80>\0x", 6);
    ASSERT_TRUE(kebo.plane.Send(":1.2", Body("tesral.HostMessage.a", bytes)));
    ASSERT_TRUE(kebo.plane.Send(":1.2", Body("tesral.SuiteMessage.b", "<data/>")));
    ASSERT_TRUE(kebo.plane.Send(":1.2", Body("tesral.HostMessage.c", "")));
    Pump(quib);
    ASSERT_EQ(quib.heard.events.size(), 3u);
    EXPECT_EQ(quib.heard.events[0].data, bytes);
    EXPECT_EQ(quib.heard.events[0].sender, ":1.1");
    EXPECT_EQ(quib.heard.events[0].appId, "KEBO");
    EXPECT_EQ(quib.heard.events[1].type, "tesral.SuiteMessage.b");
    EXPECT_EQ(quib.heard.events[2].type, "tesral.HostMessage.c");
    EXPECT_EQ(quib.heard.events[2].sequence, 3u);

    // The connection carries the answer back; no second one is opened.
    ASSERT_TRUE(quib.plane.Send(":1.1", Body("tesral.HostMessage.back", "x")));
    Pump(kebo);
    ASSERT_EQ(kebo.heard.events.size(), 1u);
    EXPECT_EQ(world.ends.size(), 2u);
}

TEST(DirectPlane, FramesLargerThanTheReadRoomArriveWholeBetweenSmallOnesInOneRead) {
    World world;
    Participant kebo(world, ":1.1", 11);
    Participant quib(world, ":1.2", 12);
    ASSERT_TRUE(quib.plane.Listen());
    kebo.plane.Refresh();
    // Each large one follows a small one in the same read, so its room is made behind bytes
    // already taken.
    std::vector<std::string> sent;
    for (size_t size : {size_t{10}, size_t{3u << 20} + 7, size_t{1}, size_t{300u << 10}, size_t{0},
                        size_t{1u << 20}}) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + size);
        ASSERT_TRUE(kebo.plane.Send(":1.2", Body("tesral.HostMessage.s", data)));
        sent.push_back(data);
    }
    for (int i = 0; i < 100 && quib.heard.events.size() < sent.size(); ++i) {
        Pump(kebo);  // writes what the socket had no room for
        Pump(quib);
    }
    ASSERT_EQ(quib.heard.events.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(quib.heard.events[i].data, sent[i]) << "event " << i;
    }
}

TEST(DirectPlane, ASenderCountsItsConnectionUnsentUntilTheReceiverWelcomesItsHello) {
    World world;
    Participant kebo(world, ":1.1", 11);
    Participant quib(world, ":1.2", 12);
    ASSERT_TRUE(quib.plane.Listen());
    kebo.plane.Refresh();
    bool opened = false;
    ASSERT_TRUE(kebo.plane.Send(":1.2", Body("tesral.HostMessage.a", "x"), &opened));
    EXPECT_TRUE(opened);
    // Written, but until the receiver has checked who sent it, leaving the bus would lose it.
    EXPECT_FALSE(kebo.plane.QueuedBytes(":1.2") > 0);
    EXPECT_TRUE(kebo.plane.Unsent());
    EXPECT_FALSE(kebo.plane.Welcomed(":1.2"));
    opened = false;
    ASSERT_TRUE(kebo.plane.Send(":1.2", Body("tesral.HostMessage.b", "y"), &opened));
    EXPECT_FALSE(opened);  // the same connection: a sender waits for a welcome once
    Pump(quib);
    ASSERT_EQ(quib.heard.events.size(), 2u);
    Pump(kebo);
    EXPECT_FALSE(kebo.plane.Unsent());
    EXPECT_TRUE(kebo.plane.Welcomed(":1.2"));
    EXPECT_TRUE(kebo.heard.events.empty());  // the welcome is no event
}

TEST(DirectPlane, AParticipantWithoutASocketIsLeftToTheBus) {
    World world;
    Participant kebo(world, ":1.1", 11);
    Participant old(world, ":1.2", 12);  // never listens: an older build, or TESRAL_TRANSPORT=bus
    kebo.plane.Refresh();
    EXPECT_TRUE(kebo.plane.Receivers().empty());
    EXPECT_FALSE(kebo.plane.Send(":1.2", Body("tesral.HostMessage.a", "x")));
    // It stays on the bus even once it listens: a stream never switches paths midway.
    ASSERT_TRUE(old.plane.Listen());
    kebo.plane.Refresh();
    EXPECT_TRUE(kebo.plane.Listens(":1.2"));
    EXPECT_FALSE(kebo.plane.Send(":1.2", Body("tesral.HostMessage.a", "x")));
}

TEST(DirectPlane, ASocketWhoseProcessDoesNotOwnItsNameIsRefused) {
    World world;
    Participant kebo(world, ":1.1", 11);
    Participant squatter(world, ":1.9", 19);
    ASSERT_TRUE(squatter.plane.Listen());
    world.busNames[":1.9"] = DirectSystem::Credentials{99, USER};  // the name is another's
    EXPECT_FALSE(kebo.plane.Send(":1.9", Body("tesral.HostMessage.a", "x")));
    EXPECT_EQ(kebo.system.closed, 1);
}

TEST(DirectPlane, AConnectionThatClaimsAnotherNameOrUserOrMoreThanAHelloIsClosedBeforeAnyEvent) {
    World world;
    Participant quib(world, ":1.2", 12);
    ASSERT_TRUE(quib.plane.Listen());
    world.busNames[":1.1"] = DirectSystem::Credentials{11, USER};
    const std::string hello = Frame(DirectFrame::HELLO, 0, DirectFrame::HelloBody(":1.1"));
    // Only the header of a Hello of nearly the largest size: its bytes would never follow.
    std::string hugeHello(DirectFrame::HEADER_BYTES, '\0');
    DirectFrame::WriteHeader(reinterpret_cast<uint8_t*>(&hugeHello[0]), DirectFrame::HELLO,
                             DirectFrame::MAX_FRAME_BYTES - DirectFrame::HEADER_BYTES, 0);
    struct Case {
        const char* what;
        pid_t pid;
        uid_t uid;
        std::string first;  // what comes before the forged event
    } cases[] = {
        {"a name owned by another process", 66, USER, hello},
        {"another user", 11, USER + 1, hello},
        {"an event before the hello", 11, USER, ""},
        {"a first frame larger than any hello", 11, USER, hugeHello},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDirectSystem intruder(world, c.pid, c.uid);
        int fd = intruder.Connect(DIR, ":1.2");
        ASSERT_GE(fd, 0);
        std::string bytes =
            c.first + Frame(DirectFrame::EVENT, 1, *Body("tesral.HostMessage.forged", "x"));
        iovec piece{&bytes[0], bytes.size()};
        ASSERT_EQ(intruder.Write(fd, &piece, 1), static_cast<ssize_t>(bytes.size()));
        Pump(quib);
        EXPECT_TRUE(quib.heard.events.empty());
        EXPECT_EQ(intruder.Write(fd, &piece, 1), -EPIPE) << "still open";
    }
}

TEST(DirectPlane, StrangersAreFewAndBriefAndANameKnownToBeAnothersCostsNoSecondBusQuestion) {
    World world;
    Participant quib(world, ":1.2", 12);
    ASSERT_TRUE(quib.plane.Listen());
    world.busNames[":1.1"] = DirectSystem::Credentials{11, USER};
    FakeDirectSystem intruder(world, 66, USER);
    auto closed = [&](int fd) { return intruder.Write(fd, nullptr, 0) == -EPIPE; };

    // Claiming :1.1, which pid 11 owns: refused, and the bus is asked only the first time.
    const std::string hello = Frame(DirectFrame::HELLO, 0, DirectFrame::HelloBody(":1.1"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int asked = world.busQuestions;
        int fd = intruder.Connect(DIR, ":1.2");
        iovec piece{const_cast<char*>(hello.data()), hello.size()};
        ASSERT_EQ(intruder.Write(fd, &piece, 1), static_cast<ssize_t>(hello.size()));
        Pump(quib);
        EXPECT_TRUE(closed(fd));
        EXPECT_EQ(world.busQuestions - asked, attempt == 0 ? 1 : 0) << "attempt " << attempt;
    }

    // Strangers that say nothing: at most MAX_UNVERIFIED wait, none for longer than a second.
    std::vector<int> silent;
    for (size_t i = 0; i < DirectPlane::MAX_UNVERIFIED + 5; ++i) {
        silent.push_back(intruder.Connect(DIR, ":1.2"));
    }
    Pump(quib);
    size_t open = 0;
    for (int fd : silent) open += closed(fd) ? 0u : 1u;
    EXPECT_EQ(open, DirectPlane::MAX_UNVERIFIED);
    world.nowMs += DirectPlane::STALL_MS;
    Pump(quib);
    for (int fd : silent) EXPECT_TRUE(closed(fd));
    // And a participant that does say who it is still gets through.
    Participant kebo(world, ":1.1", 11);
    kebo.plane.Refresh();
    ASSERT_TRUE(kebo.plane.Send(":1.2", Body("tesral.HostMessage.a", "x")));
    Pump(quib);
    EXPECT_EQ(quib.heard.events.size(), 1u);
}

TEST(DirectPlane, DuplicatesAreDroppedAndAGapIsReportedWithItsSize) {
    World world;
    Participant quib(world, ":1.2", 12);
    ASSERT_TRUE(quib.plane.Listen());
    world.busNames[":1.1"] = DirectSystem::Credentials{11, USER};
    FakeDirectSystem sender(world, 11, USER);
    int fd = sender.Connect(DIR, ":1.2");
    std::string bytes = Frame(DirectFrame::HELLO, 0, DirectFrame::HelloBody(":1.1"));
    for (uint64_t sequence : {1u, 2u, 2u, 1u, 3u, 7u, 7u, 8u}) {
        bytes += Frame(DirectFrame::EVENT, sequence,
                       *Body("tesral.HostMessage.n", std::to_string(sequence)));
    }
    iovec piece{&bytes[0], bytes.size()};
    ASSERT_EQ(sender.Write(fd, &piece, 1), static_cast<ssize_t>(bytes.size()));
    Pump(quib);
    std::string order;
    for (const auto& event : quib.heard.events) order += event.data;
    EXPECT_EQ(order, "12378");
    ASSERT_EQ(quib.heard.lost.size(), 1u);
    EXPECT_EQ(quib.heard.lost[0], std::make_pair(std::string(":1.1"), uint64_t{3}));
}

TEST(DirectPlane, AFullReceiverIsWaitedForWhileItTakesAndStallsAfterASecondOfNothing) {
    World world;
    world.socketBytes = 4096;
    Participant kebo(world, ":1.1", 11, 2u << 20);
    Participant quib(world, ":1.2", 12);
    ASSERT_TRUE(quib.plane.Listen());
    const std::string kilobyte(1024, 'k');
    auto body = Body("tesral.HostMessage.k", kilobyte);
    // Reading nothing: the queue fills past the room a sender waits for.
    int sent = 0;
    while (kebo.plane.HasRoom(":1.2")) {
        ASSERT_TRUE(kebo.plane.Send(":1.2", body));
        ++sent;
    }
    EXPECT_GE(kebo.plane.QueuedBytes(":1.2"), DirectPlane::ROOM_BYTES);
    // A receiver that keeps taking sets the pace: the sender waits for it.
    world.nowMs += DirectPlane::QUIET_MS - 1;
    Pump(quib);
    kebo.plane.Flush();
    for (int i = 0; i < 8; ++i, ++sent) {
        ASSERT_TRUE(kebo.plane.Send(":1.2", body));  // full again
    }
    world.nowMs += DirectPlane::QUIET_MS - 1;
    EXPECT_FALSE(kebo.plane.HasRoom(":1.2")) << "given up on a receiver that still takes";
    // Once it has taken nothing for a moment, nobody waits for it; it is not stalled yet.
    world.nowMs += 1;
    EXPECT_TRUE(kebo.plane.HasRoom(":1.2"));
    world.nowMs += DirectPlane::STALL_MS - DirectPlane::QUIET_MS - 1;
    EXPECT_FALSE(kebo.plane.Stalled(":1.2")) << "stalled too early";
    world.nowMs += 1;
    EXPECT_TRUE(kebo.plane.HasRoom(":1.2"));
    EXPECT_TRUE(kebo.plane.Stalled(":1.2"));

    // Past the backlog the oldest go, and the sender hears of it once.
    for (int i = 0; i < 2048; ++i, ++sent) {
        ASSERT_TRUE(kebo.plane.Send(":1.2", body));
    }
    EXPECT_LE(kebo.plane.QueuedBytes(":1.2"), size_t{2u << 20});
    ASSERT_EQ(kebo.heard.dropping, std::vector<std::string>{":1.2"});

    // Reading again, the receiver gets what was kept in order and hears the gap's size. While
    // it catches up on its backlog, it sets nobody's pace.
    for (int round = 0; round < 4000 && kebo.plane.QueuedBytes(":1.2") > 0; ++round) {
        Pump(quib);
        kebo.plane.Flush();
        EXPECT_TRUE(kebo.plane.HasRoom(":1.2")) << kebo.plane.QueuedBytes(":1.2");
    }
    Pump(quib);
    ASSERT_FALSE(quib.heard.events.empty());
    uint64_t lost = 0;
    for (const auto& gap : quib.heard.lost) lost += gap.second;
    EXPECT_EQ(quib.heard.events.size() + lost, static_cast<size_t>(sent));
    for (size_t i = 1; i < quib.heard.events.size(); ++i) {
        EXPECT_LT(quib.heard.events[i - 1].sequence, quib.heard.events[i].sequence);
    }
    EXPECT_EQ(quib.heard.events.back().sequence, static_cast<uint64_t>(sent));
    EXPECT_FALSE(kebo.plane.Stalled(":1.2"));
}

TEST(DirectPlane, AForkedChildClosesItsCopiesButLeavesTheParentsSocketInPlace) {
    World world;
    Participant parent(world, ":1.1", 11);
    ASSERT_TRUE(parent.plane.Listen());
    parent.plane.Refresh();
    parent.plane.Abandon();
    EXPECT_EQ(world.listening.count(":1.1"), 1u) << "the parent still listens there";
    EXPECT_FALSE(parent.plane.Listening());
    // The child's own plane, under its own name, listens and is seen.
    Participant child(world, ":1.5", 15);
    ASSERT_TRUE(child.plane.Listen());
    Participant other(world, ":1.2", 12);
    other.plane.Refresh();
    EXPECT_TRUE(other.plane.Listens(":1.5"));
    EXPECT_TRUE(other.plane.Listens(":1.1"));
}

TEST(DirectPlane, AnEventLargerThanTheBacklogStillGoesAndTheHelloIsNeverDropped) {
    World world;
    world.socketBytes = 1024;
    Participant kebo(world, ":1.1", 11, 2048);
    Participant quib(world, ":1.2", 12);
    ASSERT_TRUE(quib.plane.Listen());
    ASSERT_TRUE(kebo.plane.Send(":1.2", Body("tesral.HostMessage.big", std::string(8192, 'b'))));
    ASSERT_TRUE(kebo.plane.Send(":1.2", Body("tesral.HostMessage.next", "n")));
    EXPECT_TRUE(kebo.heard.dropping.empty()) << "the first event was dropped, not the oldest";
    for (int round = 0; round < 100 && kebo.plane.QueuedBytes(":1.2") > 0; ++round) {
        Pump(quib);
        kebo.plane.Flush();
    }
    Pump(quib);
    ASSERT_EQ(quib.heard.events.size(), 2u);
    EXPECT_EQ(quib.heard.events[0].data.size(), 8192u);
    EXPECT_TRUE(quib.heard.lost.empty());
}

TEST(DirectPlane,
     WritesTakenForTheSendingThreadLeaveTogetherInOrderAndNothingIsDroppedOrClosedUnderThem) {
    World world;
    Participant kebo(world, ":1.1", 11, 6144);
    Participant quib(world, ":1.2", 12);
    ASSERT_TRUE(quib.plane.Listen());
    const std::string kilobyte(1024, 'k');
    // A deferred frame waits for the sending thread, the Hello with it.
    ASSERT_TRUE(kebo.plane.Send(":1.2", Body("tesral.HostMessage.k", kilobyte), nullptr, nullptr, 0,
                                DirectPlane::Leave::DEFERRED));
    Pump(quib);
    EXPECT_TRUE(quib.heard.events.empty());
    DirectPlane::Round round;
    ASSERT_TRUE(kebo.plane.TakeWrites(round));
    ASSERT_EQ(round.taken, 1u);
    // While they are written, nothing is written ahead of them.
    ASSERT_TRUE(kebo.plane.Send(":1.2", Body("tesral.HostMessage.k", kilobyte)));
    kebo.plane.Flush();
    Pump(quib);
    EXPECT_TRUE(quib.heard.events.empty()) << "written ahead of the frames taken";
    // Nor is anything dropped from the queue, even past the backlog of a stalled receiver:
    // frames dropped behind them would be a second gap once they are written.
    world.nowMs += DirectPlane::STALL_MS;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(kebo.plane.Send(":1.2", Body("tesral.HostMessage.k", kilobyte)));
    }
    EXPECT_TRUE(kebo.heard.dropping.empty());
    kebo.plane.WriteTaken(round);
    EXPECT_TRUE(kebo.plane.Written(round)) << "what was queued meanwhile is left to take";
    // The next send trims, from the oldest on (the write just now was progress: a second more
    // of none makes the receiver stalled again).
    world.nowMs += DirectPlane::STALL_MS;
    ASSERT_TRUE(kebo.plane.Send(":1.2", Body("tesral.HostMessage.k", kilobyte)));
    EXPECT_EQ(kebo.heard.dropping, std::vector<std::string>{":1.2"});
    EXPECT_EQ(kebo.plane.QueuedBytes(":1.2"), 0u);
    Pump(quib);
    ASSERT_GE(quib.heard.events.size(), 2u);
    EXPECT_EQ(quib.heard.events[0].sequence, 1u);
    EXPECT_EQ(quib.heard.events.back().sequence, 9u);
    ASSERT_EQ(quib.heard.lost.size(), 1u) << "one gap";
    EXPECT_EQ(quib.heard.events.size() + quib.heard.lost[0].second, 9u);
    for (const auto& event : quib.heard.events) EXPECT_EQ(event.data, kilobyte);

    // A connection forgotten while it is written to closes once the write is over.
    ASSERT_TRUE(kebo.plane.Send(":1.2", Body("tesral.HostMessage.k", "last"), nullptr, nullptr, 0,
                                DirectPlane::Leave::DEFERRED));
    ASSERT_TRUE(kebo.plane.TakeWrites(round));
    const int closedBefore = kebo.system.closed;
    kebo.plane.Forget(":1.2");
    EXPECT_EQ(kebo.system.closed, closedBefore);
    EXPECT_FALSE(kebo.plane.Unsent());
    kebo.plane.WriteTaken(round);
    EXPECT_FALSE(kebo.plane.Written(round));
    EXPECT_EQ(kebo.system.closed, closedBefore + 1);
    Pump(quib);
    EXPECT_EQ(quib.heard.events.back().data, "last");
}

TEST(DirectPlane, AFrameHeldForAReceiverThatHasNotReadLeavesInOneWriteWithTheNextUpToTheHold) {
    World world;
    Participant kebo(world, ":1.1", 11);
    Participant quib(world, ":1.2", 12);
    ASSERT_TRUE(quib.plane.Listen());
    const std::string kilobyte(1024, 'k');
    const auto whenRead = DirectPlane::Leave::WHEN_READ;
    auto send = [&](const std::string& data) {
        bool held = false;
        EXPECT_TRUE(kebo.plane.Send(":1.2", Body("tesral.HostMessage.k", data), nullptr, nullptr, 0,
                                    whenRead, &held));
        return held;
    };
    // A receiver that has read everything gets the frame at once.
    EXPECT_FALSE(send("first"));
    Pump(quib);
    ASSERT_EQ(quib.heard.events.size(), 1u);
    // While it has not read that one, the next ones wait, up to the hold.
    EXPECT_FALSE(send("second"));
    const int writes = kebo.system.writes;
    int heldCount = 0;
    while (send(kilobyte)) ++heldCount;
    EXPECT_EQ(kebo.system.writes, writes + 1) << "the frame past the hold takes the rest along";
    EXPECT_GE(heldCount, static_cast<int>(DirectPlane::HOLD_BYTES / 1200));
    EXPECT_EQ(kebo.plane.QueuedBytes(":1.2"), 0u);
    // Once it has read, a held frame leaves with the next send, or with any flush.
    EXPECT_TRUE(send("held"));
    Pump(quib);
    const int before = kebo.system.writes;
    EXPECT_FALSE(send("takes it along"));
    EXPECT_EQ(kebo.system.writes, before + 1);
    EXPECT_TRUE(send("held for the flush"));
    kebo.plane.Flush();
    EXPECT_EQ(kebo.plane.QueuedBytes(":1.2"), 0u);
    Pump(quib);
    ASSERT_EQ(quib.heard.events.size(), static_cast<size_t>(heldCount) + 6);
    for (size_t i = 0; i < quib.heard.events.size(); ++i) {
        EXPECT_EQ(quib.heard.events[i].sequence, i + 1);
    }
    EXPECT_EQ(quib.heard.events.back().data, "held for the flush");
    EXPECT_TRUE(quib.heard.lost.empty());
}

TEST(DirectPlane, LentBytesAreWrittenInPlaceUntilKeptThenFromOneCopyOrTheConnectionCloses) {
    World world;
    world.socketBytes = 4096;
    Participant kebo(world, ":1.1", 11);
    Participant quib(world, ":1.2", 12);
    Participant tofu(world, ":1.3", 13);
    ASSERT_TRUE(quib.plane.Listen());
    ASSERT_TRUE(tofu.plane.Listen());
    kebo.plane.Refresh();
    std::string data(20000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    const std::string sent = data;
    bus::Event event;
    event.serviceId = "svc";
    event.type = "tesral.HostMessage.big";
    event.appId = "KEBO";
    event.data = data.data();
    event.dataSize = data.size();
    auto head = std::make_shared<const std::string>(DirectFrame::EventBodyHead(event));
    for (const char* peer : {":1.2", ":1.3"}) {
        ASSERT_TRUE(kebo.plane.Send(peer, head, nullptr, data.data(), data.size()));
    }
    EXPECT_FALSE(kebo.plane.TookLent(":1.3"));
    world.nowMs += DirectPlane::QUIET_MS;
    EXPECT_FALSE(kebo.plane.TookLent(":1.3")) << "one making room for a large body is waited for";
    world.nowMs += DirectPlane::LEND_QUIET_MS - DirectPlane::QUIET_MS;
    EXPECT_TRUE(kebo.plane.TookLent(":1.3")) << "one that takes nothing is not waited for";
    for (int round = 0; round < 3; ++round) {
        Pump(quib);
        kebo.plane.Flush();
    }
    EXPECT_FALSE(kebo.plane.TookLent(":1.2")) << "one that keeps taking is";
    kebo.plane.Keep(data.data());
    EXPECT_TRUE(kebo.plane.TookLent(":1.2"));
    data.assign(data.size(), 'X');  // the caller's bytes go
    for (int round = 0;
         round < 100 && kebo.plane.QueuedBytes(":1.2") + kebo.plane.QueuedBytes(":1.3") > 0;
         ++round) {
        Pump(quib);
        Pump(tofu);
        kebo.plane.Flush();
    }
    Pump(quib);
    Pump(tofu);
    ASSERT_EQ(quib.heard.events.size(), 1u);
    ASSERT_EQ(tofu.heard.events.size(), 1u);
    EXPECT_EQ(quib.heard.events[0].data, sent);
    EXPECT_EQ(tofu.heard.events[0].data, sent);

    // Without memory for that copy, the connections close rather than carry torn frames, and
    // the sender is told.
    for (const char* peer : {":1.2", ":1.3"}) {
        ASSERT_TRUE(kebo.plane.Send(peer, head, nullptr, data.data(), data.size()));
    }
    Pump(quib);
    kebo.plane.Flush();
    FailAllocationsOfSize(data.size() / 2);
    const bool kept = kebo.plane.Keep(data.data());
    FailAllocationsOfSize(0);
    EXPECT_FALSE(kept);
    data.assign(data.size(), 'Y');
    for (int round = 0; round < 10; ++round) {
        Pump(quib);
        Pump(tofu);
        kebo.plane.Flush();
    }
    EXPECT_EQ(quib.heard.events.size(), 1u);
    EXPECT_EQ(tofu.heard.events.size(), 1u);
    EXPECT_EQ(kebo.plane.QueuedBytes(":1.2") + kebo.plane.QueuedBytes(":1.3"), 0u);
    EXPECT_FALSE(kebo.plane.Send(":1.2", Body("tesral.HostMessage.a", "x")))
        << "a pair whose connection broke goes by the bus";
}

TEST(DirectPlane, ASocketLeftByAProcessThatIsGoneIsRemovedAndOneStillOnTheBusIsNot) {
    World world;
    Participant kebo(world, ":1.1", 11);
    world.stale = {":1.7", ":1.8"};
    world.busNames[":1.8"] = DirectSystem::Credentials{18, USER};  // between bind and listen
    EXPECT_FALSE(kebo.plane.Send(":1.7", Body("tesral.HostMessage.a", "x")));
    EXPECT_FALSE(kebo.plane.Send(":1.8", Body("tesral.HostMessage.a", "x")));
    EXPECT_EQ(world.stale, std::set<std::string>{":1.8"});
}

}  // namespace
}  // namespace launcher
}  // namespace zarn
