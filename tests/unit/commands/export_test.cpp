// Export commands through the dispatcher: the scan CSV at a named path, the
// export folder, the saves into it, and revealing what was saved. HOME and
// the XDG folders point into a throw-away tree.
#include "unit/platform/scoped_env.hpp"
#include "unit/util/temp_tree.hpp"
#include "commands/export.hpp"
#include "db/projects.hpp"
#include "db/scans.hpp"
#include "db/settings.hpp"
#include "db/system_log.hpp"
#include "fixture.hpp"
#include "platform/dialogs.hpp"
#include "platform/reveal.hpp"
#include "util/file_write.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

namespace korvessa::testing {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Drives the export commands against a database holding one project and one completed scan, with a
// clock that stands still. The fixture's constructor points the environment into a temporary tree,
// registers the commands and inserts the rows. Tests then send commands and compare the reply with
// the files on disk, the system log and the calls this recorder collected. The stored download
// path is shared state: it decides where later saves go and which files may be revealed, so
// several tests change it between calls. The size limit, write failures and run-once behaviour are
// tested by calling the export code directly.
struct RecordingFileManager : platform::FileManager {
    Result<void> open_folder(const fs::path& folder) override {
        std::lock_guard lock(mu);
        // The prefix records which of the two requests arrived, so a test can tell opening a
        // folder from pointing at one file inside it.
        calls.push_back("folder " + folder.string());
        return {};
    }
    Result<void> show_file(const fs::path& file) override {
        std::lock_guard lock(mu);
        calls.push_back("file " + file.string());
        return {};
    }
    // Held by both overrides while they append. Tests read calls without it, once the command has
    // answered.
    std::mutex mu;
    std::vector<std::string> calls;
};

// Encodes with padding and no line breaks. Each full group of three bytes becomes four characters;
// one or two bytes left over are padded with "=" to four. The 18 bytes of kPng give 24 characters
// with no padding, and one byte more ends in "==".
std::string base64(std::string_view bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, because the unsigned subtraction would
    // wrap round for input shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char matter: a byte such as 0x89 in a signed char would be widened
        // as a negative number and its sign bits would spoil the whole group.
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int k = 3; k >= 0; --k) out += a[(v >> (6 * k)) & 63];
    }
    if (bytes.size() - i == 1) {
        unsigned v = (unsigned char)bytes[i] << 16;
        // One byte is 8 bits, so it fills one character and 2 bits of the next; the other 4 bits
        // are zero from the shift.
        out += a[(v >> 18) & 63], out += a[(v >> 12) & 63], out += "==";
    } else if (bytes.size() - i == 2) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += a[(v >> 18) & 63], out += a[(v >> 12) & 63], out += a[(v >> 6) & 63], out += '=';
    }
    return out;
}

// The eight signature bytes every PNG starts with, then text that is no image data. The saves
// below accept it, so they judge an image by its signature and do not parse the rest.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "image body";

class ExportCommands : public CommandsFixture {
protected:
    // Checks here are EXPECT_ because the ASSERT_ macros return from the function, which a
    // constructor does not allow.
    ExportCommands() {
        home = tree.dir("home");
        downloads = tree.dir("home/Downloads");
        env.set("HOME", home.string());
        env.set("XDG_CONFIG_HOME", (home / ".config").string());
        env.set("XDG_DATA_HOME", (home / ".local" / "share").string());
        // The calendar reads time through a pointer to the fixture's own clock. Clock and zone are
        // filled in before the calendar is handed to the services.
        cal.clock = &clock;
        cal.zone = util::find_zone("Europe/Paris");
        commands::ExportServices services;
        // The fixture keeps its own shared pointer to the recorder, so tests can look at the calls
        // the commands made.
        services.file_manager = files;
        services.calendar = cal;
        EXPECT_TRUE(commands::register_export_commands(dispatcher, services));

        models::Project p;
        p.id = "p1";
        // The colon is there on purpose: it cannot stay in a folder name, and the saves below
        // expect the folder "Acme- North".
        p.name = "Acme: North";
        p.business_name = "Acme";
        p.latitude = 31.0;  // moved after the scan, which ran around 30, -97
        p.longitude = -98.0;
        p.keywords = {"plumber"};
        p.grid_size = 3;
        p.grid_spacing_meters = 1000;
        p.created_at = p.updated_at = "2024-01-01T00:00:00+00:00";
        EXPECT_TRUE(db::insert_project(*state.db, p));
        // In Paris this is 09:30 on the same day, since winter time is one hour ahead of UTC. The
        // image file names below are built from that local time.
        add_scan("s1", "plumber", "2024-03-08T08:30:00+00:00");
    }

    // Adds a finished scan to the one project. The completion time is the part that counts, as it
    // ends up in the name of an exported image.
    void add_scan(const std::string& id, const std::string& keyword, const std::string& completed_at) {
        models::Scan s;
        s.id = id;
        s.project_id = "p1";
        s.keyword = keyword;
        s.status = models::ScanStatus::completed;
        s.started_at = completed_at;
        s.completed_at = completed_at;
        EXPECT_TRUE(db::insert_scan(*state.db, s));
    }

