#include "recording/video_path.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "contracts/net_open_sdk.h"
#include "platform/debug_output.h"
#include "ui/user_interface.h"

namespace zeb::recording {

using core::CH_STATUS_DISCONNECTED;
using core::CH_STATUS_RECORDING;
using core::CH_STATUS_WAITING;

namespace {

constexpr const char* kEqualsLine = "======================================================";  // 54

}  // namespace

VideoPath::VideoPath(VideoPathDeps deps)
    : s_(deps.state),
      status_(deps.status),
      channelList_(deps.channelList),
      log_(deps.log),
      loop_(deps.loop),
      face_(deps.face),
      clock_(deps.clock),
      frameClock_(deps.log, [](const std::string& l) { platform::OutputDebugLine(l); }),
      pre_(deps.state.m_Channel) {
    // Not owned: the channels let go of it in the destructor.
    const std::shared_ptr<media::IFrameSink> self(std::shared_ptr<void>(), this);
    for (core::Channel& ch : s_.m_Channel) {
        writeSinks_[static_cast<std::size_t>(ch.Index())] = ch.Frames().AddInline(self);
        ch.SetEventSink(this);
    }
}

VideoPath::~VideoPath() {
    for (core::Channel& ch : s_.m_Channel) {
        ch.Frames().Remove(writeSinks_[static_cast<std::size_t>(ch.Index())]);
        if (ch.EventSink() == this) ch.SetEventSink(nullptr);
    }
}

void VideoPath::OnFrame(const media::FrameView& frame) {
    const MediaTime media{frame.pts90k, frame.dts90k};
    const bool timed = frame.pts90k != media::kNoMediaTime && frame.dts90k != media::kNoMediaTime;
    Receive(frame.channel, frame.data, static_cast<DWORD>(frame.size), frame.sdkFrameType,
            timed ? &media : nullptr, &frame);
}

void VideoPath::OnStreamStart(const media::StreamInfo& stream) {
    if (stream.channel >= 0 && stream.channel < core::kChannelCount)
        Channel(stream.channel).m_StreamCodec = stream.codec;
}

void VideoPath::OnStreamEnd(const media::StreamInfo& stream) {
    if (stream.channel >= 0 && stream.channel < core::kChannelCount)
        Channel(stream.channel).m_StreamCodec = media::Codec::kUnknown;
}

void VideoPath::SetPostSettings(int postEn, int postValue) {
    postEn_.store(postEn);
    postValue_.store(postValue);
}

void VideoPath::SetPreSettings(int preEn, int preValue) {
    pre_.SetSeconds(PreEventSeconds(preEn, preValue));
    pre_.Update();
}

int VideoPath::OpenRecordChannel(core::ChannelRecord record) {
    _CAMERA_INFO_ info{};
    char chNo[16];
    std::snprintf(chNo, sizeof(chNo), "%02d", record.nChNo.load());
    FS_CopyText(info.szChNo, chNo);
    FS_CopyText(info.szCamName, record.strCamName);
    FS_CopyText(info.szCamMacAddress, record.strCamMacAddress);
    FS_CopyText(info.szCamAddr, record.strCamAddr);
    FS_CopyText(info.szUserID, record.strUserID);
    FS_CopyText(info.szUserPW, record.strUserPW);
    const int index = record.nChNo.load() - 1;
    CFsControl* store = Store();
    if (index < 0 || index >= core::kChannelCount) return 0;
    FS_HANDLE handle = 0;
    const int r = store != nullptr ? store->FS_CameraOpen(&info, 1, &handle) : FS_ERR_NOT_OPEN;
    if (r != 0) {
        char line[64];
        std::snprintf(line, sizeof(line), "Ch %02d: (%d)-(%d)", record.nChNo.load(), -1036, r);
        log_.WriteLog(line, 1);
        return 0;
    }
    Channel(index).m_hFsCamera = handle;
    return 1;
}

void VideoPath::OnReceiveVideoData(int ch, const BYTE* data, DWORD length, int frameType,
                                   const MediaTime* media) {
    Receive(ch, data, length, frameType, media, nullptr);
}

void VideoPath::Receive(int ch, const BYTE* data, DWORD length, int frameType,
                        const MediaTime* media, const media::FrameView* frame) {
    if (ch < 0 || ch >= core::kChannelCount) return;
    core::Channel& c = Channel(ch);
    const std::int64_t now = clock_.UnixMs();
    _MEDIA_TIME_ arrival{};
    if (media != nullptr)
        arrival = _MEDIA_TIME_{media->pts90k, media->dts90k, now, clock_.MonotonicMs()};
    const _MEDIA_TIME_* timed = media != nullptr ? &arrival : nullptr;
    const SYSTEMTIME lt = localTime_.ToLocal(now);
    const SYSTEMTIME st = platform::UnixMsToUtc(now);
    const bool key = frameType == 1;
    char line[128];
    EndMotion(c, now, false);

    c.m_nRecvCount.fetch_add(1);
    core::MutexLock clockLock(c.m_csFrameClock);
    if (int r = frameClock_.SetClusterDataModify(lt, st, c); r != 0) {
        std::snprintf(line, sizeof(line), "Ch %02d:SetClusterDataModify Error (%d)", ch + 1, r);
        log_.WriteLog(line, 0);
    }

    CFsControl* store = Store();
    if (store != nullptr && c.m_hFsCamera.load() != 0) {
        _DATA_REF_& ref = c.m_DataRef;
        core::ChannelRecord& record = c;
        ref.nDataSize = static_cast<std::int32_t>(length);
        ref.byChNo = static_cast<BYTE>(ch + 1);
        ref.byFrameType = static_cast<BYTE>(frameType & 0xFF);
        ref.byEventType = 0;
        ref.wReserved1 = 1;
        if (record.nVideoWidth.load() == 0 || record.nVideoHeight.load() == 0) {
            SIZE size{0, 0};
            CNetOpenSDK* sdk = c.SessionOfCallback();
            const int r = sdk != nullptr ? sdk->GetVideoResolution(&size) : NETSDK_E_STATE;
            if (r != 0) {
                std::snprintf(line, sizeof(line), "Ch %02d: (%d)-(%d)", ch + 1, -1038, r);
                log_.WriteLog(line, 0);
            }
            record.nVideoWidth = size.cx;
            record.nVideoHeight = size.cy;
        }
        ref.wWidth = static_cast<WORD>(record.nVideoWidth.load());
        ref.wHeight = static_cast<WORD>(record.nVideoHeight.load());
        ref.byReserved2 = 1;

        const int mode = c.m_nRecordMode.load();
        // Not written: the reason shows instead of a recording status.
        const bool unrecorded =
            c.m_StreamCodec.load() == media::Codec::kOther && (mode == 1 || mode == 2);
        if (unrecorded && key) ShowCodecNotRecorded(c);
        switch (unrecorded ? 0 : mode) {
            case 1: {
                c.m_byEventType = 0;
                ref.byEventType = 0;
                if (s_.m_bRebootFS.load() != 0) break;
                const int r = WriteFrame(c, data, lt, "CAMERA_SCHEDULE_CONT", "Continue", timed);
                if (r == 0) {
                    c.m_bWarnedFailure = false;
                } else if (r == FS_ERR_DRIVE_MISSING || r == FS_ERR_DISK_FULL ||
                           r == FS_ERR_NOT_WRITABLE) {
                    WarnFileSystem(c);
                }
                if (key)
                    status_.SetChannelStatus(ch, record.bCameraConnect.load() == 1
                                                     ? CH_STATUS_RECORDING
                                                     : CH_STATUS_DISCONNECTED);
                break;
            }
            case 2: {
                ref.byEventType = c.m_byEventType.load();
                if (c.m_bEventActive.load() != 1) {
                    if (key) status_.SetChannelStatus(ch, CH_STATUS_WAITING);
                    break;
                }
                // With post-event recording off, the window lasts one second.
                const std::int32_t post = postEn_.load() == 0 ? 1 : postValue_.load();
                const std::int32_t seconds = SystemTimeToSeconds(st);
                if (static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds) -
                                              static_cast<std::uint32_t>(c.m_tEventStart.load())) >=
                    post) {
                    c.m_bEventWriting = 0;
                    if (key) status_.SetChannelStatus(ch, CH_STATUS_WAITING);
                    break;
                }
                // A window that opens with a pre-event ring begins with the ring's frames.
                if (c.m_bEventWriting.load() != 1 && frame != nullptr && pre_.Seconds() > 0 &&
                    WritePreEvent(c, *frame))
                    c.m_bEventWriting = 1;
                if (key) c.m_bEventWriting = 1;
                if (c.m_bEventWriting.load() == 1) {
                    WriteFrame(c, data, lt, "CAMERA_SCHEDULE_EVENT", "Event", timed);
                    if (frame != nullptr)
                        pre_.SetLastWritten(ch, static_cast<std::int64_t>(frame->sequence));
                }
                if (key && record.bCameraConnect.load() == 1)
                    status_.SetChannelStatus(ch, CH_STATUS_RECORDING);
                break;
            }
            case 3:
                if (key) {
                    const int row = status_.FindChannelRow(ch + 1);
                    channelList_.SetItemText(row, core::COL_RSTATUS, "");
                    channelList_.SetItemText(row, core::COL_SCHEDULE, "N");
                }
                break;
            default:
                break;
        }
    }
    c.m_stLastRecvLocal = lt;
    c.m_stLastRecvUtc = st;
}

