#include "webserver/recordings.h"

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "archive/recorder_id.h"
#include "contracts/fs_control.h"
#include "notify/event_json.h"
#include "recvault/reader.h"
#include "recvault/time_util.h"
#include "recvault/timeline.h"
#include "webserver/command_text.h"
#include "webserver/fmp4_writer.h"
#include "webserver/json_answer.h"
#include "webserver/recordings_media.h"
#include "webserver/xml_files.h"

namespace zeb::web {
namespace {

constexpr std::int64_t kLeadMs = 1500;           // a stream runs this far ahead of real time
constexpr std::int64_t kPauseStepMs = 200;       // a paced stream looks at its viewer this often
constexpr std::int64_t kTailWaitMs = 4000;       // a stream at the recording's tail waits this long
constexpr std::size_t kCopyBytes = 1024 * 1024;  // one read of an export's sample bytes
// An export asks the kernel to read this far past the piece it copies.
constexpr std::uint64_t kAheadBytes = 4 * 1024 * 1024;
constexpr const char* kBoundary = "zebframe";
// The index gives a segment being written the end of its last synced fragment: its file
// may hold this much more.
constexpr std::int64_t kIndexLagMs = 10000;
constexpr const char* kArchiveOnly =
    " Recordings kept only in the archive cannot be played or exported until it answers.";

using Clock = std::chrono::steady_clock;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

// A path below a store folder as the index names it: relative, no "..", no odd characters.
bool SafeRelativePath(const std::string& p) {
    if (p.empty() || p[0] == '/') return false;
    for (char c : p)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' ||
              c == '_'))
            return false;
    for (const std::string& part : Split(p, '/'))
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

std::optional<std::int64_t> ParseMs(const std::string& text) {
    if (text.empty() || text.size() > 15) return std::nullopt;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string SpansJson(const std::vector<recvault::Span>& spans) {
    std::string out = "[";
    for (const recvault::Span& s : spans)
        out += (out.size() > 1 ? "," : "") + std::string("[") + std::to_string(s.startUtcMs) + "," +
               std::to_string(s.endUtcMs) + "]";
    return out + "]";
}

bool IsMatroska(const Recordings::Segment& s) {
    return s.path.size() > 4 && s.path.compare(s.path.size() - 4, 4, ".mkv") == 0;
}

std::string FullPath(const Recordings::Segment& s) {
    return s.folder + "/" + s.path;
}

// The channel of ?ch=, 1..32; writes a 400 when it is missing or bad.
std::optional<int> Channel(const httplib::Request& req, httplib::Response& res) {
    std::optional<int> ch = ParseInt(req.get_param_value("ch"), 1, 32);
    if (!ch) SendError(res, 400, "Give the channel as ch=1 to ch=32.");
    return ch;
}

// Files opened on first use, for reading only, and closed at the end.
class OpenFiles {
  public:
    ~OpenFiles() {
        for (auto& [n, fd] : fds_) close(fd);
    }
    std::uint16_t Add(const std::string& path) {
        paths_.push_back(path);
        return static_cast<std::uint16_t>(paths_.size() - 1);
    }
    std::size_t Count() const { return paths_.size(); }
    int Fd(std::uint16_t n) {
        auto it = fds_.find(n);
        if (it != fds_.end()) return it->second;
        const int fd = open(paths_[n].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return fd;
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a larger read-ahead window
        fds_[n] = fd;
        return fd;
    }

  private:
    std::vector<std::string> paths_;
    std::map<std::uint16_t, int> fds_;
};

// The samples of a range from consecutive segments of one sample description: from the key
// frame at or before fromUs up to toUs. Segments that cannot be read are left out.
struct RangeSamples {
    RecordedTrack track;
    std::vector<RecordedSample> samples;
    std::int64_t endUs = 0;
    bool cut = false;  // ended early at a change of the sample description
};

RangeSamples CollectSamples(const std::vector<Recordings::Segment>& segments, OpenFiles& files,
                            std::int64_t fromUs, std::int64_t toUs) {
    RangeSamples r;
    bool haveTrack = false;
    for (const Recordings::Segment& seg : segments) {
        if (IsMatroska(seg)) continue;
        RecordedTrack track;
        std::vector<RecordedSample> got;
        const std::uint16_t file = files.Add(FullPath(seg));
        // An archived copy stays open: the cache may let its file go meanwhile.
        if (!seg.archiveKey.empty()) files.Fd(file);
        if (ReadSegmentSamples(FullPath(seg), seg.startUtcMs, file, track, got) != 0 || got.empty())
            continue;
        if (haveTrack && track.stsd != r.track.stsd) {
            r.cut = true;
            break;
        }
        if (!haveTrack) r.track = track;
        haveTrack = true;
        const std::int64_t frameUs = got.size() > 1 ? (got.back().dtsUs - got.front().dtsUs) /
                                                          static_cast<std::int64_t>(got.size() - 1)
                                                    : 40000;
        for (const RecordedSample& s : got) {
            if (s.dtsUs >= toUs) break;
            // Two drives may hold the same time: decode times only go forward.
            if (!r.samples.empty() && s.dtsUs <= r.samples.back().dtsUs) continue;
            r.samples.push_back(s);
            r.endUs = std::min(s.dtsUs + frameUs, toUs);
        }
    }
    // The key frame at or before the start (the first key frame when none is before it).
    std::size_t start = r.samples.size();
    for (std::size_t i = 0; i < r.samples.size(); ++i) {
        if (!r.samples[i].key) continue;
        if (r.samples[i].dtsUs <= fromUs || start == r.samples.size()) start = i;
        if (r.samples[i].dtsUs > fromUs) break;
    }
    r.samples.erase(r.samples.begin(), r.samples.begin() + static_cast<std::ptrdiff_t>(start));
    return r;
}

// "start-end,..." of the parts of the range the samples do not cover.
std::string GapsHeader(const std::vector<RecordedSample>& samples, std::int64_t fromMs,
                       std::int64_t toMs, std::int64_t endUs) {
    std::vector<recvault::Span> covered;
    for (const RecordedSample& s : samples) {
        const std::int64_t ms = s.dtsUs / 1000;
        if (!covered.empty() && ms <= covered.back().endUtcMs + recvault::kSpanJoinMs)
            covered.back().endUtcMs = ms + 1;
        else
            covered.push_back({ms, ms + 1});
    }
    if (!covered.empty()) covered.back().endUtcMs = std::max(covered.back().endUtcMs, endUs / 1000);
    std::string out;
    for (const recvault::Span& g :
         recvault::GapsOf(covered, std::max(fromMs, std::int64_t{0}), toMs))
        if (g.endUtcMs - g.startUtcMs > recvault::kSpanJoinMs)
            out += (out.empty() ? "" : ",") + std::to_string(g.startUtcMs) + "-" +
                   std::to_string(g.endUtcMs);
    return out;
}

// Frames of Matroska (MJPEG) segments through libavformat, one segment after another.
class MatroskaFrames {
  public:
    // owner: fetches archived segments as they are reached (null: segments are local).
    explicit MatroskaFrames(std::vector<Recordings::Segment> segments, Recordings* owner = nullptr)
        : segments_(std::move(segments)), owner_(owner) {
        pkt_ = av_packet_alloc();
    }
    ~MatroskaFrames() {
        if (in_) avformat_close_input(&in_);
        av_packet_free(&pkt_);
    }
    // The next frame: its UTC ms and bytes; false at the end.
    bool Next(std::int64_t& utcMs, std::string& data) {
        while (pkt_) {
            if (!in_ && !OpenNext()) return false;
            if (av_read_frame(in_, pkt_) < 0) {
                avformat_close_input(&in_);
                continue;
            }
            const AVRational tb = in_->streams[0]->time_base;
            const std::int64_t t = pkt_->pts != AV_NOPTS_VALUE ? pkt_->pts : pkt_->dts;
            utcMs = segments_[current_ - 1].startUtcMs + av_rescale_q(t, tb, AVRational{1, 1000});
            data.assign(reinterpret_cast<const char*>(pkt_->data),
                        static_cast<std::size_t>(pkt_->size));
            av_packet_unref(pkt_);
            if (utcMs <= lastMs_) continue;
            lastMs_ = utcMs;
            return true;
        }
        return false;
    }
    const AVCodecParameters* Params() const { return in_ ? in_->streams[0]->codecpar : nullptr; }

  private:
    bool OpenNext() {
        while (current_ < segments_.size()) {
            Recordings::Segment& s = segments_[current_++];
            std::string problem;
            if (!IsMatroska(s) || (owner_ && !owner_->Localize(s, problem))) return false;
            if (avformat_open_input(&in_, FullPath(s).c_str(), nullptr, nullptr) == 0 &&
                in_->nb_streams > 0)
                return true;
            if (in_) avformat_close_input(&in_);
        }
        return false;
    }
    std::vector<Recordings::Segment> segments_;
    Recordings* owner_;
    std::size_t current_ = 0;
    AVFormatContext* in_ = nullptr;
    AVPacket* pkt_ = nullptr;
    std::int64_t lastMs_ = -1;
};

// Waits until a paced item of media time mediaMs may go (kLeadMs ahead of real time).
// False when the viewer went meanwhile; `ready` is false while it must still wait.
bool Pace(std::int64_t startedMs, std::int64_t mediaMs, int speed, const Recordings::Alive& alive,
          bool& ready) {
    const std::int64_t due = startedMs + mediaMs / speed - kLeadMs;
    const std::int64_t now = NowMs();
    ready = now >= due;
    if (!ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(due - now, kPauseStepMs)));
    return alive();
}

}  // namespace

struct Recordings::Slot {
    explicit Slot(std::shared_ptr<std::atomic<int>> c) : count(std::move(c)) {}
    ~Slot() { --*count; }
    std::shared_ptr<std::atomic<int>> count;
};

Recordings::Recordings(platform::IDriveTable* drives, std::string xmlFolder,
                       platform::IClock& clock, std::unique_ptr<ArchiveReader> archive)
    : drives_(drives),
      xmlFolder_(std::move(xmlFolder)),
      clock_(clock),
      archive_(std::move(archive)),
      open_(std::make_shared<std::atomic<int>>(0)) {}

Recordings::~Recordings() = default;

std::shared_ptr<Recordings::Slot> Recordings::TakeSlot(httplib::Response& res) {
    if (++*open_ > kMaxRecordingStreams) {
        --*open_;
        res.set_header("Retry-After", "5");
        SendError(res, 503,
                  "Too many playbacks and downloads are open (at most " +
                      std::to_string(kMaxRecordingStreams) + "); close one and try again.");
        return nullptr;
    }
    return std::make_shared<Slot>(open_);
}

std::vector<std::string> Recordings::StoreFolders() {
    // Every drive storage.xml names, enabled or not: recordings stay where they were made.
    std::vector<std::string> folders;
    if (!drives_) return folders;
    for (const Entry& e :
         ReadEntries(xmlFolder_ + "/storage.xml", "storage").value_or(std::vector<Entry>{})) {
        auto name = e.find("DrvName");
        if (name == e.end() || name->second.size() != 1) continue;
        const char letter =
            static_cast<char>(std::toupper(static_cast<unsigned char>(name->second[0])));
        if (letter < 'A' || letter > 'Z') continue;
        const std::string folder = drives_->RecordFolder(letter);  // "" for a drive that is gone
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    return folders;
}

std::vector<Recordings::Segment> Recordings::SegmentsOf(int ch, std::int64_t fromMs,
                                                        std::int64_t toMs,
                                                        std::string* archiveProblem,
                                                        const std::string& recorder) {
    std::vector<Segment> out;
    for (const std::string& folder :
         recorder.empty() ? StoreFolders() : std::vector<std::string>{}) {
        recvault::StoreReader reader;
        if (!reader.Open(folder)) continue;
        for (const recvault::SegmentRow& row : reader.Segments(ch, fromMs - kIndexLagMs, toMs)) {
            const bool open = row.state == recvault::SegmentState::Open;
            if (!SafeRelativePath(row.path) || (row.endUtcMs <= fromMs && !open)) continue;
            out.push_back({folder, row.path, row.startUtcMs, row.endUtcMs, row.codec, open, {}});
        }
    }
    std::string problem;
    const std::vector<recvault::ArchivedSegment> archived =
        archive_ ? archive_->Segments(ch, fromMs, toMs, problem, recorder)
                 : std::vector<recvault::ArchivedSegment>{};
    if (archiveProblem) *archiveProblem = problem;
    const std::size_t local = out.size();
    for (const recvault::ArchivedSegment& a : archived) {
        // A local copy is preferred: an archived segment any local one overlaps is left out.
        const bool covered = std::any_of(
            out.begin(), out.begin() + static_cast<std::ptrdiff_t>(local), [&a](const Segment& l) {
                return a.startUtcMs <= l.endUtcMs + (l.open ? kIndexLagMs : 0) &&
                       l.startUtcMs <= a.endUtcMs;
            });
        if (!covered && a.endUtcMs > fromMs)
            out.push_back({{}, a.file, a.startUtcMs, a.endUtcMs, a.codec, false, a.key, a.crc32c});
    }
    std::stable_sort(out.begin(), out.end(), [](const Segment& a, const Segment& b) {
        return a.startUtcMs < b.startUtcMs;
    });
    return out;
}

std::optional<std::string> Recordings::RecorderOf(const httplib::Request& req,
                                                  httplib::Response& res) {
    if (!req.has_param("recorder")) return std::string();
    // Outside input that becomes the first level of object keys: a recorder id or nothing.
    const std::string id = req.get_param_value("recorder");
    if (!archive::ValidRecorderId(id)) {
        SendError(res, 400, "Give the recorder as recorder=<recorder id> (a UUID in lower case).");
        return std::nullopt;
    }
    const std::string own = archive_ ? archive_->OwnId() : std::string();
    if (own.empty()) {
        SendError(res, 404,
                  "Archiving is off: the recordings of other recorders are read from the archive.");
        return std::nullopt;
    }
    if (id == own) return std::string();
    std::string problem;
    if (archive_->InFleet(id, problem)) return id;
    if (problem.empty())
        SendError(res, 404, "No recorder " + id + " is registered in the archive's fleet.");
    else
        SendError(res, 503, problem + kArchiveOnly);
    return std::nullopt;
}

bool Recordings::Localize(Segment& segment, std::string& problem) {
    if (segment.archiveKey.empty() || !segment.folder.empty()) return true;
    if (!archive_) {
        problem = "The archive is not read by this server.";
        return false;
    }
    recvault::ArchivedSegment a;
    a.key = segment.archiveKey;
    a.file = segment.path;
    a.crc32c = segment.archiveCrc32c;
    const std::string copy = archive_->Fetch(a, problem);
    if (copy.empty()) return false;
    segment.folder = archive_->CacheFolder();
    segment.path = copy.substr(segment.folder.size() + 1);
    return true;
}

void Recordings::HandleDay(const httplib::Request& req, httplib::Response& res) {
    if (!drives_) {
        SendError(res, 503, "Recordings are not available: the web server has no drive table.");
        return;
    }
    std::optional<int> ch = Channel(req, res);
    if (!ch) return;
    const std::optional<std::string> recorder = RecorderOf(req, res);
    if (!recorder) return;
    int y = 0, m = 0, d = 0;
    char tail = 0;
    const std::string date = req.get_param_value("date");
    std::int64_t from = 0, to = 0;
    if (std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 ||
        !recvault::LocalDayUtcRange(y, m, d, from, to)) {
        SendError(res, 400, "Give the day as date=YYYY-MM-DD.");
        return;
    }
    std::vector<std::unique_ptr<recvault::StoreReader>> readers;
    std::vector<recvault::StoreReader*> drives;
    // Another recorder's recordings are the archive's only.
    for (const std::string& folder :
         recorder->empty() ? StoreFolders() : std::vector<std::string>{}) {
        auto r = std::make_unique<recvault::StoreReader>();
        if (!r->Open(folder)) continue;
        drives.push_back(r.get());
        readers.push_back(std::move(r));
    }
    const std::int64_t now = clock_.UnixMs();
    std::string archiveProblem;
    const std::vector<Segment> segments = SegmentsOf(*ch, from, to, &archiveProblem, *recorder);
    std::vector<recvault::SegmentRow> archived;
    for (const Segment& s : segments) {
        if (s.archiveKey.empty()) continue;
        recvault::SegmentRow row;
        row.chNo = *ch;
        row.codec = s.codec;
        row.startUtcMs = s.startUtcMs;
        row.endUtcMs = s.endUtcMs;
        row.state = recvault::SegmentState::Closed;
        archived.push_back(row);
    }
    const std::vector<recvault::Span> archivedSpans = recvault::MergeSpans(archived, from, to);
    const recvault::Timeline t =
        recvault::ReadTimeline(drives, *ch, from, to, now, std::move(archived));
    std::string events = "[";
    for (const recvault::EventRow& e : t.events)
        events += (events.size() > 1 ? "," : "") + std::string("{\"t\":") +
                  std::to_string(e.utcS * 1000) + ",\"type\":" + std::to_string(e.type) +
                  ",\"kind\":\"" + notify::EventKindName(e.type) + "\"}";
    events += "]";
    std::string codec;
    for (const Segment& s : segments) codec = recvault::CodecName(s.codec);
    SendJson(res, 200,
             "{\"ok\":true,\"ch\":" + std::to_string(*ch) +
                 (recorder->empty() ? std::string()
                                    : ",\"recorder\":" + platform::JsonString(*recorder)) +
                 ",\"date\":" + platform::JsonString(date) + ",\"from\":" + std::to_string(from) +
                 ",\"to\":" + std::to_string(to) + ",\"now\":" + std::to_string(now) +
                 ",\"codec\":" + platform::JsonString(codec) + ",\"drives\":" +
                 std::to_string(drives.size()) + ",\"spans\":" + SpansJson(t.spans) +
                 ",\"gaps\":" + SpansJson(t.gaps) + ",\"recycled\":" + SpansJson(t.recycled) +
                 ",\"archived\":" + SpansJson(archivedSpans) +
                 (archiveProblem.empty()
                      ? std::string()
                      : ",\"archiveProblem\":" + platform::JsonString(archiveProblem)) +
                 ",\"events\":" + events + "}");
}

namespace {

// A paced fMP4 playback: one fragment per picture, key frames only from 4x on.
struct Fmp4Playback {
    Recordings* owner = nullptr;
    int ch = 0;
    std::string recorder;  // empty: this recorder
    int speed = 1;
    Recordings::Segment segment;
    RecordedTrack track;
    std::vector<RecordedSample> samples;
    std::size_t next = 0;
    std::int64_t originUs = 0;  // media time 0
    std::int64_t lastDtsUs = -1;
    std::int64_t startedMs = 0;
    std::int64_t idleSinceMs = -1;
    std::uint32_t sequence = 1;
    int fd = -1;
    std::vector<std::uint8_t> init;
    bool initSent = false;
    std::string buffer;

    ~Fmp4Playback() {
        if (fd >= 0) close(fd);
    }
    bool Open(Recordings::Segment s) {
        std::string problem;
        if (!owner->Localize(s, problem)) return false;
        RecordedTrack t;
        std::vector<RecordedSample> got;
        if (ReadSegmentSamples(FullPath(s), s.startUtcMs, 0, t, got) != 0) return false;
        if (!track.stsd.empty() && t.stsd != track.stsd) return false;
        const int f = open(FullPath(s).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (f < 0) return false;
        if (fd >= 0) close(fd);
        fd = f;
        segment = s;
        track = std::move(t);
        samples = std::move(got);
        next = 0;
        while (next < samples.size() && samples[next].dtsUs <= lastDtsUs) ++next;
        return true;
    }
    // True when this picture goes out at this speed.
    bool Shown(std::size_t i) const { return speed < 4 || samples[i].key; }
    // The next picture shown after i in this segment, or samples.size().
    std::size_t After(std::size_t i) const {
        for (std::size_t j = i + 1; j < samples.size(); ++j)
            if (Shown(j)) return j;
        return samples.size();
    }
    // More pictures: newer fragments of the segment, or the next segment when it follows on.
    // False at the end of what is recorded (for now).
    bool Refill() {
        const std::size_t had = samples.size();
        Recordings::Segment cur = segment;
        if (Open(cur) && next < samples.size() && samples.size() > had) return true;
        for (const Recordings::Segment& s :
             owner->SegmentsOf(ch, segment.startUtcMs + 1, segment.startUtcMs + kMaxExportMs,
                               nullptr, recorder)) {
            if (s.startUtcMs <= cur.startUtcMs) continue;
            if (s.startUtcMs - lastDtsUs / 1000 > recvault::kSpanJoinMs + 1000) return false;
            if (IsMatroska(s) || !Open(s)) return false;
            return next < samples.size();
        }
        return false;
    }
    // Writes what is due; false ends the stream.
    bool Step(httplib::DataSink& sink, const Recordings::Alive& alive) {
        if (!initSent) {
            initSent = true;
            return sink.write(reinterpret_cast<const char*>(init.data()), init.size());
        }
        while (next < samples.size() && !Shown(next)) ++next;
        if (next >= samples.size()) {
            if (Refill()) {
                idleSinceMs = -1;
                return true;
            }
            if (idleSinceMs < 0) idleSinceMs = NowMs();
            if (NowMs() - idleSinceMs > kTailWaitMs) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPauseStepMs));
            return alive();
        }
        const RecordedSample& s = samples[next];
        bool ready = false;
        if (!Pace(startedMs, (s.dtsUs - originUs) / 1000, speed, alive, ready)) return false;
        if (!ready) return true;
        const std::size_t after = After(next);
        std::int64_t durUs = after < samples.size() ? samples[after].dtsUs - s.dtsUs
                             : next > 0             ? s.dtsUs - samples[next - 1].dtsUs
                                                    : 40000;
        durUs = std::clamp<std::int64_t>(durUs, 1000, 10000000);
        buffer.resize(s.size);
        if (!ReadFully(fd, s.pos, buffer.data(), s.size)) return false;
        const auto ticks = [this](std::int64_t us) { return us * kOutTimescale / 1000000 / speed; };
        std::vector<std::uint8_t> frag = BuildFmp4Fragment(
            sequence++, ticks(s.dtsUs - originUs),
            static_cast<std::uint32_t>(std::max<std::int64_t>(ticks(durUs), 1)),
            static_cast<std::int32_t>(ticks(s.ctsUs)), s.key,
            std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()));
        lastDtsUs = s.dtsUs;
        ++next;
        return sink.write(reinterpret_cast<const char*>(frag.data()), frag.size());
    }
};

}  // namespace

