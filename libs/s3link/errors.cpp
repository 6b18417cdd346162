#include "s3link/errors.h"

#include <curl/curl.h>

#include "s3link/answers.h"

namespace zeb::s3link {

namespace {

struct EngineCode {
    std::string_view code;
    int status;
    const char* says;
};

constexpr EngineCode kEngineCodes[] = {
    {"SignatureDoesNotMatch", kErrAuth, "the gateway refused the signature; check the secret key"},
    {"InvalidAccessKeyId", kErrAuth, "the gateway does not know the access key"},
    {"AccessDenied", kErrAuth, "the gateway denied access to the bucket or object"},
    {"RequestTimeTooSkewed", kErrAuth, "the gateway refused the request time; check the clock"},
    {"ExpiredToken", kErrAuth, "the gateway refused an expired credential"},
    {"NoSuchKey", kErrNotFound, "no such object"},
    {"NoSuchUpload", kErrNotFound, "the multipart upload is gone"},
    {"NoSuchBucket", kErrNoBucket, "no such bucket"},
    {"BadDigest", kErrChecksum, "the gateway received other bytes than were sent"},
    {"InvalidDigest", kErrChecksum, "the gateway refused the checksum"},
    {"XAmzContentSHA256Mismatch", kErrChecksum, "the gateway received other bytes than were sent"},
    {"NotImplemented", kErrServer, "the gateway does not implement this request"},
};

const EngineCode* Find(std::string_view code) {
    for (const EngineCode& e : kEngineCodes)
        if (e.code == code) return &e;
    return nullptr;
}

Status CurlFailure(const Outcome& o) {
    const std::string err = curl_easy_strerror(static_cast<CURLcode>(o.curlCode));
    switch (o.curlCode) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_USE_SSL_FAILED:
            return {kErrTls, o.what + ": TLS failed (" + err + ")"};
        case CURLE_READ_ERROR:
        case CURLE_WRITE_ERROR:
            if (o.localFileFailed) return {kErrLocalFile, o.what + ": the local file failed"};
            break;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return {kErrBadConfig, o.what + ": the endpoint is not a URL curl takes (" + err + ")"};
        default:
            break;
    }
    return {kErrNetwork, o.what + ": " + err};
}

}  // namespace

int CodeOfEngineError(std::string_view code, long httpStatus) {
    if (const EngineCode* e = Find(code)) return e->status;
    if (code.empty()) {
        if (httpStatus == 403 || httpStatus == 401) return kErrAuth;
        if (httpStatus == 404) return kErrNotFound;  // HEAD answers carry no body
    }
    return kErrServer;
}

Status MapOutcome(const Outcome& o) {
    if (o.stopped) return {kErrStopped, o.what + ": stopped"};
    if (o.timedOut) return {kErrNetwork, o.what + ": timed out (nothing moved within the timeout)"};
    if (o.localFileFailed) return {kErrLocalFile, o.what + ": the local file failed"};
    if (o.fileChanged) return {kErrChecksum, o.what + ": the file changed while it was sent"};
    if (o.curlCode != CURLE_OK) return CurlFailure(o);
    if (o.httpStatus >= 200 && o.httpStatus < 300) return {};
    ErrorAnswer err;
    const bool parsed = ParseError(o.body, err);
    const std::string status = std::to_string(o.httpStatus);
    if (!parsed && o.httpStatus == 0) return {kErrMalformed, o.what + ": no HTTP answer"};
    const int code = CodeOfEngineError(parsed ? err.code : "", o.httpStatus);
    std::string reason = o.what + ": ";
    if (const EngineCode* e = parsed ? Find(err.code) : nullptr)
        reason += std::string(e->says) + " (" + err.code + ", HTTP " + status + ")";
    else if (parsed)
        reason += "the gateway answered " + err.code + " (HTTP " + status + ")";
    else
        reason += "the gateway answered HTTP " + status;
    return {code, reason};
}

std::string Scrub(std::string reason, const std::string& secret) {
    if (secret.empty()) return reason;
    for (std::size_t at = reason.find(secret); at != std::string::npos;
         at = reason.find(secret, at + 3))
        reason.replace(at, secret.size(), "***");
    return reason;
}

}  // namespace zeb::s3link
