#include "support/fake_window_directory.h"

namespace zeb::test {

void FakeWindowDirectory::SetWindow(const std::string& name, bool exists) {
    std::lock_guard lock(mutex_);
    if (exists)
        windows_.insert(name);
    else
        windows_.erase(name);
}

void FakeWindowDirectory::SetClosesOnRequest(bool closes) {
    std::lock_guard lock(mutex_);
    closes_ = closes;
}

void FakeWindowDirectory::SetCopyDataHandler(CopyDataHandler handler) {
    std::lock_guard lock(mutex_);
    copyData_ = std::move(handler);
}

int FakeWindowDirectory::ExistsQueries(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = queries_.find(name);
    return it == queries_.end() ? 0 : it->second;
}

std::vector<std::string> FakeWindowDirectory::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeWindowDirectory::WindowExists(const std::string& name) {
    std::lock_guard lock(mutex_);
    ++queries_[name];
    return windows_.count(name) != 0;
}

bool FakeWindowDirectory::Ask(const std::string& kind, const std::string& name) {
    std::lock_guard lock(mutex_);
    if (windows_.count(name) == 0) return false;
    requests_.push_back(kind + " " + name);
    if (closes_) windows_.erase(name);
    return true;
}

bool FakeWindowDirectory::PostClose(const std::string& name) {
    return Ask("close", name);
}

bool FakeWindowDirectory::PostDestroy(const std::string& name) {
    return Ask("destroy", name);
}

LRESULT FakeWindowDirectory::SendCopyData(const std::string& name, std::uintptr_t code,
                                          const std::string& data, bool* ok) {
    CopyDataHandler handler;
    {
        std::lock_guard lock(mutex_);
        bool exists = windows_.count(name) != 0;
        if (ok) *ok = exists;
        if (!exists) return 0;
        requests_.push_back("copydata " + name + " " + std::to_string(code) + " " + data);
        handler = copyData_;
    }
    return handler ? handler(name, code, data) : 0;
}

}  // namespace zeb::test