    // Builds a result row for scan s1. Found follows from rank, so a point without a rank is a
    // point where the business was not found.
    static models::ScanResult point(std::string id, double lat, double lon, std::optional<int> rank,
                                    std::vector<models::TopResult> top, bool centre = false) {
        models::ScanResult r;
        r.id = std::move(id);
        r.scan_id = "s1";
        r.latitude = lat;
        r.longitude = lon;
        r.rank = rank;
        r.found = rank.has_value();
        r.top_results = std::move(top);
        r.scanned_at = "2024-03-08T08:29:00+00:00";
        r.is_center = centre;
        return r;
    }
    // Without a rating the CSV shows the bare name, as in "Safe"; with one it adds the number in
    // brackets, as in "Acme (5)".
    static models::TopResult biz(std::string name, std::optional<double> rating = std::nullopt) {
        models::TopResult t;
        t.name = std::move(name);
        t.rating = rating;
        return t;
    }

    // Loads, changes and saves the whole settings row, so other settings keep their values. A null
    // path means the default folder. A failed ASSERT_ leaves only this helper, not the test that
    // called it.
    void set_download_path(const std::optional<std::string>& path) {
        auto s = db::load_settings(*state.db);
        ASSERT_TRUE(s);
        s->download_path = path;
        ASSERT_TRUE(db::save_settings(*state.db, *s));
    }
    std::vector<std::string> log_descriptions() {
        auto entries = db::query_system_logs(*state.db, {});
        std::vector<std::string> out;
        // Type and text are joined as "type: description", so one string comparison checks both.
        if (entries)
            for (const auto& e : *entries) out.push_back(e.event_type + ": " + e.description);
        return out;
    }

    // Members are destroyed in reverse order, so env goes before the tree its variables point
    // into.
    TempTree tree;
    ScopedEnv env;
    fs::path home, downloads;
    // 19800 days after the epoch is 2024-03-18, and 3725 seconds is 01:02:05 UTC. No test moves
    // the clock, so two saves in one test fall in the same second.
    util::ManualClock clock{util::SysTime{} + std::chrono::hours(24 * 19800) + std::chrono::seconds(3725)};
    util::LocalCalendar cal;
    std::shared_ptr<RecordingFileManager> files = std::make_shared<RecordingFileManager>();
};

// ------------------------------------------------------------------ scan CSV

// Names are written as the reader reads them: the stored page references decoded.
TEST_F(ExportCommands, ScanCsvHasOneLinePerPointWithInertTextAndPlainNumbers) {
    // r1 is marked as the centre, at 30, -97, while the project now lies at 31, -98. The 0.00
    // expected for r1 shows that the marked point wins over the project.
    const std::vector<models::ScanResult> points = {
        point("r1", 30, -97, 1, {biz("Acme", 5.0)}, true),
        point("r2", 30.008993, -97, 3, {biz("Alpha Plumbing", 4.8), biz("Beta &amp; Co &lt;Tea&gt;")}),
        point("r3", 30, -96.99, std::nullopt, {biz("Smith, Jones \"Pipes\"")}),
        point("r4", -33.5, -70.25, std::nullopt, {biz("=HYPERLINK(\"http://evil\")", 4.0), biz("Safe")}),
        point("r5", 30, -97, std::nullopt, {biz("-5 Star Plumbing")}),
        point("r6", 30, -97, std::nullopt, {}),
    };
    ASSERT_TRUE(db::insert_scan_results(*state.db, points));
    const auto target = downloads / "scan.csv";
    tree.file("home/Downloads/scan.csv", "old content that is longer than nothing at all");

    EXPECT_TRUE(ok("export_csv", {{"scanId", "s1"}, {"path", target.string()}}).is_null());
    // Distances are metres from the centre: r2 is 0.008993 degrees north, at about 111194.93 m a
    // degree, so 999.98. r3 is 0.01 degrees east, and cos 30 shrinks that to 962.98. A text cell
    // starting with "=" or "-" gets an apostrophe so a spreadsheet does not run it as a formula,
    // while negative coordinates stay plain numbers. Only cells with a comma or quote are quoted,
    // with inner quotes doubled.
    EXPECT_EQ(read_file(target),
              "latitude,longitude,rank,found,distance_meters,top_results,scanned_at\n"
              "30,-97,1,true,0.00,Acme (5),2024-03-08T08:29:00+00:00\n"
              "30.008993,-97,3,true,999.98,Alpha Plumbing (4.8); Beta & Co <Tea>,2024-03-08T08:29:00+00:00\n"
              "30,-96.99,,false,962.98,\"Smith, Jones \"\"Pipes\"\"\",2024-03-08T08:29:00+00:00\n"
              "-33.5,-70.25,,false,7600344.49,\"'=HYPERLINK(\"\"http://evil\"\") (4); Safe\","
              "2024-03-08T08:29:00+00:00\n"
              "30,-97,,false,0.00,'-5 Star Plumbing,2024-03-08T08:29:00+00:00\n"
              "30,-97,,false,0.00,,2024-03-08T08:29:00+00:00\n");
    // An export to a path the caller names leaves no system log entry, unlike the image and
    // project saves further down.
    EXPECT_TRUE(log_descriptions().empty());
}