void Recordings::HandlePlay(const httplib::Request& req, httplib::Response& res, Alive alive) {
    if (!drives_) {
        SendError(res, 503, "Recordings are not available: the web server has no drive table.");
        return;
    }
    std::optional<int> ch = Channel(req, res);
    if (!ch) return;
    const std::optional<std::string> recorder = RecorderOf(req, res);
    if (!recorder) return;
    std::optional<std::int64_t> at = ParseMs(req.get_param_value("at"));
    std::optional<int> speed =
        ParseInt(req.has_param("speed") ? req.get_param_value("speed") : "1", 1, 8);
    if (!at) {
        SendError(res, 400, "Give the instant as at=<UTC milliseconds>.");
        return;
    }
    if (!speed || (*speed != 1 && *speed != 2 && *speed != 4 && *speed != 8)) {
        SendError(res, 400, "The speed must be 1, 2, 4 or 8.");
        return;
    }
    if (*at > clock_.UnixMs()) {
        SendError(res, 400, "That instant is in the future.");
        return;
    }
    std::string archiveProblem;
    std::vector<Segment> segments =
        SegmentsOf(*ch, *at, *at + kMaxExportMs, &archiveProblem, *recorder);
    std::erase_if(segments, [&](const Segment& s) {
        return s.endUtcMs < *at && s.startUtcMs < *at - 1 && !s.open;
    });
    // With the archive down, an instant the drives do not hold is not skipped over.
    if (!archiveProblem.empty() &&
        (segments.empty() || segments.front().startUtcMs > *at + recvault::kSpanJoinMs)) {
        SendError(res, 503, archiveProblem + kArchiveOnly);
        return;
    }
    if (segments.empty()) {
        SendError(res, 404,
                  "Nothing is recorded on channel " + std::to_string(*ch) +
                      " at or after that instant (within a day).");
        return;
    }
    // Only the first segment is fetched before the answer; the rest as the stream reaches them.
    if (std::string problem; !Localize(segments.front(), problem)) {
        SendError(res, 503, problem + kArchiveOnly);
        return;
    }
    std::shared_ptr<Slot> slot = TakeSlot(res);
    if (!slot) return;
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Recording-Speed", std::to_string(*speed));
    if (IsMatroska(segments.front())) {
        // MJPEG: the pictures as multipart JPEG, paced like the MP4 stream.
        auto frames = std::make_shared<MatroskaFrames>(segments, this);
        std::int64_t firstMs = 0;
        auto first = std::make_shared<std::string>();
        while (frames->Next(firstMs, *first) && firstMs < *at) {
        }
        if (first->empty()) {
            SendError(res, 404, "The recording there cannot be read.");
            return;
        }
        res.set_header("X-Recording-Start", std::to_string(firstMs));
        res.set_header("X-Recording-Offset", "0");
        auto startedMs = std::make_shared<std::int64_t>(NowMs());
        auto pendingMs = std::make_shared<std::int64_t>(firstMs);
        const std::int64_t originMs = firstMs;
        const int sp = *speed;
        res.set_chunked_content_provider(
            std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
            [frames, first, startedMs, pendingMs, originMs, sp, alive, slot](
                std::size_t, httplib::DataSink& sink) {
                if (first->empty()) {
                    std::int64_t ms = 0;
                    if (!frames->Next(ms, *first)) {
                        sink.done();
                        return true;
                    }
                    *pendingMs = ms;
                }
                bool ready = false;
                if (!Pace(*startedMs, *pendingMs - originMs, sp, alive, ready)) return false;
                if (!ready) return true;
                // Pictures more than a step late are dropped: the faster speeds skip.
                const bool late =
                    NowMs() - (*startedMs + (*pendingMs - originMs) / sp - kLeadMs) > kPauseStepMs;
                std::string part;
                if (!late || sp == 1) {
                    part = "--" + std::string(kBoundary) +
                           "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                           std::to_string(first->size()) +
                           "\r\nX-Recording-Time: " + std::to_string(*pendingMs) + "\r\n\r\n" +
                           *first + "\r\n";
                }
                first->clear();
                return part.empty() || sink.write(part.data(), part.size());
            });
        return;
    }
    auto play = std::make_shared<Fmp4Playback>();
    play->owner = this;
    play->ch = *ch;
    play->recorder = *recorder;
    play->speed = *speed;
    bool opened = false;
    for (const Segment& s : segments)
        if (!IsMatroska(s) && play->Open(s) && !play->samples.empty()) {
            opened = true;
            break;
        }
    if (!opened) {
        SendError(res, 404, "The recording there cannot be read.");
        return;
    }
    // The key frame at or before the instant (the segment's first when it starts later).
    std::size_t start = 0;
    for (std::size_t i = 0; i < play->samples.size(); ++i) {
        if (play->samples[i].dtsUs > *at * 1000) break;
        if (play->samples[i].key) start = i;
    }
    while (start < play->samples.size() && !play->samples[start].key) ++start;
    if (start >= play->samples.size()) {
        SendError(res, 404, "The recording there has no key frame to start from.");
        return;
    }
    const RecordedSample& key = play->samples[start];
    play->next = start;
    play->originUs = key.dtsUs;
    play->startedMs = NowMs();
    play->init = BuildFmp4Init(play->track);
    std::string keyData(key.size, '\0');
    ReadFully(play->fd, key.pos, keyData.data(), key.size);
    const std::string codecs = CodecsOfInit(
        play->init,
        std::span(reinterpret_cast<const std::uint8_t*>(keyData.data()), keyData.size()));
    const std::int64_t startMs = key.dtsUs / 1000;
    res.set_header("X-Recording-Start", std::to_string(startMs));
    res.set_header("X-Recording-Offset",
                   std::to_string(std::max<std::int64_t>(*at - startMs, 0) / *speed));
    res.set_chunked_content_provider("video/mp4; codecs=\"" + codecs + "\"",
                                     [play, alive, slot](std::size_t, httplib::DataSink& sink) {
                                         if (!alive()) return false;
                                         if (!play->Step(sink, alive)) {
                                             sink.done();
                                         }
                                         return true;
                                     });
}

