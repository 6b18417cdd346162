// SOAP 1.2 over HTTP for one camera: the envelope with its WS-Security
// UsernameToken (PasswordDigest, the time moved by the camera's clock offset),
// the POST on libcurl (HTTP only, no proxy, no redirects, Digest when the camera
// asks for it, bounded answer), and the answer as an envelope or a status.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "contracts/onvif_client.h"
#include "onvif/envelope.h"

namespace zeb::onvif {

// The PasswordDigest of the token: Base64(SHA-1(nonce + created + password)).
std::string PasswordDigest(const std::string& nonce, const std::string& created,
                           const std::string& password);
// xs:dateTime of unix milliseconds, UTC ("2024-05-01T12:00:00.000Z").
std::string FormatUtc(std::int64_t unixMs);
// Unix milliseconds of an xs:dateTime (Z, an offset, or none = UTC); nullopt when malformed.
std::optional<std::int64_t> ParseUtc(std::string_view text);
// PT<n>S.
std::string Duration(int seconds);

struct SoapRequest {
    std::string url;
    std::string action;       // the action URI (Content-Type and, with addressing, wsa:Action)
    std::string body;         // the body's content
    bool secure = true;       // with the UsernameToken (when credentials are given)
    bool addressing = false;  // wsa:Action and wsa:To headers (subscription managers)
    long timeoutMs = 0;       // 0: the target's
};

class SoapClient {
  public:
    explicit SoapClient(CameraTarget target) : target_(std::move(target)) {}
    void SetClockOffsetMs(std::int64_t offset) { offsetMs_ = offset; }
    std::int64_t ClockOffsetMs() const { return offsetMs_; }
    const CameraTarget& Target() const { return target_; }
    void SetStop(const std::atomic<bool>* stop) { stop_ = stop; }

    // The envelope that would be sent (tests).
    std::string BuildEnvelope(const SoapRequest& request) const;
    // Sends and reads the answer; a fault becomes its status.
    Status Call(const SoapRequest& request, Envelope* answer) const;

  private:
    CameraTarget target_;
    std::int64_t offsetMs_ = 0;
    const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace zeb::onvif
