// An object store for builds without the S3 client: every call answers kErrBadConfig.
#include "contracts/object_store.h"

namespace zeb::s3link {
namespace {

class UnavailableStore final : public IObjectStore {
  public:
    Status PutFile(const std::string&, const std::string&, const Metadata&) override {
        return Missing();
    }
    Status PutBytes(const std::string&, std::span<const std::uint8_t>, const std::string&,
                    const Metadata&) override {
        return Missing();
    }
    Status GetRange(const std::string&, std::int64_t, std::int64_t,
                    std::vector<std::uint8_t>&) override {
        return Missing();
    }
    Status GetToFile(const std::string&, const std::string&) override { return Missing(); }
    Status Head(const std::string&, ObjectInfo&) override { return Missing(); }
    Status List(const std::string&, std::vector<ObjectInfo>&) override { return Missing(); }
    Status Delete(const std::string&) override { return Missing(); }
    Status SetExpiry(const std::string&, int) override { return Missing(); }
    void Stop() override {}

  private:
    static Status Missing() { return {kErrBadConfig, "S3 client not built"}; }
};

}  // namespace

std::unique_ptr<IObjectStore> OpenObjectStore(const StoreConfig&) {
    return std::make_unique<UnavailableStore>();
}

}  // namespace zeb::s3link
