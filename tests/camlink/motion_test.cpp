// The motion analyzer on synthetic grey pictures: scenes of a few seconds, one
// picture a second, and when they raise motion.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "camlink/motion.h"

namespace zeb::camlink {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
// A disk of this radius is 0.5 % of the picture (pi * 19^2 / (640 * 360)).
constexpr int kSmallRadius = 19;

// A picture and how to draw it.
struct Picture {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(kWidth * kHeight);
    std::uint32_t seed = 1;

    std::uint32_t Random() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }
    std::uint8_t& At(int x, int y) { return pixels[static_cast<std::size_t>(y * kWidth + x)]; }

    // A yard: smooth shading, stripes and a few hard edges.
    void Scene(double gain = 1.0, double offset = 0.0) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                double v = 60 + x / 8.0 + ((x / 40 + y / 30) % 3) * 25 + (y > 250 ? 40 : 0);
                At(x, y) = Clamp(v * gain + offset);
            }
    }
    // Uniform noise of +-amplitude on every pixel.
    void Noise(int amplitude) {
        for (auto& p : pixels) {
            const int n = static_cast<int>(Random() % (2 * amplitude + 1)) - amplitude;
            p = Clamp(p + n);
        }
    }
    // Compression flicker: each 16x16 block of pixels shifted by up to +-amplitude.
    void Flicker(int amplitude) {
        for (int by = 0; by < kHeight; by += 16)
            for (int bx = 0; bx < kWidth; bx += 16) {
                const int n = static_cast<int>(Random() % (2 * amplitude + 1)) - amplitude;
                for (int y = by; y < std::min(by + 16, kHeight); ++y)
                    for (int x = bx; x < std::min(bx + 16, kWidth); ++x)
                        At(x, y) = Clamp(At(x, y) + n);
            }
    }
    void Disk(int cx, int cy, int radius, int value) {
        for (int y = std::max(0, cy - radius); y <= std::min(kHeight - 1, cy + radius); ++y)
            for (int x = std::max(0, cx - radius); x <= std::min(kWidth - 1, cx + radius); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius)
                    At(x, y) = static_cast<std::uint8_t>(value);
    }
    // The tone curve of a camera switching to night mode: dark parts lifted hard.
    void NightMode() {
        for (auto& p : pixels) p = Clamp(255.0 * std::sqrt(p / 255.0) * 0.8 + 20);
    }
    static std::uint8_t Clamp(double v) {
        return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
};

// Picture number t of a scene.
using SceneFn = std::function<void(Picture&, int t)>;

// A ball crossing the picture on row y = 180 (grid row 4), 45 pixels a second,
// from x = 100, until it stops at picture stopAt.
SceneFn Ball(int radius, int value, int stopAt = 1000, int fromX = 100) {
    return [=](Picture& p, int t) {
        p.Scene();
        p.Noise(6);
        p.Disk(fromX + 45 * std::min(t, stopAt), 180, radius, value);
    };
}

std::array<std::uint16_t, 9> RowMasked(int row, std::uint16_t bits) {
    std::array<std::uint16_t, 9> mask{};
    mask[static_cast<std::size_t>(row)] = bits;
    return mask;
}

struct Case {
    std::string name;
    SceneFn scene;
    int pictures = 12;
    int sensitivity = 5;
    std::array<std::uint16_t, 9> mask{};
    int minDurationMs = 0;
    int firstRaise = -1;  // index of the first picture that raises motion; -1: none
    int lastRaise = -1;   // and of the last
};

class MotionScenes : public ::testing::TestWithParam<Case> {};

TEST_P(MotionScenes, RaiseMotionWhenAndOnlyWhenSomethingMoves) {
    const Case& c = GetParam();
    MotionSettings settings;
    settings.sensitivity = c.sensitivity;
    settings.mask = c.mask;
    settings.minDurationMs = c.minDurationMs;
    MotionAnalyzer analyzer(settings);
    Picture picture;
    int first = -1;
    int last = -1;
    for (int t = 0; t < c.pictures; ++t) {
        c.scene(picture, t);
        const int raised = analyzer.Analyze({picture.pixels.data(), kWidth, kHeight, kWidth},
                                            static_cast<std::int64_t>(t) * 1000);
        EXPECT_GE(raised, 0);
        if (raised > 0) {
            if (first < 0) first = t;
            last = t;
        }
    }
    EXPECT_EQ(first, c.firstRaise) << c.name;
    EXPECT_EQ(last, c.lastRaise) << c.name;
}

