// Live view: the record framing, the fMP4 writer (boxes, codecs values, a real decoder's
// verdict), the hub's shared subscriptions and bounded page queues, snapshots, and the
// live routes over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "support/fake_clock.h"
#include "support/fake_live_feed.h"
#include "support/mp4_boxes.h"
#include "support/process_runner.h"
#include "support/sample_stream.h"
#include "support/temp_dir.h"
#include "webserver/fake_recorder.h"
#include "webserver/fmp4_writer.h"
#include "webserver/http_login.h"
#include "webserver/live_hub.h"
#include "webserver/live_records.h"
#include "webserver/running_web_server.h"
#include "webserver/snapshot.h"

namespace zeb::web {
namespace {

using media::Codec;
using media::test::SampleFrame;
using media::test::SampleStreamOptions;
using Bytes = std::vector<std::uint8_t>;

struct Record {
    int channel = 0;
    LiveRecord kind{};
    std::string payload;
};

// Reads the records of a stream body as a browser does; trailing partial bytes stay.
std::vector<Record> ParseRecords(std::string& data) {
    std::vector<Record> out;
    std::size_t at = 0;
    while (data.size() - at >= kLiveRecordHeader) {
        auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(data[at + i]); };
        const std::size_t size =
            (std::size_t{b(2)} << 24) | (std::size_t{b(3)} << 16) | (std::size_t{b(4)} << 8) | b(5);
        if (data.size() - at - kLiveRecordHeader < size) break;
        out.push_back(
            {b(0), static_cast<LiveRecord>(b(1)), data.substr(at + kLiveRecordHeader, size)});
        at += kLiveRecordHeader + size;
    }
    data.erase(0, at);
    return out;
}

Bytes BytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The sample streams, made once per codec.
const std::vector<SampleFrame>& Sample(Codec codec) {
    static std::map<Codec, std::vector<SampleFrame>> made;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto& frames = made[codec];
    if (frames.empty()) {
        SampleStreamOptions o;
        o.codec = codec;
        std::string error;
        EXPECT_TRUE(media::test::MakeSampleStream(o, frames, error)) << error;
    }
    return frames;
}

SampleStreamOptions OptionsOf(Codec codec) {
    SampleStreamOptions o;
    o.codec = codec;
    return o;
}

media::StreamInfo StreamOf(Codec codec, int channel) {
    return {channel, codec, 320, 240, 25};
}

media::FrameView View(Codec codec, std::size_t i, int channel, std::int64_t receivedUs = -1) {
    media::FrameView v = media::test::SampleView(Sample(codec)[i], OptionsOf(codec), channel, i);
    if (receivedUs >= 0) v.receivedUs = receivedUs;
    return v;
}

// ---- Records

TEST(LiveRecords, HeaderIsChannelKindAndBigEndianLength) {
    struct Case {
        int channel;
        LiveRecord kind;
        std::string payload;
        std::string header;
    };
    const Case cases[] = {
        {1, LiveRecord::kFragment, "abc", std::string("\x01\x02\x00\x00\x00\x03", 6)},
        {32, LiveRecord::kJpeg, std::string(300, 'x'), std::string("\x20\x03\x00\x00\x01\x2c", 6)},
        {0, LiveRecord::kKeepAlive, "", std::string("\x00\x05\x00\x00\x00\x00", 6)},
        {5, LiveRecord::kState, "{}", std::string("\x05\x04\x00\x00\x00\x02", 6)},
    };
    for (const Case& c : cases) {
        std::string out = "x";
        AppendLiveRecord(out, c.channel, c.kind, c.payload);
        EXPECT_EQ(out, "x" + c.header + c.payload) << c.channel;
    }
    const Bytes init = {1, 2, 3};
    EXPECT_EQ(LiveInitPayload("video/mp4", init), std::string("\x00\x09video/mp4\x01\x02\x03", 14));
    EXPECT_EQ(LiveStatePayload("lost", "The \"camera\" left.", "H264"),
              "{\"state\":\"lost\",\"reason\":\"The \\\"camera\\\" left.\",\"codec\":\"H264\"}");
}

// ---- fMP4 writer

Bytes Box(const char* type, const Bytes& body) {
    const std::size_t size = body.size() + 8;
    Bytes out(size);
    for (int i = 0; i < 4; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
        out[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(type[i]);
    }
    std::copy(body.begin(), body.end(), out.begin() + 8);
    return out;
}

// moov/trak/mdia/minf/stbl/stsd with one sample entry holding one configuration box.
Bytes InitWith(const char* entry, const char* config, const Bytes& configBody) {
    Bytes sampleEntry(78, 0);
    Bytes cfg = Box(config, configBody);
    sampleEntry.insert(sampleEntry.end(), cfg.begin(), cfg.end());
    Bytes stsd = {0, 0, 0, 0, 0, 0, 0, 1};
    Bytes e = Box(entry, sampleEntry);
    stsd.insert(stsd.end(), e.begin(), e.end());
    return Box("moov", Box("trak", Box("mdia", Box("minf", Box("stbl", Box("stsd", stsd))))));
}

TEST(Fmp4Codecs, ValuesFromTheConfigurationBoxes) {
    EXPECT_EQ(CodecsOfInit(InitWith("avc1", "avcC", {1, 0x64, 0x00, 0x1f, 0xff})), "avc1.64001f");
    EXPECT_EQ(CodecsOfInit(InitWith("avc1", "avcC", {1, 0x42, 0xE0, 0x1E})), "avc1.42e01e");
    // Main profile, level 3.1, progressive and frame-only constraint bits.
    EXPECT_EQ(CodecsOfInit(InitWith("hvc1", "hvcC",
                                    {1, 0x01, 0x60, 0, 0, 0, 0xB0, 0, 0, 0, 0, 0, 93, 0xF0})),
              "hvc1.1.6.L93.B0");
    // Main 10, high tier, level 5.1, two constraint bytes.
    EXPECT_EQ(CodecsOfInit(InitWith("hvc1", "hvcC",
                                    {1, 0x22, 0x20, 0, 0, 0, 0x90, 0x01, 0, 0, 0, 0, 153, 0})),
              "hvc1.2.4.H153.90.01");
    const Bytes vos = {0, 0, 1, 0xB0, 0x08, 0, 0, 1, 0xB5};
    EXPECT_EQ(CodecsOfInit(InitWith("mp4v", "esds", {0, 0, 0, 0}), vos), "mp4v.20.8");
    EXPECT_EQ(CodecsOfInit(InitWith("mp4a", "esds", {0})), "");
    EXPECT_EQ(CodecsOfInit(Bytes{0, 0, 0, 4}), "");
}

TEST(Fmp4Codecs, H264ValueIsTheSpsProfileAndLevel) {
    const auto& key = Sample(Codec::kH264)[0].bytes;
    Bytes params = ParameterSets(Codec::kH264, key);
    ASSERT_GE(params.size(), 8u);
    ASSERT_EQ(params[4] & 0x1F, 7);  // the SPS comes first
    char expected[32];
    std::snprintf(expected, sizeof expected, "avc1.%02x%02x%02x", params[5], params[6], params[7]);
    Fmp4Writer w;
    ASSERT_TRUE(w.Start(StreamOf(Codec::kH264, 0), View(Codec::kH264, 0, 0)));
    EXPECT_EQ(w.Codecs(), expected);
    EXPECT_EQ(w.MimeType(), std::string("video/mp4; codecs=\"") + expected + "\"");
}

// Runs a program; its exit status and standard error.
int RunTool(const std::string& program, const std::vector<std::string>& args, std::string& err,
            std::string* out = nullptr) {
    test::TempDir logs;
    test::ChildProcess p;
    int status = -1;
    if (!p.Start(program, args, {}, logs / "tool") || !p.Wait(60000, &status)) return -1;
    err = p.StdErr();
    if (out) *out = p.StdOut();
    return status;
}

class Fmp4Stream : public ::testing::TestWithParam<Codec> {};

TEST_P(Fmp4Stream, InitSegmentThenOneMoofAndMdatPerFrameThatFfmpegDecodes) {
    const Codec codec = GetParam();
    const auto& frames = Sample(codec);
    ASSERT_FALSE(frames.empty());
    Fmp4Writer w;
    ASSERT_TRUE(w.Start(StreamOf(codec, 0), View(codec, 0, 0)));
    EXPECT_EQ(test::Mp4BoxTypes(w.Init()), (std::vector<std::string>{"ftyp", "moov"}));
    auto moov = test::Mp4BoxTypes(w.Init(), "moov");
    EXPECT_NE(std::find(moov.begin(), moov.end(), "mvex"), moov.end());
    const std::string entry = codec == Codec::kH264   ? "avc1"
                              : codec == Codec::kH265 ? "hvc1"
                                                      : "mp4v";
    EXPECT_EQ(w.Codecs().substr(0, 4), entry);

    test::TempDir dir;
    const std::string file = dir / "live.mp4";
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(w.Init().data()),
              static_cast<std::streamsize>(w.Init().size()));
    Bytes fragment;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(w.Write(View(codec, i, 0), fragment)) << i;
        ASSERT_EQ(test::Mp4BoxTypes(fragment), (std::vector<std::string>{"moof", "mdat"})) << i;
        EXPECT_EQ(test::Mp4BoxTypes(fragment, "moof"), (std::vector<std::string>{"mfhd", "traf"}));
        EXPECT_EQ(test::Mp4BoxTypes(fragment, "moof/traf"),
                  (std::vector<std::string>{"tfhd", "tfdt", "trun"}));
        out.write(reinterpret_cast<const char*>(fragment.data()),
                  static_cast<std::streamsize>(fragment.size()));
    }
    out.close();
    test::Mp4Size size = test::ReadMp4Size(file);
    EXPECT_TRUE(size.ok);
    EXPECT_EQ(size.entryWidth, 320);
    EXPECT_EQ(size.entryHeight, 240);

