// The camera model database: reading rule, lookups and what a model implies.
#include <gtest/gtest.h>

#include <fstream>

#include "cameras/camera_db.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {

struct CameraDb : ::testing::Test {
    TempDir dir;
    cameras::CameraModelTable state;
    bool Load(const std::string& models, const std::string& root = "cameraDB") {
        const std::string path = dir.path() + "/cameraDB.xml";
        std::ofstream(path, std::ios::trunc)
            << "<?xml version=\"1.0\"?>\n<" << root << ">" << models << "</" << root << ">\n";
        return cameras::LoadCameraDB(state, path);
    }
    static std::string Model(const std::string& name, const std::string& platform) {
        return "<cameraDB><ModelName>" + name + "</ModelName><PlatformName>" + platform +
               "</PlatformName></cameraDB>";
    }
};

TEST_F(CameraDb, ThreeModelsInDocumentOrder) {
    ASSERT_TRUE(Load(Model("A", "PLATFORM_DM6441") + Model("B", "PLATFORM_DM355") +
                     Model("C", "PLATFORM_AMBA288")));
    ASSERT_EQ(state.m_nModelCount, 3);
    EXPECT_EQ(state.m_pModelTable[0].strModelName, "A");
    EXPECT_EQ(state.m_pModelTable[2].strModelName, "C");
    EXPECT_EQ(cameras::GetPlatformOfModel(state, "B"), 2);
    EXPECT_EQ(cameras::GetPlatformOfModel(state, "b"), 1);  // case-sensitive; unlisted
    struct Row {
        const char* model;
        const char* video;
        const char* transport;
    } rows[] = {{"A", "ST_UNKNOWN", "TRANSFER_RTPTCP"},
                {"B", "ST_MPEG4", "TRANSFER_HTTP"},
                {"C", "ST_MAIN", "TRANSFER_RTPTCP"},
                {"unlisted", "ST_UNKNOWN", "TRANSFER_RTPTCP"}};  // as the last entry, C
    for (const Row& r : rows) {
        SCOPED_TRACE(r.model);
        EXPECT_EQ(cameras::GetVideoTypeOfModel(state, r.model), r.video);
        EXPECT_EQ(cameras::GetProtocolOfModel(state, r.model), r.transport);
    }
}

TEST_F(CameraDb, UnlistedModelTakesTheTransportOfTheLastEntry) {
    ASSERT_TRUE(Load(Model("A", "PLATFORM_DM6441") + Model("B", "PLATFORM_DM355")));
    EXPECT_EQ(cameras::GetProtocolOfModel(state, "unlisted"), "TRANSFER_HTTP");
    ASSERT_TRUE(Load(""));
    EXPECT_EQ(state.m_nModelCount, 0);
    EXPECT_EQ(cameras::GetProtocolOfModel(state, "unlisted"), "TRANSFER_RTPTCP");
    EXPECT_EQ(cameras::GetPlatformOfModel(state, "unlisted"), 1);
}

TEST_F(CameraDb, FirstOfTwoEntriesWins) {
    ASSERT_TRUE(Load(Model("A", "PLATFORM_DM355") + Model("A", "PLATFORM_AMBA288")));
    EXPECT_EQ(cameras::GetPlatformOfModel(state, "A"), 2);
    EXPECT_EQ(cameras::GetVideoTypeOfModel(state, "A"), "ST_MPEG4");
}

TEST_F(CameraDb, MissingOrUnknownPlatformNameGivesZero) {
    ASSERT_TRUE(Load("<cameraDB><ModelName>A</ModelName></cameraDB>" + Model("B", "PLATFORM_X") +
                     Model("C", "PLATFORM_DM6441")));
    EXPECT_EQ(cameras::GetPlatformOfModel(state, "A"), 0);
    EXPECT_EQ(cameras::GetPlatformOfModel(state, "B"), 0);
    EXPECT_EQ(cameras::GetPlatformOfModel(state, "C"), 1);
}

TEST_F(CameraDb, SurplusModelElementsAreIgnored) {
    // A document element of another name: the first model element gives the count
    // (two children), so only the next two elements fill the table.
    ASSERT_TRUE(Load(Model("Count", "PLATFORM_DM6441") + Model("A", "PLATFORM_DM355") +
                         Model("B", "PLATFORM_AMBA288") + Model("C", "PLATFORM_DM355"),
                     "models"));
    ASSERT_EQ(state.m_nModelCount, 2);
    EXPECT_EQ(state.m_pModelTable[0].strModelName, "A");
    EXPECT_EQ(state.m_pModelTable[1].strModelName, "B");
    EXPECT_EQ(cameras::GetPlatformOfModel(state, "C"), 1);
}

TEST_F(CameraDb, MissingOrBrokenFileFails) {
    EXPECT_FALSE(cameras::LoadCameraDB(state, dir.path() + "/none.xml"));
    std::ofstream(dir.path() + "/bad.xml") << "<cameraDB><cameraDB>";
    EXPECT_FALSE(cameras::LoadCameraDB(state, dir.path() + "/bad.xml"));
}

TEST_F(CameraDb, ShippedDatabaseLoads) {
    ASSERT_TRUE(cameras::LoadCameraDB(state, ZEB_WEB_XML_FOLDER "/cameraDB.xml"));
    EXPECT_EQ(state.m_nModelCount, 11);
    EXPECT_EQ(cameras::GetPlatformOfModel(state, "ZN-D355W"), 2);
}

}  // namespace
}  // namespace zeb::test
