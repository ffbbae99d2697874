// The pure pieces of the check: the driver installation line and its name
// check, the way values are written in log lines, and the live-medium test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/json_util.hpp"
#include "core/process.hpp"
#include "harness/harness.hpp"
#include "core/text.hpp"
#include "hwcheck/driver_command.hpp"
#include "hwcheck/hw_test.hpp"
#include "hwcheck/log_values.hpp"

using json = pellum::ordered_json;
using hwcheck::driver_install_line;

namespace {

// The expected text for one package. The \n is a real line break inside the shell's single quotes,
// not an escape that echo would have to read.
std::string piece(const std::string& d) {
    return "echo '\n=== Installing " + d + " ==='; sudo vesmikd-driver install '" + d + "'";
}
// Joined with && like the pieces, so the shell reaches it only when every installation before it
// succeeded.
const std::string kClosing = " && echo '\n=== Installation completed ==='";

// Packages keep the order given. A repeated name is installed twice rather than merged, and an
// empty list gives an empty line, without even the closing echo.
TEST(DriverLine, OnePieceAPackageThenTheClosingLine) {
    EXPECT_EQ(driver_install_line({"nvidia-driver"}).line, piece("nvidia-driver") + kClosing);
    EXPECT_EQ(driver_install_line({"nvidia-driver", "firmware-misc-nonfree"}).line,
              piece("nvidia-driver") + " && " + piece("firmware-misc-nonfree") + kClosing);
    EXPECT_EQ(driver_install_line({"a0", "a0"}).line, piece("a0") + " && " + piece("a0") + kClosing);
    EXPECT_EQ(driver_install_line({}).line, "");
}

TEST(DriverLine, NamesOutsideDebiansPatternInstallNothing) {
    // Each of these breaks a rule for Debian names: at least two characters, the first a
    // lower-case letter or digit, the others also plus, minus or dot. A name such as a'b would
    // also close the quotes that the line puts around it.
    const std::vector<std::string> refused = {
        "x",  "",  "-rf", "+plus", ".dot", "Nvidia-driver", "nvidia driver", "nvidia;reboot", "a'b", "a\"b",
        "$(id)", "`id`", "a&&b", "a|b", "a\nb", "nvidia_driver", "pkg/../x", "\u00fcber-driver", "a*", "~a"};
    for (const auto& name : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(pellum::is_debian_package_name(name));
        // The good name stands first, which shows that one bad name empties the whole line instead
        // of being left out, and that rejected holds the offender, not the first name.
        auto cmd = driver_install_line({"nvidia-driver", name});
        EXPECT_EQ(cmd.line, "");
        EXPECT_EQ(cmd.rejected, name);
    }
    for (const std::string name : {"nvidia-driver", "g++", "libgl1-mesa-dri", "xserver-xorg-video-amdgpu", "0ad", "lib32.z1"})
        EXPECT_TRUE(pellum::is_debian_package_name(name)) << name;
}

TEST(DriverLine, PackagesComeFromTheRecordsThatNameOne) {
    // A record counts when its recommended_driver is a text that is not empty; null, a number, or
    // an entry that is no object is passed over. is_installed plays no part: a-driver is returned
    // although marked installed, and once more for its second record.
    const json report = json::array({{{"recommended_driver", "a-driver"}, {"is_installed", true}},
                                     {{"vendor", "x"}},
                                     {{"recommended_driver", ""}},
                                     {{"recommended_driver", nullptr}},
                                     {{"recommended_driver", 7}},
                                     "not a record",
                                     {{"recommended_driver", "b-driver"}},
                                     {{"recommended_driver", "a-driver"}}});
    EXPECT_EQ(hwcheck::packages_to_install(report), (std::vector<std::string>{"a-driver", "b-driver", "a-driver"}));
    // json() is null rather than an empty list, and still gives no packages.
    EXPECT_TRUE(hwcheck::packages_to_install(json()).empty());
}

TEST(LogValues, RenderedAsTheCheckWritesThem) {
    // The texts follow Python's str(): True, None and single quotes inside lists, while a text on
    // its own stays bare. 41 and 41.0 must stay distinct, and the last case is the largest
    // unsigned 64-bit number, which a signed conversion would turn into -1.
    const std::vector<std::pair<json, std::string>> cases = {
        {"sda", "sda"},       {41, "41"},           {41.0, "41.0"},        {0.85, "0.85"},
        {-3, "-3"},           {1e21, "1e+21"},      {true, "True"},        {false, "False"},
        {nullptr, "None"},    {json::array(), "[]"}, {json({"a", 1}), "['a', 1]"},
        {json{{"k", "v"}, {"n", nullptr}}, "{'k': 'v', 'n': None}"}, {18446744073709551615ull, "18446744073709551615"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(hwcheck::render_value(v), text) << v.dump();
    // Past the JSON reader's nesting bound a list or object is cut short.
    json deep = json::array();
    json* inner = &deep;
    // Each round appends an empty list to the innermost one and steps into it, which makes 100001
    // levels with the outer list.
    for (int i = 0; i < 100000; ++i) inner = &inner->emplace_back(json::array());
    const std::string text = hwcheck::render_value(deep);
    EXPECT_EQ(text, std::string(pellum::kJsonMaxDepth, '[') + "[...]" + std::string(pellum::kJsonMaxDepth, ']'));
    json at_bound = json::array();
    inner = &at_bound;
    // Starts at 1 because at_bound is itself the first level. The depth is then exactly
    // kJsonMaxDepth, where nothing may be cut yet.
    for (size_t i = 1; i < pellum::kJsonMaxDepth; ++i) inner = &inner->emplace_back(json::array());
    EXPECT_EQ(hwcheck::render_value(at_bound).find("..."), std::string::npos);

    EXPECT_EQ(hwcheck::fixed(87.345, 2), "87.34");  // the double just below 87.345
    // The product may differ from 85.3 in its last bits; one decimal must hide that.
    EXPECT_EQ(hwcheck::fixed(0.853 * 100, 1), "85.3");
    EXPECT_EQ(hwcheck::fixed(80.0, 1), "80.0");
    EXPECT_EQ(hwcheck::fixed(85.3, 1), "85.3");
}

TEST(LiveMedium, TheIdentityOfTheLiveSystem) {
    const std::string name = "Ghwrzlb Ypjixdw Lmon Zgrm";
    struct Case {
        std::string login, host, gecos;
        bool live;
    };
    // Login and host must both match, capitals included. Of the gecos text the part before the
    // first comma counts and must equal the name exactly: commas after it do no harm, but a blank
    // after it or a comma before it does.
    const std::vector<Case> cases = {
        {"corvane", "corvane", name + ",,,", true},
        {"corvane", "corvane", name, true},
        {"corvane", "corvane", name + " ", false},
        {"corvane", "corvane", "ghwrzlb ypjixdw lmon zgrm", false},
        {"corvane", "laptop", name, false},
        {"user", "corvane", name, false},
        {"Corvane", "corvane", name, false},
        {"corvane", "corvane", "", false},
        {"corvane", "corvane", "," + name, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HwTest::is_live_identity(c.login, c.host, c.gecos), c.live) << c.login << "@" << c.host << " " << c.gecos;
}

TEST(LiveMedium, OnlyExactlyOneForcesIt) {
    // The empty text leaves the variable set but empty, and " 1" shows that blanks are not
    // trimmed.
    for (const std::string value : {"1", "true", "yes", "0", "", " 1"}) {
        SCOPED_TRACE(value);
        ::setenv("_OOBE_TESTING_LIVE", value.c_str(), 1);
        // The function reports on standard output, so each round captures it and must fetch it
        // before the next capture begins.
        testing::internal::CaptureStdout();
        const bool live = HwTest::check_if_live_disk();
        const std::string out = testing::internal::GetCapturedStdout();
        if (value == "1") {
            EXPECT_TRUE(live);
            EXPECT_EQ(out, "_OOBE_TESTING_LIVE=1\n");
        } else {
            // The test machine is no live medium: false, with at most an error line.
            EXPECT_FALSE(live);
            EXPECT_TRUE(out.empty() || out.rfind("Error checking live disk status: ", 0) == 0) << out;
        }
    }
    ::unsetenv("_OOBE_TESTING_LIVE");
}

}  // namespace

namespace {

// The platform stand-ins refuse what the real tools would refuse.
TEST(PlatformStandIns, UsageErrorsAndPackageNames) {
    // Full paths into the build tree, so a tool of the same name on PATH is not run by mistake.
    const std::string bin = pellum::test::build_dir() + "/platform/bin/";
    struct Case {
        std::vector<std::string> argv;
        int rc;
        std::string out_start;
    };
    // Status 2 marks a usage error. Those cases have an empty out_start, which every output
    // satisfies, so only their status is compared.
    const std::vector<Case> cases = {
        {{"vesmikd-report", "--all"}, 0, "{"},
        {{"vesmikd-report"}, 2, ""},
        {{"vesmikd-report", "--all", "x"}, 2, ""},
        {{"vesmikd-driver", "list", "--allow-open", "--allow-server"}, 0, "{"},
        {{"vesmikd-driver", "list", "--everything"}, 2, ""},
        {{"vesmikd-driver", "install", "nvidia-driver"}, 0, "Installing nvidia-driver"},
        {{"vesmikd-driver", "install", "x; reboot"}, 2, ""},
        {{"vesmikd-driver", "install"}, 2, ""},
        {{"vesmikd-driver", "remove", "nvidia-driver"}, 2, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = c.argv;
        // Changes the copy, so that messages still show the bare name.
        argv[0] = bin + argv[0];
        auto res = pellum::run(argv);
        EXPECT_EQ(res.exit_code, c.rc) << c.argv[0] << " " << (c.argv.size() > 1 ? c.argv[1] : "");
        EXPECT_EQ(res.out.rfind(c.out_start, 0), 0u) << res.out;
        // The brace marks the cases that print JSON; for them the whole output must parse, not
        // just begin well.
        if (c.rc == 0 && c.out_start == "{") {
            EXPECT_TRUE(json::accept(res.out)) << res.out;
        }
    }
    // Without their data the tools fail, as the service would when it is down.
    pellum::test::TempDir empty;
    pellum::RunOptions opts;
    // The arguments are right this time, so the status is 1, not the 2 of a usage error, and the
    // tool must say something on its error output.
    opts.env = {"VESMIKD_DATA_DIR=" + empty.path()};
    auto res = pellum::run({bin + "vesmikd-report", "--all"}, opts);
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_NE(res.err, "");
}

}  // namespace
