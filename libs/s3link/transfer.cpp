#include "s3link/transfer.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "s3link/answers.h"
#include "s3link/crc32c.h"
#include "s3link/sigv4.h"

namespace zeb::s3link {

namespace {

constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kUnsignedPayload[] = "UNSIGNED-PAYLOAD";
// TLS 1.3 suites in the order offered: AES-GCM first (AES-NI and carry-less multiply).
constexpr char kTls13Ciphers[] =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// Larger than curl's 64 KiB: fewer reads and sends per part.
constexpr long kUploadBufferBytes = 512 * 1024;

std::int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the callbacks of one exchange share.
struct Exchange {
    const Request* request;
    Answer* answer;
    RateLimiter* limiter;
    const std::atomic<bool>* stopped;
    CURL* curl;
    std::int64_t sent = 0;
    std::int64_t received = 0;
    std::uint32_t crc = 0;  // of the body sent from crcFrom to sent
    std::int64_t crcFrom = 0;
    std::size_t headerBytes = 0;
    std::int64_t timeoutNs = 0;
    std::int64_t lastMoveNs = 0;  // when bytes last moved, or the cap last made us wait
    curl_off_t lastUp = 0, lastDown = 0;
    bool wasStopped = false;
    bool timedOut = false;
    bool localFileFailed = false;
    bool fileChanged = false;
    bool tooLarge = false;

    bool Stopping() {
        if (!request->evenWhenStopped && stopped->load()) wasStopped = true;
        return wasStopped;
    }
    bool Success() const {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return status >= 200 && status < 300;
    }
};

// Sleeps ns in short slices; false when the store was stopped meanwhile.
bool Pace(Exchange& x, std::int64_t ns) {
    const std::int64_t end = MonotonicNs() + ns;
    for (std::int64_t left = ns; left > 0; left = end - MonotonicNs()) {
        if (x.Stopping()) return false;
        x.lastMoveNs = MonotonicNs();  // waiting for the cap is not a stalled engine
        std::this_thread::sleep_for(
            std::chrono::nanoseconds(std::min<std::int64_t>(left, 20'000'000)));
    }
    return !x.Stopping();
}

std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const Request& r = *x.request;
    std::int64_t want =
        std::min<std::int64_t>(static_cast<std::int64_t>(size * count), r.length - x.sent);
    if (want <= 0) return 0;
    if (x.limiter) {
        want = std::min(want, x.limiter->ChunkBytes());
        if (!Pace(x, x.limiter->Reserve(want, MonotonicNs()))) return CURL_READFUNC_ABORT;
    } else if (x.Stopping()) {
        return CURL_READFUNC_ABORT;
    }
    if (r.fd < 0) {
        std::memcpy(buffer, r.data.data() + x.sent, static_cast<std::size_t>(want));
    } else {
        ssize_t n;
        do {
            n = pread(r.fd, buffer, static_cast<std::size_t>(want), r.offset + x.sent);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {  // an error, or the file became shorter than its size
            x.localFileFailed = true;
            return CURL_READFUNC_ABORT;
        }
        want = n;
        FileStamp now;
        if (r.stamp && x.sent + want == r.length && (!StampOf(r.fd, now) || now != *r.stamp)) {
            x.fileChanged = true;
            return CURL_READFUNC_ABORT;
        }
    }
    if (r.crcOfBody) x.crc = Crc32c(x.crc, buffer, static_cast<std::size_t>(want));
    x.sent += want;
    return static_cast<std::size_t>(want);
}

// curl rewinds the body when it sends the request again on a fresh connection (the
// reused one had been closed by the engine).
int SeekBody(void* user, curl_off_t offset, int origin) {
    auto& x = *static_cast<Exchange*>(user);
    if (origin != SEEK_SET || offset < 0 || offset > x.request->length) return CURL_SEEKFUNC_FAIL;
    x.sent = offset;
    x.crc = 0;
    x.crcFrom = offset;
    return CURL_SEEKFUNC_OK;
}

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    if (x.Stopping()) return 0;
    Answer& a = *x.answer;
    const bool toSink = x.Success() && (a.bytes || a.fd >= 0);
    if (!toSink) {
        if (a.body.size() + n > kMaxAnswerBytes) {
            x.tooLarge = true;
            return 0;
        }
        a.body.append(data, n);
        return n;
    }
    if (a.bytes) {
        if (a.maxBytes >= 0 && x.received + static_cast<std::int64_t>(n) > a.maxBytes) {
            x.tooLarge = true;
            return 0;
        }
        a.bytes->insert(a.bytes->end(), data, data + n);
    } else {
        for (std::size_t done = 0; done < n;) {
            const ssize_t w = write(a.fd, data + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                x.localFileFailed = true;
                return 0;
            }
            done += static_cast<std::size_t>(w);
        }
    }
    x.received += static_cast<std::int64_t>(n);
    return n;
}

std::size_t HeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    x.headerBytes += n;
    if (x.headerBytes > kMaxHeaderBytes) return 0;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) x.answer->headers.clear();  // a 100 Continue before
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return n;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    value.erase(value.begin(), std::find_if(value.begin(), value.end(), notSpace));
    value.erase(std::find_if(value.rbegin(), value.rend(), notSpace).base(), value.end());
    x.answer->headers[name] = value;
    return n;
}

