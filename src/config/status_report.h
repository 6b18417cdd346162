// The live status for the web interface ("act=Status"): the main window's
// channel rows and recent log lines, written to Web/xml/status.xml.
#pragma once

#include <functional>
#include <string>

#include "ui/list_model.h"

namespace zeb::config {

inline constexpr char kStatusXml[] = "status.xml";
// Log lines the status carries (the newest ones).
inline constexpr int kStatusLogLines = 100;

// Why a channel (the number in its row's first cell) is not connected or not recorded;
// empty: nothing to tell.
using ChannelReasonFunction = std::function<std::string(int chNo)>;

// Writes <status><ConnectedCount/><channel>...<Reason/></channel>...<log><line/>...</log></status>
// to path: 701 written, -701 the file could not be written.
int WriteStatusXml(const std::string& path, int connectedCount, const ui::ListModel& channels,
                   const ui::ListModel& log, const ChannelReasonFunction& reasonOf);

}  // namespace zeb::config
