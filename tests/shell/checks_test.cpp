// The graphics and virtual-machine checks, run as the wizard runs them, with
// fixture /dev/dri and /sys/class/dmi/id laid in a private mount namespace
// and stand-ins for glxinfo and systemd-detect-virt.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "harness/harness.hpp"
#include "shell/checks.hpp"

using namespace pellum::test;
namespace fs = std::filesystem;

namespace {

// One fixture machine for probe(). The defaults describe a machine with a card, no firmware files,
// no extra environment and no locale, so a plain Machine{} gets past the look at /dev/dri and
// reaches glxinfo.
struct Machine {
    // /dev/dri entries: "card0", "renderD128", "by-path/" (a folder); nullopt
    // leaves no /dev/dri at all; "FILE" makes /dev/dri a regular file.
    std::optional<std::vector<std::string>> dri = std::vector<std::string>{"card0"};
    std::map<std::string, std::string> dmi;  // file name -> content; "DIR" makes a folder
    // Given to env as name=value after PATH. An empty value still sets the variable, which differs
    // from leaving it out.
    std::map<std::string, std::string> env;
    std::string locale;  // the probe's process locale; built with localedef
};

struct ProbeResult {
    std::string out;
    std::vector<std::vector<std::string>> calls;
};

class Checks : public ::testing::Test {
protected:
    TempDir fixture;
    StubDir stubs{{}, true};

    void SetUp() override {
        fs::create_directories(fixture / "tools");
        for (const char* tool : {"bash", "cat", "sleep"})
            fs::create_symlink(fs::path("/bin") / tool, fixture / ("tools/" + std::string(tool)));
    }

    // Builds one command line: the mount wrapper, its source:target pairs, "--", then env with the
    // variables, the probe and its mode. The order matters, since the wrapper takes what stands
    // before "--" and env takes assignments up to the first word without "=".
    ProbeResult probe(const std::string& mode, const Machine& m) {
        std::vector<std::string> argv = {source_dir() + "/tests/harness/with-mounts"};
        if (!m.dri) {
            argv.push_back("-:/dev/dri");
        } else if (m.dri->size() == 1 && m.dri->front() == "FILE") {
            write_text(fixture / "dri-file", "");
            argv.push_back(fixture / "dri-file:/dev/dri");
        } else {
            // The folder is not emptied between probes of one test, so entries add up. After
            // {"by-path/"} and then {"Card0", "xrender"} it holds all three; a card laid in once
            // stays for the later rows.
            fs::create_directories(fixture / "dri");
            for (const auto& e : *m.dri) {
                if (!e.empty() && e.back() == '/') fs::create_directories(fixture / ("dri/" + e));
                else write_text(fixture / ("dri/" + e), "");
            }
            argv.push_back(fixture / "dri:/dev/dri");
        }
        // Made even when the machine has no firmware files, so that an empty folder covers the
        // real one. Like dri, it keeps its files from one probe to the next unless the test
        // removes it.
        fs::create_directories(fixture / "dmi");
        for (const auto& [name, content] : m.dmi) {
            // A folder under a firmware file's name can be opened by nobody as text, which gives
            // an unreadable file even when the tests run as root, where permission bits would not.
            if (content == "DIR") fs::create_directories(fixture / ("dmi/" + name));
            else write_text(fixture / ("dmi/" + name), content);
        }
        argv.push_back(fixture / "dmi:/sys/class/dmi/id");
        argv.push_back("--");
        argv.push_back("/usr/bin/env");
        // Only the stand-ins and the shell they need are on PATH, so an
        // unlisted command is not found whatever the machine has installed.
        argv.push_back("PATH=" + stubs.path() + ":" + (fixture / "tools"));
        for (const auto& [k, v] : m.env) argv.push_back(k + "=" + v);
        // The locale is built inside the fixture and found through LOCPATH, so the machine need
        // not have it installed. PROBE_LOCALE makes the probe call setlocale; without it a C++
        // program stays in the "C" locale.
        if (!m.locale.empty()) {
            make_locale(m.locale);
            argv.push_back("LOCPATH=" + (fixture / "locales"));
            argv.push_back("PROBE_LOCALE=" + m.locale);
        }
        argv.push_back(SHELL_CHECK_PROBE);
        argv.push_back(mode);
        pellum::RunOptions opts;
        // Well above the 5 seconds the checks allow their commands, so the time-out tests see the
        // check give up and not this limit.
        opts.timeout = std::chrono::seconds(30);
        auto res = pellum::run(argv, opts);
        // An EXPECT, because the ASSERT macros return without a value and this method has one to
        // give. The caller's comparison still runs and shows what was printed.
        EXPECT_TRUE(res.ok()) << res.err;
        return {res.out, stubs.calls()};
    }

