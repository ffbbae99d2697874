// The configuration file: first start, migration, the read form and the
// typed getters with their fallbacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <system_error>

#include "core/atomic_leftovers.hpp"
#include "core/ini.hpp"
#include "harness/harness.hpp"
#include "pm_config.hpp"

namespace pellum::pm {
namespace {

using test::read_text;
using test::write_text;

// Follows the configuration file through creation, migration, reloading and rejection in a
// temporary home, then tests the parsers and typed getters. The file tests write a text, call
// prepare_config, which also fills the shared config(), and compare the resulting bytes. Several
// compare inode numbers too, because the writer replaces the file and so even an identical rewrite
// would show. When a file is refused or would grow too large, prepare_config throws and the old
// text must remain. The getter tests on limits and wrong types use their own PmConfig objects,
// which keeps them apart from config().
const char* const first_start_file =
    "[Power]\n"
    "powerbuttonrelease = Ask\n"
    "sleepbuttonrelease = Sleep\n"
    "lidclosed = Sleep\n"
    "diminbattery = 60\n"
    "diminplugged = 300\n"
    "sleepinbattery = 600\n"
    "sleepinplugged = 1800\n"
    "shouldlockbeforelidsleep = True\n"
    "batterylowwarning = 15\n"
    "batterycriticalwarning = 5\n"
    "batterylowaction = Notify\n"
    "batterycriticalaction = Sleep\n"
    "dimbrightnesspercentage = 30\n"
    "\n";

class PmConfigTest : public ::testing::Test {
protected:
    // Made anew for each test, as gtest builds a fresh fixture every time, so no configuration
    // file carries over from one test to the next.
    test::TempHome home;
    std::string path() const { return home / ".config/Talvex/Pellum.power.conf"; }
};

TEST_F(PmConfigTest, FirstStartMakesTheDirectoryAndWritesTheDefaultsExactly) {
    prepare_config();
    EXPECT_EQ(read_text(path()), first_start_file);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(reload_config());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Configuration loaded\n");
    // The file holds the key in lower case, so this also shows that key lookup ignores case.
    EXPECT_EQ(config().get_int(power_section, "DimInPlugged", 0), 300);
}

TEST_F(PmConfigTest, AnOldFileIsRewrittenOnceInLowerCaseWithoutItsComments) {
    // Mixes what the reader accepts: both comment signs, a colon as separator, blank lines and
    // capitals in keys.
    write_text(path(),
               "# my settings\n[Power]\nPowerButtonRelease = PowerOff\n; lid\nLidClosed: Lock\n\n\n"
               "DimInBattery = 45\n");
    prepare_config();
    const std::string migrated = read_text(path());
    // Keys are lowered and separators made uniform, while values such as PowerOff keep their case.
    // Only the dimming key is added; other absent settings, such as diminplugged, are not filled
    // in.
    EXPECT_EQ(migrated,
              "[Power]\npowerbuttonrelease = PowerOff\nlidclosed = Lock\ndiminbattery = 45\n"
              "dimbrightnesspercentage = 30\n\n");
    // A second start leaves the file as it is: the writer would replace it.
    struct stat before{}, after{};
    ::stat(path().c_str(), &before);
    prepare_config();
    ::stat(path().c_str(), &after);
    // The same inode means the file was not replaced. Comparing the text alone would miss a
    // rewrite with equal content.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(read_text(path()), migrated);
}

TEST_F(PmConfigTest, TheDimmingKeyInAnotherCaseCountsAndTheFileIsLeftAlone) {
    // The dimming key decides whether a file is migrated, and it is found whatever its case.
    // SleepInPlugged therefore keeps its capitals, though a migration would lower them.
    const std::string text = "[Power]\nDIMBRIGHTNESSPERCENTAGE = 40\nSleepInPlugged = 0\n";
    write_text(path(), text);
    struct stat before{}, after{};
    ::stat(path().c_str(), &before);
    prepare_config();
    ::stat(path().c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(read_text(path()), text);
    EXPECT_EQ(config().get_int(power_section, "DimBrightnessPercentage", 30), 40);
    // A stored 0 is a real value and must not give way to the fallback 1800.
    EXPECT_EQ(config().get_int(power_section, "sleepinplugged", 1800), 0);
    // Absent keys take their fallbacks; none is added.
    EXPECT_EQ(config().get_int(power_section, "DimInPlugged", 300), 300);
    EXPECT_EQ(config().get_text(power_section, "LidClosed", "Sleep"), "Sleep");
    // Asking with a fallback does not store it, so the key still counts as absent.
    EXPECT_FALSE(config().has_key(power_section, "LidClosed"));
}

TEST_F(PmConfigTest, AFileWithoutThePowerSectionGetsItWithTheDimmingKeyOnly) {
    write_text(path(), "[Other]\nx = 1\n");
    prepare_config();
    // The foreign section is kept and comes first. The writer ends each section with a blank line,
    // which is why one stands between the two and another at the end.
    EXPECT_EQ(read_text(path()), "[Other]\nx = 1\n\n[Power]\ndimbrightnesspercentage = 30\n\n");
}

TEST_F(PmConfigTest, AFileTheReaderRejectsEndsStartUp) {
    // In order: a key before any section, a key repeated in another case, a section repeated, and
    // a line without a separator. The second is a duplicate because a and A are the same key.
    for (const char* bad : {"diminbattery = 5\n[Power]\n", "[Power]\na = 1\nA = 2\n", "[Power]\n[Power]\n",
                            "[Power]\njust words\n"}) {
        write_text(path(), bad);
        EXPECT_THROW(prepare_config(), Ini::Error) << bad;
        // The refusal must come before any write, so that the user's text is still there to be
        // corrected.
        EXPECT_EQ(read_text(path()), bad);
    }
}

// The daemon never writes what its own reader refuses: a migration that
// would pass the bound leaves the file and ends start-up as reading a file
// too large does.
TEST_F(PmConfigTest, AMigrationPastTheBoundLeavesTheFileAndEndsStartUpAsAReadWould) {
    const std::string head = "[Power]\nfiller = ";
    // This replaces the final newline of a file made by file_of. The tail is 31 bytes long, so
    // migration adds 30.
    const std::string written_tail = "\ndimbrightnesspercentage = 30\n\n";
    // Builds a file of exactly the given size: the head, a run of x and one newline. For size 100
    // the head takes 17 bytes, which leaves 82 x and the newline.
    auto file_of = [&](size_t size) { return head + std::string(size - head.size() - 1, 'x') + "\n"; };
    const std::string too_large = "cannot read '" + path() + "': file too large";
    // As the reader says it of a file over the bound.
    write_text(path(), file_of(max_config_bytes + 1));
    // Caught by hand rather than with EXPECT_THROW because the message is compared; ADD_FAILURE
    // reports the case where nothing is thrown.
    try {
        prepare_config(true);
        ADD_FAILURE() << "read";
    } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()), too_large);
    }
    // Both sizes can be read but pass the bound once migrated. The second is the bound less 29,
    // and the 30 added bytes bring it to one byte over.
    for (const size_t size : {size_t{1048565}, max_config_bytes - written_tail.size() + 2}) {
        const std::string text = file_of(size);
        write_text(path(), text);
        struct stat before{}, after{};
        ::stat(path().c_str(), &before);
        try {
            prepare_config(true);
            ADD_FAILURE() << size;
        } catch (const std::system_error& e) {
            EXPECT_EQ(std::string(e.what()), too_large) << size;
        }
        ::stat(path().c_str(), &after);
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(read_text(path()), text);
        // The configuration file must be the sole entry, so the refused migration leaves no
        // temporary file beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / ".config/Talvex"), {}), 1);
    }
    // Up to the bound itself it is written.
    write_text(path(), file_of(max_config_bytes - written_tail.size() + 1));
    // One byte less than the size refused above: the bound less 30, plus the 30 added, is exactly
    // the bound, which is still allowed.
    prepare_config(true);
    EXPECT_EQ(read_text(path()).size(), max_config_bytes);
}

