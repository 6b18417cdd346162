// The contract's records and operations: layout, handles, camera list, errors.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "recvault/index_db.h"
#include "recvault/store.h"
#include "support/stream_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {

using recvault::RecVault;
using recvault::RecVaultOptions;

TEST(FsRecords, TextsAreCutToFitTheirFields) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"short", "Door", "Door"},
        {"exactly 23", std::string(23, 'a'), std::string(23, 'a')},
        {"too long", std::string(40, 'b'), std::string(23, 'b')},
        // 22 ASCII bytes then a two-byte letter: the letter would not fit whole.
        {"no half letter", std::string(22, 'c') + "\xC3\xA9", std::string(22, 'c')},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        _CAMERA_INFO_ info;
        std::memset(&info, 0x7F, sizeof info);
        FS_CopyText(info.szCamName, c.text);
        EXPECT_EQ(std::string(FS_FieldText(info.szCamName)), c.expected) << c.name;
        for (std::size_t i = c.expected.size(); i < sizeof info.szCamName; ++i) {
            EXPECT_EQ(info.szCamName[i], 0) << c.name;
        }
        EXPECT_EQ(static_cast<unsigned char>(info.szCamMacAddress[0]), 0x7F) << c.name;
    }
}

TEST(FsRecords, ByteLayout) {
    _DATA_REF_ ref{};
    ref.wReserved1 = 1;
    ref.byReserved2 = 1;
    ref.nDataSize = 0x01020304;
    ref.byChNo = 7;
    const auto* b = reinterpret_cast<const unsigned char*>(&ref);
    EXPECT_EQ(b[32], 0x04);
    EXPECT_EQ(b[36], 7);
    EXPECT_EQ(b[40], 1);
    EXPECT_EQ(b[46], 1);
    _EVENT_RECORD_ ev{10, 20, 1, FS_EVENT_ALARM, 32};
    std::int32_t words[5];
    std::memcpy(words, &ev, sizeof words);
    EXPECT_EQ(words[3], 4);
    EXPECT_EQ(words[4], 32);
}

class StoreTest : public ::testing::Test {
  protected:
    StoreTest() { drives_.AddDrive('C', tmp_ / "c"); }
    RecVaultOptions Options() {
        RecVaultOptions o = TestOptions(60);
        o.queueBytes = 1u << 20;
        return o;
    }
    TempDir tmp_;
    FakeDriveTable drives_;
};

TEST_F(StoreTest, OperationsBeforeOpenFail) {
    RecVault store(drives_, nullptr, Options());
    EXPECT_EQ(store.FS_IsOpen(), 0);
    EXPECT_EQ(store.FS_SetSaveDisk("C", 1), FS_ERR_NOT_OPEN);
    _CAMERA_INFO_ info = CameraInfo(1, "A");
    FS_HANDLE h = 0;
    EXPECT_EQ(store.FS_CameraOpen(&info, 1, &h), FS_ERR_NOT_OPEN);
    std::vector<_CAMERA_INFO_>* list = nullptr;
    EXPECT_EQ(store.FS_CameraList(&list), FS_ERR_NOT_OPEN);
    EXPECT_EQ(store.FS_Open(1), 0);
    EXPECT_EQ(store.FS_IsOpen(), 1);
    EXPECT_EQ(store.FS_Close(), 0);
    EXPECT_EQ(store.FS_IsOpen(), 0);
    EXPECT_STREQ(store.FS_GetVersion(), "RecVault 1.0.0");
}

TEST_F(StoreTest, HandlesAndArguments) {
    RecVault store(drives_, nullptr, Options());
    store.FS_Open(1);
    EXPECT_EQ(store.FS_SetSaveDisk("c1", 1), FS_ERR_BAD_ARGUMENT);
    ASSERT_EQ(store.FS_SetSaveDisk("c", 1), 0);
    _CAMERA_INFO_ bad = CameraInfo(1, "A");
    FS_CopyText(bad.szChNo, "33");
    FS_HANDLE h = 0;
    EXPECT_EQ(store.FS_CameraOpen(&bad, 1, &h), FS_ERR_BAD_ARGUMENT);
    _CAMERA_INFO_ info = CameraInfo(5, "A");
    ASSERT_EQ(store.FS_CameraOpen(&info, 1, &h), 0);
    FS_HANDLE first = h;
    ASSERT_EQ(store.FS_CameraOpen(&info, 1, &h), 0);  // reopen: the old handle is void
    EXPECT_NE(h, first);
    BYTE data[4] = {0, 0, 1, 9};
    _DATA_REF_ ref{};
    ref.nDataSize = 4;
    SYSTEMTIME st = UtcFields(UtcMs(2026, 12, 24, 10));
    EXPECT_EQ(store.WriteEx(&first, data, &ref, &st), FS_ERR_BAD_HANDLE);
    EXPECT_EQ(store.WriteEx(&h, nullptr, &ref, &st), FS_ERR_BAD_ARGUMENT);
    EXPECT_EQ(store.WriteEx(&h, data, &ref, nullptr), FS_ERR_BAD_ARGUMENT);
    ref.byCodec = FS_CODEC_H265 + 1;  // a codec the store does not know
    EXPECT_EQ(store.WriteEx(&h, data, &ref, &st), FS_ERR_BAD_ARGUMENT);
    ref.byCodec = FS_CODEC_UNKNOWN;
    ref.nDataSize = 0;
    EXPECT_EQ(store.WriteEx(&h, data, &ref, &st), FS_ERR_BAD_ARGUMENT);
    _EVENT_RECORD_ ev{1, 1, 1, FS_EVENT_MOTION, 5};
    EXPECT_EQ(store.Event_Write(&first, &ev), FS_ERR_BAD_HANDLE);
    EXPECT_EQ(store.Event_Write(&h, &ev), 0);
    EXPECT_EQ(store.FS_CameraClose(&h), 0);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(store.FS_CameraClose(&first), FS_ERR_BAD_HANDLE);
}

