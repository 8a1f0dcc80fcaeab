/*
 * Turns one request into one answer. Respond looks the request's type up in the library's message
 * table and calls the function that stands in the matching row of ANSWERS. That function checks or
 * reads the request body, asks the participant table or the application registry, and writes the
 * answer body through an XML sink. A body that cannot be read goes to Unreadable and a type
 * without an answer to NotARequest; both give an error message as an ordinary Answer, so callers
 * have no separate failure path to handle.
 */
#include "RequestAnswerer.h"

#include <EndPointListBody.h>
#include <ErrorBody.h>
#include <GetEndPointsMessage.h>
#include <LaunchAppBody.h>
#include <MessageTypes.h>
#include <OwnedText.h>
#include <ParsedXml.h>
#include <TargetListBody.h>
#include <TargetQueryBody.h>
#include <TesralMessageCommon.h>
#include <TesralMessageLib.h>
#include <XmlSink.h>

#include <cstddef>
#include <set>
#include <vector>

namespace zarn {
namespace router {

namespace api = orvix::tesral::api;
namespace impl = orvix::tesral::impl;
using impl::OwnedText;
using impl::TesralMessageCommon;

namespace {

using Answer = RequestAnswerer::Answer;
using Request = RequestAnswerer::Request;

// What the answers are read from.
struct Sources {
    const ParticipantTable& participants;
    const AppRegistry& registry;
};

// The endpoint-list and specifier-list requests carry nothing the router needs; their body only
// has to be one. The other requests are read by their body's own reader, which tells whether
// the body holds what the class needs.
bool IsBody(const std::string& data) {
    // Parsing and finding the root are one test: a null root means the text is no usable body.
    // RouterService's push depends on an empty data element passing here.
    impl::ParsedXml parsed(data.c_str());
    return parsed.Root("data") != nullptr;
}

// An OwnedText may hold null, and building a std::string from null is undefined, so a missing text
// becomes an empty one.
std::string TextOf(const OwnedText& text) {
    return text.Get() != nullptr ? text.Get() : "";
}

api::EndPoint MakeEndPoint(const std::string& id, const std::string& appId) {
    api::EndPoint endPoint;
    endPoint.SetId(id.c_str());
    endPoint.SetAppId(appId.c_str());
    return endPoint;
}

// The answer to a request whose body does not hold what its message needs.
Answer Unreadable(const Request& request) {
    // The answer carries the error message's type instead of the request's, so that the receiver
    // reads the body as an error.
    return Answer{api::ErrorMessage::TYPE,
                  RequestAnswerer::ErrorBody("The request " + request.type + " could not be read",
                                             RequestAnswerer::UNREADABLE_REQUEST)};
}

// The three questions about one application share one body: the specifier asked about.
bool ReadQuestion(const Request& request, std::string& specifier) {
    OwnedText specifierText;
    OwnedText asked;
    // The reader also yields the body's second value, which is dropped here because the answer
    // functions work that part out themselves. On failure the caller's specifier is left
    // untouched.
    if (!impl::TargetQueryBody::Read(request.data.c_str(), specifierText, asked)) {
        return false;
    }
    specifier = TextOf(specifierText);
    return true;
}

// The request's own type is used for the answer, which lets Installed and Running share this
// function. The specifier is repeated beside the result.
Answer YesOrNo(const Request& request, const std::string& specifier, bool result) {
    return Answer{request.type, impl::XmlString([&](impl::XmlSink& sink) {
                      impl::TargetQueryBody::Write(sink, specifier.c_str(), result);
                  })};
}

bool IsRunning(const Sources& from, const std::string& serviceId,
               const std::string& targetSpecifier) {
    // The same rule as the dispatcher's directory lookup by specifier, then the desktop
    // entries that name the application id their program runs as.
    std::string name = TesralMessageCommon::GetSpecifierName(targetSpecifier);
    std::vector<const ParticipantTable::Participant*> participants =
        from.participants.OfService(serviceId);
    for (const ParticipantTable::Participant* participant : participants) {
        if (TesralMessageCommon::AppIdToSpecifier(participant->appId) == name) {
            return true;
        }
    }
    // Without participants the second rule cannot match either, so the registry is not asked.
    if (participants.empty()) {
        return false;
    }
    std::set<std::string> appIds = from.registry.AppIdsOf(targetSpecifier);
    // This pass compares the participant's whole application id, where the first one compared the
    // specifier name derived from it.
    for (const ParticipantTable::Participant* participant : participants) {
        if (appIds.count(participant->appId) != 0) {
            return true;
        }
    }
    return false;
}

// The answers, one per row of the registry, as its answer column names them.
Answer NotARequest(const Sources& /*from*/, const Request& request) {
    // The sources are unused, but the parameter has to stay: the signature must fit Answering, as
    // this function can be a row of ANSWERS.
    return Answer{api::ErrorMessage::TYPE,
                  RequestAnswerer::ErrorBody("The router does not answer " + request.type,
                                             RequestAnswerer::NOT_A_REQUEST)};
}

Answer EndPoints(const Sources& from, const Request& request) {
    if (!IsBody(request.data)) {
        return Unreadable(request);
    }
    // The requester need not be registered for the service. The application id in the table wins;
    // the one in the request is used only when there is no table entry.
    const ParticipantTable::Participant* self =
        from.participants.Find(request.endPointId, request.serviceId);
    const api::EndPoint source =
        MakeEndPoint(request.endPointId, self != nullptr ? self->appId : request.appId);
    std::vector<api::EndPoint> listed;
    for (const ParticipantTable::Participant* participant :
         from.participants.OfService(request.serviceId)) {
        listed.push_back(MakeEndPoint(participant->endPointId, participant->appId));
    }
    // The requester is not filtered out of the list. The lambda borrows the locals, which works
    // because XmlString hands back finished text before they go.
    return Answer{impl::GetEndPointsMessage::TYPE, impl::XmlString([&](impl::XmlSink& sink) {
                      impl::EndPointListBody::Write(sink, source, listed.data(), listed.size());
                  })};
}

Answer Installed(const Sources& from, const Request& request) {
    std::string specifier;
    if (!ReadQuestion(request, specifier)) {
        return Unreadable(request);
    }
    return YesOrNo(request, specifier, from.registry.IsInstalled(specifier));
}

Answer Running(const Sources& from, const Request& request) {
    std::string specifier;
    if (!ReadQuestion(request, specifier)) {
        return Unreadable(request);
    }
    return YesOrNo(request, specifier, IsRunning(from, request.serviceId, specifier));
}

Answer AppPath(const Sources& from, const Request& request) {
    std::string specifier;
    if (!ReadQuestion(request, specifier)) {
        return Unreadable(request);
    }
    const std::string path = from.registry.GetAppPath(specifier);
    // The path takes the place in the body where YesOrNo puts its flag.
    return Answer{request.type, impl::XmlString([&](impl::XmlSink& sink) {
                      impl::TargetQueryBody::Write(sink, specifier.c_str(), path.c_str());
                  })};
}

Answer Specifiers(const Sources& from, const Request& request) {
    if (!IsBody(request.data)) {
        return Unreadable(request);
    }
    const std::vector<std::string> specifiers = from.registry.GetSpecifiers();
    return Answer{api::GetTargetSpecifiersMessage::TYPE, impl::XmlString([&](impl::XmlSink& sink) {
                      impl::TargetListBody::Write(sink, impl::TargetListBody::Entries(specifiers));
                  })};
}

Answer Launch(const Sources& from, const Request& request) {
    OwnedText specifierText;
    OwnedText cmdLineText;
    bool focus = false;
    bool asked = false;
    if (!impl::LaunchAppBody::Read(request.data.c_str(), specifierText, cmdLineText, focus,
                                   asked)) {
        return Unreadable(request);
    }
    const std::string specifier = TextOf(specifierText);
    const std::string cmdLine = TextOf(cmdLineText);
    // The focus flag is carried back as asked; a freshly started program takes the focus the
    // desktop gives it, which the router cannot change.
    const bool result = from.registry.Launch(specifier, cmdLine);
    // The launch has already been tried by now. A failed one is still answered as a launch message
    // with a false result; only an unreadable body gives an error message.
    return Answer{api::LaunchAppMessage::TYPE, impl::XmlString([&](impl::XmlSink& sink) {
                      impl::LaunchAppBody::Write(sink, specifier.c_str(), cmdLine.c_str(), focus,
                                                 result);
                  })};
}

using Answering = Answer (*)(const Sources& from, const Request& request);
// Picks the answer column out of each row and takes that function's address. Respond indexes the
// array with the kind's number, so a kind's value must equal its row's position: the kind with
// value 0 needs the first row.
#define ZARN_ANSWER(kind, type, Class, match, path, answer, verb) &answer,
const Answering ANSWERS[] = {TESRAL_MESSAGE_TYPES(ZARN_ANSWER)};
#undef ZARN_ANSWER

}  // namespace

RequestAnswerer::RequestAnswerer(const ParticipantTable& participants, const AppRegistry& registry)
    : m_participants(participants), m_registry(registry) {}

std::string RequestAnswerer::ErrorBody(const std::string& error, int code) {
    return impl::ErrorBody::WithCode(error, code);
}

RequestAnswerer::Answer RequestAnswerer::Respond(const Request& request) const {
    const Sources from{m_participants, m_registry};
    const impl::MessageTypeInfo* info = impl::FindMessageType(request.type);
    // A type that the table does not know gets the same answer, with fault code 2, as a row that
    // names NotARequest.
    if (info == nullptr) {
        return NotARequest(from, request);
    }
    return ANSWERS[static_cast<size_t>(info->kind)](from, request);
}

}  // namespace router
}  // namespace zarn
