#include "s3link/store.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "s3link/answers.h"
#include "s3link/crc32c.h"
#include "s3link/rate_limit.h"
#include "s3link/sigv4.h"
#include "s3link/transfer.h"

namespace zeb::s3link {

namespace {

constexpr std::int64_t kMinPartSize = 64 * 1024;
constexpr int kMaxParts = 10000;
constexpr std::size_t kPartsInFlight = 4;

// A file closed when it goes out of scope; its descriptor is fileno(get()).
using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File OpenFile(const std::string& path, const char* mode) {
    return File(std::fopen(path.c_str(), mode), &std::fclose);
}

Status LocalFileError(const std::string& what, const std::string& path) {
    return {kErrLocalFile, what + ": " + path + ": " + std::strerror(errno)};
}

// Reads length bytes of fd from offset in pieces handed to use; false (errno set) when
// the file could not be read or is shorter.
template <typename Use>
bool ReadRange(int fd, std::int64_t offset, std::int64_t length, Use&& use) {
    std::vector<char> buffer(1 << 20);
    for (std::int64_t done = 0; done < length;) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), length - done));
        const ssize_t n = pread(fd, buffer.data(), want, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // shorter than its size
            return false;
        }
        use(buffer.data(), static_cast<std::size_t>(n));
        done += n;
    }
    return true;
}

// SHA-256 of length bytes of fd from offset. A file's body is signed by it alone:
// the engine hashes what it receives and refuses a body that differs, so an MD5 as
// well (twice the CPU of SHA-256 with SHA extensions) would check the same bytes again.
bool DigestRange(int fd, std::int64_t offset, std::int64_t length, PayloadDigest& digest) {
    if (!ReadRange(fd, offset, length, [&digest](const char* data, std::size_t n) {
            digest.Update(data, n, PayloadDigest::kSha256Only);
        }))
        return false;
    digest.Finish();
    return true;
}

