#include "support/fake_record_store.h"

#include <algorithm>
#include <cstdlib>

namespace zeb::test {
namespace {

int ChannelOf(const _CAMERA_INFO_& info) {
    return std::atoi(std::string(FS_FieldText(info.szChNo)).c_str());
}

FakeRecordStore::Call NewCall(const char* op, FS_HANDLE handle = 0, std::string text = {}) {
    FakeRecordStore::Call call;
    call.op = op;
    call.handle = handle;
    call.text = std::move(text);
    return call;
}

}  // namespace

void FakeRecordStore::FailNext(const std::string& op, int code, int times) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < times; ++i) next_[op].push_back(code);
}

void FakeRecordStore::SetResult(const std::string& op, int code) {
    std::lock_guard lock(mutex_);
    standing_[op] = code;
}

void FakeRecordStore::SetVersion(std::string version) {
    std::lock_guard lock(mutex_);
    version_ = std::move(version);
}

void FakeRecordStore::SetDriveStats(std::vector<_FS_DRIVE_STATS_> stats) {
    std::lock_guard lock(mutex_);
    driveStats_ = std::move(stats);
}

int FakeRecordStore::FS_GetDriveStats(std::vector<_FS_DRIVE_STATS_>* pStats) {
    if (pStats == nullptr) return FS_ERR_BAD_ARGUMENT;
    std::lock_guard lock(mutex_);
    *pStats = open_ ? driveStats_ : std::vector<_FS_DRIVE_STATS_>{};
    return open_ ? FS_OK : FS_ERR_NOT_OPEN;
}

std::vector<FakeRecordStore::Call> FakeRecordStore::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<FakeRecordStore::Call> FakeRecordStore::CallsOf(const std::string& op) const {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
                 [&](const Call& c) { return c.op == op; });
    return out;
}

int FakeRecordStore::Count(const std::string& op) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.op == op; }));
}

void FakeRecordStore::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::vector<int> FakeRecordStore::OpenChannels() const {
    std::lock_guard lock(mutex_);
    std::vector<int> out;
    for (const auto& [ch, h] : handles_) out.push_back(ch);
    return out;
}

int FakeRecordStore::Answer(Call call) {
    int result = 0;
    auto it = next_.find(call.op);
    if (it != next_.end() && !it->second.empty()) {
        result = it->second.front();
        it->second.pop_front();
    } else if (auto s = standing_.find(call.op); s != standing_.end()) {
        result = s->second;
    }
    call.result = result;
    calls_.push_back(call);
    return result;
}

int FakeRecordStore::FS_Open(int /*nMode*/) {
    std::lock_guard lock(mutex_);
    int r = Answer(NewCall("FS_Open"));
    if (r == 0) open_ = true;
    return r;
}

int FakeRecordStore::FS_SetSaveDisk(const char* szDrives, int /*nMode*/) {
    std::lock_guard lock(mutex_);
    return Answer(NewCall("FS_SetSaveDisk", 0, szDrives ? szDrives : ""));
}

int FakeRecordStore::FS_CameraOpen(const _CAMERA_INFO_* pInfo, int /*nMode*/, FS_HANDLE* phCamera) {
    std::lock_guard lock(mutex_);
    Call call = NewCall("FS_CameraOpen");
    if (pInfo != nullptr) {
        call.camera = *pInfo;
        call.text = std::string(FS_FieldText(pInfo->szChNo));
    }
    int ch = pInfo ? ChannelOf(*pInfo) : 0;
    int r = Answer(call);
    if (r != 0 || phCamera == nullptr || ch < 1 || ch > 32) return r != 0 ? r : FS_ERR_BAD_ARGUMENT;
    FS_HANDLE h = (static_cast<FS_HANDLE>(++generation_) << 8) | static_cast<FS_HANDLE>(ch);
    handles_[ch] = h;
    calls_.back().handle = h;
    *phCamera = h;
    auto same = [&](const _CAMERA_INFO_& c) { return ChannelOf(c) == ch; };
    list_.erase(std::remove_if(list_.begin(), list_.end(), same), list_.end());
    list_.push_back(*pInfo);
    return 0;
}

int FakeRecordStore::WriteEx(const FS_HANDLE* phCamera, const BYTE* pData, const _DATA_REF_* pRef,
                             SYSTEMTIME* pUtc) {
    return WriteExTimed(phCamera, pData, pRef, pUtc, nullptr);
}

int FakeRecordStore::WriteExTimed(const FS_HANDLE* phCamera, const BYTE* /*pData*/,
                                  const _DATA_REF_* pRef, SYSTEMTIME* pUtc,
                                  const _MEDIA_TIME_* pTime) {
    std::lock_guard lock(mutex_);
    Call call = NewCall("WriteEx", phCamera ? *phCamera : 0);
    call.timed = pTime != nullptr;
    if (pTime != nullptr) call.media = *pTime;
    if (pRef != nullptr) {
        call.ref = *pRef;
        call.dataSize = static_cast<std::size_t>(pRef->nDataSize);
    }
    if (pUtc != nullptr) call.utc = *pUtc;
    return Answer(call);
}

int FakeRecordStore::Event_Write(const FS_HANDLE* phCamera, const _EVENT_RECORD_* pEvent) {
    std::lock_guard lock(mutex_);
    Call call = NewCall("Event_Write", phCamera ? *phCamera : 0);
    if (pEvent != nullptr) call.event = *pEvent;
    return Answer(call);
}

int FakeRecordStore::FS_CameraClose(FS_HANDLE* phCamera) {
    std::lock_guard lock(mutex_);
    int r = Answer(NewCall("FS_CameraClose", phCamera ? *phCamera : 0));
    if (r == 0 && phCamera != nullptr) {
        handles_.erase(static_cast<int>(*phCamera & 0xFF));
        *phCamera = 0;
    }
    return r;
}

int FakeRecordStore::FS_CameraList(std::vector<_CAMERA_INFO_>** ppList) {
    std::lock_guard lock(mutex_);
    int r = Answer(NewCall("FS_CameraList"));
    if (r == 0 && ppList != nullptr) *ppList = &list_;
    return r;
}

int FakeRecordStore::FS_CameraDel(const _CAMERA_INFO_* pInfo) {
    std::lock_guard lock(mutex_);
    Call call = NewCall("FS_CameraDel");
    if (pInfo != nullptr) {
        call.camera = *pInfo;
        call.text = std::string(FS_FieldText(pInfo->szChNo));
    }
    int r = Answer(call);
    if (r == 0 && pInfo != nullptr) {
        int ch = ChannelOf(*pInfo);
        list_.erase(std::remove_if(list_.begin(), list_.end(),
                                   [&](const _CAMERA_INFO_& c) { return ChannelOf(c) == ch; }),
                    list_.end());
    }
    return r;
}

int FakeRecordStore::FS_IsOpen() {
    std::lock_guard lock(mutex_);
    Answer(NewCall("FS_IsOpen"));
    return open_ ? 1 : 0;
}

int FakeRecordStore::FS_Close() {
    std::lock_guard lock(mutex_);
    int r = Answer(NewCall("FS_Close"));
    if (r == 0) {
        open_ = false;
        handles_.clear();
    }
    return r;
}

const char* FakeRecordStore::FS_GetVersion() {
    std::lock_guard lock(mutex_);
    return version_.c_str();
}

}  // namespace zeb::test