int VideoPath::WriteFrame(core::Channel& c, const BYTE* data, const SYSTEMTIME& lt, const char* tag,
                          const char* kind, const _MEDIA_TIME_* media) {
    _DATA_REF_& ref = c.m_DataRef;
    const SYSTEMTIME saved = ref.stSystemTime;
    ref.stSystemTime = lt;
    const int r = WriteRecord(c, data, ref, saved, lt, tag, kind, media);
    ref.stSystemTime = saved;
    return r;
}

bool VideoPath::WritePreEvent(core::Channel& c, const media::FrameView& now) {
    const int ch = c.Index();
    const std::shared_ptr<media::FrameRing> ring = pre_.Ring(ch);
    if (ring == nullptr) return false;
    // The start: the last key frame that arrived at or before the pre-event time, else the
    // ring's first (the stream began later, or the ring's bounds cut it).
    const std::int64_t fromUs = (pre_.EventMs(ch) - pre_.Seconds() * 1000LL) * 1000;
    const std::int64_t written = pre_.LastWritten(ch);
    std::int64_t start = -1;
    ring->ForEach([&](const media::FrameView& f) {
        if (f.key && (start < 0 || f.receivedUs <= fromUs))
            start = static_cast<std::int64_t>(f.sequence);
    });
    if (start < 0) return false;
    // Frames written by the previous window are not written again: the ring goes on
    // right after them.
    start = std::max(start, written + 1);
    std::int64_t last = -1;
    const std::int64_t nowMs = clock_.UnixMs();
    const std::int64_t monoMs = clock_.MonotonicMs();
    const _DATA_REF_ base = c.m_DataRef;
    ring->ForEach([&](const media::FrameView& f) {
        const auto sequence = static_cast<std::int64_t>(f.sequence);
        if (sequence < start) return;
        // Each frame keeps its own arrival; the stamps of the frame clock are the live ones'.
        const std::int64_t arrivalMs = f.receivedUs / 1000;
        const SYSTEMTIME lt = localTime_.ToLocal(arrivalMs);
        _DATA_REF_ ref = base;
        ref.stSystemTime = lt;
        ref.stLocalTime = lt;
        ref.nDataSize = static_cast<std::int32_t>(f.size);
        ref.byFrameType = static_cast<BYTE>(f.sdkFrameType & 0xFF);
        const bool timed = f.pts90k != media::kNoMediaTime && f.dts90k != media::kNoMediaTime;
        const _MEDIA_TIME_ media{f.pts90k, f.dts90k, arrivalMs, monoMs - (nowMs - arrivalMs)};
        WriteRecord(c, f.data, ref, platform::UnixMsToUtc(arrivalMs), lt, "CAMERA_SCHEDULE_EVENT",
                    "Event", timed ? &media : nullptr);
        last = sequence;
    });
    if (last >= 0) pre_.SetLastWritten(ch, last);
    const std::int64_t end = last >= 0 ? last : written;
    return end >= 0 && end + 1 == static_cast<std::int64_t>(now.sequence);
}