TEST_F(ExportCommands, ScanCsvFallsBackToTheProjectWithoutACentrePoint) {
    // No point is marked as the centre, so distance is measured from the project. The point sits
    // exactly at 31, -98, which gives 0.00.
    ASSERT_TRUE(db::insert_scan_results(*state.db, std::vector{point("r1", 31, -98, 2, {})}));
    const auto target = downloads / "scan.csv";
    ok("export_csv", {{"scanId", "s1"}, {"path", target.string()}});
    EXPECT_EQ(read_file(target),
              "latitude,longitude,rank,found,distance_meters,top_results,scanned_at\n"
              "31,-98,2,true,0.00,,2024-03-08T08:29:00+00:00\n");
}

// A scan of many points, written as its rows are read: the centre is the
// first point marked so in id order, wherever it falls, and every line is as
// the rows say.
TEST_F(ExportCommands, ALargeScanIsWrittenLineByLineFromItsRows) {
    // Coordinates are kept as text as well as parsed, so the expected lines hold the exact digits
    // the export has to reproduce.
    struct Raw {
        std::string id, lat, lon;
        std::optional<int> rank;
        std::vector<models::TopResult> top;
        std::string cell;  // the top_results cell as a spreadsheet gets it
        bool centre;
    };
    std::vector<Raw> raws;
    for (int i = 0; i < 3000; ++i) {
        Raw r;
        r.id = "q" + std::to_string(i);  // text order: q0, q1, q10, q100, ...
        // Both coordinates end in a digit other than zero, so no digits are lost when the number
        // is printed again. For i = 61 the latitude is 30.1000373 and the longitude -97.2000537,
        // which lays the points out in rows of 60.
        r.lat = "30." + std::to_string(100000 + i / 60 * 37) + "3";
        r.lon = "-97." + std::to_string(200000 + i % 60 * 53) + "7";
        // Five of every 25 points have no rank: 20 to 24 get none, and 25 gets 25 % 20 + 1 = 6.
        if (i % 25 < 20) r.rank = i % 20 + 1;
        // The second name always holds a comma and quotes, so every cell must be quoted. Every
        // 97th cell also starts as a formula, which combines the apostrophe with the quoting.
        r.top = {biz(i % 97 == 0 ? "=SUM(A1)" : "Alpha &amp; Sons", 4.5),
                 biz("Beta, \"B\" " + std::to_string(i)), biz("Gamma", 5.0)};
        std::string cell = std::string(i % 97 == 0 ? "'=SUM(A1)" : "Alpha & Sons") +
                           " (4.5); Beta, \"\"B\"\" " + std::to_string(i) + "; Gamma (5)";
        r.cell = "\"" + cell + "\"";
        // Two points are marked, and the one that comes later in number order is also later in
        // text order, so only the first may set the distances.
        r.centre = i == 2222 || i == 1777;  // "q1777" comes first
        raws.push_back(std::move(r));
    }
    std::vector<models::ScanResult> points;
    for (const auto& r : raws)
        points.push_back(point(r.id, std::stod(r.lat), std::stod(r.lon), r.rank, r.top, r.centre));
    ASSERT_TRUE(db::insert_scan_results(*state.db, points));

    // A separate great-circle calculation with a radius of 6371000 m, so the distances are not
    // checked against the code that produced them.
    auto haversine = [](double lat1, double lon1, double lat2, double lon2) {
        const double rad = M_PI / 180;
        const double h =
            std::pow(std::sin((lat2 - lat1) * rad / 2), 2) +
            std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::pow(std::sin((lon2 - lon1) * rad / 2), 2);
        return 2 * 6371000.0 * std::asin(std::sqrt(h));
    };
    // Taken before the sort, while an index still equals the point's number. After it, raws[1777]
    // would be some other point.
    const double centre_lat = std::stod(raws[1777].lat), centre_lon = std::stod(raws[1777].lon);
    // The file lists points by id as text, so the expected lines are put in the same order: q10
    // comes before q2.
    std::sort(raws.begin(), raws.end(), [](const Raw& a, const Raw& b) { return a.id < b.id; });
    std::string expected = "latitude,longitude,rank,found,distance_meters,top_results,scanned_at\n";
    for (const auto& r : raws) {
        char distance[64];
        std::snprintf(distance, sizeof distance, "%.2f",
                      haversine(centre_lat, centre_lon, std::stod(r.lat), std::stod(r.lon)));
        expected += r.lat + "," + r.lon + "," + (r.rank ? std::to_string(*r.rank) : "") + "," +
                    (r.rank ? "true" : "false") + "," + distance + "," + r.cell +
                    ",2024-03-08T08:29:00+00:00\n";
    }
    // Guards the premise of the test: if the text fitted into a piece or two, it would no longer
    // show that writing in several pieces works.
    ASSERT_GT(expected.size(), 2 * util::kReplacingPieceBytes);

    const auto target = tree.file("home/Downloads/large.csv", "old");
    EXPECT_TRUE(ok("export_csv", {{"scanId", "s1"}, {"path", target.string()}}).is_null());
    const std::string written = read_file(target);
    // Sizes first, so that a missing or extra line shows up as two numbers before the contents are
    // compared.
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);  // too long to print

    // A point that does not read, after much of the file was written: the
    // export fails, the earlier file stays and nothing is left beside it.
    ASSERT_TRUE(state.db->lock_connection().execute_batch(
        "UPDATE scan_results SET latitude = 'north' WHERE id = 'q999'"));
    // SQLite keeps the text "north" even in a numeric column, so the error comes only on reading
    // the row. In text order q999 is the last of the 3000 ids, which puts the failure at the very
    // end of the writing.
    const std::string failed = error("export_csv", {{"scanId", "s1"}, {"path", target.string()}});
    EXPECT_TRUE(failed.starts_with("Invalid column type")) << failed;
    EXPECT_TRUE(read_file(target) == expected);
    // The one entry is large.csv itself; a leftover partial file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 1);
}

