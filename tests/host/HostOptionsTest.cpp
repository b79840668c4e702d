/*
 * Checks that ParseHostOptions turns command-line words into either usable options or one error
 * message. The accepting tests assert an empty error before they compare fields, so a parse
 * failure shows its message first. The refusing test runs a table of command lines against the
 * exact text expected for each.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "HostOptions.h"

namespace {

// Splits at whitespace in place of a shell. Quotes have no meaning here and a semicolon is an
// ordinary character, so 23;5 stays one word, but an argument containing a space cannot be written
// this way.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Lower case on purpose: the mixed-case keyword given to the get command must come out equal to
// this.
const std::string kSha1 = "0123456789abcdef0123456789abcdef01234567";

TEST(HostOptions, ShareTakesFilesAndSettings) {
  // The words begin with the command itself; unlike argv, no program name comes first.
  const ParsedOptions p =
      ParseHostOptions(Words("share a.bin b.bin --config /tmp/c --udp-port 29801 --login-url https://x/check_p2p? "
                             "--ca-file ca.pem --lan-ports 9600,9601 --console-log --no-file-log --upload-limit 2048 "
                             "--playing 23;5"));
  ASSERT_EQ(p.error, "");
  const HostOptions& o = p.options;
  EXPECT_EQ(o.command, HostOptions::Command::kShare);
  EXPECT_EQ(o.files, (std::vector<std::string>{"a.bin", "b.bin"}));
  EXPECT_EQ(o.configDir, "/tmp/c");
  EXPECT_EQ(o.udpPort, 29801);
  EXPECT_EQ(o.loginUrls, "https://x/check_p2p?");
  EXPECT_EQ(o.caFile, "ca.pem");
  EXPECT_EQ(o.lanClientPort, 9600);
  EXPECT_EQ(o.lanServerPort, 9601);
  EXPECT_EQ(o.consoleLog, true);
  EXPECT_EQ(o.fileLog, false);
  EXPECT_EQ(o.uploadLimitKb, 2048u);
  EXPECT_EQ(o.playing, "23;5");
}

TEST(HostOptions, GetReadsSizesWithSuffixesAndLowersTheKeyword) {
  const ParsedOptions p = ParseHostOptions(
      Words("get --keyword 0123456789ABCDEF0123456789abcdef01234567 --size 64M -o out.bin --block-size 1M "
            "--max-sources 4 --stall-timeout 5 --progress lines"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.command, HostOptions::Command::kGet);
  EXPECT_EQ(p.options.keyword, kSha1);
  // The suffix is a binary factor: 64M is 64 * 1048576 = 67108864 bytes.
  EXPECT_EQ(p.options.size, 64u << 20);
  EXPECT_EQ(p.options.output, "out.bin");
  EXPECT_EQ(p.options.blockBytes, 1u << 20);
  EXPECT_EQ(p.options.maxSources, 4);
  EXPECT_EQ(p.options.stallSeconds, 5);
  // An optional without a value does not equal false, so this holds only if "lines" stored a
  // choice. Without the option there is no value at all, as the defaults test shows.
  EXPECT_EQ(p.options.progressBar, false);
}

TEST(HostOptions, DefaultsWithoutOptions) {
  const ParsedOptions p = ParseHostOptions(Words("get --keyword " + kSha1 + " --size 100 -o x"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.blockBytes, 4u << 20);
  EXPECT_EQ(p.options.maxSources, 0);
  EXPECT_FALSE(p.options.progressBar.has_value());
  EXPECT_FALSE(p.options.udpPort.has_value());
  EXPECT_TRUE(p.options.configDir.empty());
}

TEST(HostOptions, NoArgumentsOrHelpAsksForUsage) {
  EXPECT_EQ(ParseHostOptions({}).options.command, HostOptions::Command::kHelp);
  EXPECT_EQ(ParseHostOptions({"--help"}).error, "");
  EXPECT_EQ(ParseHostOptions({"--help"}).options.command, HostOptions::Command::kHelp);
}

TEST(HostOptions, RefusesWhatItCannotUse) {
  // A complete, valid command with a trailing space, so that whatever a row appends is the one
  // thing wrong with it.
  const std::string get = "get --keyword " + kSha1 + " --size 100 -o x ";
  // Rows pair a command line with its whole message, so a change of wording must be made here too.
  // Several sit at a limit: 65536 is one more than the largest port, and the digits of
  // 99999999999999999999G already exceed 64 bits before the suffix is applied. Block sizes have a
  // floor and a ceiling: 1K and 2G are refused, while 1M is accepted in another test.
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"fetch", "unknown command 'fetch'"},
      {"share", "share needs at least one FILE"},
      {"share a --udp-port", "--udp-port needs a value"},
      {"share a --udp-port 65536", "bad value for --udp-port: '65536'"},
      {"share a --udp-port 12x", "bad value for --udp-port: '12x'"},
      {"share a --lan-ports 9600", "bad value for --lan-ports: '9600'"},
      {"share a --frobnicate", "unknown option '--frobnicate'"},
      {"share a --upload-limit 4194304", "bad value for --upload-limit: '4194304'"},
      {"share a --playing 23,5", "bad value for --playing: '23,5'"},
      {"get --size 100 -o x", "get needs --keyword SHA1"},
      {"get --keyword " + kSha1 + " -o x", "get needs --size BYTES"},
      {"get --keyword " + kSha1 + " --size 100", "get needs -o PATH"},
      {"get --keyword abc --size 1 -o x", "bad value for --keyword: 'abc'"},
      {"get --keyword " + std::string(40, 'g') + " --size 1 -o x",
       "bad value for --keyword: '" + std::string(40, 'g') + "'"},
      {"get --keyword " + kSha1 + " --size 0 -o x", "bad value for --size: '0'"},
      {"get --keyword " + kSha1 + " --size 99999999999999999999G -o x",
       "bad value for --size: '99999999999999999999G'"},
      {get + "--block-size 1K", "bad value for --block-size: '1K'"},
      {get + "--block-size 2G", "bad value for --block-size: '2G'"},
      {get + "--stall-timeout 0", "bad value for --stall-timeout: '0'"},
      {get + "--progress fancy", "bad value for --progress: 'fancy'"},
      {get + "extra", "unexpected argument 'extra'"},
  };
  // All rows share this one expectation, so the line is printed to tell which of them failed.
  for (const auto& c : cases) EXPECT_EQ(ParseHostOptions(Words(c.line)).error, c.error) << c.line;
}

}  // namespace