int VideoPath::WriteRecord(core::Channel& c, const BYTE* data, const _DATA_REF_& ref,
                           SYSTEMTIME utc, const SYSTEMTIME& lt, const char* tag, const char* kind,
                           const _MEDIA_TIME_* media) {
    const int ch = c.Index();
    const FS_HANDLE handle = c.m_hFsCamera.load();
    CFsControl* store = Store();
    int r = FS_ERR_NOT_OPEN;
    if (store != nullptr)
        r = media != nullptr ? store->WriteExTimed(&handle, data, &ref, &utc, media)
                             : store->WriteEx(&handle, data, &ref, &utc);
    CountWrite(c.m_Counters, r, ref.nDataSize);
    // One write-failure event per episode: a write that succeeds ends it.
    if (r == 0) {
        writeFailing_[static_cast<std::size_t>(ch)] = false;
    } else if (!writeFailing_[static_cast<std::size_t>(ch)].exchange(true)) {
        RecordOwnEvent(c, FS_EVENT_WRITE_FAILED, clock_.UnixMs());
    }
    if (r != 0) {
        char line[256];
        log_.WriteLog(kEqualsLine, 0);
        std::snprintf(line, sizeof(line), "======= CH[%02d] %s Error : %d =======", ch + 1, tag, r);
        log_.WriteLog(line, 0);
        log_.WriteLog(kEqualsLine, 0);
        std::snprintf(line, sizeof(line),
                      "CH[%02d] %s Recording : Local Time(%02d:%02d:%02d.%03d) , Make Time "
                      "(%02d:%02d:%02d.%03d) ",
                      ch + 1, kind, lt.wHour, lt.wMinute, lt.wSecond, lt.wMilliseconds,
                      ref.stLocalTime.wHour, ref.stLocalTime.wMinute, ref.stLocalTime.wSecond,
                      ref.stLocalTime.wMilliseconds);
        log_.WriteLog(line, 0);
    }
    return r;
}

