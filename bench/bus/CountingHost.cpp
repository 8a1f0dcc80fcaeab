#include "CountingHost.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

using namespace orvix::tesral::api;

namespace tesral_bench {

namespace {

const char* const SEQ_TYPE = "tesral.HostMessage.bench.seq";

template <typename Size, typename Fill>
std::string ReadText(Size size, Fill fill) {
    uint64_t n = size();
    if (n == 0) return {};
    std::vector<char> buffer(static_cast<size_t>(n));
    fill(buffer.data());
    return std::string(buffer.data(), buffer.size() - 1);
}

}  // namespace

CountingHost::CountingHost(std::string appId) : m_appId(std::move(appId)) {}

int CountingHost::Run(const std::string& appId) {
    CountingHost host(appId);
    host.m_dispatcher = ITesralMessageDispatcher::Create(appId.c_str(), &host, &host.m_errors);
    if (!host.m_dispatcher) {
        host.Print("create-failed");
        return 2;
    }
    host.Print("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!host.Execute(line)) break;
    }
    // A blocked listener never returns: leave without waiting for the delivery thread.
    if (host.m_block) {
        std::fflush(stdout);
        std::_Exit(0);
    }
    delete host.m_dispatcher;
    return 0;
}

void CountingHost::HandleMessage(TesralMessage& message) {
    if (m_block) {
        std::mutex never;
        std::unique_lock<std::mutex> lock(never);
        m_never.wait(lock, [] { return false; });
    }
    auto* host = dynamic_cast<HostMessage*>(&message);
    if (!host) return;
    const auto now = StreamTally::Clock::now();
    std::string type =
        ReadText([&] { return message.GetTypeSize(); }, [&](char* b) { message.GetType(b); });
    if (type != SEQ_TYPE) return;
    std::string appId =
        ReadText([&] { return message.GetAppIdSize(); }, [&](char* b) { message.GetAppId(b); });
    std::string payload =
        ReadText([&] { return host->GetPayloadSize(); }, [&](char* b) { host->GetPayload(b); });
    const uint64_t sequence = std::strtoull(payload.c_str(), nullptr, 10);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tallies[appId].Add(sequence, m_start, now);
}

void CountingHost::Errors::HandleMessage(TesralMessage& message) {
    std::string text = "?", fault;
    if (auto* error = dynamic_cast<ErrorMessage*>(&message)) {
        text =
            ReadText([&] { return error->GetErrorSize(); }, [&](char* b) { error->GetError(b); });
        fault =
            ReadText([&] { return error->GetFaultSize(); }, [&](char* b) { error->GetFault(b); });
    }
    {
        std::lock_guard<std::mutex> lock(m_host.m_mutex);
        ++m_host.m_errorCount;
        m_host.m_errorLost += std::strtoull(text.c_str(), nullptr, 10);
    }
    m_host.Print("error " + text + " | " + fault);
}

bool CountingHost::Execute(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "quit") return false;
    if (command == "stream" || command == "stream-for") {
        double amount = 0, rate = 0;
        size_t bytes = 0;
        in >> amount >> rate >> bytes;
        if (command == "stream") {
            Stream(static_cast<uint64_t>(amount), 0, rate, bytes);
        } else {
            Stream(UINT64_MAX, amount, rate, bytes);
        }
    } else if (command == "refresh") {
        m_dispatcher->RefreshEndPoints(
            [](void* self) {
                auto* host = static_cast<CountingHost*>(self);
                host->Print("endpoints " + std::to_string(host->m_dispatcher->GetEndPointsCount()));
            },
            this);
    } else if (command == "report") {
        Report();
    } else if (command == "block") {
        m_block = true;
        Print("blocking");
    } else if (!command.empty()) {
        Print("unknown-command " + command);
    }
    return true;
}

void CountingHost::Stream(uint64_t count, double seconds, double rate, size_t bytes) {
    const auto start = StreamTally::Clock::now();
    const auto end = start + std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
    std::string payload;
    double maxSendMs = 0;
    uint64_t sent = 0;
    for (; sent < count; ++sent) {
        if (seconds > 0 && StreamTally::Clock::now() >= end) break;
        if (rate > 0) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(
                                                      static_cast<double>(sent) * 1e6 / rate)));
        }
        payload = std::to_string(sent) + " ";
        if (payload.size() < bytes) payload.resize(bytes, 'x');
        HostMessage message(SEQ_TYPE);
        message.SetPayload(payload.data(), payload.size());
        const auto before = StreamTally::Clock::now();
        m_dispatcher->Send(message);
        const double ms =
            std::chrono::duration<double, std::milli>(StreamTally::Clock::now() - before).count();
        maxSendMs = std::max(maxSendMs, ms);
    }
    const double elapsed = std::chrono::duration<double>(StreamTally::Clock::now() - start).count();
    char text[128];
    std::snprintf(text, sizeof text, "streamed %llu seconds %.1f max-send-ms %.1f",
                  static_cast<unsigned long long>(sent), elapsed, maxSendMs);
    Print(text);
}

void CountingHost::Report() {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_tallies) {
            const StreamTally& t = entry.second;
            size_t windows = 0;
            uint64_t least = t.MinWindow(windows);
            char text[512];
            std::snprintf(text, sizeof text,
                          "report %s received=%llu duplicated=%llu reordered=%llu end=%llu "
                          "gaps=%llu min=%llu windows=%zu mean=%.0f",
                          entry.first.c_str(), static_cast<unsigned long long>(t.Distinct()),
                          static_cast<unsigned long long>(t.Duplicated()),
                          static_cast<unsigned long long>(t.Reordered()),
                          static_cast<unsigned long long>(t.End()),
                          static_cast<unsigned long long>(t.Gaps()),
                          static_cast<unsigned long long>(least), windows, t.MeanWindow());
            lines.emplace_back(text);
        }
        lines.push_back("errors " + std::to_string(m_errorCount) + " " +
                        std::to_string(m_errorLost));
    }
    for (const std::string& line : lines) Print(line);
}

void CountingHost::Print(const std::string& line) {
    std::string text = line;
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    text += '\n';
    std::lock_guard<std::mutex> lock(m_outputMutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace tesral_bench
