#include "recvault/store.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "contracts/log_sink.h"
#include "recvault/archive_uploader.h"
#include "recvault/time_util.h"

namespace zeb::recvault {
namespace {

int ChannelOf(const _CAMERA_INFO_& info) {
    std::string text(FS_FieldText(info.szChNo));
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    return (end != text.c_str() && n >= 1 && n <= kMaxChannels) ? static_cast<int>(n) : 0;
}

}  // namespace

std::unique_ptr<CFsControl> CreateRecVault(platform::IDriveTable& drives, logging::ILogSink* log,
                                           const RecVaultOptions& options) {
    return std::make_unique<RecVault>(drives, log, options);
}

RecVault::RecVault(platform::IDriveTable& drives, logging::ILogSink* log,
                   const RecVaultOptions& options)
    : driveTable_(drives), log_(log), options_(options) {}

RecVault::~RecVault() {
    FS_Close();
}

int RecVault::FS_Open(int /*nMode*/) {
    std::unique_lock lock(state_);
    open_ = true;
    return FS_OK;
}

int RecVault::FS_IsOpen() {
    std::shared_lock lock(state_);
    return open_ ? 1 : 0;
}

void RecVault::CloseDrives() {
    for (Slot& s : slots_) s.drive = nullptr;
    if (options_.archive != nullptr) {
        for (const auto& store : stores_) options_.archive->RemoveDrive(store->Letter());
    }
    stores_.clear();  // each store ends its segments and joins its writer
}

int RecVault::FS_Close() {
    std::unique_lock lock(state_);
    if (!open_) return FS_OK;
    for (Slot& s : slots_) s.handle = 0;
    CloseDrives();
    open_ = false;
    return FS_OK;
}

int RecVault::FS_SetSaveDisk(const char* szDrives, int /*nMode*/) {
    if (szDrives == nullptr) return FS_ERR_BAD_ARGUMENT;
    std::string letters;
    for (const char* p = szDrives; *p != '\0'; ++p) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        if (c < 'A' || c > 'Z') return FS_ERR_BAD_ARGUMENT;
        if (letters.find(c) == std::string::npos) letters.push_back(c);
    }
    std::unique_lock lock(state_);
    if (!open_) return FS_ERR_NOT_OPEN;
    CloseDrives();
    for (char letter : letters) {
        auto store = std::make_unique<DriveStore>(letter, driveTable_, log_, options_);
        int r = store->Open();
        if (log_ != nullptr) {
            log_->WriteLog(std::string("[store] ") + letter + ": " +
                               (r == FS_OK ? "recording to " + store->Folder()
                                           : "not usable (" + std::to_string(r) + ")"),
                           0);
        }
        stores_.push_back(std::move(store));
    }
    {
        std::lock_guard cams(camerasMutex_);
        for (const auto& store : stores_) {
            for (const _CAMERA_INFO_& info : store->StoredCameras()) {
                if (int ch = ChannelOf(info); ch != 0) cameras_.emplace(ch, info);
            }
        }
        RebuildList();
    }
    for (int ch = 1; ch <= kMaxChannels; ++ch) {
        slots_[ch].drive = stores_.empty() ? nullptr : stores_[(ch - 1) % stores_.size()].get();
    }
    return FS_OK;
}

void RecVault::RebuildList() {
    list_.clear();
    for (const auto& [ch, info] : cameras_) list_.push_back(info);
}

RecVault::Slot* RecVault::Find(const FS_HANDLE* phCamera) {
    if (phCamera == nullptr || *phCamera == 0) return nullptr;
    FS_HANDLE h = *phCamera;
    unsigned ch = h & 0xFF;
    if (ch < 1 || ch > kMaxChannels) return nullptr;
    Slot& s = slots_[ch];
    return s.handle.load(std::memory_order_acquire) == h ? &s : nullptr;
}

