// The recorder's id: a UUID made once per install and kept in the data folder
// ("ZEB NVR/recorder-id"); every archived object's key starts with it.
#pragma once

#include <string>

namespace zeb::archive {

inline constexpr const char* kRecorderIdFileName = "recorder-id";

// The id kept in folder, made and stored first when there is none (the recorder and the web
// server may both ask; the first file written wins). Empty when it can be neither read nor
// written.
std::string RecorderId(const std::string& folder);
// "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx" in lower-case hex.
bool ValidRecorderId(const std::string& id);

}  // namespace zeb::archive