    // Splits the name at the dot: "tr_TR.UTF-8" gives the source "tr_TR", while the output folder
    // keeps the full name so that setlocale finds it. The character map is UTF-8 whatever follows
    // the dot. It returns void so that ASSERT can be used.
    void make_locale(const std::string& name) {
        fs::create_directories(fixture / "locales");
        auto dot = name.find('.');
        auto res = pellum::run({"localedef", "-i", name.substr(0, dot), "-f", "UTF-8", fixture / ("locales/" + name)});
        // Asks only that localedef came to an end by itself, not that its status was 0, since it
        // may report mere warnings through its status.
        ASSERT_TRUE(res.exited()) << res.err;
    }
};

// Joins the expected lines with a newline after each one, the last included, as the probe ends its
// output. lines({"a", "b"}) is "a\nb\n".
std::string lines(std::initializer_list<std::string> ls) {
    std::string out;
    for (const auto& l : ls) out += l + "\n";
    return out;
}

// An answer of an accelerated machine. The renderer line is the third, so a check that looked at
// the first line alone would miss it.
const char* kIntel = "name of display: :0\nOpenGL vendor string: Intel\nOpenGL renderer string: Mesa Intel(R) UHD Graphics 620 (KBL GT2)\n";

TEST_F(Checks, ForcedSoftwareRenderingRunsNothingAndLooksAtNothing) {
    stubs.answer("glxinfo", kIntel);
    Machine m;
    m.env["_OOBE_TESTING_SOFTWARE"] = "1";
    auto r = probe("accel", m);
    EXPECT_EQ(r.out, lines({"_OOBE_TESTING_SOFTWARE=1", "RESULT false"}));
    EXPECT_TRUE(r.calls.empty());
}

TEST_F(Checks, OverrideValuesOtherThanExactlyOneForceNothing) {
    stubs.answer("glxinfo", kIntel);
    stubs.answer("systemd-detect-virt", "none\n");
    // Near misses: a word for true, the digit with a space on either side, the opposite digit, and
    // a variable that is set but empty. Both overrides get the value, and both checks must then
    // answer as on an ordinary machine.
    for (const char* value : {"true", "1 ", " 1", "0", ""}) {
        SCOPED_TRACE(value);
        Machine m;
        m.env["_OOBE_TESTING_SOFTWARE"] = value;
        m.env["_OOBE_TESTING_VM"] = value;
        EXPECT_EQ(probe("accel", m).out,
                  lines({"Hardware acceleration available: opengl renderer string: mesa intel(r) uhd graphics 620 (kbl gt2)",
                         "RESULT true"}));
        EXPECT_EQ(probe("vm", m).out, lines({"No VM detected", "RESULT false"}));
    }
}

TEST_F(Checks, AccelerationOutcomes) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> dri;
        std::optional<std::string> glx_out;  // nullopt: glxinfo not installed
        int glx_rc;
        std::string expected;
    };
    // The order of the rows counts, because /dev/dri entries add up over the test: the rows that
    // expect no GPU devices stand before the one that lays renderD128. From there on a device is
    // present, and the answer turns on glxinfo alone until the last row puts a regular file in
    // place of the folder.
    const std::vector<Case> cases = {
        {"no /dev/dri", std::nullopt, kIntel, 0, lines({"No /dev/dri found - no GPU acceleration", "RESULT false"})},
        {"only a sub-folder", std::vector<std::string>{"by-path/"}, kIntel, 0,
         lines({"No GPU devices in /dev/dri", "RESULT false"})},
        {"other entries only", std::vector<std::string>{"Card0", "xrender"}, kIntel, 0,
         lines({"No GPU devices in /dev/dri", "RESULT false"})},
        {"render node alone counts", std::vector<std::string>{"renderD128"}, kIntel, 0,
         lines({"Hardware acceleration available: opengl renderer string: mesa intel(r) uhd graphics 620 (kbl gt2)",
                "RESULT true"})},
        {"llvmpipe in mixed case", std::vector<std::string>{"card0"},
         "OpenGL renderer string: LLVMpipe (LLVM 15.0.6, 256 bits)\n", 0,
         lines({"Software rendering detected: opengl renderer string: llvmpipe (llvm 15.0.6, 256 bits)", "RESULT false"})},
        {"whole line untrimmed", std::vector<std::string>{"card0"}, "  x OpenGL renderer string: SWRAST  \n", 0,
         lines({"Software rendering detected:   x opengl renderer string: swrast  ", "RESULT false"})},
        {"software inside a word", std::vector<std::string>{"card0"}, "OpenGL renderer string: NotSoftwareish GPU\n", 0,
         lines({"Software rendering detected: opengl renderer string: notsoftwareish gpu", "RESULT false"})},
        {"first renderer line counts", std::vector<std::string>{"card0"},
         "OpenGL renderer string: AMD Radeon\nOpenGL renderer string: llvmpipe\n", 0,
         lines({"Hardware acceleration available: opengl renderer string: amd radeon", "RESULT true"})},
        {"non-zero status ignores the output", std::vector<std::string>{"card0"}, "OpenGL renderer string: llvmpipe\n", 1,
         lines({"GPU acceleration available (DRI devices present)", "RESULT true"})},
        {"no renderer line", std::vector<std::string>{"card0"}, "Error: couldn't find RGB GLX visual\n", 0,
         lines({"GPU acceleration available (DRI devices present)", "RESULT true"})},
        {"marker is case-sensitive", std::vector<std::string>{"card0"}, "opengl renderer string: llvmpipe\n", 0,
         lines({"GPU acceleration available (DRI devices present)", "RESULT true"})},
        {"glxinfo not installed", std::vector<std::string>{"card0"}, std::nullopt, 0,
         lines({"glxinfo not found, checking basic DRI only", "RESULT true"})},
        {"output not UTF-8", std::vector<std::string>{"card0"}, "OpenGL renderer string: \xff\xfe llvmpipe\n", 0,
         lines({"Error checking glxinfo: output of glxinfo is not valid UTF-8 text", "RESULT true"})},
        {"/dev/dri not a folder", std::vector<std::string>{"FILE"}, kIntel, 0,
         lines({"Error checking hardware acceleration: [Errno 20] Not a directory: '/dev/dri'", "RESULT true"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.glx_out) stubs.answer("glxinfo", *c.glx_out, c.glx_rc);
        else stubs.remove("glxinfo");
        Machine m;
        m.dri = c.dri;
        // The comparison covers the log as well as the answer, since several rows answer "true"
        // for different reasons: a card was named, glxinfo was of no use, or the check met an
        // error.
        EXPECT_EQ(probe("accel", m).out, c.expected);
    }
    // glxinfo was asked as "glxinfo -B" whenever it was asked.
    for (const auto& call : stubs.calls_of("glxinfo")) EXPECT_EQ(call, (std::vector<std::string>{"glxinfo", "-B"}));
}

TEST_F(Checks, TheRendererLineGlxinfoGaveIsKeptForTheVideo) {
    struct Case {
        const char* name;
        std::optional<std::string> glx_out;
        int glx_rc;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"software", "OpenGL renderer string: llvmpipe (LLVM 15.0.6, 256 bits)\n", 0,
         "opengl renderer string: llvmpipe (llvm 15.0.6, 256 bits)"},
        {"hardware", kIntel, 0, "opengl renderer string: mesa intel(r) uhd graphics 620 (kbl gt2)"},
        {"non-zero status", "OpenGL renderer string: llvmpipe\n", 1, "none"},
        {"no renderer line", "Error: couldn't find RGB GLX visual\n", 0, "none"},
        {"glxinfo not installed", std::nullopt, 0, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.glx_out) stubs.answer("glxinfo", *c.glx_out, c.glx_rc);
        else stubs.remove("glxinfo");
        // The default machine's card0 makes the check go on to glxinfo; without a device there
        // would be no line to keep.
        std::string out = probe("renderer", Machine{}).out;
        // The log may also hold "renderer string", but in lower case, so the search for capitals
        // lands on the probe's last line. If that line were missing, substr would throw and the
        // test would fail there.
        EXPECT_EQ(out.substr(out.find("RENDERER ")), "RENDERER " + c.kept + "\n");
    }
}

