#include "webserver/recordings_media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <string_view>

namespace zeb::web {

bool ReadFully(int fd, std::uint64_t offset, void* out, std::size_t size) {
    auto* bytes = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint64_t kMaxHeaderBox = 8u << 20;      // a moov or moof larger is no segment's
constexpr std::int64_t kMp4EpochOffsetS = 2082844800;  // 1904-01-01 to 1970-01-01
constexpr std::uint32_t kSyncFlags = 0x02000000;       // depends on no other sample
constexpr std::uint32_t kNonSyncFlags = 0x01010000;    // depends on others, not a sync sample

std::uint32_t Be32(Bytes d, std::size_t at) {
    return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
           (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}

std::uint64_t Be64(Bytes d, std::size_t at) {
    return (std::uint64_t{Be32(d, at)} << 32) | Be32(d, at + 4);
}

// The first box of that type among the boxes of d, header included; empty when none.
Bytes FindBox(Bytes d, std::string_view type) {
    for (std::size_t at = 0; at + 8 <= d.size();) {
        std::uint64_t size = Be32(d, at);
        std::size_t header = 8;
        if (size == 1 && at + 16 <= d.size()) {
            size = Be64(d, at + 8);
            header = 16;
        } else if (size == 0) {
            size = d.size() - at;
        }
        if (size < header || size > d.size() - at) return {};
        if (std::string_view(reinterpret_cast<const char*>(d.data() + at + 4), 4) == type)
            return d.subspan(at, static_cast<std::size_t>(size));
        at += static_cast<std::size_t>(size);
    }
    return {};
}

// The boxes inside a box (after its 8-byte header).
Bytes Inside(Bytes box) {
    return box.size() >= 8 ? box.subspan(8) : Bytes{};
}

Bytes Path(Bytes d, std::initializer_list<std::string_view> types) {
    Bytes at = d;
    bool first = true;
    for (std::string_view t : types) {
        at = FindBox(first ? at : Inside(at), t);
        first = false;
        if (at.empty()) return {};
    }
    return at;
}

// Reads exactly size bytes at offset; false on a short read.
bool ReadAt(int fd, std::uint64_t offset, std::size_t size, std::vector<std::uint8_t>& out) {
    out.resize(size);
    return ReadFully(fd, offset, out.data(), size);
}

struct Defaults {
    std::uint32_t duration = 0, size = 0, flags = 0;
};

// The samples of one moof whose boxes are in moof, at file offset moofPos.
bool ReadFragment(Bytes moof, std::uint64_t moofPos, const Defaults& trex, std::int64_t startUs,
                  std::uint32_t timescale, std::uint16_t file, std::uint64_t fileSize,
                  std::vector<RecordedSample>& out) {
    Bytes traf = FindBox(Inside(moof), "traf");
    Bytes tfhd = FindBox(Inside(traf), "tfhd");
    Bytes trun = FindBox(Inside(traf), "trun");
    if (tfhd.size() < 16 || trun.size() < 16) return false;
    const std::uint32_t hf = Be32(tfhd, 8) & 0xFFFFFF;
    std::size_t at = 16;
    Defaults d = trex;
    std::uint64_t base = moofPos;
    auto need = [&](Bytes b, std::size_t n) { return at + n <= b.size(); };
    if (hf & 0x01) {
        if (!need(tfhd, 8)) return false;
        base = Be64(tfhd, at);
        at += 8;
    }
    if (hf & 0x02) at += 4;
    if (hf & 0x08) d.duration = need(tfhd, 4) ? Be32(tfhd, at) : 0, at += 4;
    if (hf & 0x10) d.size = need(tfhd, 4) ? Be32(tfhd, at) : 0, at += 4;
    if (hf & 0x20) d.flags = need(tfhd, 4) ? Be32(tfhd, at) : 0, at += 4;
    std::uint64_t dts = 0;
    if (Bytes tfdt = FindBox(Inside(traf), "tfdt"); tfdt.size() >= 16)
        dts = tfdt[8] == 1 && tfdt.size() >= 20 ? Be64(tfdt, 12) : Be32(tfdt, 12);

    const std::uint32_t tf = Be32(trun, 8) & 0xFFFFFF;
    const bool signedCto = trun[8] == 1;
    const std::uint32_t count = Be32(trun, 12);
    at = 16;
    std::uint64_t pos = base;
    if (tf & 0x01) {
        if (!need(trun, 4)) return false;
        pos = base + static_cast<std::int32_t>(Be32(trun, at));
        at += 4;
    }
    std::uint32_t firstFlags = d.flags;
    bool haveFirst = false;
    if (tf & 0x04) {
        if (!need(trun, 4)) return false;
        firstFlags = Be32(trun, at);
        haveFirst = true;
        at += 4;
    }
    const std::size_t per = ((tf & 0x100) ? 4 : 0) + ((tf & 0x200) ? 4 : 0) +
                            ((tf & 0x400) ? 4 : 0) + ((tf & 0x800) ? 4 : 0);
    if (at + per * static_cast<std::uint64_t>(count) > trun.size()) return false;
    std::vector<RecordedSample> got;
    got.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t dur = d.duration, size = d.size,
                      flags = i == 0 && haveFirst ? firstFlags : d.flags;
        std::int64_t cto = 0;
        if (tf & 0x100) dur = Be32(trun, at), at += 4;
        if (tf & 0x200) size = Be32(trun, at), at += 4;
        if (tf & 0x400) {
            const std::uint32_t f = Be32(trun, at);
            at += 4;
            if (!(i == 0 && haveFirst)) flags = f;
        }
        if (tf & 0x800) {
            const std::uint32_t c = Be32(trun, at);
            at += 4;
            cto = signedCto ? static_cast<std::int32_t>(c) : static_cast<std::int64_t>(c);
        }
        if (pos + size > fileSize) return false;  // torn: the fragment is not complete yet
        RecordedSample s;
        s.pos = pos;
        s.size = size;
        s.dtsUs = startUs + static_cast<std::int64_t>(dts * 1000000 / timescale);
        s.ctsUs = static_cast<std::int32_t>(cto * 1000000 / static_cast<std::int64_t>(timescale));
        s.file = file;
        s.key = ((flags >> 16) & 1) == 0;
        got.push_back(s);
        pos += size;
        dts += dur;
    }
    out.insert(out.end(), got.begin(), got.end());
    return true;
}

bool ReadTrack(Bytes moov, RecordedTrack& track, Defaults& trex) {
    Bytes trak = FindBox(Inside(moov), "trak");
    Bytes mdhd = Path(Inside(trak), {"mdia", "mdhd"});
    Bytes stsd = Path(Inside(trak), {"mdia", "minf", "stbl", "stsd"});
    Bytes tkhd = FindBox(Inside(trak), "tkhd");
    if (mdhd.size() < 24 || stsd.empty() || tkhd.size() < 92) return false;
    track.timescale = mdhd[8] == 1 ? (mdhd.size() >= 32 ? Be32(mdhd, 28) : 0) : Be32(mdhd, 20);
    if (track.timescale == 0) return false;
    track.stsd.assign(stsd.begin(), stsd.end());
    track.width = static_cast<int>(Be32(tkhd, tkhd.size() - 8) >> 16);
    track.height = static_cast<int>(Be32(tkhd, tkhd.size() - 4) >> 16);
    if (Bytes t = Path(Inside(moov), {"mvex", "trex"}); t.size() >= 32) {
        trex.duration = Be32(t, 20);
        trex.size = Be32(t, 24);
        trex.flags = Be32(t, 28);
    }
    return true;
}

class Writer {
  public:
    std::vector<std::uint8_t> out;
    void U8(unsigned v) { out.push_back(static_cast<std::uint8_t>(v)); }
    void U16(unsigned v) {
        U8(v >> 8);
        U8(v);
    }
    void U32(std::uint32_t v) {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    void U64(std::uint64_t v) {
        U32(static_cast<std::uint32_t>(v >> 32));
        U32(static_cast<std::uint32_t>(v));
    }
    void Zeros(std::size_t n) { out.insert(out.end(), n, 0); }
    void Raw(Bytes b) { out.insert(out.end(), b.begin(), b.end()); }
    void Text(std::string_view t) { out.insert(out.end(), t.begin(), t.end()); }
    std::size_t Begin(std::string_view type) {
        const std::size_t at = out.size();
        U32(0);
        Text(type);
        return at;
    }
    std::size_t BeginFull(std::string_view type, unsigned version, std::uint32_t flags) {
        const std::size_t at = Begin(type);
        U32((version << 24) | flags);
        return at;
    }
    void End(std::size_t at) { Patch32(at, static_cast<std::uint32_t>(out.size() - at)); }
    void Patch32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
    void Patch64(std::size_t at, std::uint64_t v) {
        Patch32(at, static_cast<std::uint32_t>(v >> 32));
        Patch32(at + 4, static_cast<std::uint32_t>(v));
    }
    void Matrix() {
        for (std::uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) U32(v);
    }
};

void Ftyp(Writer& w, std::string_view major) {
    std::size_t b = w.Begin("ftyp");
    w.Text(major);
    w.U32(0x200);
    for (std::string_view brand : {"isom", "iso2", "iso6", "mp41"}) w.Text(brand);
    w.End(b);
}

// mvhd, tkhd and mdhd share their times: version 1, 64-bit fields.
struct Times {
    std::uint64_t created = 0;  // seconds since 1904
    std::uint64_t durationMs = 0;
    std::uint64_t durationTicks = 0;
};

void Mvhd(Writer& w, const Times& t) {
    std::size_t b = w.BeginFull("mvhd", 1, 0);
    w.U64(t.created);
    w.U64(t.created);
    w.U32(1000);
    w.U64(t.durationMs);
    w.U32(0x10000);
    w.U16(0x100);
    w.Zeros(10);
    w.Matrix();
    w.Zeros(24);
    w.U32(2);
    w.End(b);
}

// trak up to the stbl, whose tables body() writes after the copied stsd.
template <class Body>
void Trak(Writer& w, const RecordedTrack& track, const Times& t, std::int64_t editMediaTicks,
          Body&& body) {
    std::size_t trak = w.Begin("trak");
    std::size_t tkhd = w.BeginFull("tkhd", 1, 3);
    w.U64(t.created);
    w.U64(t.created);
    w.U32(1);
    w.U32(0);
    w.U64(t.durationMs);
    w.Zeros(8);
    w.U16(0);
    w.U16(0);
    w.U16(0);
    w.U16(0);
    w.Matrix();
    w.U32(static_cast<std::uint32_t>(track.width) << 16);
    w.U32(static_cast<std::uint32_t>(track.height) << 16);
    w.End(tkhd);
    if (editMediaTicks > 0) {
        // The first picture is shown after its decode time: the presentation starts there.
        std::size_t edts = w.Begin("edts");
        std::size_t elst = w.BeginFull("elst", 1, 0);
        w.U32(1);
        w.U64(t.durationMs);
        w.U64(static_cast<std::uint64_t>(editMediaTicks));
        w.U32(0x10000);
        w.End(elst);
        w.End(edts);
    }
    std::size_t mdia = w.Begin("mdia");
    std::size_t mdhd = w.BeginFull("mdhd", 1, 0);
    w.U64(t.created);
    w.U64(t.created);
    w.U32(kOutTimescale);
    w.U64(t.durationTicks);
    w.U16(0x55C4);  // "und"
    w.U16(0);
    w.End(mdhd);
    std::size_t hdlr = w.BeginFull("hdlr", 0, 0);
    w.U32(0);
    w.Text("vide");
    w.Zeros(12);
    w.Text("VideoHandler");
    w.U8(0);
    w.End(hdlr);
    std::size_t minf = w.Begin("minf");
    std::size_t vmhd = w.BeginFull("vmhd", 0, 1);
    w.Zeros(8);
    w.End(vmhd);
    std::size_t dinf = w.Begin("dinf");
    std::size_t dref = w.BeginFull("dref", 0, 0);
    w.U32(1);
    std::size_t url = w.BeginFull("url ", 0, 1);
    w.End(url);
    w.End(dref);
    w.End(dinf);
    std::size_t stbl = w.Begin("stbl");
    w.Raw(track.stsd);
    body();
    w.End(stbl);
    w.End(minf);
    w.End(mdia);
    w.End(trak);
}

// Runs of equal values as (count, value) pairs.
template <class T>
std::vector<std::pair<std::uint32_t, T>> Runs(const std::vector<T>& values) {
    std::vector<std::pair<std::uint32_t, T>> runs;
    for (const T& v : values) {
        if (!runs.empty() && runs.back().second == v)
            ++runs.back().first;
        else
            runs.push_back({1, v});
    }
    return runs;
}

std::int64_t UsToTicks(std::int64_t us) {
    return static_cast<std::int64_t>(
        std::llround(static_cast<double>(us) * kOutTimescale / 1000000.0));
}

}  // namespace

int ReadSegmentSamples(const std::string& path, std::int64_t startUtcMs, std::uint16_t file,
                       RecordedTrack& track, std::vector<RecordedSample>& samples) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -errno;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -EIO;
    }
    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
    std::vector<std::uint8_t> head, box;
    Defaults trex;
    bool haveTrack = false;
    int r = 0;
    for (std::uint64_t at = 0; at + 8 <= fileSize;) {
        if (!ReadAt(fd, at, 16 <= fileSize - at ? 16 : 8, head)) break;
        std::uint64_t size = Be32(head, 0);
        if (size == 1 && head.size() == 16) size = Be64(head, 8);
        if (size == 0) size = fileSize - at;
        if (size < 8 || size > fileSize - at) break;  // torn tail
        const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
        if (type == "moov" || type == "moof") {
            if (size > kMaxHeaderBox || !ReadAt(fd, at, static_cast<std::size_t>(size), box)) {
                r = -EIO;
                break;
            }
            if (type == "moov") {
                haveTrack = ReadTrack(box, track, trex);
                if (!haveTrack) {
                    r = -EINVAL;
                    break;
                }
            } else if (!haveTrack || !ReadFragment(box, at, trex, startUtcMs * 1000,
                                                   track.timescale, file, fileSize, samples)) {
                break;
            }
        }
        at += size;
    }
    close(fd);
    if (r == 0 && !haveTrack) r = -EINVAL;
    return r;
}