// The timeout counts time without progress; curl's own low-speed check would also
// count the waits for the shared cap.
int Progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto& x = *static_cast<Exchange*>(user);
    if (x.Stopping()) return 1;
    const std::int64_t now = MonotonicNs();
    if (up != x.lastUp || down != x.lastDown) {
        x.lastUp = up;
        x.lastDown = down;
        x.lastMoveNs = now;
    } else if (now - x.lastMoveNs > x.timeoutNs) {
        x.timedOut = true;
        return 1;
    }
    return 0;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void Add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace

bool StampOf(int fd, FileStamp& out) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    const auto ns = [](const timespec& t) {
        return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
    };
    out = {st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
    return true;
}

bool SplitEndpoint(const std::string& endpoint, std::string& base, std::string& host) {
    for (const char* scheme : {"https://", "http://"}) {
        if (endpoint.rfind(scheme, 0) != 0) continue;
        std::string rest = endpoint.substr(std::strlen(scheme));
        while (!rest.empty() && rest.back() == '/') rest.pop_back();
        if (rest.empty() || rest.find_first_of("/?#@ \t\r\n") != std::string::npos) return false;
        base = scheme + rest;
        host = rest;
        return true;
    }
    return false;
}

Transport::Transport(const StoreConfig& config, std::string base, std::string host,
                     RateLimiter* limiter, const std::atomic<bool>& stopped,
                     std::atomic<std::int64_t>* connections)
    : config_(config),
      base_(std::move(base)),
      host_(std::move(host)),
      limiter_(limiter),
      stopped_(stopped),
      connections_(connections) {}

Transport::~Transport() {
    for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* Transport::Acquire() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            void* h = idle_.back();
            idle_.pop_back();
            return h;
        }
    }
    return curl_easy_init();
}

void Transport::Release(void* handle) {
    curl_easy_reset(static_cast<CURL*>(handle));
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(handle);
}

Status Transport::Perform(const Request& r, Answer& answer, const std::string& what) {
    Outcome outcome;
    outcome.what = what;
    if (!r.evenWhenStopped && stopped_.load()) {
        outcome.stopped = true;
        return MapOutcome(outcome);
    }
    CURL* c = static_cast<CURL*>(Acquire());
    if (!c) return {kErrNetwork, what + ": no curl handle"};

    const std::string path = "/" + config_.bucket + (r.key.empty() ? "" : "/" + r.key);
    SignRequest sign;
    sign.method = r.method;
    sign.path = path;
    sign.query = r.query;
    sign.headers = r.headers;
    sign.headers["host"] = host_;
    sign.amzDate = AmzDate(std::time(nullptr));
    sign.headers["x-amz-date"] = sign.amzDate;
    sign.payloadSha256 = r.unsignedPayload         ? kUnsignedPayload
                         : r.payloadSha256.empty() ? kEmptySha256
                                                   : r.payloadSha256;
    sign.headers["x-amz-content-sha256"] = sign.payloadSha256;
    sign.region = config_.region;
    const Signature signature = Sign(sign, config_.accessKey, config_.secretKey);

    HeaderList headers;
    for (const auto& [name, value] : sign.headers) headers.Add(name + ": " + value);
    headers.Add("Authorization: " + signature.authorization);
    headers.Add("Expect:");  // no 100-continue round trip before each body

    std::string url = base_ + UriEncode(path, true);
    const std::string query = CanonicalQuery(r.query);
    if (!query.empty()) url += "?" + query;

    Exchange x{&r, &answer, limiter_, &stopped_, c};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "zeb-s3link/1");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, config_.verifyTls ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, config_.verifyTls ? 2L : 0L);
    if (!config_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, config_.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_TLS13_CIPHERS, kTls13Ciphers);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.timeoutMs));
    x.timeoutNs = static_cast<std::int64_t>(config_.timeoutMs) * 1'000'000;
    x.lastMoveNs = MonotonicNs();
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, HeaderLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    if (r.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (r.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (r.hasBody) {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r.length));
        curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadBody);
        curl_easy_setopt(c, CURLOPT_READDATA, &x);
        curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, SeekBody);
        curl_easy_setopt(c, CURLOPT_SEEKDATA, &x);
    }

    outcome.curlCode = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &outcome.httpStatus);
    answer.status = outcome.httpStatus;
    if (connections_) {
        long opened = 0;
        curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &opened);
        *connections_ += opened;
    }
    Release(c);
    answer.crc32c = x.crc;
    answer.crcWhole = r.crcOfBody && x.crcFrom == 0 && x.sent == r.length;

    outcome.stopped = x.wasStopped;
    outcome.timedOut = x.timedOut;
    outcome.localFileFailed = x.localFileFailed;
    outcome.fileChanged = x.fileChanged;
    if (x.tooLarge) return {kErrMalformed, what + ": the answer is larger than asked for"};
    outcome.body = answer.body;
    return MapOutcome(outcome);
}

}  // namespace zeb::s3link
