// The relay with a fake live feed, for tests with real viewers:
//   relay_test_host <users file> <port file>
// Listens on a free loopback port (written to the port file) and plays real encoded sample
// streams in real time, in a loop: channel 1 H.264 "Front Door", 2 H.265 "Back Yard",
// 3 MPEG-4 "Garage", 4 MJPEG "Porch". Ends on SIGTERM.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "streamrelay/relay_server.h"
#include "support/fake_live_feed.h"
#include "support/sample_player.h"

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
    for (const Played& p : kPlayed) {
        zeb::media::LiveChannel channel;
        channel.channel = p.channel;
        channel.configured = true;
        channel.name = p.name;
        channel.streaming = true;
        feed.SetChannel(channel);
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
    std::vector<std::unique_ptr<mt::SamplePlayer>> players;
    for (const Played& p : kPlayed) {
        mt::SampleStreamOptions o;
        o.codec = p.codec;
        o.frames = 50;
        o.gop = 25;
        players.push_back(std::make_unique<mt::SamplePlayer>(feed, p.channel, o));
        if (!players.back()->ok()) {
            std::fprintf(stderr, "relay_test_host: %s\n", players.back()->error().c_str());
            return 1;
        }
    }
    std::thread server([&relay] { relay.Run(); });
    {
        std::ofstream(std::string(argv[2]) + ".tmp") << port << "\n";
        std::rename((std::string(argv[2]) + ".tmp").c_str(), argv[2]);
    }
    int sig = 0;
    sigwait(&signals, &sig);
    relay.Stop();
    server.join();
    players.clear();
    return 0;
}
