// AWS Signature Version 4 for S3 requests (header form): the canonical request,
// the string to sign and the Authorization header, with the payload's SHA-256.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zeb::s3link {

std::string Sha256Hex(std::span<const std::uint8_t> data);
std::string Sha256Hex(const std::string& text);
// SHA-256 (for the signature) and MD5 (for Content-MD5 and the ETag) of one
// payload, fed in pieces.
class PayloadDigest {
  public:
    PayloadDigest();
    ~PayloadDigest();
    PayloadDigest(const PayloadDigest&) = delete;
    PayloadDigest& operator=(const PayloadDigest&) = delete;
    enum Part { kBoth, kSha256Only, kMd5Only };
    // The two digests may be fed from two threads at once, one part each.
    void Update(const void* data, std::size_t size, Part part = kBoth);
    void Finish();

    std::string sha256Hex;
    std::string md5Hex;
    std::string md5Base64;
    std::vector<std::uint8_t> md5;

  private:
    struct Contexts;
    Contexts* ctx_;
};

std::string Base64(std::span<const std::uint8_t> data);
std::string HexOf(std::span<const std::uint8_t> data);

// Percent-encoding of the signature rules: unreserved characters stay, everything
// else becomes %XX (upper case); '/' stays when keepSlash.
std::string UriEncode(const std::string& text, bool keepSlash);
// "YYYYMMDDTHHMMSSZ" of a UTC time.
std::string AmzDate(std::int64_t utcSeconds);

struct SignRequest {
    std::string method;                                      // "GET"
    std::string path;                                        // not encoded: "/bucket/key name"
    std::vector<std::pair<std::string, std::string>> query;  // not encoded, any order
    std::map<std::string, std::string> headers;  // every signed header (host among them)
    std::string payloadSha256;                   // hex
    std::string amzDate;                         // "20130524T000000Z"
    std::string region;
    std::string service = "s3";
};

struct Signature {
    std::string canonicalRequest;
    std::string stringToSign;
    std::string signedHeaders;  // "host;range;x-amz-date"
    std::string authorization;  // the Authorization header's value
};

// Header names are compared and signed in lower case, values trimmed with inner
// runs of spaces folded to one.
Signature Sign(const SignRequest& request, const std::string& accessKey,
               const std::string& secretKey);
// The query in its canonical (sorted, encoded) form, for the URL as well.
std::string CanonicalQuery(const std::vector<std::pair<std::string, std::string>>& query);

}  // namespace zeb::s3link
