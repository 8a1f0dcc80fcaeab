#include "RequestAnswerer.h"

#include <EndPointListBody.h>
#include <ErrorBody.h>
#include <GetEndPointsMessage.h>
#include <LaunchAppBody.h>
#include <OwnedText.h>
#include <ParsedXml.h>
#include <TargetListBody.h>
#include <TargetQueryBody.h>
#include <TesralMessageCommon.h>
#include <TesralMessageLib.h>
#include <XmlSink.h>

#include <set>
#include <vector>

namespace zarn {
namespace router {

namespace api = orvix::tesral::api;
namespace impl = orvix::tesral::impl;
using impl::OwnedText;
using impl::TesralMessageCommon;

namespace {

// The endpoint-list and specifier-list requests carry nothing the router needs; their body only
// has to be one. The other requests are read by their body's own reader, which tells whether
// the body holds what the class needs.
bool IsBody(const std::string& data) {
    impl::ParsedXml parsed(data.c_str());
    return parsed.Root("data") != nullptr;
}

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
RequestAnswerer::Answer Unreadable(const RequestAnswerer::Request& request) {
    return RequestAnswerer::Answer{
        api::ErrorMessage::TYPE,
        RequestAnswerer::ErrorBody("The request " + request.type + " could not be read",
                                   RequestAnswerer::UNREADABLE_REQUEST)};
}

}  // namespace

RequestAnswerer::RequestAnswerer(const ParticipantTable& participants, const AppRegistry& registry)
    : m_participants(participants), m_registry(registry) {}

std::string RequestAnswerer::ErrorBody(const std::string& error, int code) {
    return RoutingTable::ErrorBody(error, code);
}

RequestAnswerer::Answer RequestAnswerer::Respond(const Request& request) const {
    switch (request.route) {
        case Route::ANSWER_END_POINTS:
            return EndPoints(request);
        case Route::ANSWER_INSTALLED:
        case Route::ANSWER_RUNNING:
        case Route::ANSWER_APP_PATH:
            return TargetQuery(request);
        case Route::ANSWER_SPECIFIERS:
            if (!IsBody(request.data)) {
                break;
            }
            return Specifiers();
        case Route::ANSWER_LAUNCH:
            return Launch(request);
        case Route::TO_DESTINATIONS:
        case Route::TO_OTHERS:
            return Answer{api::ErrorMessage::TYPE,
                          ErrorBody("The router does not answer " + request.type, NOT_A_REQUEST)};
    }
    return Unreadable(request);
}

RequestAnswerer::Answer RequestAnswerer::EndPoints(const Request& request) const {
    if (!IsBody(request.data)) {
        return Unreadable(request);
    }
    const ParticipantTable::Participant* self =
        m_participants.Find(request.endPointId, request.serviceId);
    const api::EndPoint source =
        MakeEndPoint(request.endPointId, self != nullptr ? self->appId : request.appId);
    std::vector<api::EndPoint> listed;
    for (const ParticipantTable::Participant* participant :
         m_participants.OfService(request.serviceId)) {
        listed.push_back(MakeEndPoint(participant->endPointId, participant->appId));
    }
    return Answer{impl::GetEndPointsMessage::TYPE, impl::XmlString([&](impl::XmlSink& sink) {
                      impl::EndPointListBody::Write(sink, source, listed.data(), listed.size());
                  })};
}

RequestAnswerer::Answer RequestAnswerer::TargetQuery(const Request& request) const {
    // The three questions share one body.
    OwnedText specifierText;
    OwnedText asked;
    if (!impl::TargetQueryBody::Read(request.data.c_str(), specifierText, asked)) {
        return Unreadable(request);
    }
    const std::string specifier = TextOf(specifierText);
    std::string body;
    if (request.route == Route::ANSWER_APP_PATH) {
        const std::string path = m_registry.GetAppPath(specifier);
        body = impl::XmlString([&](impl::XmlSink& sink) {
            impl::TargetQueryBody::Write(sink, specifier.c_str(), path.c_str());
        });
    } else {
        const bool result = request.route == Route::ANSWER_RUNNING
                                ? IsRunning(request.serviceId, specifier)
                                : m_registry.IsInstalled(specifier);
        body = impl::XmlString([&](impl::XmlSink& sink) {
            impl::TargetQueryBody::Write(sink, specifier.c_str(), result);
        });
    }
    return Answer{request.type, body};
}

RequestAnswerer::Answer RequestAnswerer::Specifiers() const {
    const std::vector<std::string> specifiers = m_registry.GetSpecifiers();
    std::vector<const char*> entries;
    for (const std::string& specifier : specifiers) {
        entries.push_back(specifier.c_str());
    }
    return Answer{api::GetTargetSpecifiersMessage::TYPE, impl::XmlString([&](impl::XmlSink& sink) {
                      impl::TargetListBody::Write(sink, entries.data(), entries.size());
                  })};
}

RequestAnswerer::Answer RequestAnswerer::Launch(const Request& request) const {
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
    const bool result = m_registry.Launch(specifier, cmdLine);
    return Answer{api::LaunchAppMessage::TYPE, impl::XmlString([&](impl::XmlSink& sink) {
                      impl::LaunchAppBody::Write(sink, specifier.c_str(), cmdLine.c_str(), focus,
                                                 result);
                  })};
}

bool RequestAnswerer::IsRunning(const std::string& serviceId,
                                const std::string& targetSpecifier) const {
    // The same rule as the dispatcher's directory lookup by specifier, then the desktop
    // entries that name the application id their program runs as.
    std::string name = TesralMessageCommon::GetSpecifierName(targetSpecifier);
    std::vector<const ParticipantTable::Participant*> participants =
        m_participants.OfService(serviceId);
    for (const ParticipantTable::Participant* participant : participants) {
        if (TesralMessageCommon::AppIdToSpecifier(participant->appId) == name) {
            return true;
        }
    }
    if (participants.empty()) {
        return false;
    }
    std::set<std::string> appIds = m_registry.AppIdsOf(targetSpecifier);
    for (const ParticipantTable::Participant* participant : participants) {
        if (appIds.count(participant->appId) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace router
}  // namespace zarn
