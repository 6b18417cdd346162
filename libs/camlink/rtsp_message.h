// RTSP text: the parts of a stream URL, responses (and requests a server may
// send), and the Authorization header (Basic and Digest with MD5 or SHA-256).
// HTTP answers and URLs share the same forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zeb::camlink {

// ASCII comparison without regard to case.
bool EqualNoCase(std::string_view a, std::string_view b);

// True when text holds a control character other than a tab (a bare CR or LF
// among them): such text from a camera never goes back into a request.
bool HasControlChar(std::string_view text);

struct RtspUrl {
    std::string host;  // without brackets
    int port = 554;
    std::string user;  // percent-decoded
    std::string password;
    std::string request;  // the URL without credentials: what requests name
    std::string path;     // from the first '/', '?' or '#' on, always starting with '/'
};

// False when the text is no rtsp:// URL with a usable host and port.
bool ParseRtspUrl(std::string_view url, RtspUrl& out);
// The same for http:// (port 80 unless named).
bool ParseHttpUrl(std::string_view url, RtspUrl& out);

// Bounds of one message: outside input never makes us hold more.
constexpr std::size_t kMaxRtspHeader = 16 * 1024;
constexpr std::size_t kMaxRtspLines = 64;
constexpr std::size_t kMaxRtspBody = 64 * 1024;

struct RtspMessage {
    bool response = false;
    int status = 0;      // responses
    std::string method;  // requests from the server
    int cseq = -1;
    std::string session;  // without the ";timeout=" part
    int sessionTimeoutSec = 0;
    std::string transport;
    std::string contentBase;
    std::string contentType;
    std::string publicMethods;
    std::vector<std::string> authenticate;  // every WWW-Authenticate
    std::string body;
};

// Parses the message at the start of data. Returns the bytes it takes (> 0),
// 0 when more are needed, -1 when it is malformed or over the bounds. A status
// line may also be HTTP's. headerOnly: the body is neither awaited nor kept (an
// HTTP stream's answer), the bytes taken are the header's.
long ParseRtspMessage(std::span<const std::uint8_t> data, RtspMessage& out,
                      bool headerOnly = false);

// The value of name=value (or name="value") in a header's parameter list, case
// of the name ignored; empty when absent.
std::string HeaderParam(std::string_view header, std::string_view name);

class RtspAuth {
  public:
    void SetCredentials(std::string user, std::string password);
    bool HasCredentials() const { return !user_.empty(); }
    // Basic sends the password in the clear: taken only when allowed (off by default).
    void AllowBasic(bool allow) { allowBasic_ = allow; }
    enum class Digest { kMd5, kSha256 };

    // Takes the challenges of a 401: Digest (SHA-256 before MD5) is preferred over
    // Basic, and Basic only when allowed. False when none is usable.
    bool Challenge(const std::vector<std::string>& authenticate);
    // The last Challenge offered Basic alone and Basic is not allowed.
    bool RefusedBasic() const { return refusedBasic_; }
    // "Authorization: ...\r\n" for a request, or "" before any challenge.
    std::string Header(std::string_view method, std::string_view uri);

    // Digest response for the given fields (hex MD5 or SHA-256).
    static std::string DigestResponse(std::string_view user, std::string_view realm,
                                      std::string_view password, std::string_view method,
                                      std::string_view uri, std::string_view nonce,
                                      std::string_view nc, std::string_view cnonce,
                                      std::string_view qop, Digest digest = Digest::kMd5);

  private:
    enum class Scheme { kNone, kBasic, kDigest };
    Scheme scheme_ = Scheme::kNone;
    bool allowBasic_ = false;
    bool refusedBasic_ = false;
    std::string user_, password_;
    Digest digest_ = Digest::kMd5;
    std::string realm_, nonce_, opaque_, qop_, algorithm_;
    unsigned count_ = 0;
};

std::string Md5Hex(std::string_view text);
std::string Sha256Hex(std::string_view text);
std::string Base64(std::string_view bytes);
// Decodes base64; false on bad input.
bool FromBase64(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace zeb::camlink