TEST_F(ExportCommands, ScanCsvChecksTheScanThenThePathAndTouchesNothingOnRefusal) {
    const auto target = downloads / "scan.csv";
    // Both arguments are wrong here, and the answer names the scan, so the scan is looked up
    // before the path is judged.
    EXPECT_EQ(error("export_csv", {{"scanId", "nope"}, {"path", "relative.txt"}}), "Scan not found");
    EXPECT_EQ(error("export_csv", {{"scanId", "s1"}, {"path", (downloads / "scan.txt").string()}}),
              "Invalid file extension: expected 'csv'");
    // The extension is right, so this path gets as far as the check for "..".
    EXPECT_EQ(error("export_csv", {{"scanId", "s1"}, {"path", "/tmp/../etc/scan.csv"}}),
              "Path traversal detected: path must not contain '..'");
    const auto outside = tree.dir("outside");
    auto refused = error("export_csv", {{"scanId", "s1"}, {"path", (outside / "scan.csv").string()}});
    // Only the start is compared, because the message goes on to name the path it resolved to.
    EXPECT_TRUE(refused.starts_with("Export path must be within Downloads, Desktop, Documents, or home directory"))
        << refused;
    tree.dir("home/.config/autostart");
    // The folder exists, so the refusal is about where it lies. The first 58 characters end at the
    // word "home"; the typed-folder test below compares the full text.
    EXPECT_EQ(error("export_csv", {{"scanId", "s1"}, {"path", (home / ".config" / "autostart" / "x.csv").string()}})
                  .substr(0, 58),
              "Export path must not be inside a hidden folder of the home");
    tree.file("outside/precious.csv", "keep me");
    // The path itself lies in an allowed folder and only the link leads out. Writing through it
    // would replace a file outside.
    tree.link("home/Downloads/scan.csv", outside / "precious.csv");
    EXPECT_EQ(error("export_csv", {{"scanId", "s1"}, {"path", target.string()}}),
              "Export path must not be a symbolic link: " + target.string());
    EXPECT_EQ(read_file(outside / "precious.csv"), "keep me");
    EXPECT_FALSE(fs::exists(outside / "scan.csv"));

    // A scan whose project row is gone.
    ASSERT_TRUE(state.db->lock_connection().execute_batch(
        "PRAGMA foreign_keys = OFF; UPDATE scans SET project_id = 'gone' WHERE id = 's1'; PRAGMA foreign_keys = ON;"));
    // The foreign key check is off for that one update, since "gone" names no project row and the
    // update would fail otherwise. The scan is still found, so the error is about the project, and
    // no file may be left behind.
    EXPECT_EQ(error("export_csv", {{"scanId", "s1"}, {"path", (downloads / "o.csv").string()}}),
              "Project not found");
    EXPECT_FALSE(fs::exists(downloads / "o.csv"));
}

TEST_F(ExportCommands, ScanCsvRefusesAControlCharacterInThePathAsTheBridgeCarriesIt) {
    // The system calls stop at a NUL: the first path would replace .profile
    // with a CSV whose business name a login shell then runs.
    const auto profile = tree.file("home/.profile", "umask 022\n");
    ASSERT_TRUE(db::insert_scan_results(*state.db, std::vector{point("r1", 30, -97, 1, {biz("Best Pasta $(touch ~/owned)")})}));
    for (const std::string tail : {"/.profile\\u0000/x.csv", "/Downloads/a\\u0000.csv", "/Downloads/a.csv\\u0000",
                                   "/Downloads/a\\nb.csv", "/Downloads/a\\u007f.csv"}) {
        auto args = json::parse_value(R"({"scanId":"s1","path":")" + home.string() + tail + R"("})");
        ASSERT_TRUE(args) << tail;
        EXPECT_EQ(error("export_csv", *args), "Invalid path: path must not contain control characters") << tail;
    }
    EXPECT_EQ(read_file(profile), "umask 022\n");
    // Downloads stays empty, so none of the shortened names such as "a" or "a.csv" was created
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 0);
}