TEST(Renderer, SoftwareRenderersAreToldFromHardwareOnes) {
    struct Case {
        const char* text;
        bool software;
    };
    // "LLVM" by itself is no sign of software: the Radeon and SVGA3D rows name it and count as
    // hardware, while "llvmpipe" decides the other way. The empty text counts as hardware too.
    const std::vector<Case> cases = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"opengl renderer string: llvmpipe (llvm 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa DRI swrast", true},
        {"Software Rasterizer", true},
        {"SVGA3D; build: RELEASE; LLVM;", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"virgl (Intel(R) UHD Graphics 620 (KBL GT2))", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.text), c.software) << c.text;
}

TEST_F(Checks, GlxinfoPastItsTimeOutCountsAsAccelerated) {
    stubs.answer("glxinfo", kIntel);
    stubs.sleep("glxinfo", 20);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probe("accel", Machine{}).out,
              lines({"Error checking glxinfo: Command '['glxinfo', '-B']' timed out after 5 seconds", "RESULT true"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(Checks, CommandThatDiesOfASignalRanWithAStatusOtherThanZero) {
    // Not a failure of the check: glxinfo's status is not 0 (so its output
    // is ignored), and systemd-detect-virt's output counts whatever its end.
    struct Case {
        const char* mode;
        const char* command;
        const char* printed;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"accel", "glxinfo", kIntel, lines({"GPU acceleration available (DRI devices present)", "RESULT true"})},
        {"vm", "systemd-detect-virt", "kvm\n", lines({"VM detected: kvm", "RESULT true"})},
        {"vm", "systemd-detect-virt", "", lines({"No VM detected", "RESULT false"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " printing '" + c.printed + "'");
        // The text goes through a file that the script prints with cat, so newlines and brackets
        // in it need no shell quoting. cat has ended by the time the script kills its own shell,
        // so the output is complete before the signal.
        write_text(fixture / "printed", c.printed);
        stubs.script(c.command, "cat '" + (fixture / "printed") + "'\nkill -s KILL $$\n");
        EXPECT_EQ(probe(c.mode, Machine{}).out, c.expected);
    }
}

TEST_F(Checks, VirtualMachineOutcomes) {
    struct Case {
        const char* name;
        std::optional<std::string> virt_out;  // nullopt: not installed
        // The real command ends with a non-zero status when it answers "none", so the check must
        // go by the text. The rows pair both answers with both kinds of status.
        int virt_rc;
        std::map<std::string, std::string> dmi;
        std::string expected;
    };
    // Firmware text of a physical machine, with no hypervisor's name in it, so a "VM detected" in
    // these rows must come from systemd's answer.
    const std::map<std::string, std::string> plain = {
        {"product_name", "OptiPlex 7070\n"}, {"sys_vendor", "Dell Inc.\n"}, {"board_vendor", "Dell Inc.\n"}};
    // The rows follow the check's order: systemd's answer decides unless it is empty or exactly
    // "none", then product_name comes before the vendor files. With VirtualBox as product and QEMU
    // as vendor, the product is the one reported. A file that cannot be read or decoded passes the
    // question on to the next.
    const std::vector<Case> cases = {
        {"systemd names a hypervisor", "kvm\n", 0, plain, lines({"VM detected: kvm", "RESULT true"})},
        {"any answer but none, whatever the status", "  oracle \n", 1, plain, lines({"VM detected: oracle", "RESULT true"})},
        {"none passes to the firmware files", "none\n", 1, plain, lines({"No VM detected", "RESULT false"})},
        {"empty answer passes too", "", 0, plain, lines({"No VM detected", "RESULT false"})},
        {"None is a hypervisor name", "None\n", 0, plain, lines({"VM detected: None", "RESULT true"})},
        {"product name in mixed case decides first", "none\n", 0,
         {{"product_name", "  VirtualBox\n"}, {"sys_vendor", "QEMU\n"}},
         lines({"VM detected via /sys/class/dmi/id/product_name: virtualbox", "RESULT true"})},
        {"xen inside a longer word", "none\n", 0, {{"board_vendor", "Xenonsoft Inc\n"}},
         lines({"VM detected via /sys/class/dmi/id/board_vendor: xenonsoft inc", "RESULT true"})},
        {"unreadable file is skipped", "none\n", 0, {{"product_name", "DIR"}, {"sys_vendor", "VMware, Inc.\n"}},
         lines({"VM detected via /sys/class/dmi/id/sys_vendor: vmware, inc.", "RESULT true"})},
        {"undecodable file is skipped", "none\n", 0, {{"product_name", "qemu\xff"}, {"board_vendor", "Bochs\n"}},
         lines({"VM detected via /sys/class/dmi/id/board_vendor: bochs", "RESULT true"})},
        {"nothing to go on", std::nullopt, 0, {},
         lines({"Error detecting VM via systemd: [Errno 2] No such file or directory: 'systemd-detect-virt'",
                "No VM detected", "RESULT false"})},
        {"command missing, firmware decides", std::nullopt, 0, {{"sys_vendor", "Parallels Software International Inc.\n"}},
         lines({"Error detecting VM via systemd: [Errno 2] No such file or directory: 'systemd-detect-virt'",
                "VM detected via /sys/class/dmi/id/sys_vendor: parallels software international inc.", "RESULT true"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, files of earlier rows would still be there: the VirtualBox product name
        // would decide the row that tests "Xenonsoft" in board_vendor.
        fs::remove_all(fixture / "dmi");
        if (c.virt_out) stubs.answer("systemd-detect-virt", *c.virt_out, c.virt_rc);
        else stubs.remove("systemd-detect-virt");
        Machine m;
        m.dmi = c.dmi;
        EXPECT_EQ(probe("vm", m).out, c.expected);
    }
}

TEST_F(Checks, ForcedVirtualMachineRunsNothing) {
    stubs.answer("systemd-detect-virt", "none\n");
    Machine m;
    m.env["_OOBE_TESTING_VM"] = "1";
    auto r = probe("vm", m);
    EXPECT_EQ(r.out, lines({"_OOBE_TESTING_VM=1", "RESULT true"}));
    EXPECT_TRUE(r.calls.empty());
}

TEST_F(Checks, TurkishLocaleStillSeesVirtualBox) {
    // Under tr_TR a locale-aware lower-casing turns "I" into a dotless i.
    stubs.answer("systemd-detect-virt", "none\n");
    Machine m;
    m.dmi = {{"product_name", "VIRTUALBOX\n"}};
    m.locale = "tr_TR.UTF-8";
    // The expected name has an ordinary dotted i. With the dotless one the text would not match
    // "virtualbox", and the answer would be "No VM detected".
    EXPECT_EQ(probe("vm", m).out, lines({"VM detected via /sys/class/dmi/id/product_name: virtualbox", "RESULT true"}));
}

TEST_F(Checks, SystemdPastItsTimeOutFallsBackToTheFirmware) {
    stubs.answer("systemd-detect-virt", "kvm\n");
    stubs.sleep("systemd-detect-virt", 20);
    Machine m;
    m.dmi = {{"product_name", "KVM\n"}};
    EXPECT_EQ(probe("vm", m).out,
              lines({"Error detecting VM via systemd: Command '['systemd-detect-virt']' timed out after 5 seconds",
                     "VM detected via /sys/class/dmi/id/product_name: kvm", "RESULT true"}));
}

}  // namespace
