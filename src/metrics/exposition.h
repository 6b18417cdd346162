// The Prometheus text exposition format (version 0.0.4): metric families with their HELP
// and TYPE lines, samples with labels.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeb::metrics {

enum class MetricType { kCounter, kGauge };

struct Label {
    std::string name;
    std::string value;  // any text: escaped when rendered
};

struct Sample {
    std::vector<Label> labels;
    double value = 0;
};

struct MetricFamily {
    std::string name;  // with its prefix, [a-zA-Z_:][a-zA-Z0-9_:]*
    std::string help;
    MetricType type = MetricType::kGauge;
    std::vector<Sample> samples;

    MetricFamily& Add(double value, std::vector<Label> labels = {}) {
        samples.push_back(Sample{std::move(labels), value});
        return *this;
    }
};

// Every name of the recorder's metrics begins with this.
inline constexpr std::string_view kPrefix = "zeb_nvr_";

// A label value with backslash, double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);
// A HELP text with backslash and line feed escaped.
std::string EscapeHelp(std::string_view help);
// A sample value: integers without a fraction, NaN and the infinities as Prometheus spells them.
std::string FormatValue(double value);
// The families in order, each HELP, TYPE, then its samples; a family without samples is
// left out.
std::string Render(const std::vector<MetricFamily>& families);

}  // namespace zeb::metrics