// ------------------------------------------------------------------ export folder

TEST_F(ExportCommands, ExportFolderIsTheDefaultOrTheChosenOne) {
    const std::string fallback = (downloads / "Korvessa Scans").string();
    // With nothing stored, path and default_path are the same and is_default is true.
    EXPECT_EQ(ok("get_export_folder"), Value({{"path", fallback}, {"is_default", true}, {"default_path", fallback}}));
    // Compares the raw reply as text, which also fixes the order of the keys.
    EXPECT_EQ(call("get_export_folder").value(),
              "{\"path\":\"" + fallback + "\",\"is_default\":true,\"default_path\":\"" + fallback + "\"}");
    // Blanks around the stored path are dropped, and a folder that does not exist yet still counts
    // as chosen.
    set_download_path("  " + (home / "not-yet").string() + "  ");
    EXPECT_EQ(ok("get_export_folder"),
              Value({{"path", (home / "not-yet").string()}, {"is_default", false}, {"default_path", fallback}}));
    // A relative path is not usable as an export folder, so the default is reported instead.
    set_download_path("Exports");
    EXPECT_EQ(ok("get_export_folder")["is_default"], true);
    // Asking for the folder must not create it.
    EXPECT_FALSE(fs::exists(downloads / "Korvessa Scans"));
}

namespace {
// Each dialog succeeds with an empty optional. That is how cancelling differs from having no
// dialog, which is an error.
struct CancellingDialogs final : platform::FileDialogs {
    Result<std::optional<std::filesystem::path>> open_file(std::string_view,
                                                           const std::vector<platform::FileFilter>&) override {
        return std::optional<std::filesystem::path>{};
    }
    Result<std::optional<std::filesystem::path>> pick_folder(std::string_view) override {
        return std::optional<std::filesystem::path>{};
    }
};
}  // namespace

TEST_F(ExportCommands, PickExportFolderAnswersNullWhenCancelledAndAnErrorWithoutADialog) {
    state.shell.dialogs = std::make_shared<CancellingDialogs>();
    EXPECT_TRUE(ok("pick_export_folder").is_null());
    // Cancelling leaves the stored setting as it was, here still unset.
    EXPECT_FALSE(db::load_settings(*state.db)->download_path);

    state.shell.dialogs = std::make_shared<platform::HeadlessDialogs>();
    EXPECT_EQ(error("pick_export_folder"), platform::kNoDialogHere);
}

TEST_F(ExportCommands, ATypedExportFolderIsCheckedByTheExportPathRules) {
    // Browser mode: no dialog, so the page sends the folder the user typed.
    state.shell.dialogs = std::make_shared<platform::HeadlessDialogs>();
    const auto wanted = downloads / "Client exports" / "2025";
    // Spaces and the tab are trimmed, and the reply is the cleaned path for the page to use.
    EXPECT_EQ(ok("pick_export_folder", {{"path", "  " + wanted.string() + "\t"}}), wanted.string());
    EXPECT_FALSE(fs::exists(wanted)) << "checking creates nothing";
    EXPECT_FALSE(db::load_settings(*state.db)->download_path) << "checking stores nothing";

    const auto outside = tree.dir("outside");
    EXPECT_TRUE(error("pick_export_folder", {{"path", (outside / "exports").string()}})
                    .starts_with("Export path must be within Downloads, Desktop, Documents, or home directory: it "
                                 "resolved to " + (outside / "exports").string()));
    EXPECT_EQ(error("pick_export_folder", {{"path", (home / ".config" / "exports").string()}}),
              "Export path must not be inside a hidden folder of the home directory or the program's own folders: "
              "it resolved to " + (home / ".config" / "exports").string());
    // A relative path has nothing to resolve against, so it gets its own message that quotes what
    // was typed.
    EXPECT_EQ(error("pick_export_folder", {{"path", "Exports"}}),
              "Export path must be absolute and within Downloads, Desktop, Documents, or home directory (got the "
              "relative path Exports)");
    EXPECT_EQ(error("pick_export_folder", {{"path", (downloads / "a\nb").string()}}),
              "Invalid path: path must not contain control characters");
    // Only blanks: nothing is left after trimming, so the answer asks for a path instead of
    // reporting a bad one.
    EXPECT_EQ(error("pick_export_folder", {{"path", "   "}}), "Type the full path of a folder");

    // Saved, the folder is made by the first export into it.
    set_download_path(wanted.string());
    // Neither "Client exports" nor "2025" exists before this save, so it has to create both
    // levels.
    auto saved = ok("save_log_export", {{"text", "log"}}).get<std::string>();
    EXPECT_EQ(fs::path(saved).parent_path(), wanted);
}

