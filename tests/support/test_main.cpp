// The main of every test executable: a fixed time zone and locale, and the
// program and test-data folders of this build unless the caller names others.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    setenv("LC_ALL", "C.UTF-8", 1);
    std::setlocale(LC_ALL, "C.UTF-8");
    setenv("ZEB_BIN_DIR", ZEB_DEFAULT_BIN_DIR, 0);
    setenv("ZEB_TEST_DATA", ZEB_DEFAULT_TEST_DATA, 0);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