std::vector<std::uint8_t> BuildMp4Head(const RecordedTrack& track,
                                       const std::vector<RecordedSample>& samples,
                                       std::int64_t endUs, std::int64_t creationUtcMs,
                                       std::vector<MdatChunk>& chunks) {
    chunks.clear();
    Writer w;
    if (samples.empty()) return {};
    Ftyp(w, "isom");
    const std::int64_t origin = samples.front().dtsUs;
    std::vector<std::uint32_t> durations(samples.size());
    std::vector<std::int32_t> offsets(samples.size());
    bool anyOffset = false, allKey = true;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::int64_t next = i + 1 < samples.size() ? samples[i + 1].dtsUs : endUs;
        const std::int64_t d = UsToTicks(next - origin) - UsToTicks(samples[i].dtsUs - origin);
        durations[i] = static_cast<std::uint32_t>(std::max<std::int64_t>(d, 1));
        offsets[i] = static_cast<std::int32_t>(UsToTicks(samples[i].ctsUs));
        anyOffset = anyOffset || offsets[i] != 0;
        allKey = allKey && samples[i].key;
    }
    // Chunks: runs of samples that lie one after the other in the same file.
    std::vector<std::uint32_t> perChunk;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const RecordedSample& s = samples[i];
        if (!chunks.empty() && chunks.back().file == s.file &&
            chunks.back().srcOffset + chunks.back().length == s.pos) {
            chunks.back().length += s.size;
            ++perChunk.back();
        } else {
            chunks.push_back({0, s.pos, s.size, s.file});
            perChunk.push_back(1);
        }
    }
    Times t;
    t.created = static_cast<std::uint64_t>(creationUtcMs / 1000 + kMp4EpochOffsetS);
    std::uint64_t ticks = 0;
    for (std::uint32_t d : durations) ticks += d;
    t.durationTicks = ticks;
    t.durationMs = ticks * 1000 / kOutTimescale;
    std::size_t co64 = 0;
    std::size_t moov = w.Begin("moov");
    Mvhd(w, t);
    Trak(w, track, t, offsets.front(), [&] {
        std::size_t b = w.BeginFull("stts", 0, 0);
        const auto sttsRuns = Runs(durations);
        w.U32(static_cast<std::uint32_t>(sttsRuns.size()));
        for (const auto& [n, v] : sttsRuns) w.U32(n), w.U32(v);
        w.End(b);
        if (anyOffset) {
            b = w.BeginFull("ctts", 1, 0);
            const auto cttsRuns = Runs(offsets);
            w.U32(static_cast<std::uint32_t>(cttsRuns.size()));
            for (const auto& [n, v] : cttsRuns) w.U32(n), w.U32(static_cast<std::uint32_t>(v));
            w.End(b);
        }
        if (!allKey) {
            b = w.BeginFull("stss", 0, 0);
            std::uint32_t n = 0;
            for (const RecordedSample& s : samples) n += s.key ? 1 : 0;
            w.U32(n);
            for (std::size_t i = 0; i < samples.size(); ++i)
                if (samples[i].key) w.U32(static_cast<std::uint32_t>(i + 1));
            w.End(b);
        }
        b = w.BeginFull("stsc", 0, 0);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> stsc;  // first chunk, samples
        for (std::size_t c = 0; c < perChunk.size(); ++c)
            if (stsc.empty() || stsc.back().second != perChunk[c])
                stsc.push_back({static_cast<std::uint32_t>(c + 1), perChunk[c]});
        w.U32(static_cast<std::uint32_t>(stsc.size()));
        for (const auto& [first, n] : stsc) w.U32(first), w.U32(n), w.U32(1);
        w.End(b);
        b = w.BeginFull("stsz", 0, 0);
        w.U32(0);
        w.U32(static_cast<std::uint32_t>(samples.size()));
        for (const RecordedSample& s : samples) w.U32(s.size);
        w.End(b);
        b = w.BeginFull("co64", 0, 0);
        w.U32(static_cast<std::uint32_t>(chunks.size()));
        co64 = w.out.size();
        w.Zeros(8 * chunks.size());
        w.End(b);
    });
    w.End(moov);
    std::uint64_t payload = 0;
    for (const MdatChunk& c : chunks) payload += c.length;
    std::size_t mdat = w.Begin("mdat");
    w.Patch32(mdat, 1);  // the size follows as 64 bits
    w.U64(payload + 16);
    std::uint64_t out = w.out.size();
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        chunks[c].outOffset = out;
        w.Patch64(co64 + 8 * c, out);
        out += chunks[c].length;
    }
    return std::move(w.out);
}

