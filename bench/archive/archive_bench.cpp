// Uploads files with PutFile, one after the other, and prints the seconds taken.
//   ZEB_S3_SECRET=... archive_bench ENDPOINT BUCKET ACCESS CA PART_BYTES THREADS KEY_PREFIX FILE...
// CA "-" for none (plain HTTP). THREADS > 1 uploads that many files at once.
// ZEB_S3_CAP=<bytes per second> sets the store's shared bandwidth cap.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "s3link/store.h"

int main(int argc, char** argv) {
    if (argc < 9 || !std::getenv("ZEB_S3_SECRET")) {
        std::fprintf(stderr,
                     "usage: ZEB_S3_SECRET=... archive_bench ENDPOINT BUCKET ACCESS CA PART_BYTES "
                     "THREADS KEY_PREFIX FILE...\n");
        return 2;
    }
    zeb::s3link::StoreConfig config;
    config.endpoint = argv[1];
    config.bucket = argv[2];
    config.accessKey = argv[3];
    config.secretKey = std::getenv("ZEB_S3_SECRET");
    if (std::string(argv[4]) != "-") config.caFile = argv[4];
    if (const char* cap = std::getenv("ZEB_S3_CAP")) config.maxBytesPerSec = std::atoll(cap);
    zeb::s3link::StoreTuning tuning;
    tuning.partSize = std::atoll(argv[5]);
    const int threads = std::max(1, std::atoi(argv[6]));
    const std::string prefix = argv[7];
    std::vector<std::string> files(argv + 8, argv + argc);

    auto store = zeb::s3link::OpenObjectStore(config, tuning);
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < files.size(); i = next++) {
                const auto s = store->PutFile(prefix + std::to_string(i), files[i], {});
                if (!s.ok()) {
                    std::fprintf(stderr, "%s\n", s.reason.c_str());
                    ++failed;
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f\n", seconds);
    return failed ? 1 : 0;
}
