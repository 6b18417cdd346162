// The recorder process's own figures, from /proc/self.
#pragma once

#include <cstdint>
#include <string>

namespace zeb::metrics {

struct ProcessStats {
    double cpuSeconds = 0;            // user and system time
    std::uint64_t residentBytes = 0;  // resident set size
};

// User plus system CPU seconds from the text of /proc/<pid>/stat; -1 when it does not parse.
double CpuSecondsFromStat(const std::string& stat, long ticksPerSecond);
// Resident bytes from the text of /proc/<pid>/status (its VmRSS line); 0 when absent.
std::uint64_t ResidentBytesFromStatus(const std::string& status);
// Both for this process; zeros for what cannot be read.
ProcessStats ReadProcessStats();

}  // namespace zeb::metrics