void VideoPath::CountWrite(core::ChannelCounters& counters, int result, std::int32_t bytes) {
    if (result != 0) {
        counters.framesRefused.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    counters.framesStored.fetch_add(1, std::memory_order_relaxed);
    counters.bytesStored.fetch_add(static_cast<std::uint64_t>(bytes), std::memory_order_relaxed);
    counters.lastStoredMs.store(clock_.UnixMs(), std::memory_order_relaxed);
}

void VideoPath::ShowCodecNotRecorded(core::Channel& c) {
    const int ch = c.Index();
    char name[16] = {};
    CNetOpenSDK* sdk = c.SessionOfCallback();
    if (sdk == nullptr || sdk->GetVideoCodecName(name) != 0 || name[0] == '\0')
        std::snprintf(name, sizeof(name), "?");
    name[sizeof(name) - 1] = '\0';
    char reason[48];
    std::snprintf(reason, sizeof(reason), "Not recording: codec %s", name);
    channelList_.SetItemText(status_.FindChannelRow(ch + 1), core::COL_RSTATUS, reason);
}

void VideoPath::WarnFileSystem(core::Channel& c) {
    // One box at a time per channel, shown by the window thread: a failing drive
    // must neither stall the camera thread nor stack up a box per frame.
    // Once per failure episode: a write that succeeds ends the episode.
    if (c.m_bWarnedFailure.exchange(true)) return;
    RecordOwnEvent(c, FS_EVENT_DRIVE_WARNING, clock_.UnixMs());
    auto& shown = c.m_bWarningShown;
    if (shown.exchange(true)) return;
    face_.ShowMessageBoxAsync("Warning: File system", "ZEB NVR", ui::MB_OK | ui::MB_ICONWARNING,
                              [&shown] { shown = false; });
}

void VideoPath::PostCameraEvent(std::uint32_t type, int ch, const SYSTEMTIME& time, int arg,
                                void* user, unsigned long value) {
    if (s_.m_bExiting != 0) return;
    auto* msg = new CameraEventMsg{};
    msg->nEventType = type & 0xFF;
    msg->nChannel = static_cast<std::uint32_t>(ch);
    msg->stTime = time;
    msg->byArg = static_cast<BYTE>(arg & 0xFF);
    msg->nUser = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(user));
    msg->dwUser = static_cast<std::uint32_t>(value);
    // A message the loop no longer takes is freed here, not leaked.
    if (!loop_.PostMessage(core::WM_CAMERA_EVENT, reinterpret_cast<WPARAM>(msg), 0)) delete msg;
}

