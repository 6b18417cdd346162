#include "metrics/exposition.h"

#include <cmath>
#include <cstdio>

namespace zeb::metrics {

namespace {

std::string Escape(std::string_view text, bool quote) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"' && quote) {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string EscapeLabelValue(std::string_view value) {
    return Escape(value, true);
}

std::string EscapeHelp(std::string_view help) {
    return Escape(help, false);
}

std::string FormatValue(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char text[32];
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof(text), "%.0f", value);
    } else {
        std::snprintf(text, sizeof(text), "%.17g", value);
    }
    return text;
}

std::string Render(const std::vector<MetricFamily>& families) {
    std::string out;
    for (const MetricFamily& f : families) {
        if (f.samples.empty()) continue;
        out += "# HELP " + f.name + " " + EscapeHelp(f.help) + "\n";
        out += "# TYPE " + f.name + (f.type == MetricType::kCounter ? " counter\n" : " gauge\n");
        for (const Sample& s : f.samples) {
            out += f.name;
            if (!s.labels.empty()) {
                out += '{';
                for (std::size_t i = 0; i < s.labels.size(); ++i) {
                    if (i > 0) out += ',';
                    out += s.labels[i].name + "=\"" + EscapeLabelValue(s.labels[i].value) + '"';
                }
                out += '}';
            }
            out += ' ' + FormatValue(s.value) + '\n';
        }
    }
    return out;
}

}  // namespace zeb::metrics
