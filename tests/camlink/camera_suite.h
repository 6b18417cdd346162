// A test suite whose tests share one test camera, started for the suite.
#pragma once

#include <gtest/gtest.h>

#include "support/test_camera.h"

namespace zeb::test {

class CameraSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        camera_ = new TestCamera();
        ASSERT_TRUE(camera_->Start()) << camera_->error();
    }
    static void TearDownTestSuite() {
        delete camera_;
        camera_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(camera_, nullptr);
        ASSERT_TRUE(camera_->running());
    }

    inline static TestCamera* camera_ = nullptr;
};

}  // namespace zeb::test
