#include "BusClient.h"

#include <TesralMessageLib.hpp>
#include <cstdlib>
#include <rapidxml/rapidxml.hpp>
#include <vector>

#include "Prerequisites.h"
#include "ToolError.h"
#include "Verbose.h"

namespace tesral_tool {

using orvix::tesral::api::ErrorMessage;
using orvix::tesral::api::ITesralMessageDispatcher;
using orvix::tesral::api::TesralMessage;

namespace {

std::string ErrorText(const ErrorMessage& error) {
    return tesral::Text(error, &ErrorMessage::GetErrorSize, &ErrorMessage::GetError);
}

// The code in the error's <fault><code>, 0 when there is none. The service library answers a
// request it could not deliver (no router, no answer) with an error of its own whose code is
// negative, like its own failures everywhere; the router's refusals have positive codes.
long FaultCode(const ErrorMessage& error) {
    std::vector<char> fault(static_cast<size_t>(error.GetFaultSize()) + 1, '\0');
    error.GetFault(fault.data());
    rapidxml::xml_document<> document;
    try {
        document.parse<0>(fault.data());
    } catch (const rapidxml::parse_error&) {
        return 0;
    }
    const rapidxml::xml_node<>* root = document.first_node("fault");
    const rapidxml::xml_node<>* code = root ? root->first_node("code") : nullptr;
    return code ? std::strtol(code->value(), nullptr, 10) : 0;
}

// The library's own report of a send it could not make ends in "(code N)", the service
// library's status; 0 when the text is not such a report.
long ReportedCode(const std::string& text) {
    const std::string marker = "(code ";
    const size_t at = text.rfind(marker);
    if (text.rfind("could not send ", 0) != 0 || at == std::string::npos) return 0;
    return std::strtol(text.c_str() + at + marker.size(), nullptr, 10);
}

// The service library's codes for what the bus refuses: too large (-3), a text it cannot
// carry (-4), refused by the router (-5). The others say the bus or the router is not there.
int StatusOfCode(long code) {
    return code == -3 || code == -4 || code == -5 ? REFUSED : UNAVAILABLE;
}

}  // namespace

BusClient::BusClient(const std::string& appId) : m_appId(appId) {
    Prerequisites::Check();
    m_dispatcher = ITesralMessageDispatcher::Create(appId.c_str(), this, this);
    if (m_dispatcher == nullptr) {
        const std::string reason = tesral::LastFailureReason();
        throw ToolError(UNAVAILABLE,
                        "the service library at " + Prerequisites::DescribeServiceLibrary() +
                            " cannot be used" + (reason.empty() ? std::string() : ": " + reason));
    }
}

BusClient::~BusClient() {
    delete m_dispatcher;
}

void BusClient::OnRefreshed(void* context) {
    auto* self = static_cast<BusClient*>(context);
    // Read here, inside the answer's delivery, so that no later answer can replace the
    // directory between the self endpoint and the entries.
    Directory directory;
    directory.self = self->m_dispatcher->GetSelfEndPoint();
    directory.entries = tesral::EndPoints(*self->m_dispatcher);
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_directory = std::move(directory);
        self->m_refreshed = true;
    }
    self->m_arrived.notify_all();
}

void BusClient::ThrowSendFailureLocked() const {
    if (!m_sendFailure.empty()) {
        throw ToolError(static_cast<ExitStatus>(m_sendFailureStatus), m_sendFailure);
    }
}

void BusClient::Send(const TesralMessage& message) {
    m_dispatcher->Send(message);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ThrowSendFailureLocked();
    }
    // The library reports a failed send on a thread of its own, at once; the router's answer
    // takes a round trip on the bus, so by then the report is in.
    Refresh();
}

Directory BusClient::Refresh() {
    // Two rounds settle it; the third is for a push that crossed the second request.
    for (int round = 1;; ++round) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_refreshed = false;
        }
        Verbose::Say("asking for the endpoint list");
        m_dispatcher->RefreshEndPoints(&BusClient::OnRefreshed, this);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived.wait(lock, [this] { return m_refreshed || !m_sendFailure.empty(); });
        ThrowSendFailureLocked();
        Verbose::Say("endpoint list: " + std::to_string(m_directory.entries.size()) +
                     " endpoints, this one " + tesral::Id(m_directory.self) + " as " +
                     tesral::AppId(m_directory.self));
        if (round == 3 || tesral::AppId(m_directory.self) == m_appId) return m_directory;
    }
}

void BusClient::HandleMessage(TesralMessage& message) {
    const auto* error = dynamic_cast<const ErrorMessage*>(&message);
    if (error != nullptr) {
        const std::string text = ErrorText(*error);
        long code = FaultCode(*error);
        if (code == 0 && tesral::AppId(*error) == m_appId) code = ReportedCode(text);
        if (std::this_thread::get_id() == m_sendingThread || code < 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_sendFailure.empty()) {
                m_sendFailure = text;
                m_sendFailureStatus = StatusOfCode(code);
            }
            m_arrived.notify_all();
            return;
        }
    }
    Received received{std::chrono::system_clock::now(),
                      std::unique_ptr<TesralMessage>(message.Clone())};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(received));
    }
    m_arrived.notify_all();
}

Received BusClient::Next() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_arrived.wait(lock, [this] { return !m_queue.empty() || !m_sendFailure.empty(); });
    ThrowSendFailureLocked();
    Received received = std::move(m_queue.front());
    m_queue.pop_front();
    return received;
}

Received BusClient::WaitFor(const std::function<bool(const TesralMessage&)>& wanted) {
    for (;;) {
        Received received = Next();
        const TesralMessage& message = *received.message;
        if (const auto* error = dynamic_cast<const ErrorMessage*>(&message)) {
            throw ToolError(REFUSED, "the bus refused: " + ErrorText(*error));
        }
        if (wanted(message)) {
            Verbose::Say("answer " + tesral::Type(message) + " from " + tesral::AppId(message));
            return received;
        }
        Verbose::Say("passing over " + tesral::Type(message) + " from " + tesral::AppId(message));
    }
}

}  // namespace tesral_tool
