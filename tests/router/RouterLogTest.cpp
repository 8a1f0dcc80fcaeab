/*
 * Checks, with a clock that the test moves by hand, how RouterLog limits its lines for each kind.
 */
#include <RouterLog.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using zarn::router::RouterLog;

TEST(RouterLog, EachKindWritesAtMostOneLinePerSecondAndCountsWhatItHeldBack) {
    auto now = std::chrono::steady_clock::time_point();
    std::vector<std::string> lines;
    RouterLog log([&now] { return now; },
                  [&lines](RouterLog::Kind, const std::string& line) { lines.push_back(line); });

    log.Write(RouterLog::Kind::REFUSED, "refused one");
    log.Write(RouterLog::Kind::REFUSED, "refused two");
    log.Write(RouterLog::Kind::REFUSED, "refused three");
    // Another kind has a limit of its own.
    log.Write(RouterLog::Kind::FAILURE, "failed one");
    now += std::chrono::milliseconds(999);
    log.Write(RouterLog::Kind::REFUSED, "refused four");
    // At 999 ms the line was still held back; exactly 1000 ms after the last written one is
    // enough.
    now += std::chrono::milliseconds(1);
    log.Write(RouterLog::Kind::REFUSED, "refused five");
    log.Write(RouterLog::Kind::FAILURE, "failed two");
    now += std::chrono::seconds(5);
    log.Write(RouterLog::Kind::REFUSED, "refused six");

    // The count of 3 stands for refused two, three and four. Nothing was held back between five
    // and six, so six carries no count.
    const std::vector<std::string> expected = {
        "refused one", "failed one",  "refused five (3 more like it not shown)",
        "failed two",  "refused six",
    };
    EXPECT_EQ(lines, expected);
}
