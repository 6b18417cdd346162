// Our own fragments against libavformat's: the same frames through both writers give the
// same file, byte for byte (header, every moof and mdat, the trailer's mfra).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "contracts/fs_control.h"
#include "recvault/bitstream.h"
#include "recvault/segment_file.h"
#include "support/stream_fixture.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {

using recvault::IFrameRelease;
using recvault::SegmentFile;
using recvault::SegmentParams;

constexpr std::int64_t kStartUtcMs = 1798106400000;  // 2026-12-24 10:00:00 UTC

struct TimedFrame {
    std::vector<std::uint8_t> data;
    bool key = false;
    std::int64_t dtsUs = 0;
    std::int64_t ptsUs = 0;
};

// Hands tickets back by spoiling the frame's bytes, so that a write from them after the
// release shows in the file.
class SpoilingRelease final : public IFrameRelease {
  public:
    explicit SpoilingRelease(std::vector<std::vector<std::uint8_t>>& frames) : frames_(frames) {}
    void Release(std::uint64_t ticket) override {
        EXPECT_TRUE(kept.count(ticket)) << ticket;
        EXPECT_TRUE(released.insert(ticket).second) << "released twice: " << ticket;
        std::fill(frames_[ticket].begin(), frames_[ticket].end(), 0xEE);
    }
    std::set<std::uint64_t> kept;
    std::set<std::uint64_t> released;

  private:
    std::vector<std::vector<std::uint8_t>>& frames_;
};

enum class Feed { Muxer, Copied, InPlace };

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the frames as the drive's writer does, with a flush, sync and stale check every
// `syncEvery` frames; returns the file.
std::vector<std::uint8_t> WriteSegment(const std::string& path, int codec,
                                       const std::vector<TimedFrame>& frames, Feed feed,
                                       int syncEvery) {
    SegmentParams params;
    params.codec = codec;
    EXPECT_TRUE(recvault::ExtractCodecHeader(codec, frames[0].data.data(), frames[0].data.size(),
                                             &params.extradata));
    params.width = 320;
    params.height = 240;
    params.startUtcMs = frames[0].dtsUs / 1000;
    params.muxerFragments = feed == Feed::Muxer;
    std::vector<std::vector<std::uint8_t>> copies;
    for (const TimedFrame& f : frames) copies.push_back(f.data);
    SpoilingRelease release(copies);
    {
        SegmentFile file;
        EXPECT_EQ(file.Open(path, params), 0);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const TimedFrame& f = frames[i];
            if (feed == Feed::InPlace) {
                bool kept = false;
                EXPECT_EQ(file.WriteInPlace(copies[i].data(), copies[i].size(), f.key, f.dtsUs,
                                            f.ptsUs, &release, i, &kept),
                          0);
                EXPECT_TRUE(kept);
                if (kept) release.kept.insert(i);
            } else {
                EXPECT_EQ(file.Write(f.data.data(), f.data.size(), f.key, f.dtsUs, f.ptsUs), 0);
            }
            if (syncEvery > 0 && i % syncEvery == static_cast<std::size_t>(syncEvery - 1)) {
                EXPECT_EQ(file.FlushFragment(), 0);
                EXPECT_EQ(file.Sync(), 0);
                file.ReleaseStale();
                if (i % (3 * syncEvery) == 0) file.ReleaseStale();  // held since the last: copied
            }
        }
        EXPECT_EQ(file.Close(), 0);
        EXPECT_EQ(file.Frames(), frames.size());
    }
    EXPECT_EQ(release.released, release.kept);
    return ReadAll(path);
}

std::vector<TimedFrame> Regular(const std::vector<Frame>& frames, int fps) {
    std::vector<TimedFrame> out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::int64_t at = kStartUtcMs * 1000 + static_cast<std::int64_t>(i) * 1000000 / fps;
        out.push_back({frames[i].data, frames[i].key, at, at});
    }
    return out;
}

std::vector<TimedFrame> WithTimes(const std::vector<Frame>& frames) {
    std::vector<TimedFrame> out;
    for (const Frame& f : frames) {
        // Some microseconds into the first millisecond: the muxer's times start at 0.
        const std::int64_t base = kStartUtcMs * 1000 + 345;
        out.push_back(
            {f.data, f.key, base + f.dtsTicks * 1000 / 90, base + f.ptsTicks * 1000 / 90});
    }
    return out;
}

// Every 4-byte start code made a 3-byte one.
std::vector<TimedFrame> ShortStartCodes(std::vector<TimedFrame> frames) {
    for (TimedFrame& f : frames) {
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i < f.data.size(); ++i) {
            if (i + 3 < f.data.size() && f.data[i] == 0 && f.data[i + 1] == 0 &&
                f.data[i + 2] == 0 && f.data[i + 3] == 1) {
                continue;
            }
            out.push_back(f.data[i]);
        }
        f.data = out;
    }
    return frames;
}