namespace {

struct Mp4Export {
    std::vector<std::uint8_t> head;
    std::vector<MdatChunk> chunks;
    OpenFiles files;
    std::uint64_t total = 0;
    std::vector<char> buffer;
    std::uint64_t advisedTo = 0;  // the output's sample bytes before this are asked for

    // The run holding output offset o, or the last one before it; end() before the first.
    std::vector<MdatChunk>::const_iterator ChunkAt(std::uint64_t o) const {
        auto it =
            std::upper_bound(chunks.begin(), chunks.end(), o,
                             [](std::uint64_t x, const MdatChunk& c) { return x < c.outOffset; });
        return it == chunks.begin() ? chunks.end() : it - 1;
    }

    // Has the kernel start reading the sources of [from, from + kAheadBytes) of the output,
    // half a window at a time.
    void ReadAhead(std::uint64_t from) {
        if (advisedTo >= from + kAheadBytes / 2) return;
        const std::uint64_t start = std::max(from, advisedTo);
        const std::uint64_t until = std::min(from + kAheadBytes, total);
        for (auto it = ChunkAt(start); it != chunks.end() && it->outOffset < until; ++it) {
            const std::uint64_t a = std::max(start, it->outOffset) - it->outOffset;
            const std::uint64_t b = std::min(until, it->outOffset + it->length) - it->outOffset;
            const int fd = b > a ? files.Fd(it->file) : -1;
            if (fd >= 0)
                posix_fadvise(fd, static_cast<off_t>(it->srcOffset + a), static_cast<off_t>(b - a),
                              POSIX_FADV_WILLNEED);
        }
        advisedTo = until;
    }

