#include "support/fake_upnp_finder.h"

namespace zeb::test {

FakeUPnPFinder::~FakeUPnPFinder() {
    Note("~");
}

void FakeUPnPFinder::Note(const std::string& call) {
    calls_.push_back(call);
    if (journal_) journal_->push_back(call);
}

int FakeUPnPFinder::Initialize(std::unique_ptr<scout::CAsyncUpnpDeviceFinderImpl> pCallback) {
    Note("Initialize");
    callback_ = std::move(pCallback);
    return callback_ ? 0 : -1;
}

int FakeUPnPFinder::ProcessAsyncFind() {
    Note("ProcessAsyncFind");
    searching_ = true;
    return 0;
}

int FakeUPnPFinder::StopAsyncFindIfStarted() {
    Note("StopAsyncFindIfStarted");
    searching_ = false;
    return 0;
}

int FakeUPnPFinder::ClearDevice() {
    Note("ClearDevice");
    if (callback_) callback_->ClearDevice();
    return 0;
}

int FakeUPnPFinder::Finalize() {
    Note("Finalize");
    searching_ = false;
    callback_.reset();
    return 0;
}

int FakeUPnPFinder::Report(scout::UPnPDevicePtr device) {
    return callback_ ? callback_->AddDevice(std::move(device)) : -2;
}

void FakeUPnPFinder::Complete() {
    if (callback_) callback_->SearchComplete();
}

scout::UPnPDevicePtr MakeUPnPDevice(const wchar_t* modelName, const wchar_t* presentationUrl,
                                    const std::wstring& udn) {
    scout::UPnPDeviceInfo info;
    info.udn = udn;
    info.hasModelName = modelName != nullptr;
    if (modelName) info.modelName = modelName;
    info.hasPresentationURL = presentationUrl != nullptr;
    if (presentationUrl) info.presentationURL = presentationUrl;
    return std::make_shared<scout::UPnPDevice>(std::move(info));
}

}  // namespace zeb::test
