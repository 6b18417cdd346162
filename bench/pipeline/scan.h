// Reading recorded files back: every packet of every file, the frame counters
// checked across the files of one camera in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/frames/frame_counter.h"

namespace zeb::bench {

struct ScanResult {
    int files = 0;
    int unreadable = 0;  // files libavformat could not open or read to the end
    std::uint64_t bytes = 0;
    SequenceCheck sequence;
    std::vector<std::string> problems;
};

// The files of one camera, oldest first.
ScanResult ScanFiles(const std::vector<std::string>& files);
// One JSON object of a scan.
std::string ScanJson(const ScanResult& result);

// Command-line forms: "scan FILE..." and "scan-store RECORD_FOLDER" (per channel).
int ScanMain(const std::vector<std::string>& args);

}  // namespace zeb::bench
