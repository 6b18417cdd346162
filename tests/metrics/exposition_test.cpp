// The Prometheus text format: a table of metrics whose labels need escaping, rendered and
// parsed back by a small parser of the format.
#include "metrics/exposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "metrics/process_stats.h"

namespace zeb::metrics {
namespace {

struct Parsed {
    std::string name;
    std::map<std::string, std::string> labels;  // unescaped values
    std::string value;
};

bool NameChar(char c, bool first) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' ||
           (!first && std::isdigit(static_cast<unsigned char>(c)));
}

// One sample line: name{label="value",...} value; nullopt when it breaks the format.
std::optional<Parsed> ParseSample(const std::string& line) {
    Parsed p;
    std::size_t i = 0;
    while (i < line.size() && NameChar(line[i], i == 0)) p.name += line[i++];
    if (p.name.empty()) return std::nullopt;
    if (i < line.size() && line[i] == '{') {
        ++i;
        while (i < line.size() && line[i] != '}') {
            std::string label;
            while (i < line.size() && NameChar(line[i], label.empty())) label += line[i++];
            if (label.empty() || line.compare(i, 2, "=\"") != 0) return std::nullopt;
            i += 2;
            std::string value;
            for (; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\n') return std::nullopt;
                if (line[i] != '\\') {
                    value += line[i];
                    continue;
                }
                if (++i >= line.size()) return std::nullopt;
                if (line[i] == 'n') {
                    value += '\n';
                } else if (line[i] == '\\' || line[i] == '"') {
                    value += line[i];
                } else {
                    return std::nullopt;
                }
            }
            if (i >= line.size()) return std::nullopt;
            ++i;  // the closing quote
            if (!p.labels.emplace(label, value).second) return std::nullopt;
            if (i < line.size() && line[i] == ',') ++i;
        }
        if (i >= line.size()) return std::nullopt;
        ++i;  // '}'
    }
    if (i >= line.size() || line[i] != ' ') return std::nullopt;
    p.value = line.substr(i + 1);
    if (p.value.empty()) return std::nullopt;
    if (p.value != "NaN" && p.value != "+Inf" && p.value != "-Inf") {
        std::size_t used = 0;
        try {
            std::stod(p.value, &used);
        } catch (...) {
            return std::nullopt;
        }
        if (used != p.value.size()) return std::nullopt;
    }
    return p;
}

// The whole text: every line a comment of HELP/TYPE or a valid sample of a family whose
// TYPE came before it; samples of a family in one block.
struct ParsedText {
    std::vector<Parsed> samples;
    std::map<std::string, std::string> types, helps;
    std::vector<std::string> errors;
};

ParsedText ParseText(const std::string& text) {
    ParsedText out;
    std::istringstream lines(text);
    std::string line, current;
    std::set<std::string> done;
    while (std::getline(lines, line)) {
        if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) {
            std::istringstream words(line.substr(7));
            std::string name, rest;
            words >> name;
            std::getline(words, rest);
            if (!rest.empty()) rest.erase(0, 1);
            if (line[2] == 'H') {
                out.helps[name] = rest;
            } else {
                if (rest != "counter" && rest != "gauge") out.errors.push_back("type: " + line);
                if (!out.helps.count(name)) out.errors.push_back("TYPE before HELP: " + line);
                if (!out.types.emplace(name, rest).second) out.errors.push_back("again: " + line);
                if (!current.empty()) done.insert(current);
                current = name;
            }
            continue;
        }
        std::optional<Parsed> s = ParseSample(line);
        if (!s) {
            out.errors.push_back("bad sample: " + line);
            continue;
        }
        if (s->name != current || done.count(s->name))
            out.errors.push_back("sample without its TYPE before it: " + line);
        out.samples.push_back(*s);
    }
    return out;
}

