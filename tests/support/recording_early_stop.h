// For tests that run the whole recorder as a process and need only its window,
// lock and command channel: a camera model database that does not load makes
// start-up stop at its second step ("Init. CameraDB failed.", then "Start ZEB
// NVR failed."), before any drive is chosen, any companion starts or the device
// search sends anything.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace zeb::test {

// Writes "<dataHome>/ZEB NVR/Web/xml/cameraDB.xml" that does not load.
inline void StopStartUpEarly(const std::string& dataHome) {
    const std::string folder = dataHome + "/ZEB NVR/Web/xml";
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/cameraDB.xml", "<cameraDB>not closed");
}

}  // namespace zeb::test
