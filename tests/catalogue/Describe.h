// One line per message naming every field a class declares, read through its public readers, so
// that tests compare whole messages at once and a failure shows which field differs.
#ifndef TESRAL_TESTS_CATALOGUE_DESCRIBE_H
#define TESRAL_TESTS_CATALOGUE_DESCRIBE_H

#include <TesralMessageLib.h>

#include <string>
#include <vector>

#include "GetEndPointsMessage.h"
#include "Texts.h"

namespace catalogue_test {

using namespace orvix::tesral::api;
using orvix::tesral::impl::GetEndPointsMessage;

inline std::string Describe(const EndPoint& e) {
    return "[" + CATALOGUE_TEXT(e, Id) + "|" + CATALOGUE_TEXT(e, AppId) + "]";
}

// Entries follow each other without a separator: two of them read {[e2|NOXE][e3|TWEL]} and an
// empty list reads {}. The overload for a single EndPoint must stay above this one, because the
// loop calls it.
inline std::string Describe(const std::vector<EndPoint>& list) {
    std::string out = "{";
    for (const EndPoint& e : list) {
        out += Describe(e);
    }
    return out + "}";
}

inline EndPoint MakeEndPoint(const char* id, const char* appId) {
    EndPoint e;
    e.SetId(id);
    e.SetAppId(appId);
    return e;
}

inline std::string Describe(const ErrorMessage& m) {
    return "error=" + CATALOGUE_TEXT(m, Error) + " fault=" + CATALOGUE_TEXT(m, Fault);
}

// Works for a class with a target reader and a GetResult usable as a condition, which lets both
// yes-or-no queries share one format.
template <typename BooleanQuery>
std::string DescribeQuery(const BooleanQuery& m) {
    return "target=" + CATALOGUE_TEXT(m, TargetSpecifier) +
           " result=" + (m.GetResult() ? "1" : "0");
}
inline std::string Describe(const IsAppInstalledMessage& m) {
    return DescribeQuery(m);
}
inline std::string Describe(const IsAppRunningMessage& m) {
    return DescribeQuery(m);
}

inline std::string Describe(const GetAppPathMessage& m) {
    return "target=" + CATALOGUE_TEXT(m, TargetSpecifier) + " path=" + CATALOGUE_TEXT(m, Result);
}

inline std::string Describe(const LaunchAppMessage& m) {
    return "target=" + CATALOGUE_TEXT(m, TargetSpecifier) + " cmd=" + CATALOGUE_TEXT(m, CmdLine) +
           " focus=" + (m.GetFocus() ? "1" : "0") + " result=" + (m.GetResult() ? "1" : "0");
}

inline std::string Describe(const GetTargetSpecifiersMessage& m) {
    // The leading count tells an empty list, "0:", from a list holding one empty entry, "1:[]".
    std::string out = std::to_string(m.GetResultCount()) + ":";
    for (uint64_t i = 0; i < m.GetResultCount(); ++i) {
        out += "[" +
               ReadSized([&] { return m.GetResultSize(i); }, [&](char* b) { m.GetResult(i, b); }) +
               "]";
    }
    return out;
}

inline std::vector<EndPoint> Results(const GetEndPointsMessage& m) {
    // GetResult is told no length, so the array must first be sized from GetResultCount. With a
    // count of 0, data() may be null.
    std::vector<EndPoint> list(m.GetResultCount());
    m.GetResult(list.data());
    return list;
}

inline std::string Describe(const GetEndPointsMessage& m) {
    return "source=" + Describe(m.GetSourceEndPoint()) + " result=" + Describe(Results(m));
}

inline std::vector<EndPoint> Destinations(const SuiteMessage& m) {
    std::vector<EndPoint> list(m.GetDestinationCount());
    m.GetDestinations(list.data());
    return list;
}

inline std::string Payload(const SuiteMessage& m) {
    const uint64_t size = m.GetPayloadSize();
    // The announced size includes the closing NUL, and one extra byte holds a marker. For "hi" the
    // size is 3, so the buffer must end up as h, i, NUL, 0x7f.
    std::vector<char> buffer(size + 1, '\x7f');
    m.GetPayload(buffer.data());
    // Size 0 is tested first because buffer[size - 1] would otherwise index before the start. A
    // changed marker means one byte too many was written; a missing NUL means the announced size
    // was too large or the text was left open.
    if (size == 0 || buffer[size] != '\x7f' || buffer[size - 1] != '\0') {
        return "<<payload size mismatch>>";
    }
    return std::string(buffer.data(), size - 1);
}

inline std::string Describe(const SuiteMessage& m) {
    return "payload=" + Payload(m) + " source=" + Describe(m.GetSource()) +
           " destinations=" + Describe(Destinations(m));
}

}  // namespace catalogue_test

#endif  // TESRAL_TESTS_CATALOGUE_DESCRIBE_H
