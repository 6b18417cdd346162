#include "metrics/process_stats.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/small_file.h"

namespace zeb::metrics {

double CpuSecondsFromStat(const std::string& stat, long ticksPerSecond) {
    // The program name in parentheses may hold blanks and parentheses: fields follow the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || ticksPerSecond <= 0) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // After the name: state is field 3, utime field 14, stime field 15.
    unsigned long long utime = 0, stime = 0;
    for (int n = 3; n <= 15; ++n) {
        if (!(fields >> field)) return -1;
        if (n == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (n == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(ticksPerSecond);
}

std::uint64_t ResidentBytesFromStatus(const std::string& status) {
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;  // "VmRSS:   1234 kB"
    }
    return 0;
}

ProcessStats ReadProcessStats() {
    ProcessStats st;
    std::string text;
    if (platform::ReadSmallFile("/proc/self/stat", 4096, text)) {
        const double cpu = CpuSecondsFromStat(text, sysconf(_SC_CLK_TCK));
        if (cpu >= 0) st.cpuSeconds = cpu;
    }
    if (platform::ReadSmallFile("/proc/self/status", 65536, text))
        st.residentBytes = ResidentBytesFromStatus(text);
    return st;
}

}  // namespace zeb::metrics