TEST_F(ExportCommands, BrowserModeSaysItCannotOpenFoldersOrShowFiles) {
    // Without a file manager of its own the command takes the shell's, which
    // in browser mode (the default here) opens nothing and says where things are.
    app::Dispatcher plain;
    // file_manager is deliberately left unset, which makes the commands fall back to the shell's.
    commands::ExportServices services;
    services.calendar = cal;
    ASSERT_TRUE(commands::register_export_commands(plain, services));
    auto run = [&](const std::string& name, const json::Value& args) {
        return run_awaitable(io, plain.invoke(state, name, args));
    };
    auto opened = run("open_export_folder", Value::object());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message,
              "Couldn't open the folder: Korvessa is running in browser mode, where it cannot open folders on your "
              "desktop. The folder is " + (downloads / "Korvessa Scans").string());
    // Saved through the fixture's dispatcher. Both dispatchers work on the same state, so the file
    // lies in the export folder that reveal_export checks next.
    auto saved = ok("save_log_export", {{"text", "log"}}).get<std::string>();
    auto shown = run("reveal_export", {{"path", saved}});
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().message,
              "Couldn't open the folder: Korvessa is running in browser mode, where it cannot show files in a folder. "
              "The file is " + saved);
    // The fixture's recorder belongs to the other dispatcher and must not have been asked.
    EXPECT_TRUE(files->calls.empty());
}

TEST_F(ExportCommands, OpenExportFolderCreatesItAndOpensTheFolder) {
    set_download_path((home / "chosen" / "deep").string());
    EXPECT_TRUE(ok("open_export_folder").is_null());
    // Both missing levels are created before the file manager is asked, so it never gets a folder
    // that is not there.
    EXPECT_TRUE(fs::is_directory(home / "chosen" / "deep"));
    EXPECT_EQ(files->calls, std::vector<std::string>{"folder " + (home / "chosen" / "deep").string()});

    // A folder below a file is no folder exports can use: the default opens.
    tree.file("home/blocker", "x");
    set_download_path((home / "blocker" / "sub").string());
    EXPECT_TRUE(ok("open_export_folder").is_null());
    // The command still succeeds: an unusable choice falls back to the default folder rather than
    // failing.
    EXPECT_EQ(files->calls.back(), "folder " + (downloads / "Korvessa Scans").string());
}

TEST_F(ExportCommands, RevealShowsOnlyFilesOfTheCurrentExportFolder) {
    auto saved = ok("save_log_export", {{"text", "log"}}).get<std::string>();
    EXPECT_TRUE(ok("reveal_export", {{"path", saved}}).is_null());
    EXPECT_EQ(files->calls, std::vector<std::string>{"file " + saved});

    const std::string refusal = "That file is not in your Korvessa export folder";
    const auto other = tree.file("home/Downloads/other.txt");
    EXPECT_EQ(error("reveal_export", {{"path", other.string()}}), refusal);
    // As text this path starts inside the export folder, but ".." leads to other.txt, which
    // exists. A comparison of path prefixes alone would let it through.
    EXPECT_EQ(error("reveal_export", {{"path", (downloads / "Korvessa Scans" / ".." / "other.txt").string()}}),
              refusal);
    EXPECT_EQ(error("reveal_export", {{"path", (downloads / "Korvessa Scans" / "gone.txt").string()}}), refusal);
    tree.link("home/Downloads/Korvessa Scans/link.txt", other);
    // The link lies in the folder but its target does not, so it is refused like the target
    // itself.
    EXPECT_EQ(error("reveal_export", {{"path", (downloads / "Korvessa Scans" / "link.txt").string()}}), refusal);

    // The length is given because the text starts with a NUL, where a plain C string would end.
    EXPECT_EQ(error("reveal_export", {{"path", saved + std::string("\0/x", 3)}}),
              "Invalid path: path must not contain control characters");

    set_download_path(tree.dir("home/elsewhere").string());
    // The file is still on disk, but the setting now names another folder, and only the current
    // one counts.
    EXPECT_EQ(error("reveal_export", {{"path", saved}}), refusal);
    // Still the one call from the start: no refused path reached the file manager.
    EXPECT_EQ(files->calls.size(), 1u);
}

// ------------------------------------------------------------------ saves

TEST_F(ExportCommands, SaveScanImageChecksContentBeforeAnythingElse) {
    // The caller must strip the data URL prefix; its colon is no base64 character, so decoding
    // fails.
    EXPECT_EQ(error("save_scan_image", {{"scanId", "s1"}, {"pngBase64", "data:image/png;base64," + base64(kPng)}}),
              "The exported image could not be decoded");
    // Six bytes encode to eight characters without padding, so the line break is the only thing
    // wrong with this text.
    EXPECT_EQ(error("save_scan_image", {{"scanId", "s1"}, {"pngBase64", base64(kPng.substr(0, 6)) + "\n"}}),
              "The exported image could not be decoded");
    // Decodes without trouble but starts with the bytes of a JPEG, so it fails at the signature.
    EXPECT_EQ(error("save_scan_image", {{"scanId", "s1"}, {"pngBase64", base64("\xff\xd8\xff\xe0 jpeg")}}),
              "The exported image is not a valid PNG");
    // Empty text decodes to no bytes, which counts as a missing signature and not as a decoding
    // error.
    EXPECT_EQ(error("save_scan_image", {{"scanId", "s1"}, {"pngBase64", ""}}), "The exported image is not a valid PNG");
    EXPECT_EQ(error("save_scan_image", {{"scanId", "nope"}, {"pngBase64", base64(kPng)}}), "Scan not found");
    // None of the refusals may create even the default folder.
    EXPECT_FALSE(fs::exists(downloads / "Korvessa Scans"));
}