    // Writes [offset, offset + length) of the file; false when a source read fails.
    bool Write(std::uint64_t offset, std::uint64_t length, httplib::DataSink& sink,
               const Recordings::Alive& alive) {
        const std::uint64_t end = offset + length;
        while (offset < end) {
            if (!alive()) return false;
            if (offset < head.size()) {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), end) - offset);
                if (!sink.write(reinterpret_cast<const char*>(head.data() + offset), n))
                    return false;
                offset += n;
                continue;
            }
            auto it = ChunkAt(offset);
            if (it == chunks.end()) return false;
            const MdatChunk& c = *it;
            const std::uint64_t into = offset - c.outOffset;
            if (into >= c.length) return false;
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>({c.length - into, end - offset, kCopyBytes}));
            const int fd = files.Fd(c.file);
            ReadAhead(offset + n);
            buffer.resize(n);
            // A segment recycled since the head was made ends the answer short, never as whole.
            if (fd < 0 || !ReadFully(fd, c.srcOffset + into, buffer.data(), n)) return false;
            if (!sink.write(buffer.data(), n)) return false;
            offset += n;
        }
        return true;
    }
};

std::string FileStamp(std::int64_t utcMs) {
    std::string iso = recvault::UtcIsoText(utcMs);  // 2026-12-24T10:00:00.000Z
    std::string out;
    for (char c : iso.substr(0, 19))
        if (c != '-' && c != ':') out += c;
    return out + "Z";
}

}  // namespace