TEST_F(StoreTest, NoDriveStillOpensChannelsButWritesFail) {
    RecVault store(drives_, nullptr, Options());
    store.FS_Open(1);
    ASSERT_EQ(store.FS_SetSaveDisk("", 1), 0);
    FS_HANDLE h = OpenChannel(store, 2);
    ASSERT_NE(h, 0u);
    BYTE data[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    _DATA_REF_ ref{};
    ref.nDataSize = 4;
    SYSTEMTIME st = UtcFields(UtcMs(2026, 12, 24, 10));
    EXPECT_EQ(store.WriteEx(&h, data, &ref, &st), FS_ERR_DRIVE_MISSING);
}

TEST_F(StoreTest, CameraListKeepsNoPasswordAndSurvivesReopen) {
    {
        RecVault store(drives_, nullptr, Options());
        OpenStore(store, "C");
        for (int ch : {4, 2, 9}) {
            _CAMERA_INFO_ info = CameraInfo(ch, "Cam " + std::to_string(ch));
            FS_HANDLE h = 0;
            ASSERT_EQ(store.FS_CameraOpen(&info, 1, &h), 0);
        }
        std::vector<_CAMERA_INFO_>* list = nullptr;
        ASSERT_EQ(store.FS_CameraList(&list), 0);
        ASSERT_EQ(list->size(), 3u);
        EXPECT_STREQ((*list)[0].szChNo, "2");
        EXPECT_STREQ((*list)[0].szCamName, "Cam 2");
        EXPECT_STREQ((*list)[0].szUserPW, "");
        _CAMERA_INFO_ del = (*list)[2];
        EXPECT_EQ(store.FS_CameraDel(&del), 0);
        EXPECT_EQ(store.FS_CameraDel(&del), FS_ERR_BAD_ARGUMENT);
        EXPECT_EQ(list->size(), 2u);
    }
    EXPECT_EQ(ReadFile(tmp_ / "c/ZEB NVR Record/index.sqlite").find("secret-pw"),
              std::string::npos);
    EXPECT_EQ(std::filesystem::status(tmp_ / "c/ZEB NVR Record").permissions(),
              std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec);
    RecVault store(drives_, nullptr, Options());
    OpenStore(store, "C");
    std::vector<_CAMERA_INFO_>* list = nullptr;
    ASSERT_EQ(store.FS_CameraList(&list), 0);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_STREQ((*list)[1].szChNo, "4");
    EXPECT_STREQ((*list)[1].szCamAddr, "192.0.2.10");
}

TEST_F(StoreTest, EventsAreIndexedByUtc) {
    {
        RecVault store(drives_, nullptr, Options());
        OpenStore(store, "C");
        FS_HANDLE h = OpenChannel(store, 6);
        ASSERT_NE(h, 0u);
        // 2026-12-24 10:00:05 UTC; local time (Berlin) 11:00:05; tSystemTime takes the UTC
        // fields as local time.
        const std::int32_t local = static_cast<std::int32_t>(UtcMs(2026, 12, 24, 10, 0, 5) / 1000);
        const std::int32_t system = local - 3600;
        _EVENT_RECORD_ ev{local, system, 1, FS_EVENT_SENSOR, 6};
        ASSERT_EQ(store.Event_Write(&h, &ev), 0);
    }
    recvault::IndexDb db;
    ASSERT_TRUE(db.Open(tmp_ / "c/ZEB NVR Record/index.sqlite"));
    auto events = db.EventsInRange(6, 0, 1LL << 40);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, FS_EVENT_SENSOR);
    EXPECT_EQ(events[0].utcS, UtcMs(2026, 12, 24, 10, 0, 5) / 1000);
}

}  // namespace
}  // namespace zeb::test