// Only our temporaries' names (the marker and six letters or digits),
// regular files, and only by the holder of the instance lock.
TEST_F(PmConfigTest, TheSoleWriterRemovesTheTemporaryFilesOfKilledWrites) {
    const std::string dir = home / ".config/Talvex";
    // The dimming key is present, so no migration takes place and the text must be the same at the
    // end.
    write_text(path(), "[Power]\ndimbrightnesspercentage = 40\n");
    const std::string ours = atomic_temporary_prefix("Pellum.power.conf");
    const std::vector<std::string> leftovers{ours + "Ab12Cd", ours + "zzzzzz"};
    // Each name misses the pattern in one way: five characters, seven, a hyphen, another file's
    // name, no leading dot. The last two do end in six letters or digits but lack the marker, so a
    // looser match would delete a user's backup.
    const std::vector<std::string> others{ours + "Ab12C", ours + "Ab12Cde", ours + "Ab-2Cd", ".other.conf.Ab12Cd",
                                          "Pellum.power.conf.Ab12Cd", ".Pellum.power.conf.backup",
                                          ".Pellum.power.conf.2024v1"};
    for (const auto& n : leftovers) write_text(dir + "/" + n, "[Power]\n");
    for (const auto& n : others) write_text(dir + "/" + n, "x");
    std::filesystem::create_directory(dir + "/.Pellum.power.conf.Folder");
    prepare_config(false);  // the lock is not ours: another write may be under way
    for (const auto& n : leftovers) EXPECT_TRUE(test::exists(dir + "/" + n)) << n;
    // Runs after the call with false, since the leftovers must still be there to show that only
    // the lock holder removes them.
    prepare_config(true);
    for (const auto& n : leftovers) EXPECT_FALSE(test::exists(dir + "/" + n)) << n;
    for (const auto& n : others) EXPECT_TRUE(test::exists(dir + "/" + n)) << n;
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/.Pellum.power.conf.Folder"));
    EXPECT_EQ(read_text(path()), "[Power]\ndimbrightnesspercentage = 40\n");
}

