// Answers and transfer failures mapped to the contract's Status codes, with
// reasons for people. A reason never carries a key.
#pragma once

#include <string>
#include <string_view>

#include "contracts/object_store.h"

namespace zeb::s3link {

// What one HTTP exchange ended with.
struct Outcome {
    int curlCode = 0;       // CURLcode; 0 when an answer came
    long httpStatus = 0;    // 0 when none
    std::string body;       // the answer's body (error answers only)
    bool stopped = false;   // the caller's Stop ended it
    bool timedOut = false;  // nothing moved for the store's timeout
    bool localFileFailed = false;
    bool fileChanged = false;  // the file sent changed while it was read
    std::string what;          // the request: "PUT cam1/a.mp4"
};

// kOk for 2xx; else the code and reason of the failure.
Status MapOutcome(const Outcome& outcome);
// The engine's error code ("NoSuchKey") to a Status code; kErrServer for the rest.
int CodeOfEngineError(std::string_view code, long httpStatus);
// reason with every occurrence of secret replaced by "***".
std::string Scrub(std::string reason, const std::string& secret);

}  // namespace zeb::s3link