void Recordings::HandleExport(const httplib::Request& req, httplib::Response& res, Alive alive) {
    if (!drives_) {
        SendError(res, 503, "Recordings are not available: the web server has no drive table.");
        return;
    }
    std::optional<int> ch = Channel(req, res);
    if (!ch) return;
    const std::optional<std::string> recorder = RecorderOf(req, res);
    if (!recorder) return;
    std::optional<std::int64_t> from = ParseMs(req.get_param_value("from"));
    std::optional<std::int64_t> to = ParseMs(req.get_param_value("to"));
    if (!from || !to) {
        SendError(res, 400, "Give the range as from=<UTC ms>&to=<UTC ms>.");
        return;
    }
    if (*from >= *to) {
        SendError(res, 400, "The start must be before the end.");
        return;
    }
    if (*to - *from > kMaxExportMs) {
        SendError(res, 400, "A clip may be at most 24 hours long.");
        return;
    }
    const std::int64_t now = clock_.UnixMs();
    if (*from > now) {
        SendError(res, 400, "That range is in the future.");
        return;
    }
    std::string archiveProblem;
    std::vector<Segment> segments = SegmentsOf(*ch, *from, *to, &archiveProblem, *recorder);
    if (segments.empty() && !archiveProblem.empty()) {
        SendError(res, 503, archiveProblem + kArchiveOnly);
        return;
    }
    for (Segment& s : segments) {
        if (std::string problem; !Localize(s, problem)) {
            SendError(res, 503, problem + kArchiveOnly);
            return;
        }
    }
    const std::string nothing = "Nothing is recorded on channel " + std::to_string(*ch) +
                                " between " + recvault::UtcIsoText(*from) + " and " +
                                recvault::UtcIsoText(*to) + ".";
    if (segments.empty()) {
        SendError(res, 404, nothing);
        return;
    }
    // Another recorder's clip names it by the start of its id.
    const std::string name = "zeb-" + (recorder->empty() ? "" : recorder->substr(0, 8) + "-") +
                             "ch" + std::string(*ch < 10 ? "0" : "") + std::to_string(*ch) + "-" +
                             FileStamp(*from);
    if (IsMatroska(segments.front())) {
        std::shared_ptr<Slot> slot = TakeSlot(res);
        if (!slot) return;
        // MJPEG as Matroska, muxed while it streams: its size is known only at the end.
        struct MkvOut {
            MatroskaFrames frames;
            AVFormatContext* out = nullptr;
            AVIOContext* io = nullptr;
            AVPacket* pkt = av_packet_alloc();
            std::string bytes;
            std::int64_t originMs = -1;
            std::int64_t toMs = 0;
            bool ended = false;
            explicit MkvOut(std::vector<Segment> s) : frames(std::move(s)) {}
            ~MkvOut() {
                if (out) avformat_free_context(out);
                if (io) {
                    av_freep(&io->buffer);
                    avio_context_free(&io);
                }
                av_packet_free(&pkt);
            }
            static int Collect(void* opaque, std::uint8_t* data, int size) {
                static_cast<MkvOut*>(opaque)->bytes.append(reinterpret_cast<char*>(data),
                                                           static_cast<std::size_t>(size));
                return size;
            }
            bool Begin(const AVCodecParameters* par, std::int64_t creationMs) {
                auto* buf = static_cast<unsigned char*>(av_malloc(65536));
                io = buf ? avio_alloc_context(buf, 65536, 1, this, nullptr, &MkvOut::Collect,
                                              nullptr)
                         : nullptr;
                if (!io) av_free(buf);
                if (!io || !pkt ||
                    avformat_alloc_output_context2(&out, nullptr, "matroska", nullptr) < 0)
                    return false;
                out->pb = io;
                out->flags |= AVFMT_FLAG_CUSTOM_IO;
                AVStream* st = avformat_new_stream(out, nullptr);
                if (!st || avcodec_parameters_copy(st->codecpar, par) < 0) return false;
                st->codecpar->codec_tag = 0;
                st->time_base = AVRational{1, 1000};
                av_dict_set(&out->metadata, "creation_time",
                            recvault::UtcIsoText(creationMs).c_str(), 0);
                return avformat_write_header(out, nullptr) >= 0;
            }
        };
        auto mkv = std::make_shared<MkvOut>(segments);
        mkv->toMs = *to;
        std::int64_t ms = 0;
        std::string data;
        while (mkv->frames.Next(ms, data) && ms < *from) {
        }
        if (data.empty() || ms < *from || ms >= *to || !mkv->Begin(mkv->frames.Params(), ms)) {
            SendError(res, 404, nothing);
            return;
        }
        auto firstData = std::make_shared<std::string>(std::move(data));
        auto firstMs = ms;
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + ".mkv\"");
        res.set_header("X-Recording-Start", std::to_string(ms));
        res.set_chunked_content_provider(
            "video/x-matroska",
            [mkv, firstData, firstMs, alive, slot](std::size_t, httplib::DataSink& sink) {
                if (!alive()) return false;
                if (mkv->ended) {
                    sink.done();
                    return true;
                }
                std::int64_t t = firstMs;
                std::string d;
                if (!firstData->empty()) {
                    d.swap(*firstData);
                } else if (!mkv->frames.Next(t, d) || t >= mkv->toMs) {
                    av_write_trailer(mkv->out);
                    avio_flush(mkv->io);
                    mkv->ended = true;
                    return sink.write(mkv->bytes.data(), mkv->bytes.size());
                }
                if (mkv->originMs < 0) mkv->originMs = t;
                mkv->pkt->data = reinterpret_cast<std::uint8_t*>(d.data());
                mkv->pkt->size = static_cast<int>(d.size());
                mkv->pkt->stream_index = 0;
                mkv->pkt->pts = mkv->pkt->dts = t - mkv->originMs;
                mkv->pkt->flags = AV_PKT_FLAG_KEY;
                const int r = av_write_frame(mkv->out, mkv->pkt);
                mkv->pkt->data = nullptr;
                mkv->pkt->size = 0;
                if (r < 0) return false;
                avio_flush(mkv->io);
                std::string chunk;
                chunk.swap(mkv->bytes);
                return chunk.empty() || sink.write(chunk.data(), chunk.size());
            });
        return;
    }
    auto job = std::make_shared<Mp4Export>();
    RangeSamples range = CollectSamples(segments, job->files, *from * 1000, *to * 1000);
    if (range.samples.empty()) {
        SendError(res, 404, nothing);
        return;
    }
    const std::int64_t startMs = range.samples.front().dtsUs / 1000;
    job->head = BuildMp4Head(range.track, range.samples, range.endUs, startMs, job->chunks);
    job->total = job->head.size();
    for (const MdatChunk& c : job->chunks) job->total += c.length;
    const std::string gaps = GapsHeader(range.samples, *from, std::min(*to, now), range.endUs);
    const std::int64_t endMs = range.endUs / 1000;
    range = RangeSamples{};
    // One byte range is served as httplib makes it; one past the end is refused here.
    for (const auto& [first, last] : req.ranges) {
        if (first >= 0 && static_cast<std::uint64_t>(first) >= job->total) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(job->total));
            SendError(res, 416,
                      "The requested byte range is beyond the clip's " +
                          std::to_string(job->total) + " bytes.");
            return;
        }
        (void)last;
    }
    std::shared_ptr<Slot> slot = TakeSlot(res);
    if (!slot) return;
    res.set_header("Cache-Control", "no-store");
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Content-Disposition", "attachment; filename=\"" + name + ".mp4\"");
    res.set_header("X-Recording-Start", std::to_string(startMs));
    res.set_header("X-Recording-End", std::to_string(endMs));
    if (!gaps.empty()) res.set_header("X-Recording-Gaps", gaps);
    const std::uint64_t total = job->total;
    res.set_content_provider(
        static_cast<std::size_t>(total), "video/mp4",
        [job, alive, slot](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return job->Write(offset, length, sink, alive);
        });
}

}  // namespace zeb::web