void RecVault::PushControl(DriveStore& drive, const QueueItem& item, const void* payload,
                           std::size_t size) {
    // Control items have reserved room; wait a little only if even that is taken.
    for (int i = 0; i < 200 && !drive.Push(item, payload, size); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int RecVault::FS_CameraOpen(const _CAMERA_INFO_* pInfo, int /*nMode*/, FS_HANDLE* phCamera) {
    if (pInfo == nullptr || phCamera == nullptr) return FS_ERR_BAD_ARGUMENT;
    int ch = ChannelOf(*pInfo);
    if (ch == 0) return FS_ERR_BAD_ARGUMENT;
    std::shared_lock lock(state_);
    if (!open_) return FS_ERR_NOT_OPEN;
    Slot& s = slots_[ch];
    QueueItem item;
    item.chNo = ch;
    if (s.handle.exchange(0) != 0 && s.drive.load() != nullptr) {
        item.kind = ItemKind::Close;  // a second open ends the first one's segment
        PushControl(*s.drive.load(), item, nullptr, 0);
    }
    _CAMERA_INFO_ info = *pInfo;
    std::memset(info.szUserPW, 0, sizeof info.szUserPW);  // the store keeps no password
    FS_CopyText(info.szChNo, std::to_string(ch));
    {
        std::lock_guard cams(camerasMutex_);
        cameras_[ch] = info;
        RebuildList();
    }
    item.kind = ItemKind::CameraUpsert;
    for (const auto& store : stores_) PushControl(*store, item, &info, sizeof info);
    std::uint32_t gen = (generation_.fetch_add(1) + 1) & 0xFFFFFF;
    FS_HANDLE h = (static_cast<FS_HANDLE>(gen == 0 ? 1 : gen) << 8) | static_cast<FS_HANDLE>(ch);
    s.waitKey = 0;
    s.resumeArrivalMs = s.lastArrivalMs.load();
    s.resumeStampMs = s.lastStampMs.load();
    s.handle.store(h, std::memory_order_release);
    *phCamera = h;
    return FS_OK;
}

int RecVault::WriteEx(const FS_HANDLE* phCamera, const BYTE* pData, const _DATA_REF_* pRef,
                      SYSTEMTIME* pUtc) {
    return Queue(phCamera, pData, pRef, pUtc, nullptr);
}

int RecVault::WriteExTimed(const FS_HANDLE* phCamera, const BYTE* pData, const _DATA_REF_* pRef,
                           SYSTEMTIME* pUtc, const _MEDIA_TIME_* pTime) {
    if (pTime == nullptr) return FS_ERR_BAD_ARGUMENT;
    return Queue(phCamera, pData, pRef, pUtc, pTime);
}

int RecVault::Queue(const FS_HANDLE* phCamera, const BYTE* pData, const _DATA_REF_* pRef,
                    SYSTEMTIME* pUtc, const _MEDIA_TIME_* pTime) {
    if (pData == nullptr || pRef == nullptr || pUtc == nullptr || pRef->nDataSize <= 0 ||
        pRef->byCodec > FS_CODEC_H265) {
        return FS_ERR_BAD_ARGUMENT;
    }
    std::shared_lock lock(state_);
    if (!open_) return FS_ERR_NOT_OPEN;
    Slot* s = Find(phCamera);
    if (s == nullptr) return FS_ERR_BAD_HANDLE;
    DriveStore* drive = s->drive.load(std::memory_order_relaxed);
    if (drive == nullptr) return FS_ERR_DRIVE_MISSING;
    bool key = pRef->byFrameType == FS_FRAME_KEY || pRef->byCodec == FS_CODEC_MJPEG ||
               pRef->byCodec == FS_CODEC_MJPEG2;
    if (int health = drive->Health(); health != FS_OK) {
        s->waitKey.store(health, std::memory_order_relaxed);
        return health;
    }
    // After a refused frame the rest of its group of pictures cannot be decoded: it is
    // refused too, for the same reason, rather than taken and left out by the writer.
    if (const int refused = s->waitKey.load(std::memory_order_relaxed); !key && refused != 0) {
        if (refused != FS_ERR_QUEUE_FULL) return refused;
        ++s->droppedQueueFull;
        drive->CountQueueDrop();
        return FS_ERR_QUEUE_FULL;
    }
    QueueItem item;
    item.kind = ItemKind::Frame;
    item.chNo = static_cast<int>(*phCamera & 0xFF);
    item.ref = *pRef;
    item.utc = *pUtc;
    item.timed = pTime != nullptr;
    if (pTime != nullptr) item.media = *pTime;
    const std::int64_t arrival = MonoNowMs();
    std::int64_t stamp = FieldsToMs(*pUtc);
    // Timed frames are anchored at their arrival: no stamp of theirs goes on from before.
    if (stamp >= 0 && pTime == nullptr) {
        const std::int64_t stored = StoreStamp(*s, stamp, arrival);
        if (stored != stamp) item.utc = MsToFields(stored);
        stamp = stored;
    }
    if (!drive->Push(item, pData, static_cast<std::size_t>(pRef->nDataSize))) {
        s->waitKey.store(FS_ERR_QUEUE_FULL, std::memory_order_relaxed);
        ++s->droppedQueueFull;
        drive->CountQueueDrop();
        return FS_ERR_QUEUE_FULL;
    }
    s->waitKey.store(0, std::memory_order_relaxed);
    if (stamp >= 0) {
        s->lastStampMs.store(stamp, std::memory_order_relaxed);
        s->lastArrivalMs.store(arrival, std::memory_order_relaxed);
    }
    return FS_OK;
}

// A camera that reconnects can hand over its first frames with stamps that go on from
// the last frame before the outage, as if no time had passed; they are stored at the
// time they arrived instead, so that the outage shows as a gap and not inside the next
// segment. The first frame whose stamp is its own ends this.
std::int64_t RecVault::StoreStamp(Slot& s, std::int64_t stampMs, std::int64_t arrivalMs) {
    const std::int64_t resume = s.resumeStampMs.load(std::memory_order_relaxed);
    if (resume < 0) return stampMs;
    const std::int64_t elapsed = arrivalMs - s.resumeArrivalMs.load(std::memory_order_relaxed);
    const std::int64_t advance = stampMs - resume;
    const std::int64_t jump = options_.maxStampJumpMs;
    if (advance > 0 && advance <= jump && elapsed - advance > jump) {
        ++s.restamped;
        return resume + elapsed;
    }
    s.resumeStampMs.store(-1, std::memory_order_relaxed);
    return stampMs;
}

int RecVault::Event_Write(const FS_HANDLE* phCamera, const _EVENT_RECORD_* pEvent) {
    if (pEvent == nullptr) return FS_ERR_BAD_ARGUMENT;
    std::shared_lock lock(state_);
    if (!open_) return FS_ERR_NOT_OPEN;
    Slot* s = Find(phCamera);
    if (s == nullptr) return FS_ERR_BAD_HANDLE;
    DriveStore* drive = s->drive.load();
    if (drive == nullptr) return FS_ERR_DRIVE_MISSING;
    if (int health = drive->Health(); health != FS_OK && health != FS_ERR_DISK_FULL) return health;
    QueueItem item;
    item.kind = ItemKind::Event;
    item.chNo = static_cast<int>(*phCamera & 0xFF);
    return drive->Push(item, pEvent, sizeof *pEvent) ? FS_OK : FS_ERR_QUEUE_FULL;
}

int RecVault::FS_CameraClose(FS_HANDLE* phCamera) {
    std::shared_lock lock(state_);
    Slot* s = Find(phCamera);
    if (s == nullptr) return FS_ERR_BAD_HANDLE;
    FS_HANDLE expected = *phCamera;
    if (s->handle.compare_exchange_strong(expected, 0) && s->drive.load() != nullptr) {
        QueueItem item;
        item.kind = ItemKind::Close;
        item.chNo = static_cast<int>(*phCamera & 0xFF);
        PushControl(*s->drive.load(), item, nullptr, 0);
    }
    *phCamera = 0;
    return FS_OK;
}

int RecVault::FS_CameraList(std::vector<_CAMERA_INFO_>** ppList) {
    if (ppList == nullptr) return FS_ERR_BAD_ARGUMENT;
    std::shared_lock lock(state_);
    if (!open_) return FS_ERR_NOT_OPEN;
    *ppList = &list_;
    return FS_OK;
}

int RecVault::FS_CameraDel(const _CAMERA_INFO_* pInfo) {
    if (pInfo == nullptr) return FS_ERR_BAD_ARGUMENT;
    int ch = ChannelOf(*pInfo);
    std::shared_lock lock(state_);
    if (!open_) return FS_ERR_NOT_OPEN;
    {
        std::lock_guard cams(camerasMutex_);
        if (cameras_.erase(ch) == 0) return FS_ERR_BAD_ARGUMENT;
        RebuildList();
    }
    QueueItem item;
    item.kind = ItemKind::CameraDelete;
    item.chNo = ch;
    for (const auto& store : stores_) PushControl(*store, item, nullptr, 0);
    return FS_OK;
}

int RecVault::FS_GetDriveStats(std::vector<_FS_DRIVE_STATS_>* pStats) {
    if (pStats == nullptr) return FS_ERR_BAD_ARGUMENT;
    pStats->clear();
    std::shared_lock lock(state_);
    if (!open_) return FS_ERR_NOT_OPEN;
    for (const auto& store : stores_) pStats->push_back(store->Stats());
    return FS_OK;
}

ChannelStats RecVault::Stats(int chNo) const {
    ChannelStats st;
    if (chNo >= 1 && chNo <= kMaxChannels) {
        st.droppedQueueFull = slots_[chNo].droppedQueueFull;
        st.restamped = slots_[chNo].restamped;
    }
    return st;
}

DriveStore* RecVault::Drive(char letter) const {
    std::shared_lock lock(state_);
    for (const auto& store : stores_) {
        if (store->Letter() == letter) return store.get();
    }
    return nullptr;
}

}  // namespace zeb::recvault
