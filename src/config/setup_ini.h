// setup.ini: the adjust-minute count of the frame clock.
#pragma once

#include <array>
#include <string>

namespace zeb::config {

inline constexpr int kMaxAdjustMinutes = 10;

// Where the adjust-minute values land: the controller's fields
// ({dlg.m_nAdjustMinuteCount, dlg.m_nAdjustMinute}). No key of setup.ini fills
// the minutes; they keep their value (0 from construction).
struct AdjustMinuteSettings {
    int& m_nAdjustMinuteCount;
    std::array<int, kMaxAdjustMinutes>& m_nAdjustMinute;
};

// Reads "<appDataPath>/ZEB NVR/Web/xml/setup.ini": m_nAdjustMinuteCount = decimal
// value of [DST_END_MINUTE] DST_END_MINUTE_NUM, 0 when the file, section or key
// is missing, held to 0..10. Always true.
bool LoadSetupIni(const std::string& appDataPath, AdjustMinuteSettings settings);

}  // namespace zeb::config