    std::string err, counted;
    EXPECT_EQ(RunTool("/usr/bin/ffmpeg", {"-v", "error", "-i", file, "-f", "null", "-"}, err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(RunTool("/usr/bin/ffprobe",
                      {"-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                       "stream=nb_read_frames,codec_name", "-of", "csv=p=0", file},
                      err, &counted),
              0);
    EXPECT_EQ(err, "");
    const std::string name = codec == Codec::kH264   ? "h264"
                             : codec == Codec::kH265 ? "hevc"
                                                     : "mpeg4";
    EXPECT_EQ(counted, name + "," + std::to_string(frames.size()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Codecs, Fmp4Stream,
                         ::testing::Values(Codec::kH264, Codec::kH265, Codec::kMpeg4));

TEST(Fmp4Writer, RefusesWhatItCannotStartFrom) {
    Fmp4Writer w;
    EXPECT_FALSE(w.Start(StreamOf(Codec::kMjpeg, 0), View(Codec::kMjpeg, 0, 0)));
    EXPECT_FALSE(w.Start(StreamOf(Codec::kH264, 0), View(Codec::kH264, 1, 0)));  // a delta frame
    EXPECT_FALSE(w.Started());
    Bytes fragment;
    EXPECT_FALSE(w.Write(View(Codec::kH264, 0, 0), fragment));
    ASSERT_TRUE(w.Start(StreamOf(Codec::kH264, 0), View(Codec::kH264, 0, 0)));
    EXPECT_TRUE(w.SameParameters(View(Codec::kH264, 25, 0)));
    EXPECT_TRUE(ParameterSets(Codec::kMjpeg, Sample(Codec::kMjpeg)[0].bytes).empty());
}

// ---- Hub

class LiveHubTest : public ::testing::Test {
  protected:
    LiveHub& Hub(LiveHubLimits limits = {}) {
        hub_ = std::make_unique<LiveHub>(feed_, clock_, limits);
        return *hub_;
    }
    void Play(Codec codec, int channel, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) feed_.PushFrame(View(codec, i, channel));
    }
    static std::vector<Record> Take(LiveViewer& v) {
        std::string data;
        EXPECT_TRUE(v.Take(data, 0));
        return ParseRecords(data);
    }
    static int Count(const std::vector<Record>& records, LiveRecord kind) {
        return static_cast<int>(std::count_if(records.begin(), records.end(),
                                              [&](const Record& r) { return r.kind == kind; }));
    }
    static std::string LastState(const std::vector<Record>& records) {
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            if (it->kind == LiveRecord::kState) return it->payload;
        return {};
    }

    test::FakeClock clock_;
    media::test::FakeLiveFeed feed_;
    std::unique_ptr<LiveHub> hub_;
};

TEST_F(LiveHubTest, PagesShareOneSubscriptionAndALateOneStartsAtTheLatestKeyFrame) {
    LiveHub& hub = Hub();
    auto a = hub.OpenViewer({0}, kPlaysAll);
    feed_.StartStream(StreamOf(Codec::kH264, 0));
    Play(Codec::kH264, 0, 0, 30);  // key frames at 0 and 25
    auto b = hub.OpenViewer({0, 0}, kPlaysAll);
    EXPECT_EQ(feed_.SubscribeCount(), 1);
    EXPECT_EQ(hub.Subscriptions(), 1);

    std::vector<Record> ra = Take(*a);
    EXPECT_EQ(Count(ra, LiveRecord::kInit), 1);
    EXPECT_EQ(Count(ra, LiveRecord::kFragment), 30);
    EXPECT_NE(LastState(ra).find("\"live\""), std::string::npos);
    std::vector<Record> rb = Take(*b);
    ASSERT_GE(rb.size(), 2u);
    EXPECT_EQ(rb[0].kind, LiveRecord::kState);
    EXPECT_EQ(rb[1].kind, LiveRecord::kInit);
    EXPECT_EQ(rb[1].payload.substr(2, 22), "video/mp4; codecs=\"avc");
    EXPECT_EQ(Count(rb, LiveRecord::kFragment), 5);  // frames 25..29
    for (const Record& r : rb) EXPECT_EQ(r.channel, 1);

    Play(Codec::kH264, 0, 30, 31);
    EXPECT_EQ(Count(Take(*a), LiveRecord::kFragment), 1);
    EXPECT_EQ(Count(Take(*b), LiveRecord::kFragment), 1);
}

TEST_F(LiveHubTest, ASubFeedIsItsOwnSubscriptionAndItsRecordsCarryTheChannel) {
    LiveHub& hub = Hub();
    auto tiles = hub.OpenViewer({kLiveSubFeed + 2}, kPlaysAll);
    ASSERT_NE(tiles, nullptr);
    auto enlarged = hub.OpenViewer({2}, kPlaysAll);
    EXPECT_EQ(feed_.SubSubscribes(), std::vector<int>{2});
    EXPECT_EQ(feed_.SubscribeCount(), 2);  // the sub feed and the channel's own
    EXPECT_EQ(hub.Subscriptions(), 2);
    feed_.StartStream(StreamOf(Codec::kH264, 2));
    Play(Codec::kH264, 2, 0, 3);
    const std::vector<Record> records = Take(*tiles);
    EXPECT_EQ(Count(records, LiveRecord::kFragment), 3);
    for (const Record& r : records) EXPECT_EQ(r.channel, 3);
    EXPECT_EQ(hub.OpenViewer({2 * kLiveSubFeed}, kPlaysAll), nullptr);
}

TEST_F(LiveHubTest, ASlowPageLosesFramesUpToTheNextKeyFrameAndNoOtherPageDoes) {
    LiveHubLimits limits;
    const auto& frames = Sample(Codec::kH264);
    // The key frame and a few more, with room for the init segment and the moof boxes.
    limits.viewerQueueBytes = frames[0].bytes.size() + frames[1].bytes.size() * 4 + 2000;
    LiveHub& hub = Hub(limits);
    auto fast = hub.OpenViewer({0}, kPlaysAll);
    auto slow = hub.OpenViewer({0}, kPlaysAll);
    feed_.StartStream(StreamOf(Codec::kH264, 0));
    int fastFragments = 0;
    for (std::size_t i = 0; i < 24; ++i) {
        Play(Codec::kH264, 0, i, i + 1);
        fastFragments += Count(Take(*fast), LiveRecord::kFragment);
    }
    EXPECT_EQ(fastFragments, 24);
    const int queued = Count(Take(*slow), LiveRecord::kFragment);
    EXPECT_GT(queued, 0);
    EXPECT_LT(queued, 24);  // the bound was reached
    Play(Codec::kH264, 0, 24, 25);
    EXPECT_EQ(Count(Take(*slow), LiveRecord::kFragment), 0);  // still waiting for a key frame
    Play(Codec::kH264, 0, 25, 27);
    EXPECT_EQ(Count(Take(*slow), LiveRecord::kFragment), 2);  // the key frame and the next one
    EXPECT_EQ(Count(Take(*fast), LiveRecord::kFragment), 3);
}

TEST_F(LiveHubTest, ASubscriptionOutlivesItsLastPageByTheLingerTime) {
    LiveHub& hub = Hub();
    auto a = hub.OpenViewer({0, 2}, kPlaysAll);
    EXPECT_EQ(feed_.Subscribers(0), 1);
    EXPECT_EQ(feed_.Subscribers(2), 1);
    a.reset();
    clock_.Advance(4999);
    hub.Sweep();
    EXPECT_EQ(hub.Subscriptions(), 2);
    auto b = hub.OpenViewer({0}, kPlaysAll);  // channel 0 is wanted again in time
    clock_.Advance(1);
    hub.Sweep();
    EXPECT_EQ(feed_.Subscribers(0), 1);
    EXPECT_EQ(feed_.Subscribers(2), 0);
    EXPECT_EQ(feed_.SubscribeCount(), 2);
}

TEST_F(LiveHubTest, TheSweepingWakesForTheFirstSubscriptionAndDropsItAfterTheLinger) {
    LiveHub& hub = Hub();
    hub.StartSweeping();  // no subscription yet: the sweeping sleeps
    auto a = hub.OpenViewer({3}, kPlaysAll);
    EXPECT_EQ(feed_.Subscribers(3), 1);
    a.reset();
    clock_.Advance(5000);
    EXPECT_TRUE(test::WaitUntil([&] { return hub.Subscriptions() == 0; }, 10000));
    EXPECT_EQ(feed_.Subscribers(3), 0);
    auto b = hub.OpenViewer({4}, kPlaysAll);  // asleep again, woken again
    b.reset();
    clock_.Advance(5000);
    EXPECT_TRUE(test::WaitUntil([&] { return hub.Subscriptions() == 0; }, 10000));
    EXPECT_EQ(feed_.Subscribers(4), 0);
}

TEST_F(LiveHubTest, StatesSayConnectingLiveAndWhyLost) {
    LiveHub& hub = Hub();
    auto v = hub.OpenViewer({0}, kPlaysAll);
    EXPECT_NE(LastState(Take(*v)).find("\"connecting\""), std::string::npos);
    clock_.Advance(3000);
    hub.Sweep();
    EXPECT_EQ(LastState(Take(*v)), LiveStatePayload("lost", "The camera sends no stream.", ""));
    feed_.StartStream(StreamOf(Codec::kH264, 0));
    Play(Codec::kH264, 0, 0, 1);
    EXPECT_EQ(LastState(Take(*v)), LiveStatePayload("live", "", "H264"));
    feed_.EndStream(0);
    EXPECT_EQ(LastState(Take(*v)), LiveStatePayload("lost", "The camera's stream ended.", "H264"));
}

TEST_F(LiveHubTest, MjpegGoesAsJpegsAndALatePageGetsTheLatestOne) {
    LiveHub& hub = Hub();
    auto a = hub.OpenViewer({1}, kPlaysAll);
    feed_.StartStream(StreamOf(Codec::kMjpeg, 1));
    Play(Codec::kMjpeg, 1, 0, 3);
    std::vector<Record> ra = Take(*a);
    EXPECT_EQ(Count(ra, LiveRecord::kJpeg), 3);
    EXPECT_EQ(Count(ra, LiveRecord::kInit), 0);
    auto b = hub.OpenViewer({1}, kPlaysAll);
    std::vector<Record> rb = Take(*b);
    ASSERT_EQ(Count(rb, LiveRecord::kJpeg), 1);
    EXPECT_EQ(BytesOf(rb.back().payload), Sample(Codec::kMjpeg)[2].bytes);
    EXPECT_EQ(rb.back().channel, 2);
}

TEST_F(LiveHubTest, APageThatCannotPlayTheCodecGetsItsInitButNoFragments) {
    LiveHub& hub = Hub();
    auto v = hub.OpenViewer({0}, kPlaysH264);
    feed_.StartStream(StreamOf(Codec::kH265, 0));
    Play(Codec::kH265, 0, 0, 5);
    std::vector<Record> r = Take(*v);
    ASSERT_EQ(Count(r, LiveRecord::kInit), 1);
    EXPECT_EQ(Count(r, LiveRecord::kFragment), 0);
    for (const Record& rec : r) {
        if (rec.kind == LiveRecord::kInit) {
            EXPECT_EQ(rec.payload.substr(2, 25), "video/mp4; codecs=\"hvc1.1");
        }
    }
}

TEST_F(LiveHubTest, PagesAreCappedKeepAlivesComeAndClosingEndsThem) {
    LiveHubLimits limits;
    limits.maxViewers = 2;
    LiveHub& hub = Hub(limits);
    auto a = hub.OpenViewer({0}, kPlaysAll);
    auto b = hub.OpenViewer({1}, kPlaysAll);
    EXPECT_EQ(hub.OpenViewer({2}, kPlaysAll), nullptr);
    EXPECT_EQ(hub.OpenViewer({32}, kPlaysAll), nullptr);
    b.reset();
    auto c = hub.OpenViewer({2}, kPlaysAll);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(hub.Viewers(), 2);

    Take(*a);  // the first state
    EXPECT_TRUE(Take(*a).empty());
    clock_.Advance(2000);
    std::vector<Record> r = Take(*a);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, LiveRecord::kKeepAlive);
    EXPECT_EQ(r[0].channel, 0);

    hub.Close();
    std::string data;
    EXPECT_FALSE(a->Take(data, 0));
}

// ---- Snapshots

// The picture size of a JPEG, by libavcodec's decoder; 0x0 when it does not decode.
std::pair<int, int> JpegSize(const Bytes& jpeg) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    Bytes padded = jpeg;
    padded.resize(jpeg.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = padded.data();
    pkt->size = static_cast<int>(jpeg.size());
    std::pair<int, int> size{0, 0};
    if (avcodec_open2(ctx, codec, nullptr) == 0 && avcodec_send_packet(ctx, pkt) == 0 &&
        avcodec_receive_frame(ctx, frame) == 0)
        size = {frame->width, frame->height};
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return size;
}

LatestFrames LatestOf(Codec codec, std::size_t from, std::size_t to) {
    LatestFrames l;
    l.codec = codec;
    l.width = 320;
    l.height = 240;
    for (std::size_t i = from; i < to; ++i) l.frames.push_back(Sample(codec)[i].bytes);
    return l;
}

TEST(Snapshot, DecodesTheLatestFramesAndScalesKeepingTheAspect) {
    struct Case {
        Codec codec;
        int width;
        int outW, outH;
    };
    const Case cases[] = {
        {Codec::kH264, 160, 160, 120},  {Codec::kH264, 0, 320, 240},
        {Codec::kH265, 100, 100, 74},   {Codec::kMpeg4, 640, 320, 240},
        {Codec::kMjpeg, 160, 160, 120},
    };
    for (const Case& c : cases) {
        Bytes jpeg;
        std::string error;
        ASSERT_TRUE(EncodeSnapshot(LatestOf(c.codec, c.codec == Codec::kMjpeg ? 3 : 25, 30),
                                   c.width, jpeg, error))
            << error;
        EXPECT_EQ(JpegSize(jpeg), std::make_pair(c.outW, c.outH)) << static_cast<int>(c.codec);
    }
}

TEST(Snapshot, MjpegAsItCameAndNothingFromNothing) {
    Bytes jpeg;
    std::string error;
    ASSERT_TRUE(EncodeSnapshot(LatestOf(Codec::kMjpeg, 4, 5), 0, jpeg, error));
    EXPECT_EQ(jpeg, Sample(Codec::kMjpeg)[4].bytes);
    EXPECT_FALSE(EncodeSnapshot(LatestFrames{}, 0, jpeg, error));
    EXPECT_EQ(error, "No picture yet.");
    LatestFrames garbage;
    garbage.codec = Codec::kH264;
    garbage.frames = {Bytes(100, 0x55)};
    EXPECT_FALSE(EncodeSnapshot(garbage, 0, jpeg, error));
}

// ---- Over HTTP

class LiveHttpTest : public ::testing::Test {
  protected:
    void Start(bool withFeed) {
        std::filesystem::create_directories(dir_ / "ZEB NVR/Web/xml");
        server_ = std::make_unique<test::RunningWebServer>(
            test::TestServerOptions(dir_ / "ZEB NVR"), recorder_, clock_,
            withFeed ? &feed_ : nullptr);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
        client_->set_read_timeout(10, 0);
        login_ = test::LogInOverHttp(*client_, "correct horse", "/api/setup",
                                     test::SetupCodeOf(dir_ / "ZEB NVR"));
    }
    void TearDown() override { server_.reset(); }
    // Plays a channel's sample once a page or a snapshot subscribed to it.
    std::thread PlayWhenSubscribed(Codec codec, int channel, std::size_t frames) {
        return std::thread([this, codec, channel, frames] {
            for (int i = 0; i < 500 && feed_.Subscribers(channel) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            feed_.StartStream(StreamOf(codec, channel));
            for (std::size_t i = 0; i < frames; ++i)
                feed_.PushFrame(View(codec, i, channel, clock_.UnixMs() * 1000));
        });
    }

    test::TempDir dir_;
    test::FakeClock clock_;
    test::FakeRecorder recorder_;
    media::test::FakeLiveFeed feed_;
    std::unique_ptr<test::RunningWebServer> server_;
    std::unique_ptr<httplib::Client> client_;
    test::WebLogin login_;
};

TEST_F(LiveHttpTest, WithoutAFeedTheLiveRoutesAnswer503AndWithoutASession401) {
    Start(false);
    for (const char* path : {"/api/live/stream?ch=1", "/api/live/1.jpg", "/api/live/channels"}) {
        auto res = client_->Get(path, login_.Headers(false));
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 503) << path;
        res = client_->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 401) << path;
    }
}

TEST_F(LiveHttpTest, OneStreamCarriesEveryChannelOfThePage) {
    Start(true);
    auto res = client_->Get("/api/live/stream?ch=0", login_.Headers(false));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    res = client_->Get("/api/live/stream?ch=1,x", login_.Headers(false));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    res = client_->Get("/api/live/stream?ch=1&sub=33", login_.Headers(false));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_NE(res->body.find("sub=1,2"), std::string::npos) << res->body;

    std::thread h264 = PlayWhenSubscribed(Codec::kH264, 0, 30);
    std::thread mjpeg = PlayWhenSubscribed(Codec::kMjpeg, 1, 3);
    std::string pending;
    std::map<std::pair<int, LiveRecord>, int> seen;
    res = client_->Get(
        "/api/live/stream?ch=1,2", login_.Headers(false),
        [&](const httplib::Response& r) {
            EXPECT_EQ(r.get_header_value("Content-Type"), "application/octet-stream");
            EXPECT_EQ(r.get_header_value("Transfer-Encoding"), "chunked");
            return true;
        },
        [&](const char* data, std::size_t size) {
            pending.append(data, size);
            for (const Record& r : ParseRecords(pending)) ++seen[{r.channel, r.kind}];
            return seen[{1, LiveRecord::kFragment}] < 30 || seen[{2, LiveRecord::kJpeg}] < 3;
        });
    h264.join();
    mjpeg.join();
    EXPECT_EQ((seen[{1, LiveRecord::kInit}]), 1);
    EXPECT_EQ((seen[{1, LiveRecord::kFragment}]), 30);
    EXPECT_EQ((seen[{2, LiveRecord::kJpeg}]), 3);
    EXPECT_GE((seen[{2, LiveRecord::kState}]), 1);
}

TEST_F(LiveHttpTest, SnapshotsAreJpegsOfTheAskedWidth) {
    Start(true);
    media::LiveChannel camera;
    camera.channel = 0;
    camera.configured = true;
    feed_.SetChannel(camera);
    std::thread play = PlayWhenSubscribed(Codec::kH264, 0, 30);
    auto res = client_->Get("/api/live/1.jpg?width=160", login_.Headers(false));
    play.join();
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(JpegSize(BytesOf(res->body)), std::make_pair(160, 120));

    struct Case {
        const char* path;
        int status;
    };
    for (const Case& c : {Case{"/api/live/33.jpg", 404}, Case{"/api/live/4.jpg", 404},
                          Case{"/api/live/1.jpg?width=5", 400}}) {
        res = client_->Get(c.path, login_.Headers(false));
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path;
    }
    camera.channel = 4;
    feed_.SetChannel(camera);
    res = client_->Get("/api/live/5.jpg", login_.Headers(false));  // configured, no stream
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
}

TEST_F(LiveHttpTest, ChannelListNamesTheConfiguredCameras) {
    Start(true);
    media::LiveChannel door;
    door.channel = 2;
    door.configured = true;
    door.name = "Door \"A\"";
    door.streaming = true;
    door.stream = StreamOf(Codec::kH265, 2);
    feed_.SetChannel(door);
    auto res = client_->Get("/api/live/channels", login_.Headers(false));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body,
              "{\"ok\":true,\"channels\":[{\"ch\":3,\"name\":\"Door \\\"A\\\"\",\"streaming\":true,"
              "\"codec\":\"H265\",\"width\":320,\"height\":240,\"sub\":false}]}");
    door.subStreaming = true;
    feed_.SetChannel(door);
    res = client_->Get("/api/live/channels", login_.Headers(false));
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("\"height\":240,\"sub\":true}"), std::string::npos) << res->body;
    feed_.SetAnswering(false);
    res = client_->Get("/api/live/channels", login_.Headers(false));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 502);
}

}  // namespace
}  // namespace zeb::web
