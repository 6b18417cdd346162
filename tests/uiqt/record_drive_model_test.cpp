// The Record Drive dialog's logic: which drives are listed, greyed, selectable
// and selected, the size texts, and the choice made without a display.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/headless_view.h"
#include "ui/list_model.h"
#include "ui/record_drive_model.h"

using namespace zeb::ui;

namespace {

constexpr std::uint64_t kGB = 1ull << 30;
constexpr std::uint64_t kMB = 1ull << 20;

DriveInfo Fixed(char letter, std::uint64_t total, std::uint64_t free, std::string label = "") {
    return {letter, DriveType::Fixed, total, free, std::move(label)};
}
DriveInfo Removable(char letter, std::uint64_t total, std::uint64_t free) {
    return {letter, DriveType::Removable, total, free, "USB"};
}

std::string Letters(const RecordDriveModel& m) {
    std::string out;
    for (int r = 0; r < m.RowCount(); ++r) {
        out += m.CellText(r, 1);
        if (!m.Row(r).enabled) out += "(grey)";
    }
    return out;
}

std::string Selected(const RecordDriveModel& m) {
    std::string out;
    for (const auto& e : m.Table())
        if (e.selected == 1) out += e.name;
    return out;
}

TEST(FormatDriveSize, MegabytesUpTo1024ThenGigabytes) {
    struct Case {
        std::uint32_t mb;
        const char* text;
    } cases[] = {{0, " 0 MB"},
                 {1024, " 1024 MB"},
                 {1025, " 1.00 GB"},
                 {4096, " 4.00 GB"},
                 {81920, " 80.00 GB"},
                 {1536, " 1.50 GB"},
                 {0xFFFFFFFFu, " 4194304.00 GB"}};
    for (const auto& c : cases) EXPECT_EQ(FormatDriveSize(c.mb), c.text) << c.mb;
}

TEST(RecordDriveModel, TableHasTwentySixNamedEntries) {
    RecordDriveModel m;
    ASSERT_EQ(m.Table().size(), 26u);
    EXPECT_EQ(m.Table()[0].name, "A:");
    EXPECT_EQ(m.Table()[2].name, "C:");
    EXPECT_EQ(m.Table()[25].name, "Z:");
}

TEST(RecordDriveModel, ListingGreyingAndFoundCountByCase) {
    struct Case {
        const char* name;
        std::vector<DriveInfo> drives;
        int found;
        const char* rows;
        bool cListed;
    } cases[] = {
        {"only C of 80 GB", {Fixed('C', 80 * kGB, 30 * kGB)}, 1, "C", true},
        {"C and D",
         {Fixed('C', 80 * kGB, 30 * kGB), Fixed('D', 500 * kGB, 400 * kGB)},
         2,
         "C(grey)D",
         false},
        {"2 GB stick is counted, never listed",
         {Fixed('C', 80 * kGB, 30 * kGB), Fixed('D', 500 * kGB, 1 * kGB),
          Removable('E', 2 * kGB, kGB)},
         3,
         "C(grey)D",
         false},
        {"C beside only a small stick stays selectable",
         {Fixed('C', 80 * kGB, 30 * kGB), Removable('E', 2 * kGB, kGB)},
         2,
         "C",
         true},
        {"A, other types and empty drives are skipped",
         {Fixed('A', 8 * kGB, kGB),
          {'F', DriveType::Other, 8 * kGB, kGB, ""},
          Fixed('G', 0, 0),
          Fixed('h', 8 * kGB, kGB)},
         1,
         "H",
         false},
        {"exactly 4096 MB is listed, one MB less is not",
         {Fixed('D', 4096 * kMB, kMB), Fixed('E', 4095 * kMB, kMB)},
         2,
         "D",
         false},
        {"rows follow the letters",
         {Fixed('E', 8 * kGB, kGB), Fixed('D', 8 * kGB, kGB)},
         2,
         "DE",
         false},
    };
    for (const auto& c : cases) {
        RecordDriveModel m;
        EXPECT_EQ(m.Fill(c.drives), c.found) << c.name;
        EXPECT_EQ(m.DrivesFound(), c.found) << c.name;
        EXPECT_EQ(Letters(m), c.rows) << c.name;
        EXPECT_EQ(m.Table()[2].listed == 1, c.cListed) << c.name;
    }
}

TEST(RecordDriveModel, CellsOfARow) {
    RecordDriveModel m;
    m.Fill({Fixed('C', 80 * kGB, 20 * kGB, "System"), Fixed('D', 1000 * kGB, 250 * kGB, "Data")});
    ASSERT_EQ(m.RowCount(), 2);
    const char* expected[] = {"2", "D", "Data", " 1000.00 GB", " 750.00 GB", " 250.00 GB", "75%"};
    for (int c = 0; c < 7; ++c) EXPECT_EQ(m.CellText(1, c), expected[c]) << c;
    EXPECT_EQ(m.Row(1).item, 3);
    EXPECT_EQ(m.Row(1).percent, 75);
    const auto& d = m.Table()[3];
    EXPECT_EQ(d.total, 1024000u);
    EXPECT_EQ(d.used, 768000u);
    EXPECT_EQ(d.free, 256000u);
    EXPECT_EQ(d.listed, 1);
    EXPECT_EQ(d.icon, kIconFixed);
    EXPECT_EQ(m.CellText(5, 0), "");
}

TEST(RecordDriveModel, LongLabelIsCutAtACharacterBoundary) {
    RecordDriveModel m;
    std::string label(30, 'x');
    label += "\xC3\xA4\xC3\xA4";  // two two-byte characters: byte 31 falls inside one
    m.Fill({Fixed('D', 8 * kGB, kGB, label)});
    EXPECT_EQ(m.Table()[3].label, std::string(30, 'x'));
}

TEST(RecordDriveModel, OkNeedsACheckedRowAndTheGreyRowCannotBeChecked) {
    RecordDriveModel m;
    m.Fill({Fixed('C', 80 * kGB, 30 * kGB), Fixed('D', 500 * kGB, 400 * kGB)});
    EXPECT_EQ(m.Ok(), RecordDriveModel::OkResult::NothingChecked);
    EXPECT_FALSE(m.SetChecked(0, true)) << "C is disabled";
    EXPECT_EQ(m.Ok(), RecordDriveModel::OkResult::NothingChecked);
    EXPECT_TRUE(m.SetChecked(1, true));
    EXPECT_EQ(m.Ok(), RecordDriveModel::OkResult::Accepted);
    EXPECT_EQ(Selected(m), "D:");

    RecordDriveModel empty;
    empty.Fill({});
    EXPECT_EQ(empty.Ok(), RecordDriveModel::OkResult::NoRows);
}

TEST(RecordDriveModel, ChoiceWithoutAskingByCase) {
    struct Case {
        const char* name;
        std::vector<DriveInfo> drives;
        const char* selected;
    } cases[] = {
        {"C alone", {Fixed('C', 80 * kGB, 30 * kGB)}, "C:"},
        {"C and two data drives",
         {Fixed('C', 80 * kGB, kGB), Fixed('D', 8 * kGB, kGB), Fixed('E', 8 * kGB, kGB)},
         "D:E:"},
        {"removable drives are not chosen",
         {Fixed('C', 80 * kGB, kGB), Fixed('D', 8 * kGB, kGB), Removable('E', 64 * kGB, kGB)},
         "D:"},
        {"C beside only removable drives",
         {Fixed('C', 80 * kGB, kGB), Removable('E', 64 * kGB, kGB)},
         "C:"},
        {"nothing fixed", {Removable('E', 64 * kGB, kGB)}, ""},
        {"no drive at all", {}, ""},
    };
    for (const auto& c : cases) {
        RecordDriveModel m;
        m.Fill(c.drives);
        const int n = m.ChooseWithoutAsking();
        EXPECT_EQ(Selected(m), c.selected) << c.name;
        EXPECT_EQ(n, static_cast<int>(std::string(c.selected).size() / 2)) << c.name;
        if (std::string(c.selected).find('C') != std::string::npos) {
            EXPECT_EQ(m.Table()[2].listed, 1) << c.name;
        }
    }
}

TEST(HeadlessView, RecordDriveDialogChoosesAndLogsAndTheFolderBrowserCancels) {
    ListModel log;
    std::vector<std::string> lines;
    std::FILE* out = std::tmpfile();
    HeadlessView view(
        log, [&](const std::string& l) { lines.push_back(l); }, out);

    RecordDriveModel m;
    m.Fill({Fixed('C', 80 * kGB, kGB), Fixed('D', 8 * kGB, kGB)});
    EXPECT_EQ(view.RecordDriveDialog(m), IDOK);
    EXPECT_EQ(Selected(m), "D:");
    RecordDriveModel none;
    none.Fill({Removable('E', 64 * kGB, kGB)});
    EXPECT_EQ(view.RecordDriveDialog(none), IDCANCEL);
    EXPECT_EQ(lines, (std::vector<std::string>{"[Record Drive] D: -> Ok",
                                               "[Record Drive] no drive -> Cancel"}));

    EXPECT_EQ(view.BrowseForFolder("Select a Folder to Backup.", "/tmp"), "");
    std::fclose(out);
}

TEST(MessageBoxAnswers, DefaultAndCancelByType) {
    EXPECT_EQ(DefaultButton(MB_OK), IDOK);
    EXPECT_EQ(CancelButton(MB_OK), IDOK);
    EXPECT_EQ(DefaultButton(MB_OKCANCEL | MB_ICONQUESTION), IDOK);
    EXPECT_EQ(CancelButton(MB_OKCANCEL | MB_ICONQUESTION), IDCANCEL);
    EXPECT_EQ(DefaultButton(MB_YESNO), IDYES);
    EXPECT_EQ(CancelButton(MB_YESNO), IDNO);
}

}  // namespace