// The bytes of a hex text (an MD5 ETag); false when it is not hex of even length.
bool HexBytes(const std::string& hex, std::vector<std::uint8_t>& out) {
    if (hex.empty() || hex.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        if (ec != std::errc() || end != hex.data() + i + 2) return false;
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

Status ValidateConfig(const StoreConfig& c) {
    std::string base, host;
    if (!SplitEndpoint(c.endpoint, base, host))
        return {kErrBadConfig, "the endpoint is not http(s)://host[:port]"};
    if (c.bucket.size() < 3 || c.bucket.size() > 63 ||
        c.bucket.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string::npos)
        return {kErrBadConfig, "the bucket name is not 3 to 63 of a-z, 0-9, '.' and '-'"};
    const auto printable = [](const std::string& s) {
        for (unsigned char ch : s)
            if (ch <= ' ' || ch >= 0x7f) return false;
        return !s.empty();
    };
    if (!printable(c.accessKey)) return {kErrBadConfig, "the access key is missing or malformed"};
    if (!printable(c.secretKey)) return {kErrBadConfig, "the secret key is missing or malformed"};
    if (!printable(c.region)) return {kErrBadConfig, "the region is missing or malformed"};
    if (c.timeoutMs <= 0) return {kErrBadConfig, "the timeout is not positive"};
    return {};
}

Status ValidateKey(const std::string& key) {
    if (key.empty() || key.size() > 1024 || key.front() == '/')
        return {kErrBadConfig,
                "the object key is empty, longer than 1024 bytes or starts with '/'"};
    for (unsigned char ch : key)
        if (ch < ' ' || ch == 0x7f) return {kErrBadConfig, "the object key has control characters"};
    return {};
}

// Printable ASCII only: no line break can end a header early.
bool IsHeaderValue(const std::string& value) {
    for (unsigned char ch : value)
        if (ch < ' ' || ch >= 0x7f) return false;
    return true;
}

Status AddMetadata(const Metadata& meta, std::map<std::string, std::string>& headers) {
    for (const auto& [name, value] : meta) {
        if (name.empty() ||
            name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") != std::string::npos)
            return {kErrBadConfig,
                    "metadata name '" + name + "' is not lower-case a-z, 0-9, '-', '_'"};
        if (!IsHeaderValue(value))
            return {kErrBadConfig, "metadata '" + name + "' is not printable ASCII"};
        headers["x-amz-meta-" + name] = value;
    }
    return {};
}

std::string Header(const Answer& a, const std::string& name) {
    const auto it = a.headers.find(name);
    if (it == a.headers.end()) return {};
    std::string v = it->second;
    if (name == "etag" && v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    return v;
}

class S3Store final : public IObjectStore {
  public:
    S3Store(const StoreConfig& config, const StoreTuning& tuning)
        : config_(config),
          partSize_(std::max(kMinPartSize, tuning.partSize)),
          listPageKeys_(std::clamp(tuning.listPageKeys, 1, 1000)),
          invalid_(ValidateConfig(config)),
          // Verified TLS protects the bytes in transit: a file's body goes unsigned, so it is
          // read once (as it is sent) and not hashed. Plain HTTP keeps it signed.
          unsignedFiles_(config.endpoint.rfind("https://", 0) == 0 && config.verifyTls) {
        std::string base, host;
        SplitEndpoint(config_.endpoint, base, host);
        if (config_.maxBytesPerSec > 0) limiter_.emplace(config_.maxBytesPerSec);
        transport_ =
            std::make_unique<Transport>(config_, base, host, limiter_ ? &*limiter_ : nullptr,
                                        stopped_, tuning.connectionsOpened);
    }
    ~S3Store() override { std::fill(config_.secretKey.begin(), config_.secretKey.end(), '\0'); }

    Status PutFile(const std::string& key, const std::string& path, const Metadata& meta,
                   SentFile* sent) override {
        return Finish(DoPutFile(key, path, meta, sent));
    }
    Status PutBytes(const std::string& key, std::span<const std::uint8_t> data,
                    const std::string& contentType, const Metadata& meta) override {
        return Finish(DoPutBytes(key, data, contentType, meta));
    }
    Status GetRange(const std::string& key, std::int64_t offset, std::int64_t length,
                    std::vector<std::uint8_t>& out) override {
        return Finish(DoGetRange(key, offset, length, out));
    }
    Status GetToFile(const std::string& key, const std::string& path) override {
        return Finish(DoGetToFile(key, path));
    }
    Status Head(const std::string& key, ObjectInfo& info) override {
        return Finish(DoHead(key, info));
    }
    Status List(const std::string& prefix, std::vector<ObjectInfo>& out) override {
        return Finish(DoList(prefix, out));
    }
    Status Delete(const std::string& key) override { return Finish(DoDelete(key)); }
    Status SetExpiry(const std::string& prefix, int days) override {
        return Finish(DoSetExpiry(prefix, days));
    }
    void Stop() override { stopped_.store(true); }

  private:
    Status Finish(Status s) const {
        s.reason = Scrub(std::move(s.reason), config_.secretKey);
        return s;
    }
    // The configuration's and the key's faults, and a stop, before any request.
    Status Check(const std::string* key) const {
        if (!invalid_.ok()) return invalid_;
        if (stopped_.load()) return {kErrStopped, "stopped"};
        return key ? ValidateKey(*key) : Status{};
    }

    Status DoPutBytes(const std::string& key, std::span<const std::uint8_t> data,
                      const std::string& contentType, const Metadata& meta) {
        if (Status s = Check(&key); !s.ok()) return s;
        Request r;
        if (Status s = AddMetadata(meta, r.headers); !s.ok()) return s;
        if (!IsHeaderValue(contentType))
            return {kErrBadConfig, "PUT " + key + ": the content type is not printable ASCII"};
        PayloadDigest digest;
        digest.Update(data.data(), data.size());
        digest.Finish();
        r.data = data;
        r.length = static_cast<std::int64_t>(data.size());
        r.headers["content-type"] = contentType.empty() ? "application/octet-stream" : contentType;
        r.payloadSha256 = digest.sha256Hex;
        Answer a;
        return PutOne(key, r, a, &digest);
    }

    // One PUT of a whole object (or part: r.query set), its body signed as the caller set
    // r. With md5 (bodies in memory) also with Content-MD5, and the answer's ETag must be
    // the MD5 sent; a file's body (or part) needs an ETag for the completion.
    Status PutOne(const std::string& key, Request& r, Answer& a, const PayloadDigest* md5,
                  std::string* etag = nullptr) {
        r.method = "PUT";
        r.key = key;
        r.hasBody = true;
        if (md5) r.headers["content-md5"] = md5->md5Base64;
        const std::string what = "PUT " + key;
        if (Status s = transport_->Perform(r, a, what); !s.ok()) return s;
        const std::string got = Header(a, "etag");
        if (md5 && got != md5->md5Hex)
            return {kErrChecksum, what + ": the gateway's ETag " + got + " is not the MD5 sent"};
        if (got.empty()) return {kErrMalformed, what + ": the answer has no ETag"};
        if (etag) *etag = got;
        return {};
    }

    // One PUT of length bytes of fd from offset (a file, or a part of it): signed by its
    // SHA-256 (read once more for it) unless unsigned, with the CRC-32C of what was sent.
    Status PutFileRange(const std::string& key, const std::string& path, Request& r, int fd,
                        std::int64_t offset, std::int64_t length, std::uint32_t& crc,
                        std::string* etag = nullptr) {
        r.fd = fd;
        r.offset = offset;
        r.length = length;
        r.crcOfBody = true;
        r.unsignedPayload = unsignedFiles_;
        if (!unsignedFiles_) {
            PayloadDigest digest;
            if (!DigestRange(fd, offset, length, digest)) return LocalFileError("PUT " + key, path);
            r.payloadSha256 = digest.sha256Hex;
        }
        Answer a;
        if (Status s = PutOne(key, r, a, nullptr, etag); !s.ok()) return s;
        crc = a.crc32c;
        // curl rewound the body to its middle for a new connection: the CRC again, from the file.
        if (!a.crcWhole) {
            crc = 0;
            if (!ReadRange(fd, offset, length,
                           [&crc](const char* data, std::size_t n) { crc = Crc32c(crc, data, n); }))
                return LocalFileError("PUT " + key, path);
        }
        return {};
    }

    Status DoPutFile(const std::string& key, const std::string& path, const Metadata& meta,
                     SentFile* sent) {
        if (Status s = Check(&key); !s.ok()) return s;
        std::map<std::string, std::string> metaHeaders;
        if (Status s = AddMetadata(meta, metaHeaders); !s.ok()) return s;
        const std::string what = "PUT " + key;
        const File file = OpenFile(path, "rbe");
        const int fd = file ? fileno(file.get()) : -1;
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) return LocalFileError(what, path);
        if (!S_ISREG(st.st_mode)) return {kErrLocalFile, what + ": " + path + " is not a file"};
        FileStamp stamp;
        if (!StampOf(fd, stamp)) return LocalFileError(what, path);
        const std::int64_t size = stamp.size;
        metaHeaders["content-type"] = "application/octet-stream";
        std::uint32_t crc = 0;
        Status s;
        if (size <= partSize_) {
            Request r;
            r.headers = metaHeaders;
            r.stamp = &stamp;
            s = PutFileRange(key, path, r, fd, 0, size, crc);
        } else {
            std::int64_t part = partSize_;
            while ((size + part - 1) / part > kMaxParts) part *= 2;
            s = PutMultipart(key, path, fd, stamp, part, metaHeaders, crc);
        }
        if (s.ok() && sent) *sent = {true, crc};
        return s;
    }

    Status PutMultipart(const std::string& key, const std::string& path, int fd,
                        const FileStamp& stamp, std::int64_t part,
                        const std::map<std::string, std::string>& metaHeaders, std::uint32_t& crc) {
        const std::string what = "PUT " + key;
        Request init;
        init.method = "POST";
        init.key = key;
        init.query = {{"uploads", ""}};
        init.headers = metaHeaders;
        init.hasBody = true;
        Answer a;
        if (Status s = transport_->Perform(init, a, what + " (start of upload)"); !s.ok()) return s;
        std::string uploadId;
        if (!ParseUploadId(a.body, uploadId))
            return {kErrMalformed, what + ": the start of the upload answered no UploadId"};

        Status result = UploadParts(key, path, fd, stamp, part, uploadId, crc);
        if (!result.ok()) Abort(key, uploadId);
        return result;
    }

    Status UploadParts(const std::string& key, const std::string& path, int fd,
                       const FileStamp& stamp, std::int64_t part, const std::string& uploadId,
                       std::uint32_t& crc) {
        const std::int64_t size = stamp.size;
        const std::string what = "PUT " + key;
        // Parts go up a few at once: one part's checksums are computed while
        // others are on the wire, and the engine stores parts in parallel.
        const std::size_t count = static_cast<std::size_t>((size + part - 1) / part);
        std::vector<std::string> etags(count);
        std::vector<Status> results(count);
        std::vector<std::uint32_t> crcs(count);
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        const auto work = [&] {
            for (std::size_t i = next++; i < count && !failed.load(); i = next++) {
                const std::int64_t offset = static_cast<std::int64_t>(i) * part;
                const std::int64_t length = std::min(part, size - offset);
                Request r;
                r.query = {{"partNumber", std::to_string(i + 1)}, {"uploadId", uploadId}};
                r.stamp = &stamp;
                results[i] = PutFileRange(key, path, r, fd, offset, length, crcs[i], &etags[i]);
                if (!results[i].ok()) failed = true;
            }
        };
        std::vector<std::thread> helpers;
        for (std::size_t t = 1; t < std::min<std::size_t>(kPartsInFlight, count); ++t)
            helpers.emplace_back([&work] {
                pthread_setname_np(pthread_self(), "s3-part");
                work();
            });
        work();
        for (std::thread& t : helpers) t.join();
        for (const Status& r : results)
            if (!r.ok()) return r;  // the first part that failed, in part order
        crc = crcs[0];
        for (std::size_t i = 1; i < count; ++i)
            crc = Crc32cCombine(crc, crcs[i],
                                std::min(part, size - static_cast<std::int64_t>(i) * part));
        const std::string xml = CompleteUploadXml(etags);
        Request done;
        done.method = "POST";
        done.key = key;
        done.query = {{"uploadId", uploadId}};
        SetXmlBody(done, xml);
        Answer a;
        const std::string doneWhat = what + " (end of upload)";
        if (Status s = transport_->Perform(done, a, doneWhat); !s.ok()) return s;
        // The engine may answer 200 and an error in the body.
        Outcome late;
        late.httpStatus = 500;
        late.body = a.body;
        late.what = doneWhat;
        ErrorAnswer err;
        if (ParseError(a.body, err)) return MapOutcome(late);
        std::string etag;
        if (!ParseCompleted(a.body, etag))
            return {kErrMalformed, doneWhat + ": not a CompleteMultipartUploadResult"};
        if (etag.empty()) {  // the RADOS Gateway answers an empty ETag here; its HEAD has it
            ObjectInfo info;
            if (Status s = DoHead(key, info); !s.ok()) return s;
            etag = info.etag;
        }
        // The object's ETag is the MD5 of its parts' MD5s (their ETags): the engine
        // joined the parts it confirmed, in this order.
        std::vector<std::uint8_t> md5s;
        for (const std::string& e : etags)
            if (!HexBytes(e, md5s))
                return {kErrMalformed, what + ": the part ETag " + e + " is not hex"};
        PayloadDigest whole;
        whole.Update(md5s.data(), md5s.size());
        whole.Finish();
        const std::string want = whole.md5Hex + "-" + std::to_string(etags.size());
        if (etag != want)
            return {kErrChecksum, doneWhat + ": the gateway's ETag " + etag + " is not " + want};
        return {};
    }

    void Abort(const std::string& key, const std::string& uploadId) {
        Request r;
        r.method = "DELETE";
        r.key = key;
        r.query = {{"uploadId", uploadId}};
        r.evenWhenStopped = true;
        Answer a;
        transport_->Perform(r, a, "DELETE " + key + " (abort of upload)");
    }

    static void SetXmlBody(Request& r, const std::string& xml) {
        PayloadDigest digest;
        digest.Update(xml.data(), xml.size());
        digest.Finish();
        r.data = std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
        r.length = static_cast<std::int64_t>(xml.size());
        r.hasBody = true;
        r.payloadSha256 = digest.sha256Hex;
        r.headers["content-md5"] = digest.md5Base64;
        r.headers["content-type"] = "application/xml";
    }

    Status DoGetRange(const std::string& key, std::int64_t offset, std::int64_t length,
                      std::vector<std::uint8_t>& out) {
        out.clear();
        if (Status s = Check(&key); !s.ok()) return s;
        if (offset < 0) return {kErrBadConfig, "GET " + key + ": negative offset"};
        if (length == 0) return {};
        Request r;
        r.key = key;
        r.headers["range"] = "bytes=" + std::to_string(offset) + "-" +
                             (length > 0 ? std::to_string(offset + length - 1) : "");
        Answer a;
        a.bytes = &out;
        a.maxBytes = length;
        const std::string what = "GET " + key;
        Status s = transport_->Perform(r, a, what);
        if (!s.ok()) {
            out.clear();
            return s;
        }
        if (a.status == 200 && offset > 0) {  // the range was ignored
            out.clear();
            return {kErrMalformed, what + ": the gateway answered the whole object to a range"};
        }
        return {};
    }

    Status DoGetToFile(const std::string& key, const std::string& path) {
        if (Status s = Check(&key); !s.ok()) return s;
        const std::string what = "GET " + key;
        const std::string partial = path + ".part";
        const File file = OpenFile(partial, "wbe");
        const int fd = file ? fileno(file.get()) : -1;
        if (fd < 0) return LocalFileError(what, partial);
        Request r;
        r.key = key;
        Answer a;
        a.fd = fd;
        Status s = transport_->Perform(r, a, what);
        if (s.ok() && fsync(fd) != 0) s = LocalFileError(what, partial);
        if (s.ok() && rename(partial.c_str(), path.c_str()) != 0) s = LocalFileError(what, path);
        if (!s.ok()) unlink(partial.c_str());
        return s;
    }

    Status DoHead(const std::string& key, ObjectInfo& info) {
        if (Status s = Check(&key); !s.ok()) return s;
        Request r;
        r.method = "HEAD";
        r.key = key;
        Answer a;
        const std::string what = "HEAD " + key;
        if (Status s = transport_->Perform(r, a, what); !s.ok()) return s;
        info = {};
        info.key = key;
        info.etag = Header(a, "etag");
        const std::string length = Header(a, "content-length");
        char* end = nullptr;
        info.size = std::strtoll(length.c_str(), &end, 10);
        if (length.empty() || *end != '\0' || info.size < 0)
            return {kErrMalformed, what + ": no Content-Length"};
        ParseHttpTime(Header(a, "last-modified"), info.lastModifiedUtc);
        const std::string metaPrefix = "x-amz-meta-";
        for (const auto& [name, value] : a.headers)
            if (name.rfind(metaPrefix, 0) == 0) info.meta[name.substr(metaPrefix.size())] = value;
        return {};
    }

    Status DoList(const std::string& prefix, std::vector<ObjectInfo>& out) {
        out.clear();
        if (Status s = Check(nullptr); !s.ok()) return s;
        std::string token;
        for (;;) {
            Request r;
            r.query = {{"list-type", "2"},
                       {"prefix", prefix},
                       {"max-keys", std::to_string(listPageKeys_)}};
            if (!token.empty()) r.query.emplace_back("continuation-token", token);
            Answer a;
            const std::string what = "LIST " + prefix;
            if (Status s = transport_->Perform(r, a, what); !s.ok()) {
                out.clear();
                return s;
            }
            ListPage page;
            if (!ParseListPage(a.body, page) || (page.truncated && page.nextToken == token)) {
                out.clear();
                return {kErrMalformed, what + ": not a ListBucketResult page"};
            }
            for (ObjectInfo& o : page.objects) out.push_back(std::move(o));
            if (!page.truncated) return {};
            token = page.nextToken;
        }
    }

    Status DoDelete(const std::string& key) {
        if (Status s = Check(&key); !s.ok()) return s;
        Request r;
        r.method = "DELETE";
        r.key = key;
        Answer a;
        return transport_->Perform(r, a, "DELETE " + key);
    }

    Status DoSetExpiry(const std::string& prefix, int days) {
        if (Status s = Check(nullptr); !s.ok()) return s;
        if (days < 1) return {kErrBadConfig, "expiry: days must be at least 1"};
        // The configuration is replaced as a whole: the rules of other prefixes
        // are read first and written back unchanged.
        Request get;
        get.query = {{"lifecycle", ""}};
        Answer a;
        LifecycleRules rules;
        Status s = transport_->Perform(get, a, "GET ?lifecycle");
        ErrorAnswer err;
        if (s.ok()) {
            if (!ParseLifecycle(a.body, prefix, rules))
                return {kErrMalformed, "GET ?lifecycle: not a LifecycleConfiguration"};
        } else if (!(ParseError(a.body, err) && err.code == "NoSuchLifecycleConfiguration")) {
            return s;
        }
        Request put;
        put.method = "PUT";
        put.query = {{"lifecycle", ""}};
        const std::string xml = LifecycleXml(rules, prefix, days);
        SetXmlBody(put, xml);
        Answer b;
        return transport_->Perform(put, b, "PUT ?lifecycle");
    }

    StoreConfig config_;
    const std::int64_t partSize_;
    const int listPageKeys_;
    const Status invalid_;
    const bool unsignedFiles_;
    std::atomic<bool> stopped_{false};
    std::optional<RateLimiter> limiter_;
    std::unique_ptr<Transport> transport_;
};

}  // namespace

std::unique_ptr<IObjectStore> OpenObjectStore(const StoreConfig& config,
                                              const StoreTuning& tuning) {
    return std::make_unique<S3Store>(config, tuning);
}

std::unique_ptr<IObjectStore> OpenObjectStore(const StoreConfig& config) {
    return OpenObjectStore(config, StoreTuning{});
}

}  // namespace zeb::s3link
