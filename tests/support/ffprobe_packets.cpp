#include "support/ffprobe_packets.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace zeb::test {

std::vector<ProbedPacket> ProbePackets(const std::string& path) {
    TempDir tmp;
    ChildProcess probe;
    if (!probe.Start("/usr/bin/ffprobe",
                     {"-v", "error", "-select_streams", "v:0", "-show_entries",
                      "packet=pts_time,dts_time,flags", "-of", "csv=p=0", path},
                     {}, tmp / "probe")) {
        return {};
    }
    int status = -1;
    if (!probe.Wait(60000, &status) || status != 0) return {};
    std::vector<ProbedPacket> packets;
    std::istringstream in(probe.StdOut());
    for (std::string line; std::getline(in, line);) {
        // pts_time,dts_time,flags
        const std::size_t comma = line.find(',');
        const std::size_t second = comma == std::string::npos ? comma : line.find(',', comma + 1);
        if (second == std::string::npos) continue;
        ProbedPacket p;
        p.ptsSeconds = std::atof(line.substr(0, comma).c_str());
        p.dtsSeconds = std::atof(line.substr(comma + 1, second - comma - 1).c_str());
        p.key = line.find('K', second) != std::string::npos;
        packets.push_back(p);
    }
    return packets;
}

double LongestStep(const std::vector<ProbedPacket>& packets) {
    double longest = 0;
    for (std::size_t i = 1; i < packets.size(); ++i) {
        const double step = packets[i].ptsSeconds - packets[i - 1].ptsSeconds;
        if (step > longest) longest = step;
    }
    return longest;
}

}  // namespace zeb::test
