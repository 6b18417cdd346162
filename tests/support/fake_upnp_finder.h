// A UPnP finder driven by the test: it records the recorder's calls, and the
// test reports devices and the end of a search through it (on the calling thread).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "contracts/upnp_finder.h"

namespace zeb::test {

class FakeUPnPFinder final : public scout::CASyncUPnPDeviceFinder {
  public:
    // Calls are also appended to *journal when given (it outlives the finder,
    // so a test can see the calls of a finder the recorder has destroyed).
    explicit FakeUPnPFinder(std::vector<std::string>* journal = nullptr) : journal_(journal) {}
    ~FakeUPnPFinder() override;

    int Initialize(std::unique_ptr<scout::CAsyncUpnpDeviceFinderImpl> pCallback) override;
    int ProcessAsyncFind() override;
    int StopAsyncFindIfStarted() override;
    int ClearDevice() override;
    int Finalize() override;

    // Hands a device to the callback object's AddDevice; its answer, or -2 without callback.
    int Report(scout::UPnPDevicePtr device);
    // SearchComplete on the callback object.
    void Complete();

    scout::CAsyncUpnpDeviceFinderImpl* Callback() const { return callback_.get(); }
    bool Searching() const { return searching_; }
    const std::vector<std::string>& Calls() const { return calls_; }

  private:
    void Note(const std::string& call);

    std::vector<std::string>* journal_;
    std::vector<std::string> calls_;
    std::unique_ptr<scout::CAsyncUpnpDeviceFinderImpl> callback_;
    bool searching_ = false;
};

// A device with the given properties; a null text means the device lacks it.
scout::UPnPDevicePtr MakeUPnPDevice(const wchar_t* modelName, const wchar_t* presentationUrl,
                                    const std::wstring& udn = L"");

}  // namespace zeb::test
