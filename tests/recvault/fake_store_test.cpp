// The recording fake behaves like a store and keeps its script.
#include <gtest/gtest.h>

#include "support/stream_fixture.h"
#include "support/fake_record_store.h"

namespace zeb::test {
namespace {

TEST(FakeRecordStore, RecordsCallsAndInjectsFailures) {
    FakeRecordStore store;
    EXPECT_EQ(store.FS_Open(1), 0);
    EXPECT_EQ(store.FS_IsOpen(), 1);
    EXPECT_EQ(store.FS_SetSaveDisk("CD", 1), 0);
    FS_HANDLE h = OpenChannel(store, 4);
    ASSERT_NE(h, 0u);
    store.FailNext("WriteEx", FS_ERR_DISK_FULL, 2);
    BYTE data[3] = {1, 2, 3};
    _DATA_REF_ ref{};
    ref.nDataSize = 3;
    SYSTEMTIME st{2026, 12, 4, 24, 10, 0, 0, 0};
    EXPECT_EQ(store.WriteEx(&h, data, &ref, &st), FS_ERR_DISK_FULL);
    EXPECT_EQ(store.WriteEx(&h, data, &ref, &st), FS_ERR_DISK_FULL);
    EXPECT_EQ(store.WriteEx(&h, data, &ref, &st), 0);
    store.SetResult("Event_Write", -9);
    _EVENT_RECORD_ ev{1, 2, 1, FS_EVENT_MOTION, 4};
    EXPECT_EQ(store.Event_Write(&h, &ev), -9);
    EXPECT_EQ(store.CallsOf("FS_SetSaveDisk")[0].text, "CD");
    EXPECT_EQ(store.CallsOf("WriteEx")[2].utc.wHour, 10);
    EXPECT_EQ(store.CallsOf("Event_Write")[0].event.nEventChNo, 4);
    EXPECT_EQ(store.OpenChannels(), std::vector<int>{4});
    std::vector<_CAMERA_INFO_>* list = nullptr;
    ASSERT_EQ(store.FS_CameraList(&list), 0);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(store.FS_CameraClose(&h), 0);
    EXPECT_EQ(h, 0u);
    _CAMERA_INFO_ info = CameraInfo(4, "Gate");
    EXPECT_EQ(store.FS_CameraDel(&info), 0);
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(store.FS_Close(), 0);
    EXPECT_EQ(store.FS_IsOpen(), 0);
}

}  // namespace
}  // namespace zeb::test
