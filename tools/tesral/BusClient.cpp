#include "BusClient.h"

#include "Diagnostics.h"
#include "Prerequisites.h"
#include "Texts.h"
#include "ToolError.h"

namespace tesral_tool {

using orvix::tesral::api::EndPoint;
using orvix::tesral::api::ErrorMessage;
using orvix::tesral::api::ITesralMessageDispatcher;
using orvix::tesral::api::TesralMessage;

BusClient::BusClient(const std::string& appId) {
    Prerequisites::Check();
    m_dispatcher = ITesralMessageDispatcher::Create(appId.c_str(), this, this);
    if (m_dispatcher == nullptr) {
        throw ToolError(UNAVAILABLE, "the service library at " +
                                         Prerequisites::DescribeServiceLibrary() +
                                         " cannot be used");
    }
}

BusClient::~BusClient() {
    delete m_dispatcher;
}

void BusClient::OnRefreshed(void* context) {
    auto* self = static_cast<BusClient*>(context);
    // Read here, inside the answer's delivery, so that no later answer can change the
    // directory between the count and the copy.
    ITesralMessageDispatcher& dispatcher = *self->m_dispatcher;
    Directory directory;
    directory.self = dispatcher.GetSelfEndPoint();
    directory.entries.resize(static_cast<size_t>(dispatcher.GetEndPointsCount()));
    dispatcher.GetEndPoints(directory.entries.data());
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_directory = std::move(directory);
        self->m_refreshed = true;
    }
    self->m_arrived.notify_all();
}

Directory BusClient::Refresh() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refreshed = false;
    }
    Diagnostics::Say("asking for the endpoint list");
    m_dispatcher->RefreshEndPoints(&BusClient::OnRefreshed, this);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_arrived.wait(lock, [this] { return m_refreshed; });
    Diagnostics::Say("endpoint list: " + std::to_string(m_directory.entries.size()) +
                     " endpoints, this one " + Texts::Id(m_directory.self));
    return m_directory;
}

void BusClient::HandleMessage(TesralMessage& message) {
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
    m_arrived.wait(lock, [this] { return !m_queue.empty(); });
    Received received = std::move(m_queue.front());
    m_queue.pop_front();
    return received;
}

Received BusClient::WaitFor(const std::function<bool(const TesralMessage&)>& wanted) {
    for (;;) {
        Received received = Next();
        const TesralMessage& message = *received.message;
        if (const auto* error = dynamic_cast<const ErrorMessage*>(&message)) {
            const std::string text = Texts::Read([&] { return error->GetErrorSize(); },
                                                 [&](char* b) { error->GetError(b); });
            throw ToolError(NO, "the bus answered with an error: " + text);
        }
        if (wanted(message)) {
            Diagnostics::Say("answer " + Texts::Type(message) + " from " + Texts::AppId(message));
            return received;
        }
        Diagnostics::Say("passing over " + Texts::Type(message) + " from " + Texts::AppId(message));
    }
}

}  // namespace tesral_tool