// Two more zeros in front of every start code after the first, and a mix of 3- and
// 4-byte start codes.
std::vector<TimedFrame> PaddedStartCodes(std::vector<TimedFrame> frames) {
    frames = ShortStartCodes(std::move(frames));
    int n = 0;
    for (TimedFrame& f : frames) {
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i < f.data.size(); ++i) {
            if (i > 2 && i + 2 < f.data.size() && f.data[i] == 0 && f.data[i + 1] == 0 &&
                f.data[i + 2] == 1) {
                const int zeros = n++ % 3;
                out.insert(out.end(), static_cast<std::size_t>(zeros), 0);
            }
            out.push_back(f.data[i]);
        }
        f.data = out;
    }
    return frames;
}

// Uneven steps, and a pause of 1.5 s (longer than a sample may last) in the middle.
std::vector<TimedFrame> Uneven(std::vector<TimedFrame> frames) {
    std::int64_t shift = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i == frames.size() / 2) shift += 1500000;
        shift += static_cast<std::int64_t>(i % 5) * 1700;
        frames[i].dtsUs += shift;
        frames[i].ptsUs += shift;
    }
    return frames;
}

struct FragmentCase {
    const char* name;
    int codec;
    bool bframes;
    std::vector<TimedFrame> (*shape)(std::vector<TimedFrame>);
    int syncEvery;
};

std::vector<TimedFrame> AsIs(std::vector<TimedFrame> frames) {
    return frames;
}

class OwnFragments : public ::testing::TestWithParam<FragmentCase> {};

TEST_P(OwnFragments, AreWhatTheMuxerWrites) {
    const FragmentCase c = GetParam();
    TempDir tmp;
    std::vector<Frame> clip = c.bframes ? MakeBFrames(tmp.path(), 6, 25, 25, 3)
                                        : MakeFrames(tmp.path(), c.codec, 6, 25, 20);
    ASSERT_GT(clip.size(), 100u);
    const std::vector<TimedFrame> frames = c.shape(c.bframes ? WithTimes(clip) : Regular(clip, 25));
    const std::vector<std::uint8_t> muxer =
        WriteSegment(tmp / "muxer.mp4", c.codec, frames, Feed::Muxer, c.syncEvery);
    ASSERT_GT(muxer.size(), 1000u);
    for (Feed feed : {Feed::Copied, Feed::InPlace}) {
        const std::vector<std::uint8_t> own =
            WriteSegment(tmp / "own.mp4", c.codec, frames, feed, c.syncEvery);
        ASSERT_EQ(own.size(), muxer.size()) << (feed == Feed::Copied ? "copied" : "in place");
        std::size_t differs = 0;
        while (differs < own.size() && own[differs] == muxer[differs]) ++differs;
        EXPECT_EQ(differs, own.size()) << "first difference at byte " << differs;
        std::remove((tmp / "own.mp4").c_str());
    }
    // And readers take it: every packet decodes.
    const Probe probe = FfProbe(tmp / "muxer.mp4");
    EXPECT_TRUE(probe.ok);
}

const FragmentCase kCases[] = {
    {"H264", FS_CODEC_H264, false, AsIs, 0},
    {"H264Synced", FS_CODEC_H264, false, AsIs, 7},
    {"H264BFrames", FS_CODEC_H264, true, AsIs, 0},
    {"H264BFramesSynced", FS_CODEC_H264, true, AsIs, 11},
    {"H264BFramesShortStartCodes", FS_CODEC_H264, true, ShortStartCodes, 13},
    {"H264PaddedStartCodes", FS_CODEC_H264, false, PaddedStartCodes, 5},
    {"H264UnevenWithPause", FS_CODEC_H264, true, Uneven, 9},
    {"H265", FS_CODEC_H265, false, AsIs, 0},
    {"H265Synced", FS_CODEC_H265, false, AsIs, 7},
    {"H265ShortStartCodes", FS_CODEC_H265, false, ShortStartCodes, 13},
    {"H265PaddedStartCodes", FS_CODEC_H265, false, PaddedStartCodes, 5},
    {"H265UnevenWithPause", FS_CODEC_H265, false, Uneven, 9},
    {"Mpeg4", FS_CODEC_MPEG4, false, AsIs, 0},
    {"Mpeg4UnevenWithPause", FS_CODEC_MPEG4, false, Uneven, 9},
};

INSTANTIATE_TEST_SUITE_P(Codecs, OwnFragments, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zeb::test
