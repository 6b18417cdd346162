// The camera form's "Test connection": the stream of an address as the form gives it is
// opened once with libavformat (RTSP or HTTP only, its host only, within a few seconds) and
// its first key frame answers as a small JPEG, or the reason in words when there is none.
// Credentials go only to the scheme the camera asks for: Digest when offered, Basic only when
// the camera's settings allow it. Nothing is saved and the recorder is not asked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zeb::web {

// Tests running at once; 503 beyond.
inline constexpr int kMaxDeviceTests = 2;
inline constexpr int kDeviceTestWidth = 320;

struct DeviceTestForm {
    std::string address;    // "HOST", "HOST/PATH", or a full rtsp:// or http:// URL
    int port = 0;           // used when the address is not a full URL
    std::string transport;  // TRANSFER_RTPTCP, TRANSFER_RTPUDP, TRANSFER_HTTP or ""
    std::string user, password;
    bool allowBasic = false;  // the camera's AllowBasic setting: Basic over plain RTSP/HTTP
};

struct DeviceTestAnswer {
    int status = 200;
    std::vector<std::uint8_t> jpeg;  // on success
    std::string json;                // {"ok":false,"error":…} otherwise
};

// The stream URL of the form as the recorder opens it, credentials percent-encoded into
// it; "" when the address cannot make one.
std::string DeviceTestUrl(const DeviceTestForm& form);

// A blank password in the form takes the stored camera's, as long as the test goes to the
// stored camera's host with its user name: a changed address or user gets no stored password.
void UseStoredPassword(DeviceTestForm& form, const DeviceTestForm& stored);

class DeviceTester {
  public:
    // log: where the outcome of each test goes (credentials removed); may be empty.
    explicit DeviceTester(std::function<void(const std::string&)> log) : log_(std::move(log)) {}

    DeviceTestAnswer Test(const DeviceTestForm& form);
    // Tests under way now.
    int running() const { return running_.load(); }

  private:
    std::function<void(const std::string&)> log_;
    std::atomic<int> running_{0};
};

}  // namespace zeb::web
