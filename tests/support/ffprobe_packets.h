// The packets of a recorded file as ffprobe reads them: time stamps and key flag.
#pragma once

#include <string>
#include <vector>

namespace zeb::test {

struct ProbedPacket {
    double ptsSeconds = 0;
    double dtsSeconds = 0;
    bool key = false;
};

// Every video packet of the file in stream (decode) order; empty when ffprobe fails.
std::vector<ProbedPacket> ProbePackets(const std::string& path);
// The longest step between consecutive packets, in seconds (0 for fewer than two).
double LongestStep(const std::vector<ProbedPacket>& packets);

}  // namespace zeb::test
