// cameraDB.xml through its owner: the first element counts, the further ones fill.
#include "config/camera_db_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_test_util.h"

namespace {

using zeb::config::CameraDbEntry;
using zeb::config::CameraDbFile;
using zeb::test::ConfigFolder;
using V = std::vector<std::string>;

std::string Describe(const CameraDbEntry& e) {
    std::string out;
    zeb::test::DescribeField(out, "ModelName", e.modelName);
    zeb::test::DescribeField(out, "PlatformName", e.platformName);
    return out;
}

struct EntriesCase {
    const char* name;
    std::string body;
    std::optional<V> entries;
};

TEST(CameraDbFileTest, TheFirstElementCountsTheEntries) {
    const std::string model =
        "<cameraDB><ModelName>ZN-D355</ModelName><PlatformName>PLATFORM_DM355</PlatformName>"
        "</cameraDB>";
    const EntriesCase cases[] = {
        {"NoCameraDb", "<other/>", std::nullopt},
        {"CountOfTwo", "<cameraDB><a/><b/></cameraDB>" + model + model,
         V{"ModelName=ZN-D355,PlatformName=PLATFORM_DM355",
           "ModelName=ZN-D355,PlatformName=PLATFORM_DM355"}},
        {"CountOfNone", "<cameraDB/>" + model, V{}},
        {"ChildNodesOfAnyKindCount", "<cameraDB><!--c-->t<a/></cameraDB>", V{"", "", ""}},
        {"FewerElementsThanCounted", "<cameraDB><a/><b/></cameraDB>" + model,
         V{"ModelName=ZN-D355,PlatformName=PLATFORM_DM355", ""}},
        {"ElementsBeyondTheCountAreIgnored", "<cameraDB><a/></cameraDB>" + model + model,
         V{"ModelName=ZN-D355,PlatformName=PLATFORM_DM355"}},
        {"LastOfANameCountsAndOthersAreSkipped",
         "<cameraDB><a/></cameraDB><cameraDB><ModelName>a</ModelName><X>x</X>"
         "<ModelName>b</ModelName></cameraDB>",
         V{"ModelName=b"}},
    };
    ConfigFolder folder;
    for (const EntriesCase& c : cases) {
        SCOPED_TRACE(c.name);
        CameraDbFile file;
        ASSERT_TRUE(LoadText(folder, "cameraDB.xml", "<root>" + c.body + "</root>", file));
        const auto entries = file.Entries();
        ASSERT_EQ(entries.has_value(), c.entries.has_value());
        if (!entries) continue;
        V described;
        for (const CameraDbEntry& e : *entries) described.push_back(Describe(e));
        EXPECT_EQ(described, *c.entries);
    }
    CameraDbFile missing;
    EXPECT_FALSE(missing.Load(folder.Path("none.xml")));
    EXPECT_FALSE(missing.Entries().has_value());
}

}  // namespace