TEST_F(PmConfigTest, SectionNamesAreMatchedExactlyValuesKeepTheirCase) {
    // The sections differ only in case and must stay separate: taken as one they would count as
    // repeated, and the reader refuses that. The indented line continues the value above it.
    write_text(path(), "[power]\nlidclosed = Lock\n[Power]\nLidClosed = sleep\n  and more\n");
    prepare_config();
    // The continuation is joined with a newline and loses its indentation. The value sleep stays
    // in lower case, although the key is matched in any case.
    EXPECT_EQ(config().get_text(power_section, "LIDCLOSED", "Sleep"), "sleep\nand more");
}

TEST_F(PmConfigTest, ReloadWithoutAFileIsFalseAndSilent) {
    ::testing::internal::CaptureStdout();
    // prepare_config has not run, so there is no file to load; a reload must not create one or
    // print the loaded message.
    EXPECT_FALSE(reload_config());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(PmConfigValues, BooleanWords) {
    struct Case {
        const char* text;
        std::optional<bool> value;
    };
    // Words match in any case. Anything else gives no value rather than false, including y, 2 and
    // an empty text, so a caller can tell a wrong word from a real no.
    for (const Case& c : std::initializer_list<Case>{{"yes", true},   {"on", true},    {"1", true},    {"true", true},
                                                     {"TRUE", true},  {"True", true},  {"no", false},  {"off", false},
                                                     {"0", false},    {"false", false}, {"OFF", false}, {"y", {}},
                                                     {"2", {}},       {"", {}},         {"enabled", {}}})
        EXPECT_EQ(PmConfig::parse_bool(c.text), c.value) << c.text;
}

TEST(PmConfigValues, WholeNumbers) {
    struct Case {
        const char* text;
        std::optional<long long> value;
    };
    // The whole text must be a number with at most one sign, so 5s and +-5 give nothing. Leading
    // zeros are plain decimal. The twenty nines exceed the range of long long and give no value
    // instead of a clamped one.
    for (const Case& c : std::initializer_list<Case>{{"60", 60},
                                                     {"-5", -5},
                                                     {"+7", 7},
                                                     {"007", 7},
                                                     {"0", 0},
                                                     {"1.5", {}},
                                                     {"ten", {}},
                                                     {"", {}},
                                                     {"-", {}},
                                                     {"+-5", {}},
                                                     {"5s", {}},
                                                     {"99999999999999999999", {}}})
        EXPECT_EQ(PmConfig::parse_int(c.text), c.value) << c.text;
}

TEST(PmConfigValues, APresentValueOfTheWrongTypeIsAnErrorNotTheFallback) {
    PmConfig c;
    c.set(power_section, "DimInBattery", "soon");
    c.set(power_section, "ShouldLockBeforeLidSleep", "maybe");
    EXPECT_THROW(c.get_int(power_section, "DimInBattery", 60), PmConfig::ValueError);
    EXPECT_THROW(c.get_bool(power_section, "ShouldLockBeforeLidSleep", true), PmConfig::ValueError);
    // The fallback is for absent keys. The same key exists in the power section, but it is not
    // looked for outside the section asked.
    EXPECT_EQ(c.get_int("Missing", "DimInBattery", 60), 60);
    EXPECT_FALSE(c.get_bool(power_section, "Absent", false));
}

// Idle limits: a whole number of seconds, 0 or more. Anything else reads
// as 0 (its stage off) and is said once, again only when the value changes.
TEST(PmConfigValues, AnUnreadableLimitReadsAsOffAndIsSaidOnce) {
    const std::string line_end = "; its stage stays off\n";
    struct Case {
        const char* text;
        long long value;
    };
    for (const Case& c : std::initializer_list<Case>{{"-5", 0},
                                                     {"-1", 0},
                                                     {"1.5", 0},
                                                     {"ten", 0},
                                                     {"99999999999999999999", 0},
                                                     {"0", 0},
                                                     {"7", 7},
                                                     {"+7", 7}}) {
        // A fresh object for each row, so that a complaint already made in one row cannot silence
        // the next.
        PmConfig cfg;
        cfg.set(power_section, "SleepInPlugged", c.text);
        ::testing::internal::CaptureStderr();
        // Five reads and one expected line show that repeated reads stay quiet; a daemon that
        // checks its limits over and over would otherwise fill its log.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(cfg.get_limit(power_section, "sleepinplugged", 1800), c.value) << c.text;
        const std::string said = ::testing::internal::GetCapturedStderr();
        // A result of 0 alone cannot tell a valid 0 from an unreadable text, so the text is looked
        // at too.
        const bool readable = c.value > 0 || std::string(c.text) == "0";
        EXPECT_EQ(said, readable ? "" : "Not a limit in whole seconds (0 or more) in [Power] sleepinplugged: '" +
                                           std::string(c.text) + "'" + line_end)
            << c.text;
    }
    PmConfig cfg;
    // An absent key is not an unreadable one, so its fallback is returned instead of 0.
    EXPECT_EQ(cfg.get_limit(power_section, "SleepInPlugged", 1800), 1800);
    ::testing::internal::CaptureStderr();
    cfg.set(power_section, "SleepInPlugged", "-5");
    cfg.get_limit(power_section, "SleepInPlugged", 1800);
    cfg.set(power_section, "DimInPlugged", "-5");  // another key is said on its own
    cfg.get_limit(power_section, "DimInPlugged", 300);
    // Silent, although the complaint about DimInPlugged came in between: what was said is
    // remembered per key, not just for the last one.
    cfg.get_limit(power_section, "SleepInPlugged", 1800);
    cfg.set(power_section, "SleepInPlugged", "-6");  // a new value is said again
    cfg.get_limit(power_section, "SleepInPlugged", 1800);
    cfg.get_limit(power_section, "SleepInPlugged", 1800);
    cfg.set(power_section, "SleepInPlugged", "60");
    // Reading a valid 60 makes the getter forget the earlier complaint. Without that, the return
    // to -6 below would pass unreported, and the expected text has the -6 line twice.
    EXPECT_EQ(cfg.get_limit(power_section, "SleepInPlugged", 1800), 60);
    cfg.set(power_section, "SleepInPlugged", "-6");  // and after a readable one, the old bad one
    cfg.get_limit(power_section, "SleepInPlugged", 1800);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Not a limit in whole seconds (0 or more) in [Power] sleepinplugged: '-5'" + line_end +
                  "Not a limit in whole seconds (0 or more) in [Power] diminplugged: '-5'" + line_end +
                  "Not a limit in whole seconds (0 or more) in [Power] sleepinplugged: '-6'" + line_end +
                  "Not a limit in whole seconds (0 or more) in [Power] sleepinplugged: '-6'" + line_end);
}

