#include "cameras/sub_streams.h"

#include <cstdio>

#include "cameras/session_reason.h"
#include "core/window_ids.h"

namespace zeb::cameras {
namespace {

// A detection session's frames are not recorded: they go to the channel's sub fan-out
// (the live feed's sub feed).
void SubFrame(int, const BYTE* data, DWORD length, int frameType, SYSTEMTIME, void* user,
              unsigned long) {
    if (core::Channel* channel = core::Channel::FromUser(user))
        channel->DeliverSubFrame(data, length, frameType, nullptr);
}
void SubFrameEx(int, const BYTE* data, DWORD length, int frameType, SYSTEMTIME,
                const NETSDK_FRAME_TIME* time, void* user) {
    if (core::Channel* channel = core::Channel::FromUser(user))
        channel->DeliverSubFrame(data, length, frameType, time);
}

// The connected session's stream, for the sub fan-out.
media::StreamInfo StreamOf(int index, CNetOpenSDK& session) {
    SIZE size{0, 0};
    session.GetVideoResolution(&size);
    int rate = 0;
    session.GetVideoFrameRate(&rate);
    char codec[16] = {};
    if (session.GetVideoCodecName(codec) != NETSDK_OK) codec[0] = '\0';
    codec[sizeof(codec) - 1] = '\0';
    return media::StreamInfo{index, media::CodecFromName(codec), size.cx, size.cy,
                             rate < 1 ? 30 : rate};
}

std::string ChannelLine(int index, const std::string& text) {
    char head[24];
    std::snprintf(head, sizeof(head), "Ch %02d: ", index + 1);
    return head + text;
}

}  // namespace

SubStreams::SubStreams(SubStreamsDeps deps)
    : log_(deps.log), loop_(deps.loop), sdk_(deps.sdk), motionFunc_(deps.motion) {}

SubStreams::~SubStreams() {
    core::MutexLock lock(lock_);
    for (Slot& slot : slots_) Destroy(slot);
}

void SubStreams::Load(const std::string& path, core::ChannelTable& channels) {
    config::CameraOptionsFile file;
    file.Load(path);  // missing: no options
    std::vector<std::string> problems;
    std::array<config::CameraOptions, core::kChannelCount> loaded{};
    for (const config::CameraOptionsEntry& e : file.Entries(problems))
        loaded[static_cast<std::size_t>(e.chNo - 1)] = e.options;
    for (const std::string& line : problems) log_.WriteLog(line, 1);
    for (core::Channel& ch : channels) {
        const config::CameraOptions& options = loaded[static_cast<std::size_t>(ch.Index())];
        bool changed = false;
        {
            core::MutexLock lock(lock_);
            Slot& slot = slots_[static_cast<std::size_t>(ch.Index())];
            changed = slot.options.subStream != options.subStream;
            slot.options = options;
        }
        if (changed) Close(ch);
    }
}

void SubStreams::SetMotion(core::Channel& ch, const NETSDK_MOTION_SETTINGS& motion) {
    bool off = false;
    {
        core::MutexLock lock(lock_);
        Slot& slot = slots_[static_cast<std::size_t>(ch.Index())];
        slot.motion = motion;
        slot.motionOn = motion.bEnabled != 0;
        off = !slot.motionOn;
    }
    if (off) Close(ch);
}

config::CameraOptions SubStreams::Options(int index) const {
    core::MutexLock lock(lock_);
    return slots_[static_cast<std::size_t>(index)].options;
}

bool SubStreams::AllowsBasic(int index) const {
    core::MutexLock lock(lock_);
    return slots_[static_cast<std::size_t>(index)].options.allowBasic;
}

void SubStreams::SetMainActive(core::Channel& ch, bool active) {
    if (ch.m_pNetOpen != nullptr) ch.m_pNetOpen->SetMotionActive(active ? 1 : 0);
}

void SubStreams::OnMainSession(core::Channel& ch) {
    core::MutexLock lock(lock_);
    if (slots_[static_cast<std::size_t>(ch.Index())].connected) SetMainActive(ch, false);
}

void SubStreams::ConnectIfDue(core::Channel& ch) {
    const int index = ch.Index();
    core::ChannelRecord& rec = ch;
    core::MutexLock slotLock(ch.m_csSlot);
    core::MutexLock lock(lock_);
    Slot& slot = slots_[static_cast<std::size_t>(index)];
    if (slot.options.subStream.empty() || !slot.motionOn || rec.bCameraToken.load() != 1 ||
        slot.pending || slot.connected)
        return;
    if (!slot.session) {
        slot.session = sdk_.CreateSession();
        if (!slot.session) return;
        CNetOpenSDK& s = *slot.session;
        if (s.Open(index, static_cast<PLATFORM_TYPE>(rec.nPlatform.load()), ch.User()) != 0) {
            slot.session.reset();
            return;
        }
        s.SetSessionManagementMessage(&loop_, core::WM_SUBSTREAM_CONNECT_RESULT,
                                      core::WM_SUBSTREAM_CLOSE_SESSION);
        s.SetCBFuncReceiveVideoData(SubFrame);
        s.SetCBFuncReceiveVideoDataEx(SubFrameEx);
        s.SetCBFuncMotion(motionFunc_);
    }
    slot.session->SetMotionSettings(&slot.motion);
    slot.session->SetBasicAuthAllowed(slot.options.allowBasic);
    const int protocol = rec.nProtocol.load();
    const TRANS_PROTOCOL transport =
        protocol == TRANSFER_RTPUDP ? TRANSFER_RTPUDP : TRANSFER_RTPTCP;
    const int r = slot.session->Connect(slot.options.subStream.c_str(), 554, rec.strUserID.c_str(),
                                        rec.strUserPW.c_str(), transport, ST_SUB, 5, 0, 0, 0);
    if (r == NETSDK_OK) {
        slot.pending = true;
        return;
    }
    if (!slot.fellBack) {
        slot.fellBack = true;
        char code[16];
        std::snprintf(code, sizeof(code), "%d", r);
        log_.WriteLog(ChannelLine(index, std::string("sub stream refused the connect (") + code +
                                             "); motion detection on the main stream."),
                      1);
    }
}

bool SubStreams::HandleMessage(core::ChannelTable& channels, UINT msg, WPARAM wParam, LPARAM lParam,
                               LRESULT& result) {
    if (msg != core::WM_SUBSTREAM_CONNECT_RESULT && msg != core::WM_SUBSTREAM_CLOSE_SESSION)
        return false;
    result = 0;
    loop_.AssertOnLoopThread("SubStreams::HandleMessage");
    const int index = channels.IndexOfUser(reinterpret_cast<const void*>(lParam));
    if (index < 0) return true;
    if (msg == core::WM_SUBSTREAM_CONNECT_RESULT)
        OnConnectResult(channels.At(index), wParam);
    else
        OnLost(channels.At(index));
    return true;
}

void SubStreams::OnConnectResult(core::Channel& ch, WPARAM code) {
    const int index = ch.Index();
    core::MutexLock slotLock(ch.m_csSlot);
    core::MutexLock lock(lock_);
    Slot& slot = slots_[static_cast<std::size_t>(index)];
    if (!slot.pending || !slot.session) return;  // outlived its session
    slot.pending = false;
    if (code != NETSDK_CONNECT_OK) {
        FellBack(index, *slot.session, code);
        return;
    }
    ch.SubFrames().BeginStream(StreamOf(index, *slot.session));
    if (slot.session->Play() != NETSDK_OK) {
        slot.session->Disconnect();
        ch.SubFrames().EndStream();
        FellBack(index, *slot.session, NETSDK_CONNECT_FAILED);
        return;
    }
    slot.connected = true;
    SetMainActive(ch, false);
    if (slot.fellBack)
        log_.WriteLog(ChannelLine(index, "motion detection on the sub stream again."), 1);
    slot.fellBack = false;
}

void SubStreams::OnLost(core::Channel& ch) {
    const int index = ch.Index();
    core::MutexLock slotLock(ch.m_csSlot);
    core::MutexLock lock(lock_);
    Slot& slot = slots_[static_cast<std::size_t>(index)];
    if (!slot.connected || !slot.session) return;
    slot.connected = false;
    SetMainActive(ch, true);
    FellBack(index, *slot.session, NETSDK_CONNECT_FAILED);
    slot.session->Disconnect();
    ch.SubFrames().EndStream();
}

void SubStreams::FellBack(int index, CNetOpenSDK& session, WPARAM code) {
    Slot& slot = slots_[static_cast<std::size_t>(index)];
    if (slot.fellBack) return;
    slot.fellBack = true;
    log_.WriteLog(ChannelLine(index, "sub stream lost or not reached: " +
                                         SessionReason(session, static_cast<int>(code)) +
                                         "; motion detection on the main stream."),
                  1);
}

void SubStreams::Close(core::Channel& ch) {
    core::MutexLock slotLock(ch.m_csSlot);
    core::MutexLock lock(lock_);
    Slot& slot = slots_[static_cast<std::size_t>(ch.Index())];
    if (slot.connected) SetMainActive(ch, true);
    Destroy(slot);
    ch.SubFrames().EndStream();
    slot.fellBack = false;
}

void SubStreams::Destroy(Slot& slot) {
    if (slot.session) {
        slot.session->Disconnect();
        slot.session->Close();
    }
    slot.session.reset();
    slot.pending = false;
    slot.connected = false;
}

}  // namespace zeb::cameras