LRESULT VideoPath::OnCameraEvent(WPARAM wParam, LPARAM) {
    loop_.AssertOnLoopThread("OnCameraEvent");
    std::unique_ptr<CameraEventMsg> msg(reinterpret_cast<CameraEventMsg*>(wParam));
    if (!msg || s_.m_bExiting != 0) return 0;
    const int ch = static_cast<int>(msg->nChannel);
    if (ch < 0 || ch >= core::kChannelCount) return 0;
    switch (msg->nEventType) {
        case 1:
            EventMotionDataFunc(ch, msg->stTime);
            break;
        case 2:
            EventSensorFunc(ch, msg->stTime);
            break;
        case 4:
            EventAlarmFunc(ch, msg->stTime);
            break;
        default:
            break;
    }
    return 0;
}

void VideoPath::EventMotionDataFunc(int ch, const SYSTEMTIME& time) {
    if (ch >= 0 && ch < core::kChannelCount)
        Channel(ch).m_Counters.motionEvents.fetch_add(1, std::memory_order_relaxed);
    EventFunc(1, "EventMotionDataFunc", ch, time);
}
void VideoPath::EventSensorFunc(int ch, const SYSTEMTIME& time) {
    EventFunc(2, "EventSensorFunc", ch, time);
}
void VideoPath::EventAlarmFunc(int ch, const SYSTEMTIME& time) {
    EventFunc(4, "EventAlarmFunc", ch, time);
}

void VideoPath::EventFunc(int type, const char* name, int ch, const SYSTEMTIME& time) {
    if (s_.m_bExiting != 0) return;
    Channel(ch).m_byEventType = static_cast<BYTE>(type);
    const std::int64_t nowMs = clock_.UnixMs();
    const auto i = static_cast<std::size_t>(ch);
    if (type != FS_EVENT_MOTION) {
        Notify(ch, type, nowMs);
    } else {
        lastMotionMs_[i] = nowMs;
        if (!motionOpen_[i].exchange(true)) Notify(ch, type, nowMs);
    }
    if (WriteCameraEvent(type, ch, time) == 0) {
        char line[96];
        std::snprintf(line, sizeof(line), "[%02d] %d:%d:%d %s() failed.", ch + 1, time.wHour,
                      time.wMinute, time.wSecond, name);
        log_.WriteLog(line, 1);
    }
}

