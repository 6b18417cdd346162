// The relay with a fake live feed, for tests with real viewers:
//   relay_test_host <users file> <port file>
// Listens on a free loopback port (written to the port file) and plays real encoded sample
// streams in real time, in a loop: channel 1 H.264 "Front Door", 2 H.265 "Back Yard",
// 3 MPEG-4 "Garage", 4 MJPEG "Porch". Ends on SIGTERM.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "streamrelay/relay_server.h"
#include "support/fake_live_feed.h"
#include "support/sample_stream.h"

namespace {

using zeb::media::Codec;
namespace mt = zeb::media::test;

struct Played {
    int channel;
    Codec codec;
    const char* name;
};
constexpr Played kPlayed[] = {{0, Codec::kH264, "Front Door"},
                              {1, Codec::kH265, "Back Yard"},
                              {2, Codec::kMpeg4, "Garage"},
                              {3, Codec::kMjpeg, "Porch"}};

// Plays one channel until stop. A stream starts (again) at a key frame whenever the feed got
// a new subscriber, so that every sink sees a whole stream.
void Play(mt::FakeLiveFeed& feed, const Played& p, const std::vector<mt::SampleFrame>& frames,
          const mt::SampleStreamOptions& options, std::atomic<bool>& stop) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const std::int64_t stepMs = 1000 / options.frameRate;
    zeb::media::StreamInfo info;
    info.channel = p.channel;
    info.codec = p.codec;
    info.width = options.width;
    info.height = options.height;
    info.frameRate = options.frameRate;
    int seen = -1;
    bool open = false;
    for (std::uint64_t n = 0; !stop; ++n) {
        const mt::SampleFrame& frame = frames[n % frames.size()];
        if (frame.key && feed.SubscribeCount() != seen) {
            seen = feed.SubscribeCount();
            if (open) feed.EndStream(p.channel);
            feed.StartStream(info);
            open = true;
        }
        zeb::media::FrameView view = mt::SampleView(frame, options, p.channel, n);
        view.streamMs = static_cast<std::int64_t>(n) * stepMs;
        view.receivedUs = view.streamMs * 1000;
        feed.PushFrame(view);
        std::this_thread::sleep_until(start + std::chrono::milliseconds((n + 1) * stepMs));
    }
    if (open) feed.EndStream(p.channel);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: relay_test_host <users file> <port file>\n");
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    mt::FakeLiveFeed feed;
    std::vector<std::vector<mt::SampleFrame>> samples;
    std::vector<mt::SampleStreamOptions> options;
    for (const Played& p : kPlayed) {
        zeb::media::LiveChannel channel;
        channel.channel = p.channel;
        channel.configured = true;
        channel.name = p.name;
        channel.streaming = true;
        feed.SetChannel(channel);
        mt::SampleStreamOptions o;
        o.codec = p.codec;
        o.frames = 50;
        o.gop = 25;
        std::string error;
        samples.emplace_back();
        if (!mt::MakeSampleStream(o, samples.back(), error)) {
            std::fprintf(stderr, "relay_test_host: %s\n", error.c_str());
            return 1;
        }
        options.push_back(o);
    }

    zeb::platform::RealClock clock;
    zeb::relay::RelayOptions relayOptions;
    relayOptions.port = 0;
    relayOptions.usersFile = argv[1];
    relayOptions.log = [](const std::string& line) {
        std::fprintf(stderr, "[relay] %s\n", line.c_str());
    };
    zeb::relay::RelayServer relay(relayOptions, feed, clock);
    const int port = relay.Bind();
    if (port < 0) return 1;
    std::atomic<bool> stop{false};
    std::vector<std::thread> players;
    for (std::size_t i = 0; i < std::size(kPlayed); ++i)
        players.emplace_back(Play, std::ref(feed), std::cref(kPlayed[i]), std::cref(samples[i]),
                             std::cref(options[i]), std::ref(stop));
    std::thread server([&relay] { relay.Run(); });
    {
        std::ofstream(std::string(argv[2]) + ".tmp") << port << "\n";
        std::rename((std::string(argv[2]) + ".tmp").c_str(), argv[2]);
    }
    int sig = 0;
    sigwait(&signals, &sig);
    relay.Stop();
    server.join();
    stop = true;
    for (auto& t : players) t.join();
    return 0;
}
