// The hardware check as its worker runs it: the probe in a private mount
// namespace with a fixture /run/vesmikd, and only stand-ins on PATH for
// vesmikd-report, vesmikd-driver and dpkg.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

#include "core/ini.hpp"
#include "core/json_util.hpp"
#include "harness/harness.hpp"
#include "hwcheck/hardware_check.hpp"

using namespace pellum::test;
using json = pellum::ordered_json;
namespace fs = std::filesystem;

namespace {

struct CheckRun {
    std::vector<std::string> log;
    json report;
    // Whether the probe's second report() equalled its first.
    bool same_again = false;
    std::vector<std::vector<std::string>> calls;

    // Compares whole entries. An entry may itself hold line breaks, as those with tool output do.
    bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    bool logged_prefix(const std::string& prefix) const {
        for (const auto& l : log)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

// Runs the probe under with-mounts, with a fixture in place of /run/vesmikd and a narrow PATH. A
// test sets the tools' answers through state(), drivers() or stubs, and the mounted file through
// summary, then calls run(), which returns the parsed outcome. Settings stay in force until they
// are changed, so one test can run the probe several times.
class Check : public ::testing::Test {
protected:
    // Holds run/, which is mounted over /run/vesmikd, and tools/, the last folder on the probe's
    // PATH.
    TempDir fixture;
    // keep_path is true so that this process keeps its own PATH; run() gives the probe the
    // narrower one.
    StubDir stubs{{"vesmikd-report", "vesmikd-driver", "dpkg"}, true};
    // nullopt: no /run/vesmikd at all; else the summary file's content.
    std::optional<std::string> summary = std::string("{\"status\": \"ok\", \"issues\": []}");
    std::string extra_path;

    void SetUp() override {
        fs::create_directories(fixture / "tools");
        for (const char* tool : {"bash", "cat", "sleep", "kill", "dirname", "readlink"})
            fs::create_symlink(fs::path("/bin") / tool, fixture / ("tools/" + std::string(tool)));
        // The neutral start: an empty state and no driver candidates. A test then overrides just
        // the part it is about.
        state(json::object());
        drivers(json{{"vendor", "intel"}, {"candidates", json::array()}});
    }

    void state(const json& j) { stubs.answer("vesmikd-report", j.dump()); }
    void drivers(const json& j) { stubs.answer("vesmikd-driver", j.dump()); }

    // Builds the command in layers: with-mounts and its mount, the -- that ends its arguments, env
    // with the new PATH, then the probe. Setting PATH through env makes it reach the probe while
    // with-mounts still starts with this process's PATH.
    CheckRun run() {
        std::vector<std::string> argv = {source_dir() + "/tests/harness/with-mounts"};
        // The file is written anew before each run, so a loop can assign summary and call run()
        // again. Without a summary, a dash takes the place of the source folder.
        if (summary) {
            fs::create_directories(fixture / "run");
            write_text(fixture / "run/health_summary.json", *summary);
            argv.push_back(fixture / "run:/run/vesmikd");
        } else {
            argv.push_back("-:/run/vesmikd");
        }
        argv.insert(argv.end(), {"--", "/usr/bin/env"});
        std::string path = stubs.path() + ":" + (fixture / "tools");
        if (!extra_path.empty()) path = extra_path + ":" + path;
        argv.push_back("PATH=" + path);
        argv.push_back(HWCHECK_PROBE);
        pellum::RunOptions opts;
        // Well above the 5 seconds after which the check gives up on a slow tool, so those cases
        // end by the check's own limit and not by this one.
        opts.timeout = std::chrono::seconds(60);
        auto res = pellum::run(argv, opts);
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value. If the probe printed nothing, the parse below throws and the test fails there.
        EXPECT_TRUE(res.ok()) << res.err;
        CheckRun r;
        json out = json::parse(res.out);
        for (const auto& l : out["log"]) r.log.push_back(l.get<std::string>());
        r.report = out["report"];
        r.same_again = out["same_again"].get<bool>();
        r.calls = stubs.calls();
        return r;
    }

    // The log as one text, for failure messages.
    static std::string joined(const std::vector<std::string>& log) {
        std::string s;
        for (const auto& l : log) s += l + "\n";
        return s;
    }
};

// Without battery data there is neither ratio nor details. The order of the members matters, since
// some tests compare dump() texts and ordered_json keeps the order of insertion.
const json kNoBattery = json{{"status", 0}, {"grade", "unknown"}};

// `depth` nested empty lists, as a tool or file that went wrong might print.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// No line shows bytes that are not text.
void expect_all_text(const std::vector<std::string>& log) {
    // The probe prints its log with dump(), which by default throws on invalid UTF-8, so a raw
    // byte in one line would cost the whole result.
    for (const auto& line : log) EXPECT_TRUE(pellum::Ini::valid_utf8(line)) << line;
}
// Has no disks member: that one appears only when there are disks to list.
const json kNoDisks = json{{"status", 400}, {"msg", "No disk data"}};

TEST_F(Check, AMachineWithoutTheServiceStillGivesANeutralReport) {
    // Takes away both tools and the folder at once. The whole log is compared, so an additional
    // line or another order fails the test as well.
    stubs.remove("vesmikd-report");
    stubs.remove("vesmikd-driver");
    summary.reset();
    CheckRun r = run();
    EXPECT_EQ(r.log, (std::vector<std::string>{"vesmikd-report not found. Is vesmikd installed?",
                                              "health_summary.json not found (is vesmikd running?)",
                                              "No battery detected or battery data unavailable",
                                              "No disk information available", "Checking GPU drivers...",
                                              "vesmikd-driver not found. Is it installed?"}));
    // Compared as text, which pins the order of the members too.
    EXPECT_EQ(r.report.dump(), json({{"disk_report", kNoDisks},
                                     {"battery_report", kNoBattery},
                                     {"driver_report", json::array()},
                                     {"summary", {{"status", "ok"}, {"issues", json::array()}}}})
                                   .dump());
    EXPECT_TRUE(r.same_again);
    EXPECT_TRUE(r.calls.empty());
}

// Whatever goes wrong with vesmikd-report, the first log entry says so, and battery and disk come
// out as on a machine that has neither. The tool must have been called exactly once, with --all,
// so a failure is not tried again.
TEST_F(Check, StateReportFailuresLeaveAnEmptyState) {
    struct Case {
        std::string name;
        std::function<void(StubDir&)> setup;
        std::string line;  // exact, or a prefix when it ends in ':'
    };
    // A non-zero status outweighs valid output: the good battery of the first case must not appear
    // in the report. Other cases go past the bounds on nesting, size or time, or hold the bytes
    // 0xff and 0xfe, which occur in no UTF-8 text. An error text of 200000 bytes is cut to its
    // first 300, followed by the full size.
    const std::vector<Case> cases = {
        {"status 1 with a valid object",
         [](StubDir& s) { s.answer("vesmikd-report", R"({"battery": {"health_grade": "good"}})", 1, "no access\n"); },
         "vesmikd-report failed: no access\n"},
        {"status 0 and no output", [](StubDir& s) { s.answer("vesmikd-report", ""); }, "Error reading vesmik state:"},
        {"a list instead of an object", [](StubDir& s) { s.answer("vesmikd-report", "[1, 2]"); },
         "Error reading vesmik state:"},
        {"nested deeper than the bound", [](StubDir& s) { s.answer("vesmikd-report", nested(100000)); },
         "Error reading vesmik state:"},
        {"output that is not text", [](StubDir& s) { s.answer("vesmikd-report", "{\"battery\": \"\xff\"}"); },
         "Error reading vesmik state:"},
        {"an error that is not text", [](StubDir& s) { s.answer("vesmikd-report", "", 1, "no \xfe access\n"); },
         "Error reading vesmik state:"},
        {"more output than any report",
         [](StubDir& s) { s.script("vesmikd-report", "printf '%*s' 6000000 ''\n"); }, "Error reading vesmik state:"},
        {"a death by signal", [](StubDir& s) { s.kill_with("vesmikd-report", "KILL"); }, "vesmikd-report failed: "},
        {"status 1 with an error of 200 KB",
         [](StubDir& s) { s.answer("vesmikd-report", "", 1, std::string(200000, 'e')); },
         "vesmikd-report failed: " + std::string(300, 'e') + "... (cut, 200000 bytes in all)"},
        {"longer than 5 seconds", [](StubDir& s) { s.sleep("vesmikd-report", 8); }, "vesmikd-report timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stubs.remove("vesmikd-report");
        stubs.add("vesmikd-report");
        // remove() takes away the link alone, so the fixture files are deleted here. Otherwise the
        // .rc of 1 from the first case or a .sleep would still act on later ones.
        for (const char* fixture : {".out", ".err", ".rc", ".sleep", ".signal", ".sh"})
            fs::remove(stubs.path() + "/vesmikd-report" + fixture);
        // The calls are compared in full below, so each case needs a log of its own.
        fs::remove(stubs.path() + "/calls.log");
        c.setup(stubs);
        CheckRun r = run();
        ASSERT_FALSE(r.log.empty());
        // Such an entry is a heading, a line break and details that vary, so just the heading with
        // its line break is compared. The signal case ends in a blank, not a colon, and is
        // compared whole: no error text may follow there.
        if (c.line.back() == ':') EXPECT_EQ(r.log[0].rfind(c.line + "\n", 0), 0u) << r.log[0];
        else EXPECT_EQ(r.log[0], c.line);
        EXPECT_FALSE(r.logged("vesmikd state loaded successfully"));
        expect_all_text(r.log);
        EXPECT_EQ(r.report["battery_report"], kNoBattery);
        EXPECT_EQ(r.report["disk_report"], kNoDisks);
        EXPECT_EQ(stubs.calls_of("vesmikd-report"), (std::vector<std::vector<std::string>>{{"vesmikd-report", "--all"}}));
    }
}

TEST_F(Check, TheSummaryFileIsLoggedAndCarriedOrReplacedByTheFallback) {
    const json fallback = {{"status", "ok"}, {"issues", json::array()}};
    struct Case {
        std::optional<std::string> file;
        std::string line;
        json summary;
    };
    // An object is carried over as it is, even without a status, which is merely logged as
    // unknown. A missing file, unreadable content or a list is replaced by the fallback. The last
    // case is valid JSON behind 5 << 20 = 5242880 blanks, so its size alone is the reason for
    // refusal.
    const std::vector<Case> cases = {
        {R"({"status": "degraded", "issues": ["disk"]})", "Health summary: degraded",
         {{"status", "degraded"}, {"issues", {"disk"}}}},
        {R"({"issues": []})", "Health summary: unknown", {{"issues", json::array()}}},
        {std::nullopt, "health_summary.json not found (is vesmikd running?)", fallback},
        {"[\"ok\"]", "Error reading health summary:", fallback},
        {"{\"status\": ", "Error reading health summary:", fallback},
        {"{\"status\": " + nested(100000) + "}", "Error reading health summary:", fallback},
        {"{\"status\": \"\xff\"}", "Error reading health summary:", fallback},
        {std::string(5 << 20, ' ') + "{}", "Error reading health summary:", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        summary = c.file;
        CheckRun r = run();
        // Entry 0 belongs to the state report and entry 1 to the summary; the assertion guards
        // that index.
        ASSERT_GE(r.log.size(), 2u);
        if (c.line.back() == ':') EXPECT_EQ(r.log[1].rfind(c.line + "\n", 0), 0u) << r.log[1];
        else EXPECT_EQ(r.log[1], c.line);
        expect_all_text(r.log);
        EXPECT_EQ(r.report["summary"], c.summary);
    }
}

TEST_F(Check, BatteryGrading) {
    struct Case {
        std::string name;
        json battery;  // null: no member at all
        json expected;
        std::string decisive_line;
    };
    const json no_words = json::object();
    // A known word decides whatever the ratio says: very_good with 0.2 stays at status 1.
    // Otherwise the ratio decides: excellent with 0.65 gives 4, because 0.65 lies between 0.6 and
    // 0.7. With neither usable the status is 0. An unknown word is still reported as the grade, a
    // grade that is no text becomes unknown, and a ratio of the wrong kind or out of range becomes
    // null.
    const std::vector<Case> cases = {
        {"no battery member", nullptr, kNoBattery, "No battery detected or battery data unavailable"},
        {"empty object", json::object(), kNoBattery, "No battery detected or battery data unavailable"},
        {"false", false, kNoBattery, "No battery detected or battery data unavailable"},
        {"text instead of an object", "BAT0", kNoBattery, "Battery data of unexpected kind (text) ignored"},
        {"word before ratio", {{"health_grade", "good"}, {"health_ratio", 0.95}},
         {{"status", 2}, {"grade", "good"}, {"ratio", 0.95}}, "Battery health evaluation: good -> status 2"},
        {"word with a poor ratio", {{"health_grade", "good"}, {"health_ratio", 0.4}},
         {{"status", 2}, {"grade", "good"}, {"ratio", 0.4}}, "Battery health evaluation: good -> status 2"},
        {"very_good with a dead ratio", {{"health_grade", "very_good"}, {"health_ratio", 0.2}},
         {{"status", 1}, {"grade", "very_good"}, {"ratio", 0.2}}, "Battery health evaluation: very_good -> status 1"},
        {"dead", {{"health_grade", "dead"}}, {{"status", 6}, {"grade", "dead"}, {"ratio", nullptr}},
         "Battery health evaluation: dead -> status 6"},
        {"unknown word falls to the ratio", {{"health_grade", "excellent"}, {"health_ratio", 0.65}},
         {{"status", 4}, {"grade", "excellent"}, {"ratio", 0.65}}, "Battery health from ratio 65.00% -> status 4"},
        {"word in capitals is no word", {{"health_grade", "Good"}, {"health_ratio", 0.85}},
         {{"status", 2}, {"grade", "Good"}, {"ratio", 0.85}}, "Battery health from ratio 85.00% -> status 2"},
        {"ratio 0", {{"health_ratio", 0}}, {{"status", 6}, {"grade", "unknown"}, {"ratio", 0}},
         "Battery health from ratio 0.00% -> status 6"},
        {"ratio 1.0", {{"health_ratio", 1.0}}, {{"status", 1}, {"grade", "unknown"}, {"ratio", 1.0}},
         "Battery health from ratio 100.00% -> status 1"},
        {"ratio with two decimals", {{"health_ratio", 0.8734}},
         {{"status", 2}, {"grade", "unknown"}, {"ratio", 0.8734}}, "Battery health from ratio 87.34% -> status 2"},
        {"neither word nor ratio", {{"vendor", "SMP"}}, {{"status", 0}, {"grade", "unknown"}, {"ratio", nullptr}},
         "Battery health could not be determined"},
        {"ratio as text is graded as absent", {{"health_ratio", "0.8"}},
         {{"status", 0}, {"grade", "unknown"}, {"ratio", nullptr}}, "Health ratio of unexpected kind (text) ignored"},
        // A ratio that is no finite number in its range counts as missing.
        {"a ratio past its range", {{"health_ratio", 1e308}}, {{"status", 0}, {"grade", "unknown"}, {"ratio", nullptr}},
         "Health ratio out of range (1e+308) ignored"},
        {"a negative ratio", {{"health_grade", "excellent"}, {"health_ratio", -0.5}},
         {{"status", 0}, {"grade", "excellent"}, {"ratio", nullptr}}, "Health ratio out of range (-0.5) ignored"},
        {"grade as a list is graded as absent", {{"health_grade", {"good"}}, {"health_ratio", 0.75}},
         {{"status", 3}, {"grade", "unknown"}, {"ratio", 0.75}}, "Health grade of unexpected kind (list) ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json st = json::object();
        if (!c.battery.is_null()) st["battery"] = c.battery;
        state(st);
        CheckRun r = run();
        json expected = c.expected;
        // The battery's own data are handed on as details when it is an object with content; {}
        // and the text BAT0 give none. They are added last because the comparison below depends on
        // the order of members.
        if (c.battery.is_object() && !c.battery.empty()) expected["details"] = c.battery;
        EXPECT_EQ(r.report["battery_report"].dump(), expected.dump());
        EXPECT_TRUE(r.logged(c.decisive_line)) << joined(r.log);
    }
}

// 1e400 is a number out of range, read as a missing value: the rest of the
// report stands.
TEST_F(Check, ANumberTooLargeForADoubleIsAMissingValue) {
    // Written as raw text because a json value built here could not carry 1e400: the largest
    // double is about 1.8e308.
    stubs.answer("vesmikd-report", R"({"battery": {"health_grade": "x", "health_ratio": 1e400, "full_mah": -1E+400},)"
                                   R"( "disk": [{"name": "sda", "condition": "ok", "temperature_c": 1e400}]})");
    summary = R"({"status": "ok", "issues": [1e400]})";
    drivers(json{{"vendor", "intel"}, {"candidates", json::array()}});
    CheckRun r = run();
    EXPECT_TRUE(r.logged("vesmikd state loaded successfully")) << joined(r.log);
    // Shown as a JSON null would be, so the number was replaced while reading and did not fail the
    // parse.
    EXPECT_TRUE(r.logged("  - Health Ratio: None"));
    EXPECT_TRUE(r.logged("Battery health could not be determined"));
    EXPECT_EQ(r.report["battery_report"]["status"], 0);
    EXPECT_EQ(r.report["battery_report"]["ratio"], nullptr);
    EXPECT_EQ(r.report["disk_report"]["status"], 1);
    EXPECT_EQ(r.report["disk_report"]["disks"][0]["temperature_c"], nullptr);
    EXPECT_EQ(r.report["summary"], json({{"status", "ok"}, {"issues", {nullptr}}}));
}

TEST_F(Check, BatteryLinesNameEveryMemberOrNA) {
    // percentage is left out and state is null, and the two are shown differently: N/A for the
    // missing member, None for the null one. The capacities keep their kind, so 4350 stays whole
    // and 5000.0 keeps its decimal.
    state(json{{"battery",
                {{"vendor", "SMP"},
                 {"model", "5B10"},
                 {"health_grade", "normal"},
                 {"health_ratio", 0.75},
                 {"state", nullptr},
                 {"full_mah", 4350},
                 {"design_mah", 5000.0}}}});
    CheckRun r = run();
    auto first = std::find(r.log.begin(), r.log.end(), "Battery detected:");
    ASSERT_NE(first, r.log.end()) << joined(r.log);
    // Ten entries: the heading with its seven lines, the verdict, then the first disk line, which
    // shows that nothing comes between.
    EXPECT_EQ(std::vector<std::string>(first, first + 10),
              (std::vector<std::string>{"Battery detected:", "  - Vendor: SMP", "  - Model: 5B10",
                                        "  - Health Grade: normal", "  - Health Ratio: 0.75", "  - Percentage: N/A%",
                                        "  - State: None", "  - Capacity: 4350 / 5000.0 mAh",
                                        "Battery health evaluation: normal -> status 3", "No disk information available"}));
}

TEST(BatteryRatio, ThresholdsTakeTheBetterGrade) {
    // Calls the grading function directly, without the probe. A threshold belongs to the better
    // grade: 0.9 gives 1 and 0.899 gives 2. Values outside 0 to 1 still get a grade here, such as
    // -0.1 with 6; the whole check drops a negative ratio before grading. NaN satisfies no "at
    // least" comparison and ends in the worst grade, 6.
    const std::vector<std::pair<double, int>> cases = {
        {0.9, 1}, {0.899, 2}, {0.8, 2}, {0.7, 3}, {0.6, 4}, {0.599, 5}, {0.3, 5}, {0.299, 6},
        {1.05, 1}, {-0.1, 6}, {0.0, 6}, {std::numeric_limits<double>::quiet_NaN(), 6}};
    for (auto [ratio, grade] : cases) EXPECT_EQ(HardwareCheck::_evaluate_battery_from_ratio(ratio), grade) << ratio;
}

TEST_F(Check, DiskGrading) {
    struct Case {
        std::string name;
        json disk;  // null: no member
        // 400 stands for no usable data and 1 for healthy. 2 covers both warnings and critical
        // disks, which msg tells apart.
        int status;
        // nullopt: the report must have no msg member at all.
        std::optional<std::string> msg;
        std::string verdict_line;
    };
    const json warn = {{"name", "sda"}, {"condition", "warn"}};
    const json crit = {{"name", "sdb"}, {"condition", "critical"}};
    // The condition is matched letter for letter: WARN, warning and a word with a blank before it
    // all count as healthy. In the mixed list critical outweighs warn although warn comes first.
    // Entries or lists of the wrong kind are logged and then treated as no data.
    const std::vector<Case> cases = {
        {"no disk member", nullptr, 400, "No disk data", "No disk information available"},
        {"an empty list", json::array(), 400, "No disk data", "No disk information available"},
        {"warn then critical", {warn, crit}, 2, "Critical disk issues detected", "CRITICAL: Disk issues detected!"},
        {"warn", {warn}, 2, "Disk warnings detected", "WARNING: Disk warnings detected"},
        {"WARN in capitals", {{{"name", "sda"}, {"condition", "WARN"}}}, 1, std::nullopt, "All disks appear healthy"},
        {"Warn", {{{"condition", "Warn"}}}, 1, std::nullopt, "All disks appear healthy"},
        {"warning", {{{"condition", "warning"}}}, 1, std::nullopt, "All disks appear healthy"},
        {"blank around the word", {{{"condition", " critical"}}}, 1, std::nullopt, "All disks appear healthy"},
        {"null condition", {{{"condition", nullptr}}}, 1, std::nullopt, "All disks appear healthy"},
        {"a list of text is graded as absent", {"sda"}, 400, "No disk data", "Disk entry of unexpected kind (text) ignored"},
        {"an object instead of a list", {{"name", "sda"}}, 400, "No disk data",
         "Disk data of unexpected kind (object) ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json st = json::object();
        if (!c.disk.is_null()) st["disk"] = c.disk;
        state(st);
        CheckRun r = run();
        const json& d = r.report["disk_report"];
        EXPECT_EQ(d["status"], c.status);
        if (c.msg) EXPECT_EQ(d.value("msg", ""), *c.msg);
        else EXPECT_FALSE(d.contains("msg"));
        // disks is present exactly when there was something to grade, and then repeats the tool's
        // list unchanged.
        EXPECT_EQ(d.contains("disks"), c.status != 400);
        if (c.status != 400) {
            EXPECT_EQ(d["disks"], c.disk);
        }
        EXPECT_TRUE(r.logged(c.verdict_line)) << joined(r.log);
    }
}

TEST_F(Check, DiskLinesShowWhatIsSet) {
    // A health of 0 gets its line but a temperature of 0 does not, and neither do a null health or
    // a false SMART result. The second disk has no name and no condition, shown as None and
    // unknown, while the null condition of the third is shown as None.
    state(json{{"disk",
                {{{"name", "sda"}, {"condition", "ok"}, {"smart_overall", "PASSED"}, {"temperature_c", 0}, {"health_pct", 0}},
                 {{"temperature_c", 41.0}, {"health_pct", nullptr}, {"smart_overall", false}},
                 {{"name", "nvme0n1"}, {"condition", nullptr}, {"temperature_c", 38}, {"health_pct", 97.5}}}}});
    CheckRun r = run();
    auto first = std::find(r.log.begin(), r.log.end(), "Found 3 disk(s):");
    ASSERT_NE(first, r.log.end()) << joined(r.log);
    // Ten entries, from the heading through three, two and three lines for the disks to the
    // verdict.
    EXPECT_EQ(std::vector<std::string>(first, first + 10),
              (std::vector<std::string>{"Found 3 disk(s):", "  - sda: ok", "    SMART: PASSED", "    Health: 0%",
                                        "  - None: unknown", "    Temperature: 41.0\u00b0C", "  - nvme0n1: None",
                                        "    Temperature: 38\u00b0C", "    Health: 97.5%", "All disks appear healthy"}));
}

// dpkg answers "ii" for the packages in `installed`, else exits 1.
void dpkg_knows(StubDir& stubs, const std::vector<std::string>& installed) {
    // Builds a shell case on $2, which is the package name in "dpkg -l NAME". A listed name prints
    // its line and exits 0; every other name falls through to the error message and status 1.
    std::string body = "case \"$2\" in\n";
    for (const auto& p : installed) body += "  " + p + ") echo 'ii  " + p + "  1.0  amd64  driver'; exit 0 ;;\n";
    body += "esac\necho \"dpkg-query: no packages found matching $2\" >&2\nexit 1\n";
    stubs.script("dpkg", body);
}

TEST_F(Check, DriverRecommendation) {
    struct Case {
        std::string name;
        json tool;
        std::vector<std::string> installed;
        std::optional<std::string> recommended;  // nullopt: empty list
        // The check asks about the one package it has chosen, so no case lists more than one name.
        std::vector<std::string> dpkg_asked;
        std::string line;
    };
    const json three = {"nvidia-driver-470", "nvidia-driver-525", "nvidia-driver"};
    // A recommendation is taken even when it is not among the candidates. When it is missing or
    // empty the last candidate is chosen, nvidia-driver out of the three. If the choice is already
    // installed the list stays empty, and no other candidate is tried. Without a usable candidate
    // list the recommendation is ignored and dpkg is not asked. A null vendor fails after the dpkg
    // call, so the call shows up although no record does.
    const std::vector<Case> cases = {
        {"last candidate without a recommendation", {{"vendor", "nvidia"}, {"candidates", three}}, {}, "nvidia-driver",
         {"nvidia-driver"}, "No explicit recommendation, using: nvidia-driver"},
        {"the last candidate installed ends it", {{"vendor", "nvidia"}, {"candidates", three}}, {"nvidia-driver"},
         std::nullopt, {"nvidia-driver"}, "Candidate nvidia-driver is already installed"},
        {"an installed recommendation ends it", {{"vendor", "nvidia"}, {"candidates", three}, {"recommend", "nvidia-driver-525"}},
         {"nvidia-driver-525"}, std::nullopt, {"nvidia-driver-525"}, "Recommended driver nvidia-driver-525 is already installed"},
        {"a recommendation outside the candidates", {{"vendor", "amd"}, {"candidates", {"firmware-amd-graphics"}}, {"recommend", "mesa-vulkan-drivers"}},
         {}, "mesa-vulkan-drivers", {"mesa-vulkan-drivers"}, "Driver mesa-vulkan-drivers is NOT installed (dpkg)"},
        {"an empty recommendation", {{"vendor", "amd"}, {"candidates", {"a-driver", "b-driver"}}, {"recommend", ""}}, {},
         "b-driver", {"b-driver"}, "No explicit recommendation, using: b-driver"},
        {"no candidates member", {{"vendor", "intel"}, {"recommend", "x-driver"}}, {}, std::nullopt, {},
         "No additional drivers available"},
        {"null candidates", {{"vendor", "intel"}, {"candidates", nullptr}}, {}, std::nullopt, {}, "Available Drivers: []"},
        {"text instead of a list", {{"vendor", "intel"}, {"candidates", "x-driver"}}, {}, std::nullopt, {},
         "No additional drivers available"},
        {"vendor null", {{"vendor", nullptr}, {"candidates", {"x-driver"}}}, {}, std::nullopt, {"x-driver"},
         "Error checking drivers:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The dpkg calls are compared exactly, so those of the previous case must go.
        fs::remove(stubs.path() + "/calls.log");
        drivers(c.tool);
        dpkg_knows(stubs, c.installed);
        CheckRun r = run();
        const json& list = r.report["driver_report"];
        if (c.recommended) {
            ASSERT_EQ(list.size(), 1u) << joined(r.log);
            EXPECT_EQ(list[0]["recommended_driver"], *c.recommended);
            EXPECT_EQ(list[0]["is_installed"], false);
            // The record carries all candidates, not just the chosen one.
            EXPECT_EQ(list[0]["drivers"], c.tool["candidates"]);
        } else {
            EXPECT_EQ(list, json::array()) << joined(r.log);
        }
        std::vector<std::vector<std::string>> asked;
        for (const auto& p : c.dpkg_asked) asked.push_back({"dpkg", "-l", p});
        // With an empty dpkg_asked this also proves that dpkg was not called.
        EXPECT_EQ(stubs.calls_of("dpkg"), asked);
        if (c.line.back() == ':') EXPECT_TRUE(r.logged_prefix(c.line + "\n")) << joined(r.log);
        else EXPECT_TRUE(r.logged(c.line)) << joined(r.log);
    }
}

TEST_F(Check, DriverLogAndRecordInFull) {
    // Kept as text because the log must repeat the tool's output as it was printed. The member
    // "extra" therefore appears in the log, but not in the record built from it.
    const std::string out = R"({"vendor": "nvidia", "current": "nouveau", "candidates": ["nvidia-driver-470", "nvidia-driver"], "extra": 1})";
    stubs.answer("vesmikd-driver", out);
    dpkg_knows(stubs, {});
    CheckRun r = run();
    auto first = std::find(r.log.begin(), r.log.end(), "Checking GPU drivers...");
    ASSERT_NE(first, r.log.end());
    // Runs to the end of the log: the driver check comes last, so this fixes everything it writes,
    // down to the two-blank indent of the record.
    EXPECT_EQ(std::vector<std::string>(first, r.log.end()),
              (std::vector<std::string>{
                  "Checking GPU drivers...", "vesmikd-driver exit code: 0", "vesmikd-driver output:\n" + out,
                  "GPU Vendor: nvidia", "Current Driver: nouveau", "Recommended Driver: None",
                  "Available Drivers: ['nvidia-driver-470', 'nvidia-driver']",
                  "No explicit recommendation, using: nvidia-driver", "Driver nvidia-driver is NOT installed (dpkg)",
                  "Driver info prepared: {\n  \"vendor\": \"nvidia\",\n  \"model\": \"NVIDIA GPU\",\n"
                  "  \"recommended_driver\": \"nvidia-driver\",\n  \"is_installed\": false,\n  \"drivers\": [\n"
                  "    \"nvidia-driver-470\",\n    \"nvidia-driver\"\n  ],\n  \"current_driver\": \"nouveau\"\n}"}));
    // Compared before the second run below adds another call to the same log.
    EXPECT_EQ(stubs.calls_of("vesmikd-driver"),
              (std::vector<std::vector<std::string>>{{"vesmikd-driver", "list", "--allow-open", "--allow-server"}}));

    // Without vendor and current: "unknown" and the open-source driver.
    drivers(json{{"candidates", {"x-driver"}}});
    r = run();
    ASSERT_EQ(r.report["driver_report"].size(), 1u);
    EXPECT_EQ(r.report["driver_report"][0]["vendor"], "unknown");
    // The model is the vendor in capitals followed by GPU, as nvidia became NVIDIA GPU above.
    EXPECT_EQ(r.report["driver_report"][0]["model"], "UNKNOWN GPU");
    EXPECT_EQ(r.report["driver_report"][0]["current_driver"], "open-source");
    // The log says None for the missing member, while the record has the default open-source.
    EXPECT_TRUE(r.logged("Current Driver: None"));
}

TEST_F(Check, DriverToolFailuresGiveNoRecord) {
    struct Case {
        std::string name;
        std::function<void(StubDir&)> setup;
        std::vector<std::string> lines;  // in order, after the exit-code line
        bool error_line = false;         // then "Error checking drivers:" ends the lines
    };
    // Escapes are not read in a raw literal, so the two bytes stand in an ordinary one between two
    // raw parts.
    const std::string not_text = R"({"vendor": "x)" "\xff\xfe" R"(", "candidates": ["x-driver"]})";
    // Fits the letters and the nested lists alike: nested(100000) is 100000 opening and as many
    // closing brackets, 200000 bytes together.
    const std::string kCut200k = "... (cut, 200000 bytes in all)";
    // A non-zero status logs the error output first, then the standard output, and uses neither. A
    // list is valid JSON but no answer, so it ends in an error line. For bytes that are not text
    // the list of lines is empty, because the error is then the sole entry after the heading,
    // without even the exit code.
    const std::vector<Case> cases = {
        {"status 1 with a valid object",
         [](StubDir& s) { s.answer("vesmikd-driver", R"({"candidates": ["x-driver"]})", 1, "busy"); },
         {"vesmikd-driver exit code: 1", "vesmikd-driver stderr: busy", R"(vesmikd-driver stdout: {"candidates": ["x-driver"]})"}},
        {"empty output", [](StubDir& s) { s.answer("vesmikd-driver", ""); },
         {"vesmikd-driver exit code: 0", "vesmikd-driver output:\n"}},
        {"a list", [](StubDir& s) { s.answer("vesmikd-driver", "[]"); },
         {"vesmikd-driver exit code: 0", "vesmikd-driver output:\n[]"}, true},
        {"nested deeper than the bound", [](StubDir& s) { s.answer("vesmikd-driver", nested(100000)); },
         {"vesmikd-driver exit code: 0", "vesmikd-driver output:\n" + nested(100000).substr(0, 300) + kCut200k}, true},
        // An answer from outside is logged by its first 300 characters and its size.
        {"status 1 with 200 KB on both outputs",
         [&](StubDir& s) { s.answer("vesmikd-driver", std::string(200000, 'o'), 1, std::string(200000, 'e')); },
         {"vesmikd-driver exit code: 1", "vesmikd-driver stderr: " + std::string(300, 'e') + kCut200k,
          "vesmikd-driver stdout: " + std::string(300, 'o') + kCut200k}},
        {"output that is not text", [&](StubDir& s) { s.answer("vesmikd-driver", not_text); }, {}, true},
        {"an error that is not text", [&](StubDir& s) { s.answer("vesmikd-driver", "", 1, not_text); }, {}, true},
        {"missing", [](StubDir& s) { s.remove("vesmikd-driver"); }, {"vesmikd-driver not found. Is it installed?"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the link back if it was gone. The fixture files need no deletion here: every case
        // except the missing tool goes through answer(), which rewrites them all.
        stubs.remove("vesmikd-driver");
        stubs.add("vesmikd-driver");
        c.setup(stubs);
        CheckRun r = run();
        auto first = std::find(r.log.begin(), r.log.end(), "Checking GPU drivers...");
        ASSERT_NE(first, r.log.end());
        std::vector<std::string> got(first + 1, r.log.end());
        // Guards the range taken in the next line.
        ASSERT_GE(got.size(), c.lines.size()) << joined(r.log);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(c.lines.size())), c.lines);
        EXPECT_EQ(r.report["driver_report"], json::array());
        // Four entries: the exit code, the empty output, the parse error and the raw output. The
        // parser's own words vary, so that entry is compared by its start.
        if (c.name == "empty output") {
            EXPECT_EQ(got.size(), 4u);
            EXPECT_TRUE(r.logged_prefix("JSON parse error: "));
            EXPECT_EQ(got.back(), "Raw output was: ");
        }
        if (c.error_line) {
            // The exact count shows that nothing is logged after the error.
            EXPECT_EQ(got.size(), c.lines.size() + 1) << joined(r.log);
            EXPECT_EQ(got.back().rfind("Error checking drivers:\n", 0), 0u) << got.back();
        }
        expect_all_text(r.log);
        // Without a usable answer the check stops before it asks about a package.
        EXPECT_TRUE(stubs.calls_of("dpkg").empty());
    }
}

TEST_F(Check, PackageQueryFailuresCountAsNotInstalled) {
    // One candidate and no recommendation, so amd-driver is the choice in every case.
    drivers(json{{"vendor", "amd"}, {"candidates", {"amd-driver"}}});
    struct Case {
        std::string name;
        std::function<void(StubDir&)> setup;
        std::string line;
    };
    // dpkg marks a removed package whose configuration remains with rc and exits 0, so the status
    // alone doesn't prove an installation. A clear answer is logged as NOT installed, a query that
    // itself failed as an error; the driver is still offered after both.
    const std::vector<Case> cases = {
        {"removed but configured", [](StubDir& s) { s.answer("dpkg", "rc  amd-driver  1.0  amd64  driver\n"); },
         "Driver amd-driver is NOT installed (dpkg)"},
        {"unknown package", [](StubDir& s) { s.answer("dpkg", "", 1); }, "Driver amd-driver is NOT installed (dpkg)"},
        {"longer than 5 seconds", [](StubDir& s) { s.sleep("dpkg", 8); }, "Error checking if amd-driver is installed: "},
        {"missing", [](StubDir& s) { s.remove("dpkg"); }, "Error checking if amd-driver is installed: "},
        {"output that is not text", [](StubDir& s) { s.answer("dpkg", "ii  amd-driver  1.0  \xff\n"); },
         "Error checking if amd-driver is installed: "},
        {"an error that is not text", [](StubDir& s) { s.answer("dpkg", "", 1, "\xfe\n"); },
         "Error checking if amd-driver is installed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stubs.remove("dpkg");
        stubs.add("dpkg");
        c.setup(stubs);
        CheckRun r = run();
        EXPECT_EQ(r.report["driver_report"].size(), 1u) << joined(r.log);
        // In this test a blank at the end marks a prefix, since the reason that follows varies.
        if (c.line.back() == ' ') EXPECT_TRUE(r.logged_prefix(c.line)) << joined(r.log);
        else EXPECT_TRUE(r.logged(c.line)) << joined(r.log);
        EXPECT_FALSE(r.logged("Driver amd-driver is installed (dpkg)"));
        expect_all_text(r.log);
    }
}

TEST_F(Check, PlatformStandInsGiveTheSampleLaptop) {
    stubs.remove("vesmikd-report");
    stubs.remove("vesmikd-driver");
    dpkg_knows(stubs, {});
    extra_path = build_dir() + "/platform/bin";
    // A missing file is read as an empty text, which then fails the check of the second log entry.
    summary = read_text(build_dir() + "/platform/run/vesmikd/health_summary.json");
    CheckRun r = run();
    EXPECT_EQ(r.log[0], "vesmikd state loaded successfully");
    EXPECT_EQ(r.log[1], "Health summary: ok");
    // The status of a good battery; the 1 below means healthy disks.
    EXPECT_EQ(r.report["battery_report"]["status"], 2);
    EXPECT_EQ(r.report["disk_report"]["status"], 1);
    ASSERT_EQ(r.report["driver_report"].size(), 1u) << joined(r.log);
    EXPECT_EQ(r.report["driver_report"][0]["recommended_driver"], "nvidia-driver");
    EXPECT_EQ(r.report["driver_report"][0]["current_driver"], "nouveau");
}

}  // namespace
