#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace zeb::test {

namespace {

std::tm Fields(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return tm;
}

}  // namespace

std::int64_t LocalMs(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm = Fields(year, month, day, hour, minute, second);
    return static_cast<std::int64_t>(std::mktime(&tm)) * 1000;
}

std::int64_t UtcMs(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm = Fields(year, month, day, hour, minute, second);
    return static_cast<std::int64_t>(timegm(&tm)) * 1000;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zebtest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace zeb::test