const Case kCases[] = {
    {"still scene with sensor noise",
     [](Picture& p, int) {
         p.Scene();
         p.Noise(12);
     }},
    {"still scene with compression flicker",
     [](Picture& p, int) {
         p.Scene();
         p.Noise(4);
         p.Flicker(3);
     }},
    {"slow brightness ramp (dusk)",
     [](Picture& p, int t) {
         p.Scene(1.0 - 0.03 * t, -3.0 * t);
         p.Noise(6);
     },
     20},
    {"cloud: the whole picture a third darker at once",
     [](Picture& p, int t) {
         p.Scene(t < 5 ? 1.0 : 0.66);
         p.Noise(6);
     }},
    {"day/night switch: the picture changes everywhere",
     [](Picture& p, int t) {
         p.Scene();
         if (t >= 5) p.NightMode();
         p.Noise(6);
     }},
    // Pictures 1..3 only teach the noise: 4 is the first that can raise motion.
    {"ball of 0.5 % moving", Ball(kSmallRadius, 230), 8, 5, {}, 0, 4, 7},
    {"faint ball of 0.5 % (30 grey levels) moving", Ball(kSmallRadius, 150), 8, 5, {}, 0, 4, 7},
    {"ball of 0.03 % at the default sensitivity", Ball(5, 230), 8},
    {"ball of 0.03 % at sensitivity 10", Ball(5, 230), 8, 10, {}, 0, 4, 7},
    {"ball of 0.5 % at sensitivity 1", Ball(kSmallRadius, 230), 8, 1},
    // It moves less than its size: two crescents first.
    {"ball of 10 % at sensitivity 1", Ball(85, 230), 8, 1, {}, 0, 5, 7},
    {"the whole picture moving (a pan)",
     [](Picture& p, int t) {
         p.Scene();
         // Still while the noise is learned, then panning back and forth.
         if (t >= 4)
             std::rotate(p.pixels.begin(), p.pixels.begin() + (t % 2) * 200, p.pixels.end());
     },
     8,
     5,
     {},
     0,
     5,
     7},
    {"ball of 0.5 % in a masked grid row", Ball(kSmallRadius, 230), 8, 5, RowMasked(4, 0xFFFF)},
    {"ball of 0.5 % beside the masked half of its row", Ball(kSmallRadius, 230, 1000, 330), 7, 5,
     RowMasked(4, 0xFF00), 0, 4, 6},
    {"ball of 0.5 % that stops at 6: taken into the background",
     Ball(kSmallRadius, 230, 6),
     16,
     5,
     {},
     0,
     4,
     8},
    {"minimum duration: raised once motion went on 2.5 s",
     Ball(kSmallRadius, 230),
     10,
     5,
     {},
     2500,
     7,
     9},
};

INSTANTIATE_TEST_SUITE_P(Table, MotionScenes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name;
                             for (char ch : param.param.name)
                                 if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                             return name;
                         });

TEST(MotionAnalyzerFindings, AToneCurveChangeIsExplainedNotRaised) {
    MotionAnalyzer analyzer{MotionSettings{}};
    Picture p;
    p.Scene();
    for (int t = 0; t < 4; ++t) analyzer.Analyze({p.pixels.data(), kWidth, kHeight, kWidth}, t);
    p.NightMode();
    EXPECT_EQ(analyzer.Analyze({p.pixels.data(), kWidth, kHeight, kWidth}, 4), 0);
    EXPECT_EQ(analyzer.Last().changedBlocks, 0);
    EXPECT_FALSE(analyzer.Last().lightSwitch);
}

TEST(MotionAnalyzerFindings, PicturesTooSmallOrMissingAreNotAnalysed) {
    MotionAnalyzer analyzer{MotionSettings{}};
    const std::vector<std::uint8_t> tiny(32 * 18, 128);
    EXPECT_EQ(analyzer.Analyze({tiny.data(), 32, 18, 32}, 0), 0);
    EXPECT_EQ(analyzer.Analyze({nullptr, kWidth, kHeight, kWidth}, 0), 0);
}

TEST(MotionAnalyzerFindings, ReportsTheChangedAreaInPerMille) {
    MotionAnalyzer analyzer{MotionSettings{}};
    Picture p;
    p.Scene();
    for (int t = 0; t < 4; ++t) analyzer.Analyze({p.pixels.data(), kWidth, kHeight, kWidth}, t);
    p.Disk(320, 180, 58, 250);  // 4 % of the picture
    const int raised = analyzer.Analyze({p.pixels.data(), kWidth, kHeight, kWidth}, 4);
    EXPECT_GE(raised, 30);
    EXPECT_LE(raised, 60);
    EXPECT_EQ(raised, analyzer.Last().changedBlocks * 1000 / MotionAnalyzer::kBlocks);
}

}  // namespace
}  // namespace zeb::camlink
