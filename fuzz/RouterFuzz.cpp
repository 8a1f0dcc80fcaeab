// The router's readers on any request body (the first byte picks the type): every answer is
// the request's type or an error message, and reads back through its class to the same body;
// reading a suite message's destinations agrees with the class.
#include <AppRegistry.h>
#include <MessageTypes.h>
#include <ParticipantTable.h>
#include <RequestAnswerer.h>
#include <SuiteAddressing.h>

#include <algorithm>
#include <memory>

#include "FuzzSupport.h"

using namespace tesral_fuzz;
using zarn::router::AppRegistry;
using zarn::router::ParticipantTable;
using zarn::router::RequestAnswerer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // No application directory: nothing is installed, so nothing is ever launched.
    static const AppRegistry registry(std::vector<std::string>{"/nonexistent/tesral-fuzz"});
    static ParticipantTable participants = [] {
        ParticipantTable table;
        table.Add(":1.1", "svc");
        table.SetAppId(":1.1", "svc", "QUIB");
        table.Add(":1.2", "svc");
        return table;
    }();
    const RequestAnswerer answerer(participants, registry);
    // Every type of the registry, a family's with a name of its own.
    const orvix::tesral::impl::MessageTypeInfo& info =
        orvix::tesral::impl::MESSAGE_TYPES[data[0] % orvix::tesral::impl::MESSAGE_TYPE_COUNT];
    const std::string type = std::string(info.type) + (info.IsFamily() ? "fuzz" : "");
    const std::string body = AsText(data + 1, size - 1);

    const RequestAnswerer::Answer answer =
        answerer.Respond(RequestAnswerer::Request{"svc", type, body, ":1.1", "QUIB"});
    Check(answer.type == type || answer.type == ErrorMessage::TYPE,
          "an answer has the request's type or is an error", answer.type);
    std::unique_ptr<TesralMessage> read(MessageUtil::CreateMessageByType(answer.type.c_str()));
    Check(read != nullptr, "an answer's type has a class", answer.type);
    read->SetData(answer.data.c_str());
    Check(Data(*read) == answer.data, "an answer reads back through its class", answer.data);

    std::vector<std::string> ids;
    std::string sourceId;
    if (orvix::tesral::impl::SuiteAddressing::Read(body, ids, sourceId)) {
        SuiteMessage suite(type.c_str());
        suite.SetData(body.c_str());
        std::vector<EndPoint> destinations(suite.GetDestinationCount());
        suite.GetDestinations(destinations.data());
        for (const EndPoint& d : destinations) {
            std::vector<char> id(d.GetIdSize());
            d.GetId(id.data());
            Check(std::find(ids.begin(), ids.end(), std::string(id.data())) != ids.end(),
                  "the router routes to every destination the class reads", body);
        }
    }
    return 0;
}
