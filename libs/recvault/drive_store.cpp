// The writer of one drive: frames into segments, rotation, fragments and syncs.
#include "recvault/drive_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "contracts/log_sink.h"
#include "platform/drives.h"
#include "recvault/bitstream.h"
#include "recvault/time_util.h"

namespace zeb::recvault {
namespace fs = std::filesystem;
namespace {

constexpr int kShortestPeriodMs = 50;  // periodic work runs at most this often
constexpr int kHeldNapMs = 50;         // the writer's nap while queued frames wait for the drive
constexpr int kMaxTries = 3;

// fsync of a folder, so that a new or removed entry in it survives a power cut.
void SyncFolder(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Creates a folder below an existing parent; syncs the parent when it was new.
int MakeFolder(const std::string& parent, const std::string& name) {
    std::string path = parent + "/" + name;
    if (::mkdir(path.c_str(), 0750) == 0) {
        SyncFolder(parent);
        return 0;
    }
    return errno == EEXIST ? 0 : -errno;
}

std::int64_t SteadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A latency's last value and its moving average (a sixteenth of each new value).
void NoteLatency(std::atomic<std::int64_t>& last, std::atomic<std::int64_t>& avg, std::int64_t us) {
    last.store(us, std::memory_order_relaxed);
    const std::int64_t before = avg.load(std::memory_order_relaxed);
    avg.store(before == 0 ? us : before + (us - before) / 16, std::memory_order_relaxed);
}

}  // namespace

int HealthCodeFromError(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
            return FS_ERR_DISK_FULL;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ESTALE:
        case ENOTDIR:
            return FS_ERR_DRIVE_MISSING;
        default:
            return FS_ERR_NOT_WRITABLE;
    }
}

DriveStore::DriveStore(char letter, platform::IDriveTable& drives, logging::ILogSink* log,
                       const RecVaultOptions& options)
    : letter_(letter),
      drives_(drives),
      log_(log),
      options_(options),
      queue_(options.queueBytes, options.queueItems) {
    health_ = FS_ERR_DRIVE_MISSING;
    for (Channel& ch : channels_) ch.clock = MediaClock(options.maxStampJumpMs);
}

DriveStore::~DriveStore() {
    Close();
}

void DriveStore::Log(const std::string& text) {
    if (text == lastLog_) return;
    lastLog_ = text;
    if (log_ != nullptr) log_->WriteLog(std::string("[store] ") + letter_ + ": " + text, 0);
}

int DriveStore::Open() {
    int r = OpenDrive();
    health_ = r;
    stopped_ = false;
    std::int64_t now = MonoNowMs();
    nextSyncMs_ = now + Period(options_.syncIntervalMs);
    nextSpaceMs_ = now;
    nextHealthMs_ = now + Period(options_.healthCheckMs);
    thread_ = std::thread([this] {
        while (RunOnce(WaitMs())) {
        }
    });
    return r;
}

void DriveStore::Close() {
    if (!thread_.joinable()) return;
    closing_ = true;
    QueueItem stop;
    stop.kind = ItemKind::Stop;
    while (!queue_.Push(stop, nullptr, 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    thread_.join();
    db_.Close();
}

void DriveStore::Wake() {
    queue_.Wake();
}

bool DriveStore::Push(const QueueItem& item, const void* payload, std::size_t size) {
    if (stopped_.load(std::memory_order_relaxed)) return false;
    return queue_.Push(item, payload, size);
}

_FS_DRIVE_STATS_ DriveStore::Stats() {
    _FS_DRIVE_STATS_ st;
    st.cDrive = letter_;
    st.nHealth = Health();
    if (std::optional<platform::DriveInfo> d = drives_.FindDrive(letter_)) {
        st.strMount = d->mountPath;
        st.ullTotalBytes = d->totalBytes;
        st.ullFreeBytes = d->freeBytes;
    }
    st.ullRecyclableBytes = counters_.bytesRecyclable.load(std::memory_order_relaxed);
    st.ullRecycledBytes = counters_.bytesRecycled.load(std::memory_order_relaxed);
    st.ullBytesWritten = counters_.bytesWritten.load(std::memory_order_relaxed);
    st.ullFramesWritten = counters_.framesWritten.load(std::memory_order_relaxed);
    st.ullFramesDropped = counters_.framesDroppedBeforeKey.load(std::memory_order_relaxed) +
                          counters_.framesDroppedQueueFull.load(std::memory_order_relaxed) +
                          counters_.framesDroppedOther.load(std::memory_order_relaxed);
    st.ullQueueItems = queue_.Items();
    st.ullQueueBytes = queue_.UsedBytes();
    st.llLastWriteUs = counters_.lastWriteUs.load(std::memory_order_relaxed);
    st.llAvgWriteUs = counters_.avgWriteUs.load(std::memory_order_relaxed);
    st.llLastSyncUs = counters_.lastSyncUs.load(std::memory_order_relaxed);
    st.llAvgSyncUs = counters_.avgSyncUs.load(std::memory_order_relaxed);
    return st;
}

int DriveStore::Period(int ms) {
    return std::max(ms, kShortestPeriodMs);
}

bool DriveStore::AnySegmentOpen() const {
    return std::any_of(channels_.begin(), channels_.end(),
                       [](const Channel& ch) { return ch.segment.IsOpen(); });
}

int DriveStore::WaitMs() const {
    // The health check is always ahead; the space check only with an index, and the sync
    // only with a segment open (its frames, and its close once the camera went quiet).
    std::int64_t due = nextHealthMs_;
    if (db_.IsOpen()) due = std::min(due, nextSpaceMs_);
    if (AnySegmentOpen()) due = std::min(due, nextSyncMs_);
    const std::int64_t wait = due - MonoNowMs();
    return static_cast<int>(std::clamp<std::int64_t>(wait, 0, Period(options_.healthCheckMs)));
}

bool DriveStore::RunOnce(int waitMs) {
    bool held = false;
    // Without a segment open the first frame wakes the writer (it may start one); with one,
    // frames wait for the next sync, which writes them first.
    const bool idle = !AnySegmentOpen();
    // Bounded batch, so periodic work runs even under full load; a sync that is due takes
    // in everything queued before it.
    std::size_t batch = 256;
    for (std::size_t n = 0; n < batch; ++n) {
        const QueueItem* item = queue_.Front(n == 0 ? waitMs : 0, idle);
        if (item == nullptr) break;
        if (n == 0 && MonoNowMs() >= nextSyncMs_) batch = std::max(batch, queue_.Items());
        if (item->kind == ItemKind::Stop) {
            queue_.Pop();
            CloseAllSegments();
            if (droppedAtClose_ > 0) {
                Log(std::to_string(droppedAtClose_) +
                    " queued frames not stored: the drive failed before they were written");
            }
            stopped_ = true;
            return false;
        }
        // Frames accepted before the drive failed wait in the queue until it is back;
        // new ones are refused meanwhile, so the queue does not grow.
        if (Health() != FS_OK && !closing_) {
            held = true;
            break;
        }
        // An item that failed is tried again: at once if the failure cleared itself (room
        // recycled), else once the drive is back.
        if (HandleItem(*item, queue_.Payload(*item)) || GiveUp()) {
            frontTries_ = 0;
            queue_.Pop(std::exchange(keepFront_, false));
        }
    }
    std::int64_t now = MonoNowMs();
    if (now >= nextSyncMs_) {
        SyncAll();
        nextSyncMs_ = now + Period(options_.syncIntervalMs);
    }
    if (now >= nextSpaceMs_ && db_.IsOpen()) {
        Recycle(false);
        nextSpaceMs_ = now + Period(options_.spaceCheckMs);
    }
    if (now >= nextHealthMs_) {
        CheckHealth();
        nextHealthMs_ = now + Period(options_.healthCheckMs);
    }
    if (held) std::this_thread::sleep_for(std::chrono::milliseconds(std::max(waitMs, kHeldNapMs)));
    return true;
}

// One item is tried a few times at most, so that no single frame holds the drive.
bool DriveStore::GiveUp() {
    if (!closing_ && ++frontTries_ < kMaxTries) return false;
    ++counters_.framesDroppedOther;
    return true;
}

bool DriveStore::HandleItem(const QueueItem& item, std::uint8_t* payload) {
    if (item.chNo < 1 || item.chNo > kMaxChannels) return true;
    switch (item.kind) {
        case ItemKind::Frame:
            return HandleFrame(item, payload);
        case ItemKind::Close:
            CloseSegment(channels_[item.chNo]);
            channels_[item.chNo].clock.Reset();
            break;
        case ItemKind::Event: {
            _EVENT_RECORD_ rec;
            std::memcpy(&rec, payload, sizeof rec);
            EventRow row{item.chNo, rec.nEventType, EventUtcSeconds(rec.tSystemTime),
                         rec.tLocalTime, rec.tSystemTime};
            if (db_.IsOpen() && !db_.InsertEvent(row)) Log("event not indexed: " + db_.Error());
            break;
        }
        case ItemKind::CameraUpsert: {
            _CAMERA_INFO_ info;
            std::memcpy(&info, payload, sizeof info);
            if (db_.IsOpen()) db_.UpsertCamera(info);
            break;
        }
        case ItemKind::CameraDelete:
            if (db_.IsOpen()) db_.DeleteCamera(item.chNo);
            break;
        case ItemKind::Stop:
            break;
    }
    return true;
}

bool DriveStore::HandleFrame(const QueueItem& item, std::uint8_t* data) {
    Channel& ch = channels_[item.chNo];
    const _DATA_REF_& ref = item.ref;
    const std::int64_t stamp = FieldsToMs(item.utc);
    if (stamp < 0) {
        ++counters_.framesDroppedOther;
        return true;
    }
    if (Health() != FS_OK || !db_.IsOpen()) {
        if (!closing_) return false;
        ++counters_.framesDroppedOther;
        ++droppedAtClose_;
        return true;
    }
    int codec = ref.byCodec != FS_CODEC_UNKNOWN ? ref.byCodec
                : ch.codec != FS_CODEC_UNKNOWN  ? ch.codec
                                                : SniffCodec(data, item.size);
    bool mjpeg = codec == FS_CODEC_MJPEG || codec == FS_CODEC_MJPEG2;
    bool key = mjpeg || ref.byFrameType == FS_FRAME_KEY;
    bool haveHeader = key && ExtractCodecHeader(codec, data, item.size, &ch.scratch);
    // Timed frames are stored at the stream's clock as mapped; the others at their stamp.
    SampleTime at{stamp * 1000, stamp * 1000, false};
    if (item.timed) at = ch.clock.Map(item.media);
    const std::int64_t utc = at.dtsUs >= 0 ? at.dtsUs / 1000 : -((-at.dtsUs + 999) / 1000);
    const std::int64_t localStamp = FieldsToMs(ref.stLocalTime);
    const std::int64_t local = localStamp >= 0 ? utc + (localStamp - stamp) : utc;
    // A jump of the camera's clock or of the wall clock ends the segment.
    if (at.restart) CloseSegment(ch);

    if (ch.segment.IsOpen()) {
        const SegmentParams& p = ch.segment.Params();
        const std::int64_t jump = options_.maxStampJumpMs;
        // An outage (stamps far beyond the last step), a clock set back or another
        // stream (codec or picture size) ends the segment at its last frame, whatever
        // this frame is; the next segment starts at a key frame.
        bool gap = utc - ch.lastUtcMs > ch.lastStepMs + jump || utc + jump < ch.lastUtcMs;
        // The reported size is compared with the one reported when the segment began (the
        // segment's own size comes from the stream's parameter sets).
        bool otherStream = codec != p.codec || (ref.wWidth != 0 && ref.wWidth != ch.refWidth) ||
                           (ref.wHeight != 0 && ref.wHeight != ch.refHeight);
        bool rotate = key && (utc - p.startUtcMs >= options_.segmentSeconds * 1000LL ||
                              utc / 3600000 != p.startUtcMs / 3600000 ||
                              (haveHeader && ch.scratch != p.extradata));
        if (gap || otherStream || rotate) CloseSegment(ch);
    }
    if (!ch.segment.IsOpen()) {
        if (!key) {
            ++counters_.framesDroppedBeforeKey;
            return true;
        }
        if (haveHeader) {
            ch.header = ch.scratch;
        } else if (codec != ch.codec || (ch.header.empty() && !mjpeg)) {
            ++counters_.framesDroppedBeforeKey;
            return true;
        }
        ch.codec = codec;
        if (int r = OpenSegment(item.chNo, ch, utc, local, ref, data, item.size); r != 0) {
            OnIoError(-r, "segment not created");
            return false;
        }
    }
    const std::int64_t writeStartUs = SteadyUs();
    // The frame is written from the queue (converted there) with its fragment; the queue
    // keeps its bytes until then.
    bool kept = false;
    if (int r = ch.segment.WriteInPlace(data, item.size, key, at.dtsUs, at.ptsUs, &queue_,
                                        item.ticket, &kept);
        r != 0) {
        AbandonSegment(ch);
        OnIoError(-r, "write failed");
        return false;
    }
    keepFront_ = kept;
    NoteLatency(counters_.lastWriteUs, counters_.avgWriteUs, SteadyUs() - writeStartUs);
    counters_.bytesWritten.fetch_add(item.size, std::memory_order_relaxed);
    ch.lastStepMs = ch.segment.Frames() > 0 ? utc - ch.lastUtcMs : 0;
    ch.lastUtcMs = utc;
    ch.lastWriteMonoMs = MonoNowMs();
    ch.dirty = true;
    ++counters_.framesWritten;
    return true;
}

// The picture size of a segment's first key frame; one without parameter sets of its
// own is read behind the header in use.
bool DriveStore::SegmentPictureSize(Channel& ch, const std::uint8_t* data, std::size_t size,
                                    int* width, int* height) {
    if (PictureSize(ch.codec, data, size, width, height)) return true;
    if (ch.header.empty()) return false;
    ch.scratch.assign(ch.header.begin(), ch.header.end());
    ch.scratch.insert(ch.scratch.end(), data, data + size);
    return PictureSize(ch.codec, ch.scratch.data(), ch.scratch.size(), width, height);
}

int DriveStore::OpenSegment(int chNo, Channel& ch, std::int64_t utcMs, std::int64_t localMs,
                            const _DATA_REF_& ref, const std::uint8_t* data, std::size_t size) {
    char chName[8];
    std::snprintf(chName, sizeof chName, "ch%02d", chNo);
    const std::string date = UtcDateText(utcMs);
    if (int r = MakeFolder(folder_, chName); r != 0) return r;
    if (int r = MakeFolder(folder_ + "/" + chName, date); r != 0) return r;
    const std::string relDir = std::string(chName) + "/" + date;
    const std::string base = relDir + "/" + UtcTimeText(utcMs);
    const char* ext = SegmentExtension(ch.codec);

    SegmentParams params;
    params.codec = ch.codec;
    params.extradata = ch.header;
    // The size the stream says at this key frame (a camera may change it mid-stream);
    // the one the camera reported only when the stream does not say.
    if (!SegmentPictureSize(ch, data, size, &params.width, &params.height)) {
        params.width = ref.wWidth;
        params.height = ref.wHeight;
    }
    ch.refWidth = ref.wWidth;
    ch.refHeight = ref.wHeight;
    params.startUtcMs = utcMs;
    std::string rel;
    int r = -EEXIST;
    for (int n = 0; n < 100 && r == -EEXIST; ++n) {
        rel = base + (n == 0 ? std::string() : "-" + std::to_string(n)) + ext;
        r = ch.segment.Open(folder_ + "/" + rel, params);
    }
    if (r != 0) return r;
    createdSinceCheck_ = true;
    // File, its sync, its folder's sync, and only then the index row.
    if ((r = ch.segment.Sync()) != 0) {
        ch.segment.Abandon();
        ::unlink((folder_ + "/" + rel).c_str());
        return r;
    }
    SyncFolder(folder_ + "/" + relDir);
    SegmentRow row;
    row.chNo = chNo;
    row.codec = ch.codec;
    row.path = rel;
    row.startUtcMs = row.endUtcMs = utcMs;
    row.startLocalMs = localMs;
    row.width = params.width;
    row.height = params.height;
    row.state = SegmentState::Open;
    ch.rowId = db_.InsertSegment(row);
    if (ch.rowId == 0) Log("segment not indexed, found again at next open: " + db_.Error());
    ch.dirty = false;
    return 0;
}

void DriveStore::CloseSegment(Channel& ch) {
    if (!ch.segment.IsOpen()) return;
    int r = ch.segment.Close();
    if (r != 0) {
        OnIoError(-r, "segment not closed");
        return;  // the row stays open: the next open repairs the file
    }
    if (ch.rowId != 0) {
        db_.UpdateSegment(ch.rowId, ch.segment.SyncedEndUtcMs(),
                          static_cast<std::int64_t>(ch.segment.Bytes()),
                          static_cast<std::int64_t>(ch.segment.Frames()), SegmentState::Closed);
    }
    ch.rowId = 0;
    ch.dirty = false;
}

// After a failed write: what reached the file is kept, repaired and indexed as closed
// at once (so that it can be played and recycled); on a drive that cannot even be read
// the row stays open and the next open repairs it.
void DriveStore::AbandonSegment(Channel& ch) {
    if (!ch.segment.IsOpen()) return;
    ch.segment.Abandon();
    const std::string path = ch.segment.Path();
    if (db_.IsOpen() && ch.rowId != 0) {
        std::int64_t size = RepairSegment(path);
        SegmentProbe probe = size > 0 ? ProbeSegment(path) : SegmentProbe{};
        if (probe.ok) {
            db_.UpdateSegment(ch.rowId, ch.segment.StartUtcMs() + probe.durationMs, probe.bytes,
                              static_cast<std::int64_t>(probe.frames), SegmentState::Closed);
        } else if (size == 0 && ::unlink(path.c_str()) == 0) {
            db_.DeleteSegment(ch.rowId);
        }
    }
    ch.rowId = 0;
    ch.dirty = false;
}

void DriveStore::CloseAllSegments() {
    for (Channel& ch : channels_) CloseSegment(ch);
}

void DriveStore::SyncAll() {
    bool any = false;
    const std::int64_t syncStartUs = SteadyUs();
    bool synced = false;
    const std::int64_t idleSince = MonoNowMs() - options_.segmentSeconds * 1000LL;
    for (Channel& ch : channels_) {
        // A camera that went quiet does not keep its segment open (and unrecyclable).
        // (Not while frames wait for the drive: they continue it.)
        if (Health() == FS_OK && ch.segment.IsOpen() && ch.lastWriteMonoMs < idleSince) {
            CloseSegment(ch);
        }
        if (!ch.segment.IsOpen()) continue;
        ch.segment.ReleaseStale();
        if (!ch.dirty) continue;
        // Every segment's write-back starts before the first wait, so the drive gets
        // them together instead of one flush per file.
        if (int r = ch.segment.FlushFragment(); r != 0) {
            AbandonSegment(ch);
            OnIoError(-r, "sync failed");
            continue;
        }
        ch.segment.StartSync();
    }
    for (Channel& ch : channels_) {
        if (!ch.segment.IsOpen() || !ch.dirty) continue;
        if (int r = ch.segment.Sync(); r != 0) {
            AbandonSegment(ch);
            OnIoError(-r, "sync failed");
            continue;
        }
        synced = true;
        any = any || ch.rowId != 0;
    }
    if (synced) NoteLatency(counters_.lastSyncUs, counters_.avgSyncUs, SteadyUs() - syncStartUs);
    if (!any || !db_.IsOpen()) return;
    // One transaction for every segment of the drive: the index never runs ahead of
    // what is synced.
    db_.Begin();
    for (Channel& ch : channels_) {
        if (!ch.segment.IsOpen() || !ch.dirty || ch.rowId == 0) continue;
        db_.UpdateSegment(ch.rowId, ch.segment.SyncedEndUtcMs(),
                          static_cast<std::int64_t>(ch.segment.Bytes()),
                          static_cast<std::int64_t>(ch.segment.Frames()), SegmentState::Open);
        ch.dirty = false;
    }
    if (!db_.Commit()) Log("index update failed: " + db_.Error());
}

void DriveStore::OnIoError(int err, const char* what) {
    int code = HealthCodeFromError(err);
    if (code == FS_ERR_DISK_FULL) {
        Recycle(true);
        if (Health() == FS_OK) return;  // room was made; the next key frame goes on
    }
    if (Health() == code) return;
    Log(std::string(what) + " (" + std::strerror(err) + "): failing writes with " +
        std::to_string(code));
    health_ = code;
    // A drive that went away may come back as another one: it is reopened with its
    // identity check and repair. Open segments of a drive still there stay open for the
    // frames waiting in the queue.
    if (code == FS_ERR_DRIVE_MISSING) {
        for (Channel& ch : channels_) AbandonSegment(ch);
        db_.Close();
    }
}

}  // namespace zeb::recvault
