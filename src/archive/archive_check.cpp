#include "archive/archive_check.h"

#include <random>
#include <vector>

namespace zeb::archive {

std::string PlainReason(const s3link::Status& s) {
    const std::string why = s.reason.empty() ? std::string() : " (" + s.reason + ")";
    switch (s.code) {
        case s3link::kErrNetwork:
            return "The archive could not be reached" + why + ".";
        case s3link::kErrTls:
            return "The archive's certificate was not accepted" + why + ".";
        case s3link::kErrAuth:
            return "The archive refused the access key or the secret key" + why + ".";
        case s3link::kErrNoBucket:
            return "The bucket does not exist on the archive" + why + ".";
        case s3link::kErrChecksum:
            return "The archive stored other bytes than were sent" + why + ".";
        case s3link::kErrBadConfig:
            return "The archive settings cannot be used" + why + ".";
        case s3link::kErrStopped:
            return "The test was stopped.";
        default:
            return "The archive answered with an error" + why + ".";
    }
}

std::string CheckArchive(s3link::IObjectStore& store, const std::string& recorderId) {
    std::random_device rd;
    const std::string key =
        recorderId + "/test/check-" + std::to_string(rd()) + std::to_string(rd()) + ".txt";
    const std::string text = "ZEB NVR archive test " + key + "\n";
    const std::vector<std::uint8_t> data(text.begin(), text.end());
    if (s3link::Status s = store.PutBytes(key, data, "text/plain", {}); !s.ok())
        return "Writing a test object failed. " + PlainReason(s);
    std::vector<std::uint8_t> back;
    if (s3link::Status s = store.GetRange(key, 0, -1, back); !s.ok()) {
        store.Delete(key);
        return "Reading the test object back failed. " + PlainReason(s);
    }
    if (back != data) {
        store.Delete(key);
        return "The test object came back different from what was written.";
    }
    if (s3link::Status s = store.Delete(key); !s.ok())
        return "Deleting the test object failed. " + PlainReason(s);
    return "";
}

}  // namespace zeb::archive
