#include "CpuMeter.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tesral_bench {

CpuMeter::CpuMeter(const std::vector<std::pair<std::string, pid_t>>& processes) {
    for (auto& process : processes) {
        if (process.second > 0)
            m_processes.emplace_back(process.first, std::vector<pid_t>{process.second});
    }
}

void CpuMeter::Add(const std::string& name, std::vector<pid_t> group) {
    m_processes.emplace_back(name, std::move(group));
}

double CpuMeter::GroupMicroseconds(const std::vector<pid_t>& group) const {
    double total = 0;
    for (pid_t pid : group) total += CpuMicroseconds(pid);
    return total;
}

double CpuMeter::CpuMicroseconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields after it are counted from its ')'.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 3 to 15 of the file; user time and system time are 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14) ticks += std::stod(field);
    }
    return ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void CpuMeter::Start() {
    m_start.clear();
    for (const auto& process : m_processes) m_start.push_back(GroupMicroseconds(process.second));
}

void CpuMeter::Stop(benchmark::State& state, double units) const {
    if (units <= 0 || m_start.size() != m_processes.size()) return;
    for (size_t i = 0; i < m_processes.size(); ++i) {
        state.counters[m_processes[i].first + "_cpu_us"] =
            (GroupMicroseconds(m_processes[i].second) - m_start[i]) / units;
    }
}

}  // namespace tesral_bench
