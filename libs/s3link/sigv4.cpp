#include "s3link/sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace zeb::s3link {

namespace {

using Digest = std::vector<std::uint8_t>;

std::string Hex(const std::uint8_t* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0xf];
    }
    return out;
}

Digest Hmac(const Digest& key, const std::string& text) {
    Digest out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data(), &size);
    out.resize(size);
    return out;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string TrimFold(const std::string& value) {
    std::string out;
    bool space = false;
    for (char c : value) {
        if (c == ' ' || c == '\t') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

}  // namespace

struct PayloadDigest::Contexts {
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    EVP_MD_CTX* md5 = EVP_MD_CTX_new();
};

PayloadDigest::PayloadDigest() : ctx_(new Contexts) {
    EVP_DigestInit_ex(ctx_->sha, EVP_sha256(), nullptr);
    EVP_DigestInit_ex(ctx_->md5, EVP_md5(), nullptr);
}

PayloadDigest::~PayloadDigest() {
    EVP_MD_CTX_free(ctx_->sha);
    EVP_MD_CTX_free(ctx_->md5);
    delete ctx_;
}

void PayloadDigest::Update(const void* data, std::size_t size, Part part) {
    if (part != kMd5Only) EVP_DigestUpdate(ctx_->sha, data, size);
    if (part != kSha256Only) EVP_DigestUpdate(ctx_->md5, data, size);
}

void PayloadDigest::Finish() {
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_->sha, digest, &size);
    sha256Hex = Hex(digest, size);
    EVP_DigestFinal_ex(ctx_->md5, digest, &size);
    md5.assign(digest, digest + size);
    md5Hex = Hex(digest, size);
    md5Base64 = Base64(md5);
}

std::string Base64(std::span<const std::uint8_t> data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string HexOf(std::span<const std::uint8_t> data) {
    return Hex(data.data(), data.size());
}

std::string Sha256Hex(std::span<const std::uint8_t> data) {
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    return Hex(digest, size);
}

std::string Sha256Hex(const std::string& text) {
    return Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string UriEncode(const std::string& text, bool keepSlash) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
            (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 0xf];
        }
    }
    return out;
}

std::string AmzDate(std::int64_t utcSeconds) {
    std::time_t t = static_cast<std::time_t>(utcSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[20];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

std::string CanonicalQuery(const std::vector<std::pair<std::string, std::string>>& query) {
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(query.size());
    for (const auto& [name, value] : query)
        encoded.emplace_back(UriEncode(name, false), UriEncode(value, false));
    std::sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto& [name, value] : encoded) {
        if (!out.empty()) out += '&';
        out += name + '=' + value;
    }
    return out;
}

Signature Sign(const SignRequest& request, const std::string& accessKey,
               const std::string& secretKey) {
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : request.headers) headers[Lower(name)] = TrimFold(value);

    Signature s;
    std::string canonicalHeaders;
    for (const auto& [name, value] : headers) {
        canonicalHeaders += name + ':' + value + '\n';
        if (!s.signedHeaders.empty()) s.signedHeaders += ';';
        s.signedHeaders += name;
    }
    s.canonicalRequest = request.method + '\n' + UriEncode(request.path, true) + '\n' +
                         CanonicalQuery(request.query) + '\n' + canonicalHeaders + '\n' +
                         s.signedHeaders + '\n' + request.payloadSha256;

    const std::string day = request.amzDate.substr(0, 8);
    const std::string scope = day + '/' + request.region + '/' + request.service + "/aws4_request";
    s.stringToSign = "AWS4-HMAC-SHA256\n" + request.amzDate + '\n' + scope + '\n' +
                     Sha256Hex(s.canonicalRequest);

    const std::string seed = "AWS4" + secretKey;
    Digest key = Hmac(Digest(seed.begin(), seed.end()), day);
    key = Hmac(key, request.region);
    key = Hmac(key, request.service);
    key = Hmac(key, "aws4_request");
    const Digest signature = Hmac(key, s.stringToSign);
    std::fill(key.begin(), key.end(), 0);

    s.authorization = "AWS4-HMAC-SHA256 Credential=" + accessKey + '/' + scope +
                      ",SignedHeaders=" + s.signedHeaders +
                      ",Signature=" + Hex(signature.data(), signature.size());
    return s;
}

}  // namespace zeb::s3link
