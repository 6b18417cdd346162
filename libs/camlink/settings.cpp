#include "camlink/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

namespace zeb::camlink {
namespace {

using Section = std::map<std::string, std::string>;

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::map<std::string, Section> ParseIni(std::string_view text) {
    std::map<std::string, Section> sections;
    std::string current;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = TrimBlanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            if (close != std::string_view::npos)
                current = Lower(TrimBlanks(line.substr(1, close - 1)));
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        sections[current][Lower(TrimBlanks(line.substr(0, eq)))] =
            std::string(TrimBlanks(line.substr(eq + 1)));
    }
    return sections;
}

void ReadInt(const Section& section, const char* key, int lo, int hi, int& value) {
    const auto it = section.find(key);
    if (it == section.end()) return;
    int parsed = 0;
    const auto& text = it->second;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || ptr != text.data() + text.size()) return;
    value = std::clamp(parsed, lo, hi);
}

void ReadPath(const Section& section, const char* key, std::string& value) {
    const auto it = section.find(key);
    if (it == section.end()) return;
    std::string_view path = it->second;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    value = std::string(path);
}

void ApplyUrlSection(const Section& section, UrlTable& table) {
    static constexpr const char* kPathKeys[6] = {"pathunknown", "pathmpeg4", "pathmjpeg",
                                                 "pathh264",    "pathmain",  "pathsub"};
    ReadInt(section, "rtspport", 1, 65535, table.rtspPort);
    for (std::size_t i = 0; i < table.rtspPaths.size(); ++i)
        ReadPath(section, kPathKeys[i], table.rtspPaths[i]);
    ReadPath(section, "httpmjpegpath", table.httpMjpegPath);
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

const UrlTable& CamLinkSettings::TableFor(PLATFORM_TYPE platform) const {
    const auto index = static_cast<std::size_t>(platform);
    return index < urls.size() ? urls[index] : urls[PLATFORM_UNKNOWN];
}

CamLinkSettings ParseSettings(std::string_view text) {
    static constexpr const char* kPlatformSections[4] = {
        "url.platform_unknown", "url.platform_dm6441", "url.platform_dm355",
        "url.platform_amba288"};
    CamLinkSettings settings;
    const auto ini = ParseIni(text);
    const auto section = [&ini](const char* name) -> const Section& {
        static const Section kEmpty;
        const auto it = ini.find(name);
        return it == ini.end() ? kEmpty : it->second;
    };

    const Section& general = section("camlink");
    ReadInt(general, "connecttimeoutsec", 1, 120, settings.connectTimeoutSec);
    ReadInt(general, "iotimeoutsec", 1, 60, settings.ioTimeoutSec);
    ReadInt(general, "silencetimeoutsec", 1, 300, settings.silenceTimeoutSec);
    ReadInt(general, "stopwaitms", 100, 10000, settings.stopWaitMs);

    const Section& motion = section("motion");
    int enabled = settings.motion.enabled ? 1 : 0;
    ReadInt(motion, "enabled", 0, 1, enabled);
    settings.motion.enabled = enabled != 0;
    ReadInt(motion, "sensitivity", NETSDK_MOTION_SENSITIVITY_MIN, NETSDK_MOTION_SENSITIVITY_MAX,
            settings.motion.sensitivity);
    ReadInt(motion, "mindurationms", 0, NETSDK_MOTION_MIN_DURATION_MAX_MS,
            settings.motion.minDurationMs);
    ReadInt(motion, "intervalms", 100, 60000, settings.motion.intervalMs);

    for (std::size_t p = 0; p < settings.urls.size(); ++p) {
        ApplyUrlSection(section("url"), settings.urls[p]);
        ApplyUrlSection(section(kPlatformSections[p]), settings.urls[p]);
    }
    return settings;
}

bool ApplyCameraMotion(const NETSDK_MOTION_SETTINGS& camera, MotionSettings& motion) {
    const bool sensitivityOk =
        camera.nSensitivity == 0 || (camera.nSensitivity >= NETSDK_MOTION_SENSITIVITY_MIN &&
                                     camera.nSensitivity <= NETSDK_MOTION_SENSITIVITY_MAX);
    if (!sensitivityOk || camera.nMinDurationMs < -1 ||
        camera.nMinDurationMs > NETSDK_MOTION_MIN_DURATION_MAX_MS)
        return false;
    motion.enabled = motion.enabled && camera.bEnabled != 0;
    if (camera.nSensitivity != 0) motion.sensitivity = camera.nSensitivity;
    if (camera.nMinDurationMs >= 0) motion.minDurationMs = camera.nMinDurationMs;
    std::copy(std::begin(camera.wMask), std::end(camera.wMask), motion.mask.begin());
    return true;
}

CamLinkSettings LoadSettings(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return CamLinkSettings{};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseSettings(text.str());
}

}  // namespace zeb::camlink