// A wrong value is quoted in a line written every second: never whole.
TEST(PmConfigValues, AQuotedValueIsCutToItsFirstHundredCharacters) {
    PmConfig c;
    // 10 << 20 is 10485760 bytes, the total that the message below must give although it quotes
    // 100 characters.
    c.set(power_section, "DimInBattery", std::string(10 << 20, 'x'));
    try {
        c.get_int(power_section, "DimInBattery", 60);
        ADD_FAILURE() << "no error";
    } catch (const PmConfig::ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "Not a whole number in [Power] diminbattery: '" + std::string(100, 'x') +
                                             "'... (cut, 10485760 bytes in all)");
    }
    std::string e100, rest;
    // This letter takes two bytes in UTF-8, so the text is 300 bytes long and the quoted part 200.
    // A cut at 100 bytes would keep only 50 letters.
    for (int i = 0; i < 150; ++i) (i < 100 ? e100 : rest) += "\u00e9";
    // Exactly 100 characters are quoted whole, without the note about a cut.
    EXPECT_EQ(quoted_for_log(std::string(100, 'a')), "'" + std::string(100, 'a') + "'");
    EXPECT_EQ(quoted_for_log(e100 + rest), "'" + e100 + "'... (cut, 300 bytes in all)");  // whole characters
}

}  // namespace
}  // namespace pellum::pm