int VideoPath::WriteCameraEvent(int type, int ch, const SYSTEMTIME& time) {
    core::Channel& c = Channel(ch);
    char line[96];
    std::snprintf(line, sizeof(line), "CH[%02d] Event Time : (%02d:%02d:%02d.%03d) ", ch + 1,
                  time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
    log_.WriteLog(line, 0);

    const std::int64_t nowMs = clock_.UnixMs();
    const SYSTEMTIME lt = platform::UnixMsToLocal(nowMs);
    const SYSTEMTIME st = platform::UnixMsToUtc(nowMs);
    const std::int32_t now = SystemTimeToSeconds(st);
    const int mode = c.m_nRecordMode.load();
    c.m_bEventActive = mode == 2 ? 1 : 0;
    // The instant a window that is not open yet reaches back from.
    if (mode == 2 && c.m_bEventWriting.load() != 1) pre_.SetEventMs(ch, nowMs);
    if (mode == 3) return 1;
    if (c.m_tEventStart.load() == now) return 1;

    std::int32_t t1 = 0, t2 = 0;
    {
        core::MutexLock clockLock(c.m_csFrameClock);
        const _DATA_REF_ ref = c.m_DataRef;
        if (ref.stLocalTime.wYear != 0) {
            t1 = SystemTimeToSeconds(ref.stLocalTime);
            t2 = SystemTimeToSeconds(ref.stSystemTime);
        } else {
            t1 = SystemTimeToSeconds(lt);
            t2 = now;
        }
    }
    // An event of a channel without an open store channel never reaches the store.
    if (StoreEvent(c, _EVENT_RECORD_{t1, t2, 1, type, ch + 1}) != 0) return 0;
    c.m_tEventStart = now;
    if (type == FS_EVENT_MOTION) motionStored_[static_cast<std::size_t>(ch)] = true;
    return 1;
}

int VideoPath::StoreEvent(core::Channel& c, const _EVENT_RECORD_& record) {
    CFsControl* store = Store();
    const FS_HANDLE handle = c.m_hFsCamera.load();
    if (store == nullptr || handle == 0) return FS_ERR_NOT_OPEN;
    const auto start = std::chrono::steady_clock::now();
    const int r = store->Event_Write(&handle, &record);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    char line[64];
    std::snprintf(line, sizeof(line), "NVRDEBUG : write event time --- %d\n",
                  static_cast<int>(took));
    platform::OutputDebugLine(line);
    return r;
}

void VideoPath::Notify(int ch, int type, std::int64_t unixMs) {
    if (IRecorderEventObserver* observer = observer_.load(); observer != nullptr)
        observer->OnRecorderEvent(RecorderEvent{ch, type, unixMs});
}

void VideoPath::RecordOwnEvent(core::Channel& c, int type, std::int64_t unixMs) {
    const std::int32_t local = SystemTimeToSeconds(platform::UnixMsToLocal(unixMs));
    const std::int32_t utc = SystemTimeToSeconds(platform::UnixMsToUtc(unixMs));
    StoreEvent(c, _EVENT_RECORD_{local, utc, 1, type, c.Index() + 1});
    Notify(c.Index(), type, unixMs);
}

void VideoPath::EndMotion(core::Channel& c, std::int64_t nowMs, bool force) {
    const auto i = static_cast<std::size_t>(c.Index());
    if (!motionOpen_[i].load()) return;
    // The same post time as the event window's (one second with post-event recording off).
    const std::int64_t postMs = (postEn_.load() == 0 ? 1 : postValue_.load()) * 1000LL;
    const std::int64_t endMs = lastMotionMs_[i].load() + postMs;
    if (!force && nowMs < endMs) return;
    if (!motionOpen_[i].exchange(false)) return;
    const std::int64_t at = force ? std::min(nowMs, endMs) : endMs;
    // An end reaches the index only after its start did.
    if (motionStored_[i].exchange(false)) {
        RecordOwnEvent(c, FS_EVENT_MOTION_END, at);
    } else {
        Notify(c.Index(), FS_EVENT_MOTION_END, at);
    }
}

void VideoPath::CameraLinkChanged(int ch, CameraLink link) {
    if (ch < 0 || ch >= core::kChannelCount) return;
    core::Channel& c = Channel(ch);
    Link& state = link_[static_cast<std::size_t>(ch)];
    const std::int64_t nowMs = clock_.UnixMs();
    switch (link) {
        case CameraLink::kUp:
            if (state == Link::kLost) RecordOwnEvent(c, FS_EVENT_CAMERA_BACK, nowMs);
            state = Link::kUp;
            break;
        case CameraLink::kDown:
            if (state != Link::kUp) break;
            EndMotion(c, nowMs, true);
            RecordOwnEvent(c, FS_EVENT_CAMERA_LOST, nowMs);
            state = Link::kLost;
            break;
        case CameraLink::kRemoved:
            EndMotion(c, nowMs, true);
            state = Link::kNever;
            break;
    }
}

}  // namespace zeb::recording
