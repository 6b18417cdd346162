// The object store over S3 (OpenObjectStore of contracts/object_store.h) with
// the settings a caller rarely changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "contracts/object_store.h"

namespace zeb::s3link {

struct StoreTuning {
    // Files larger than this go up as a multipart upload in parts of this size
    // (the engine's smallest part is 5 MiB unless it was configured otherwise).
    std::int64_t partSize = 16 << 20;
    // Keys per List request (the engine answers at most 1000).
    int listPageKeys = 1000;
    // When set, counts the connections the client opens (each a TLS handshake over HTTPS).
    std::atomic<std::int64_t>* connectionsOpened = nullptr;
};

std::unique_ptr<IObjectStore> OpenObjectStore(const StoreConfig& config, const StoreTuning& tuning);

}  // namespace zeb::s3link
