#include "config/setup_ini.h"

#include <algorithm>

#include "config/config_paths.h"
#include "config/ini_reader.h"
#include "config/text_convert.h"

namespace zeb::config {

bool LoadSetupIni(const std::string& appDataPath, AdjustMinuteSettings settings) {
    std::string path = XmlFilePath(appDataPath, kSetupIni);
    CIni ini;
    ini.SetPathName(path.c_str());
    int count = DecimalValue(ini.GetString("DST_END_MINUTE", "DST_END_MINUTE_NUM", nullptr));
    // The count is the number of minute values examined: never more than there are.
    settings.m_nAdjustMinuteCount = std::clamp(count, 0, kMaxAdjustMinutes);
    return true;
}

}  // namespace zeb::config