std::vector<std::uint8_t> BuildFmp4Init(const RecordedTrack& track) {
    Writer w;
    Ftyp(w, "iso6");
    std::size_t moov = w.Begin("moov");
    Times t;
    Mvhd(w, t);
    Trak(w, track, t, 0, [&] {
        for (const char* table : {"stts", "stsc", "stco"}) {
            std::size_t b = w.BeginFull(table, 0, 0);
            w.U32(0);
            w.End(b);
        }
        std::size_t b = w.BeginFull("stsz", 0, 0);
        w.U32(0);
        w.U32(0);
        w.End(b);
    });
    std::size_t mvex = w.Begin("mvex");
    std::size_t trex = w.BeginFull("trex", 0, 0);
    w.U32(1);
    w.U32(1);
    w.U32(0);
    w.U32(0);
    w.U32(0);
    w.End(trex);
    w.End(mvex);
    w.End(moov);
    return std::move(w.out);
}

std::vector<std::uint8_t> BuildFmp4Fragment(std::uint32_t sequence, std::int64_t dtsTicks,
                                            std::uint32_t durTicks, std::int32_t ctsTicks, bool key,
                                            std::span<const std::uint8_t> data) {
    Writer w;
    std::size_t moof = w.Begin("moof");
    std::size_t mfhd = w.BeginFull("mfhd", 0, 0);
    w.U32(sequence);
    w.End(mfhd);
    std::size_t traf = w.Begin("traf");
    std::size_t tfhd = w.BeginFull("tfhd", 0, 0x020000);  // default-base-is-moof
    w.U32(1);
    w.End(tfhd);
    std::size_t tfdt = w.BeginFull("tfdt", 1, 0);
    w.U64(static_cast<std::uint64_t>(std::max<std::int64_t>(dtsTicks, 0)));
    w.End(tfdt);
    std::size_t trun = w.BeginFull("trun", 1, 0x01 | 0x100 | 0x200 | 0x400 | 0x800);
    w.U32(1);
    const std::size_t dataOffset = w.out.size();
    w.U32(0);
    w.U32(durTicks);
    w.U32(static_cast<std::uint32_t>(data.size()));
    w.U32(key ? kSyncFlags : kNonSyncFlags);
    w.U32(static_cast<std::uint32_t>(ctsTicks));
    w.End(trun);
    w.End(traf);
    w.End(moof);
    w.Patch32(dataOffset, static_cast<std::uint32_t>(w.out.size() - moof + 8));
    std::size_t mdat = w.Begin("mdat");
    w.Raw(data);
    w.End(mdat);
    return std::move(w.out);
}

}  // namespace zeb::web
