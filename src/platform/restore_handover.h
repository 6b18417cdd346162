// The files a configuration restore leaves for the Restarter, below "<ZEB NVR>":
//   previous/*.xml             the configuration before the restore
//   previous/restore-pending   the restore's first start is still to be confirmed
//   previous/rolled-back       why the last restore was rolled back, for the recorder to log
//   started                    written by the recorder at the end of each start-up
// Plain files of mode 0600; every error counts as the file being absent.
#pragma once

#include <string>

namespace zeb::platform {

class RestoreHandOver {
  public:
    // nvrFolder: "<application data>/ZEB NVR", no trailing slash.
    explicit RestoreHandOver(std::string nvrFolder);

    // The folder of the configuration before the restore, ending in "/".
    std::string PreviousFolder() const;

    bool MarkPending();
    void ClearPending();
    bool Pending() const;

    bool MarkStarted();
    void ClearStarted();
    bool Started() const;

    bool LeaveNote(const std::string& text);
    // The note left, removed; "" when there is none.
    std::string TakeNote();

  private:
    std::string nvrFolder_;
};

}  // namespace zeb::platform
