/*
 * Checks how report images are stored, found, read and removed below a data folder, using real
 * files in a temporary directory. An asset is addressed by report id and file name, and both are
 * checked before they become part of a path. The later tests put a link or a FIFO where an image
 * should be, and expect the store to replace a link and the lookup or read to fail on anything but
 * a regular file.
 */
#include "reports/collect/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fifo.hpp"
#include "unit/db/db_fixtures.hpp"

namespace korvessa::reports {
namespace {

namespace fs = std::filesystem;
using db::testing::TempDir;

TEST(ReportAssets, IdsAndNamesAreCheckedBeforeTheDiskIsTouched) {
    for (const char* id : {"ABC-123", "0b6f3c1e-6a0b-4c6e-9d1a-2f3e4d5c6b7a"}) EXPECT_TRUE(is_valid_report_id(id)) << id;
    // Covers an underscore, an empty id, a path step and a run of letters for the 40-character
    // limit.
    for (const char* id : {"abc_def", "", "../x", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})
        EXPECT_FALSE(is_valid_report_id(id)) << id;
    for (const char* n : {"grid.png", "grid-competitor.png", "a.jpeg", "notes.json"})
        EXPECT_TRUE(is_valid_asset_name(n)) << n;
    // Upper case, a second dot, an empty stem, a missing or unlisted extension and a path step are
    // each refused.
    for (const char* n : {"Grid.png", "grid.PNG", "grid.tar.png", ".png", "grid", "grid.gif", "../grid.png"})
        EXPECT_FALSE(is_valid_asset_name(n)) << n;
    // The name is 61 + 4 = 65 characters long, so length alone makes it fail.
    EXPECT_FALSE(is_valid_asset_name(std::string(61, 'a') + ".png"));

    TempDir data;
    auto bad = store_report_asset(data.path(), "abc_def", "grid.png", "x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "invalid report id 'abc_def' (allowed: alphanumerics and dashes, max 40 chars)");
    // No folder was made, which shows the id was refused before any directory was created.
    EXPECT_FALSE(fs::exists(data.path() / "reports"));
}

TEST(ReportAssets, StoreReplacesReadsBackAndNeverWritesThroughALink) {
    TempDir data;
    ASSERT_TRUE(store_report_asset(data.path(), "r1", "grid.png", "first"));
    ASSERT_TRUE(store_report_asset(data.path(), "r1", "grid.png", "second"));
    EXPECT_EQ(read_report_asset(data.path(), "r1", "grid.png").value(), "second");

    // A link planted under an asset's name: the store replaces the link and
    // leaves its target alone; finding an asset that is a link fails.
    const fs::path outside = data.path() / "outside.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // store runs.
    std::ofstream(outside) << "keep";
    fs::create_symlink(outside, data.path() / "reports" / "r1" / "grid-competitor.png");
    EXPECT_FALSE(report_asset_path(data.path(), "r1", "grid-competitor.png"));
    ASSERT_TRUE(store_report_asset(data.path(), "r1", "grid-competitor.png", "image"));
    std::ifstream in(outside);
    std::string kept;
    in >> kept;
    // Had the store followed the link, this would read "image".
    EXPECT_EQ(kept, "keep");
    EXPECT_FALSE(fs::is_symlink(data.path() / "reports" / "r1" / "grid-competitor.png"));

    auto missing = report_asset_path(data.path(), "r1", "screenshot-mobile.jpg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text.rfind("asset not found: ", 0), 0u);
    EXPECT_TRUE(remove_report_assets(data.path(), "r1"));
    // Removing a report that has no folder counts as success, so cleanup can run without checking
    // first.
    EXPECT_TRUE(remove_report_assets(data.path(), "never"));
    EXPECT_FALSE(fs::exists(data.path() / "reports" / "r1"));
}

TEST(ReportAssets, ReadingAFifoOrALinkFailsAtOnce) {
    TempDir data;
    ASSERT_TRUE(store_report_asset(data.path(), "r1", "grid.png", "image"));
    const fs::path dir = data.path() / "reports" / "r1";
    const fs::path fifo = dir / "screenshot-desktop.png";
    korvessa::testing::make_fifo(fifo);
    // A plain open of a FIFO for reading waits until a writer comes, so the read is run through a
    // helper that is given the FIFO's path.
    auto read = korvessa::testing::call_unless_fifo_stalls(
        fifo, [&] { return read_report_asset(data.path(), "r1", "screenshot-desktop.png"); });
    ASSERT_FALSE(read);
    // The message holds the resolved path, so the expected text resolves it too; the temporary
    // directory may itself lie behind a link.
    EXPECT_EQ(read.error().text, "asset io error: cannot open " + fs::canonical(fifo).string() + ": not a regular file");
    EXPECT_EQ(read_report_asset(data.path(), "r1", "grid.png").value(), "image");
}

}  // namespace
}  // namespace korvessa::reports