TEST(Exposition, EveryLineParsesBackWithItsLabelsAndTypeBeforeItsSamples) {
    struct Row {
        const char* suffix;
        MetricType type;
        std::string labelValue;
        double value;
        const char* rendered;
    };
    const Row rows[] = {
        {"camera_frames_received_total", MetricType::kCounter, "gate", 1234, "1234"},
        {"camera_bytes_received_total", MetricType::kCounter, "say \"cheese\"", 5e9, "5000000000"},
        {"camera_last_frame_age_seconds", MetricType::kGauge, "back\\slash", 0.25, "0.25"},
        {"camera_connected", MetricType::kGauge, "two\nlines", 1, "1"},
        {"drive_days_kept", MetricType::kGauge, "Ünïcode ☃ {x=\"y\"}", 12.5, "12.5"},
        {"drive_free_bytes", MetricType::kGauge, "", 0, "0"},
        {"drive_write_latency_seconds", MetricType::kGauge, "nan", std::nan(""), "NaN"},
        {"drive_sync_latency_seconds", MetricType::kGauge, "inf", HUGE_VAL, "+Inf"},
    };
    std::vector<MetricFamily> families;
    for (const Row& r : rows) {
        MetricFamily f{std::string(kPrefix) + r.suffix, "Help with \\ and\nnewline.", r.type, {}};
        f.Add(r.value, {{"channel", "1"}, {"name", r.labelValue}});
        f.Add(r.value, {{"channel", "2"}, {"name", r.labelValue + "2"}});
        families.push_back(f);
    }
    families.push_back(MetricFamily{"zeb_nvr_empty", "Nothing.", MetricType::kGauge, {}});
    families.push_back(MetricFamily{"zeb_nvr_uptime_seconds", "Up.", MetricType::kGauge, {}});
    families.back().Add(3);

    const std::string text = Render(families);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const ParsedText parsed = ParseText(text);
    EXPECT_TRUE(parsed.errors.empty()) << ::testing::PrintToString(parsed.errors) << text;
    ASSERT_EQ(parsed.samples.size(), std::size(rows) * 2 + 1);
    EXPECT_EQ(parsed.types.count("zeb_nvr_empty"), 0u) << "a family without samples is left out";
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const Parsed& s = parsed.samples[i * 2];
        EXPECT_EQ(s.name, std::string("zeb_nvr_") + r.suffix);
        EXPECT_EQ(s.labels.at("channel"), "1");
        EXPECT_EQ(s.labels.at("name"), r.labelValue) << "escaped and back";
        EXPECT_EQ(s.value, r.rendered);
        EXPECT_EQ(parsed.types.at(s.name), r.type == MetricType::kCounter ? "counter" : "gauge");
        EXPECT_EQ(parsed.helps.at(s.name), "Help with \\\\ and\\nnewline.");
    }
    EXPECT_EQ(parsed.samples.back().labels.size(), 0u);
    EXPECT_NE(text.find("\nzeb_nvr_uptime_seconds 3\n"), std::string::npos);
}

TEST(Exposition, LabelValuesEscapeExactlyBackslashQuoteAndLineFeed) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c :
         {Case{"plain", "plain"}, Case{"a\\b", "a\\\\b"}, Case{"\"q\"", "\\\"q\\\""},
          Case{"l\nf", "l\\nf"}, Case{"tab\tcr\r", "tab\tcr\r"}, Case{"", ""}})
        EXPECT_EQ(EscapeLabelValue(c.in), c.out) << c.in;
    EXPECT_EQ(EscapeHelp("say \"x\"\n"), "say \"x\"\\n");
}

TEST(ProcessStats, CpuSecondsAndResidentMemoryFromProcTexts) {
    // Fields after the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime stime ...
    const std::string stat = "4242 (we (ird) name) S 1 2 3 4 5 6 7 8 9 10 250 150 0 0 20 0 1\n";
    EXPECT_DOUBLE_EQ(CpuSecondsFromStat(stat, 100), 4.0);
    EXPECT_EQ(CpuSecondsFromStat("no name here", 100), -1);
    EXPECT_EQ(CpuSecondsFromStat("1 (x) S 1 2", 100), -1);
    EXPECT_EQ(ResidentBytesFromStatus("Name:\tx\nVmPeak:\t 900 kB\nVmRSS:\t   1234 kB\n"),
              1234u * 1024);
    EXPECT_EQ(ResidentBytesFromStatus("Name:\tx\n"), 0u);
    const ProcessStats self = ReadProcessStats();
    EXPECT_GT(self.residentBytes, 0u);
    EXPECT_GE(self.cpuSeconds, 0);
}

}  // namespace
}  // namespace zeb::metrics
