#include "RequestAnswerer.h"

#include <GetEndPointsMessage.h>
#include <ParsedXml.h>
#include <TesralMessageCommon.h>
#include <TesralMessageLib.h>

#include <initializer_list>
#include <set>
#include <vector>

namespace zarn {
namespace router {

namespace api = orvix::tesral::api;
namespace impl = orvix::tesral::impl;
using impl::TesralMessageCommon;

namespace {

// The message classes read what they can and silently keep their defaults otherwise; the
// router must answer an unreadable request with an error instead, so it checks first that the
// body has the elements the class needs.
bool IsReadable(const std::string& data, std::initializer_list<const char*> children) {
    impl::ParsedXml parsed(data.c_str());
    rapidxml::xml_node<>* root = parsed.Root("data");
    if (root == nullptr) {
        return false;
    }
    for (const char* child : children) {
        if (root->first_node(child) == nullptr) {
            return false;
        }
    }
    return true;
}

template <typename Message>
std::string TargetSpecifierOf(const Message& message) {
    std::string text(message.GetTargetSpecifierSize(), '\0');
    message.GetTargetSpecifier(&text[0]);
    text.resize(text.size() - 1);
    return text;
}

void AppendElement(std::string& out, const char* name, const std::string& value) {
    out += '<';
    out += name;
    out += '>';
    TesralMessageCommon::AppendEscaped(out, value.c_str());
    out += "</";
    out += name;
    out += '>';
}

std::string EndPointXml(const std::string& id, const std::string& appId) {
    api::EndPoint endPoint;
    endPoint.SetId(id.c_str());
    endPoint.SetAppId(appId.c_str());
    std::string xml(endPoint.GetXmlSize(), '\0');
    endPoint.ToXml(&xml[0]);
    xml.resize(xml.size() - 1);
    return xml;
}

const char* BoolText(bool value) {
    return value ? "true" : "false";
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
    std::string body = "<data>";
    AppendElement(body, "error", error);
    body += "<fault><code>" + std::to_string(code) + "</code></fault></data>";
    return body;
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
            if (!IsReadable(request.data, {})) {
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
    if (!IsReadable(request.data, {})) {
        return Unreadable(request);
    }
    const ParticipantTable::Participant* self =
        m_participants.Find(request.endPointId, request.serviceId);
    std::string body = "<data><result><source>";
    body += EndPointXml(request.endPointId, self != nullptr ? self->appId : request.appId);
    body += "</source><endPoints>";
    for (const ParticipantTable::Participant* participant :
         m_participants.OfService(request.serviceId)) {
        body += EndPointXml(participant->endPointId, participant->appId);
    }
    body += "</endPoints></result></data>";
    return Answer{impl::GetEndPointsMessage::TYPE, body};
}

RequestAnswerer::Answer RequestAnswerer::TargetQuery(const Request& request) const {
    if (!IsReadable(request.data, {"targetSpecifier", "result"})) {
        return Unreadable(request);
    }
    std::string specifier;
    if (request.route == Route::ANSWER_APP_PATH) {
        api::GetAppPathMessage question;
        question.SetData(request.data.c_str());
        specifier = TargetSpecifierOf(question);
    } else {
        // The two yes/no questions have the same body.
        api::IsAppInstalledMessage question;
        question.SetData(request.data.c_str());
        specifier = TargetSpecifierOf(question);
    }
    std::string body = "<data>";
    AppendElement(body, "targetSpecifier", specifier);
    if (request.route == Route::ANSWER_APP_PATH) {
        AppendElement(body, "result", m_registry.GetAppPath(specifier));
    } else {
        bool result = request.route == Route::ANSWER_RUNNING
                          ? IsRunning(request.serviceId, specifier)
                          : m_registry.IsInstalled(specifier);
        body += "<result>";
        body += BoolText(result);
        body += "</result>";
    }
    body += "</data>";
    return Answer{request.type, body};
}

RequestAnswerer::Answer RequestAnswerer::Specifiers() const {
    std::string body = "<data><result>";
    for (const std::string& specifier : m_registry.GetSpecifiers()) {
        AppendElement(body, "targetSpecifier", specifier);
    }
    body += "</result></data>";
    return Answer{api::GetTargetSpecifiersMessage::TYPE, body};
}

RequestAnswerer::Answer RequestAnswerer::Launch(const Request& request) const {
    if (!IsReadable(request.data, {"targetSpecifier", "result"})) {
        return Unreadable(request);
    }
    api::LaunchAppMessage question;
    question.SetData(request.data.c_str());
    std::string specifier = TargetSpecifierOf(question);
    std::string cmdLine(question.GetCmdLineSize(), '\0');
    question.GetCmdLine(&cmdLine[0]);
    cmdLine.resize(cmdLine.size() - 1);
    // The focus flag is carried back as asked; a freshly started program takes the focus the
    // desktop gives it, which the router cannot change.
    bool result = m_registry.Launch(specifier, cmdLine);
    std::string body = "<data>";
    AppendElement(body, "targetSpecifier", specifier);
    AppendElement(body, "cmdLine", cmdLine);
    body += "<focus>";
    body += BoolText(question.GetFocus());
    body += "</focus><result>";
    body += BoolText(result);
    body += "</result></data>";
    return Answer{api::LaunchAppMessage::TYPE, body};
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