TEST_F(ExportCommands, SaveScanImageSizeLimitIsInclusive) {
    std::string big = kPng;
    big.resize(commands::kExportSizeLimit, 'x');
    // Called with raw bytes, so the limit is tested on the decoded image and not on its longer
    // base64 text. Exactly kExportSizeLimit bytes must still be saved.
    EXPECT_TRUE(commands::save_scan_image_inner(*state.db, "s1", big, std::nullopt, cal));
    big.push_back('x');
    big[0] = 'n';  // not a PNG either: the size is named first
    auto r = commands::save_scan_image_inner(*state.db, "s1", big, std::nullopt, cal);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The exported image is too large to save");
}

TEST_F(ExportCommands, SavedImagesNeverOverwriteEarlierOnes) {
    add_scan("s2", "plumber", "2024-03-08T08:30:40+00:00");  // same local minute, 09:30 in Paris
    const fs::path dir = downloads / "Korvessa Scans" / "Acme- North" / "plumber";
    auto first = ok("save_scan_image", {{"scanId", "s1"}, {"pngBase64", base64(kPng)}}).get<std::string>();
    // The time is in the name because s2 was completed on the same day. In the next test s1 stands
    // alone and the name is only the date.
    EXPECT_EQ(first, (dir / "2024-03-08 0930.png").string());
    auto second = ok("save_scan_image", {{"scanId", "s2"}, {"pngBase64", base64(kPng + "2")}}).get<std::string>();
    // Both scans give 0930, so the second file gets a number instead of replacing the first.
    EXPECT_EQ(second, (dir / "2024-03-08 0930 (2).png").string());
    auto labelled = ok("save_scan_image", {{"scanId", "s1"}, {"pngBase64", base64(kPng)}, {"variant", " Rival: Co "}})
                        .get<std::string>();
    // The variant is trimmed and its colon replaced. It makes a name that is still free, so no
    // number is added.
    EXPECT_EQ(labelled, (dir / "2024-03-08 0930 - Rival- Co.png").string());
    EXPECT_EQ(read_file(first), kPng);
    EXPECT_EQ(read_file(second), kPng + "2");
    auto logs = log_descriptions();
    EXPECT_EQ(logs.size(), 3u);
    EXPECT_NE(std::find(logs.begin(), logs.end(), "scan_image_exported: Map image exported to " + second), logs.end());
}

TEST_F(ExportCommands, AScanIsExportedAutomaticallyOnceHoweverManyTabsAsk) {
    const fs::path dir = downloads / "Korvessa Scans" / "Acme- North" / "plumber";
    const Value automatic{{"scanId", "s1"}, {"pngBase64", base64(kPng)}, {"automatic", true}};
    auto first = ok("save_scan_image", automatic).get<std::string>();
    auto second = ok("save_scan_image", automatic).get<std::string>();
    EXPECT_EQ(first, (dir / "2024-03-08.png").string());
    // The second request gets the path of the first save, so every tab can show where the image
    // went.
    EXPECT_EQ(second, first);
    // A click on Export Image always saves.
    auto manual = ok("save_scan_image", {{"scanId", "s1"}, {"pngBase64", base64(kPng)}}).get<std::string>();
    // The date alone is taken by the automatic save, so the manual one is numbered.
    EXPECT_EQ(manual, (dir / "2024-03-08 (2).png").string());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    // One entry for the automatic save and one for the manual; the repeated request logs nothing.
    EXPECT_EQ(log_descriptions().size(), 2u);
}

