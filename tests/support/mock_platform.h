// gmock doubles of the window directory and the program launcher.
#pragma once

#include <gmock/gmock.h>

#include "platform/process.h"
#include "platform/window_endpoint.h"

namespace zeb::test {

class MockWindowDirectory : public platform::IWindowDirectory {
  public:
    MOCK_METHOD(bool, WindowExists, (const std::string&), (override));
    MOCK_METHOD(bool, PostClose, (const std::string&), (override));
    MOCK_METHOD(bool, PostDestroy, (const std::string&), (override));
    MOCK_METHOD(LRESULT, SendCopyData,
                (const std::string&, std::uintptr_t, const std::string&, bool*), (override));
};

class MockLauncher : public platform::IProgramLauncher {
  public:
    MOCK_METHOD(int, StartProgram, (const std::string&, const std::vector<std::string>&),
                (override));
    MOCK_METHOD(int, ShellOpen, (const std::string&), (override));
};

}  // namespace zeb::test
