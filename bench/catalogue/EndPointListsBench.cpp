// SetData of an endpoint-list answer and of a suite message with many destinations, beside the
// floor: one parse of the same text with the library's parser configuration, including the copy
// that an in-place parse needs. The ratio of the two is the figure that matters.
#include <TesralMessageLib.h>
#include <benchmark/benchmark.h>

#include <rapidxml/rapidxml.hpp>
#include <string>
#include <vector>

#include "GetEndPointsMessage.h"
#include "TesralMessageCommon.h"

namespace {

using orvix::tesral::api::EndPoint;
using orvix::tesral::api::SuiteMessage;
using orvix::tesral::impl::GetEndPointsMessage;
using orvix::tesral::impl::TesralMessageCommon;

// The same index always gives the same element, so runs stay comparable. For i = 13 the id is
// ":1.1013-2947" (7919 * 13 = 102947, modulo 100000) and the appId is NOXE (13 % 4 = 1). The
// largest index used here is 1000, which keeps the product far below the int limit.
std::string EndPointXml(int i) {
    const char* apps[] = {"QUIB", "NOXE", "TWEL", "MARQ"};
    return "<endPoint><endPointId>:1." + std::to_string(1000 + i) + "-" +
           std::to_string(7919 * i % 100000) + "</endPointId><appId>" + apps[i % 4] +
           "</appId></endPoint>";
}

std::string EndPointListAnswer(int count) {
    std::string text = "<data><result><source>" + EndPointXml(0) + "</source><endPoints>";
    for (int i = 0; i < count; ++i) {
        // Index 0 is taken by the source, so the list starts at 1 and no entry repeats it.
        text += EndPointXml(i + 1);
    }
    return text + "</endPoints></result></data>";
}

// The text is written by the library's own GetData, so the floor and SetData both read the form
// that SuiteMessage itself produces.
std::string SuiteBody(int destinations) {
    std::vector<EndPoint> list;
    for (int i = 0; i < destinations; ++i) {
        EndPoint e;
        e.SetId((":1." + std::to_string(1000 + i)).c_str());
        e.SetAppId("QUIB");
        list.push_back(e);
    }
    SuiteMessage m("tesral.SuiteMessage.bench");
    m.SetPayload(std::string(256, 'p').c_str());
    m.SetDestinations(list.data(), list.size());
    std::vector<char> body(m.GetDataSize());
    m.GetData(body.data());
    // The conversion to std::string stops at the first null character, so it relies on GetData
    // ending the text with one.
    return body.data();
}

void ParseFloor(benchmark::State& state, const std::string& text) {
    std::vector<char> buffer;
    for (auto _ : state) {
        // Parsing writes terminators into the buffer, so each round needs a fresh copy. The extra
        // byte is the final null, where the parser stops. After the first round assign reuses the
        // capacity, so the copy is timed but not a new allocation.
        buffer.assign(text.c_str(), text.c_str() + text.size() + 1);
        // A new document each round puts the setup and release of its node pool into the measured
        // time.
        rapidxml::xml_document<> document;
        document.parse<rapidxml::parse_no_data_nodes>(buffer.data());
        benchmark::DoNotOptimize(document.first_node());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_EndPointListFloor(benchmark::State& state) {
    ParseFloor(state, EndPointListAnswer(static_cast<int>(state.range(0))));
}

void BM_EndPointListSetData(benchmark::State& state) {
    // Building the text before the loop keeps it out of the timing.
    const std::string text = EndPointListAnswer(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Each round fills a new message, so its construction and destruction are timed too.
        GetEndPointsMessage m;
        m.SetData(text.c_str());
        benchmark::DoNotOptimize(m.GetResultCount());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The same answer read the reference way, printing and parsing every <endPoint> again, for
// comparison with what SetData now does.
void BM_EndPointListByPrintAndCreate(benchmark::State& state) {
    const std::string text = EndPointListAnswer(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidxml::xml_document<> document;
        std::vector<char> buffer;
        TesralMessageCommon::ParseXml(document, text.c_str(), buffer);
        // The chained lookups have no null checks; they depend on the element order that
        // EndPointListAnswer writes.
        rapidxml::xml_node<>* list =
            document.first_node("data")->first_node("result")->first_node("endPoints");
        benchmark::DoNotOptimize(TesralMessageCommon::ParseEndPointsFromXml(list).size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_SuiteFloor(benchmark::State& state) {
    ParseFloor(state, SuiteBody(static_cast<int>(state.range(0))));
}

void BM_SuiteSetData(benchmark::State& state) {
    const std::string text = SuiteBody(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The type matches the one in SuiteBody, which wrote the text.
        SuiteMessage m("tesral.SuiteMessage.bench");
        m.SetData(text.c_str());
        benchmark::DoNotOptimize(m.GetDestinationCount());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The floor and SetData take the same sizes, so that their rows can be divided by one another;
// keep the arguments in step when changing them.
BENCHMARK(BM_EndPointListFloor)->Arg(10)->Arg(1000);
BENCHMARK(BM_EndPointListSetData)->Arg(10)->Arg(1000);
BENCHMARK(BM_EndPointListByPrintAndCreate)->Arg(1000);
BENCHMARK(BM_SuiteFloor)->Arg(100);
BENCHMARK(BM_SuiteSetData)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