// The count of saves must be one whichever thread gets in first: the other either waits for the
// running save or is handed its finished result.
TEST(AutomaticExports, CallersThatOverlapGetTheOneSaveAndAFailureLetsTheNextTry) {
    commands::AutomaticExports exports;
    std::atomic<int> saves{0};
    std::atomic<bool> second_waiting{false};
    auto slow_save = [&]() -> Result<std::string> {
        ++saves;
        // Give the other caller time to arrive while this one writes.
        for (int i = 0; i < 200 && !second_waiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Result<std::string>(boost::system::in_place_value, "/exports/a.png");
    };
    std::string a, b;
    std::thread first([&] { a = exports.once("s1", slow_save).value(); });
    std::thread second([&] {
        // Set before the call, because once() may block until the first save is done and the flag
        // could then no longer end that wait.
        second_waiting = true;
        b = exports.once("s1", slow_save).value();
    });
    // Each string is written by one thread, and joining both makes it valid to read them here
    // without a lock.
    first.join();
    second.join();
    EXPECT_EQ(saves.load(), 1);
    EXPECT_EQ(a, "/exports/a.png");
    EXPECT_EQ(b, "/exports/a.png");

    auto failed = exports.once("s2", []() -> Result<std::string> { return Error("disk full"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "disk full");
    // The same key again: the failure was not remembered, so this save runs and its path is
    // returned.
    EXPECT_EQ(exports.once("s2", [] { return Result<std::string>(boost::system::in_place_value, "/exports/b.png"); })
                  .value(),
              "/exports/b.png");
}

TEST_F(ExportCommands, ProjectCsvTakesTheDateThenTheTime) {
    const fs::path dir = downloads / "Korvessa Scans" / "Acme- North";
    // 19800 days + 01:02:05 UTC is 02:02:05 in Paris.
    EXPECT_EQ(ok("save_project_csv", {{"projectId", "p1"}, {"csv", "a,b\n"}}), (dir / "scans 2024-03-18.csv").string());
    // The plain date is taken, so the time is added.
    EXPECT_EQ(ok("save_project_csv", {{"projectId", "p1"}, {"csv", "c,d\n"}}),
              (dir / "scans 2024-03-18 020205.csv").string());
    // The clock has not moved, so the name with the time is the same and the file is replaced. An
    // empty CSV is valid content.
    EXPECT_EQ(ok("save_project_csv", {{"projectId", "p1"}, {"csv", ""}}),
              (dir / "scans 2024-03-18 020205.csv").string());
    EXPECT_EQ(read_file(dir / "scans 2024-03-18.csv"), "a,b\n");
    EXPECT_EQ(read_file(dir / "scans 2024-03-18 020205.csv"), "");
    auto logs = log_descriptions();
    // Three entries for two files, as the save that replaced a file is logged too.
    EXPECT_EQ(logs.size(), 3u);
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "scans_csv_exported: Scans exported to " + (dir / "scans 2024-03-18.csv").string()),
              logs.end());
    EXPECT_EQ(error("save_project_csv", {{"projectId", "nope"}, {"csv", "x"}}), "Project not found");
}

TEST_F(ExportCommands, LogExportGoesStraightIntoTheChosenFolder) {
    const auto chosen = home / "chosen";
    set_download_path(chosen.string());
    // The log goes directly into the folder, with no project folder below it, and its name carries
    // the time from the start.
    EXPECT_EQ(ok("save_log_export", {{"text", "line 1\r\nline 2"}}), (chosen / "Korvessa log 2024-03-18 020205.txt").string());
    // Line endings must arrive as they were sent, with "\r\n" neither shortened nor doubled.
    EXPECT_EQ(read_file(chosen / "Korvessa log 2024-03-18 020205.txt"), "line 1\r\nline 2");
    EXPECT_EQ(ok("save_log_export", {{"text", "again"}}), (chosen / "Korvessa log 2024-03-18 020205.txt").string());
    EXPECT_EQ(read_file(chosen / "Korvessa log 2024-03-18 020205.txt"), "again");
    EXPECT_TRUE(log_descriptions().empty());
    // One byte over the limit the image saves share, with a message that speaks of an export
    // rather than an image.
    EXPECT_EQ(error("save_log_export", {{"text", std::string(commands::kExportSizeLimit + 1, 'x')}}),
              "The export is too large to save");
}

TEST_F(ExportCommands, AStoredFolderTheExportRulesRefuseGivesWayToTheDefault) {
    // Rows stored before the rules applied to the setting.
    const fs::path refused[] = {home / ".config" / "autostart", tree.dir("outside")};
    for (const auto& folder : refused) {
        set_download_path(folder.string());
        auto saved = ok("save_log_export", {{"text", "log"}}).get<std::string>();
        EXPECT_EQ(fs::path(saved).parent_path(), downloads / "Korvessa Scans") << folder;
        EXPECT_EQ(ok("get_export_folder")["is_default"], true) << folder;
    }
    // The refused folder must not even be created on the way to the default.
    EXPECT_FALSE(fs::exists(home / ".config" / "autostart"));
    EXPECT_TRUE(fs::is_empty(tree.root() / "outside"));
}

TEST_F(ExportCommands, WriteExportFileReportsFolderAndWriteFailures) {
    auto deep = tree.root() / "a" / "b" / "c" / "f.txt";
    // The first write creates a, b and c; the second finds the file there and replaces its
    // content.
    ASSERT_TRUE(commands::write_export_file(deep, "one"));
    ASSERT_TRUE(commands::write_export_file(deep, "two"));
    EXPECT_EQ(read_file(deep), "two");
    // A bare file name has an empty parent path, so it is refused instead of landing in the
    // working directory.
    auto r = commands::write_export_file("f.txt", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Export path has no parent folder");
    // The link's target does not exist. Following the link would create it, which the last check
    // rules out.
    tree.link("a/link.txt", tree.root() / "target.txt");
    r = commands::write_export_file(tree.root() / "a" / "link.txt", "x");
    ASSERT_FALSE(r);
    // Error 40 is ELOOP on Linux, the answer when a file is opened with an order not to follow a
    // link at its end.
    EXPECT_EQ(r.error().message, "Couldn't write " + (tree.root() / "a" / "link.txt").string() +
                                     ": Too many levels of symbolic links (os error 40)");
    EXPECT_FALSE(fs::exists(tree.root() / "target.txt"));
}

}  // namespace
}  // namespace korvessa::testing
