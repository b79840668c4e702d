/*
 * Turns the command line into a HostOptions value or an error text. The first argument selects the
 * command; the rest are matched as flags, as options whose handlers check and store the value that
 * follows, or as files to share. Parsing stops at the first error, with the options then only
 * partly filled in, so the error must be checked before they are used. What a command requires is
 * checked last, because options may come in any order.
 */
#include "HostOptions.h"

#include <charconv>
#include <functional>
#include <map>

namespace {

// The whole text must be decimal digits: 12x fails because parsing stops at the x, and signs,
// spaces and numbers beyond 64 bits fail as well.
bool ParseUnsigned(const std::string& text, uint64_t& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty();
}

// Both bounds are inclusive. The value may have been overwritten even when the result is false, so
// callers use it only on success.
bool ParseBounded(const std::string& text, uint64_t low, uint64_t high, uint64_t& value) {
  return ParseUnsigned(text, value) && value >= low && value <= high;
}

// A size with an optional binary suffix: 4194304, 4096K, 4M, 1G.
bool ParseByteSize(const std::string& text, uint64_t& value) {
  // back() below needs at least one character.
  if (text.empty()) return false;
  uint64_t scale = 1;
  std::string digits = text;
  switch (text.back()) {
    case 'K':
    case 'k':
      scale = 1ull << 10;
      break;
    case 'M':
    case 'm':
      scale = 1ull << 20;
      break;
    case 'G':
    case 'g':
      scale = 1ull << 30;
      break;
    default:
      break;
  }
  // A suffix without a number, such as M, leaves an empty text, which ParseUnsigned rejects.
  if (scale != 1) digits.pop_back();
  // Dividing the limit avoids an overflow in the product: 17179869183G still fits into 64 bits,
  // 17179869184G would be exactly 2^64 and is refused. A plain 4M becomes 4 * 1048576 = 4194304.
  if (!ParseUnsigned(digits, value) || value > UINT64_MAX / scale) return false;
  value *= scale;
  return true;
}

// SHA-1 has 20 bytes, hence 40 digits; both cases are accepted here.
bool IsSha1Hex(const std::string& text) {
  if (text.size() != 40) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

const char* HostUsage() {
  return "usage:\n"
         "  vdd-host share [options] FILE...\n"
         "      announce the files to the peer server and serve them to other clients\n"
         "      until SIGINT or SIGTERM\n"
         "  vdd-host get [options] --keyword SHA1 --size BYTES -o PATH\n"
         "      download a file from the clients that share it and check its SHA-1\n"
         "\n"
         "settings (default: test_app.ini beside the executable):\n"
         "  --config DIR         read DIR/test_app.ini; logs go to DIR/log\n"
         "  --login-url URLS     login-service URLs, separated by ';'\n"
         "  --ca-file FILE       certificate authority (PEM) trusted for the login service\n"
         "  --udp-port N         local UDP port for peer connections\n"
         "  --lan-ports C,S      LAN search client and server ports\n"
         "  --console-log        library log records on stderr\n"
         "  --file-log / --no-file-log\n"
         "  --login-timeout S    seconds the login and the P2P bring-up may take (60)\n"
         "share:\n"
         "  --upload-limit KB/s  upload rate limit (0: none)\n"
         "  --playing IDS        games running now (ids separated by ';'): uploads follow\n"
         "                       the peer server's in-game rule\n"
         "get:\n"
         "  --block-size N[K|M]  bytes per block (4M)\n"
         "  --max-sources N      at most N sources at once (peer server's limit)\n"
         "  --stall-timeout S    a source without progress for S seconds gives its block back (30)\n"
         "  --search-timeout S   seconds to look for sources (60)\n"
         "  --progress bar|lines progress display (bar on a terminal)\n"
         "\n"
         "exit status: 0 done, 1 failed, 2 bad command line, 3 login failed, 4 SHA-1 mismatch\n";
}

// An empty command line and the help words return without an error and leave the command at its
// default, kHelp.
ParsedOptions ParseHostOptions(const std::vector<std::string>& arguments) {
  ParsedOptions parsed;
  // The handlers below write through this reference, straight into the result.
  HostOptions& o = parsed.options;
  if (arguments.empty()) return parsed;

  const std::string& command = arguments[0];
  if (command == "share")
    o.command = HostOptions::Command::kShare;
  else if (command == "get")
    o.command = HostOptions::Command::kGet;
  else if (command == "help" || command == "--help" || command == "-h")
    return parsed;
  else {
    parsed.error = "unknown command '" + command + "'";
    return parsed;
  }

  // Scratch space shared by the handlers; each one parses into it and copies the value out before
  // the next runs.
  uint64_t number = 0;
  // One second to one day. Zero is refused, which matters for the login: HostSession::RunUntil
  // takes 0 seconds as no deadline at all.
  auto seconds = [&number](const std::string& v, int& out) {
    if (!ParseBounded(v, 1, 86400, number)) return false;
    out = static_cast<int>(number);
    return true;
  };
  // Stored as an optional, so that a port given as 0 differs from one left out.
  auto port = [&number](const std::string& v, std::optional<int>& out) {
    if (!ParseBounded(v, 0, 65535, number)) return false;
    out = static_cast<int>(number);
    return true;
  };
  // Options with a value: the handler says whether the value is acceptable.
  const std::map<std::string, std::function<bool(const std::string&)>> valued = {
      {"--config",
       [&](const std::string& v) {
         o.configDir = v;
         return !v.empty();
       }},
      {"--login-url",
       [&](const std::string& v) {
         o.loginUrls = v;
         return !v.empty();
       }},
      {"--ca-file",
       [&](const std::string& v) {
         o.caFile = v;
         return !v.empty();
       }},
      {"--udp-port", [&](const std::string& v) { return port(v, o.udpPort); }},
      {"--lan-ports",
       [&](const std::string& v) {
         // Splits at the first comma, so 4000,4001 sets both ports. A missing part or a second
         // comma fails in the port check.
         const size_t comma = v.find(',');
         return comma != std::string::npos && port(v.substr(0, comma), o.lanClientPort) &&
                port(v.substr(comma + 1), o.lanServerPort);
       }},
      {"--login-timeout", [&](const std::string& v) { return seconds(v, o.loginSeconds); }},
      {"--upload-limit",
       [&](const std::string& v) {
         // The largest value gives 4194303 * 1024 = 4294966272 bytes, just under 2^32.
         if (!ParseBounded(v, 0, 4194303, number)) return false;  // below 4 GiB/s in bytes
         o.uploadLimitKb = static_cast<unsigned>(number);
         return true;
       }},
      {"--playing",
       [&](const std::string& v) {
         o.playing = v;
         // Only the characters are checked, not that there is an id between separators.
         return !v.empty() && v.find_first_not_of("0123456789;") == std::string::npos;
       }},
      {"--keyword",
       [&](const std::string& v) {
         // Keywords are compared as text: lower case, as share announces them.
         o.keyword = v;
         // GetCommand compares this text with the lower-case digest of the finished file, so an
         // upper-case keyword would never match. The check below looks at the unchanged input,
         // which accepts either case.
         for (char& c : o.keyword)
           if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
         return IsSha1Hex(v);
       }},
      {"--size", [&](const std::string& v) { return ParseByteSize(v, o.size) && o.size > 0; }},
      {"-o",
       [&](const std::string& v) {
         o.output = v;
         return !v.empty();
       }},
      {"--output",
       [&](const std::string& v) {
         o.output = v;
         return !v.empty();
       }},
      {"--block-size",
       [&](const std::string& v) {
         // A block travels as one request of at most 4 GiB - 1 bytes; at
         // least one piece (32 KiB) keeps the request count sane.
         if (!ParseByteSize(v, number) || number < (32u << 10) || number > (1u << 30)) return false;
         // The cast cannot lose bits, since the check above stops at 1 GiB.
         o.blockBytes = static_cast<uint32_t>(number);
         return true;
       }},
      {"--max-sources",
       [&](const std::string& v) {
         // Zero is not accepted here; leaving the option out is the way to get the peer server's
         // limit.
         if (!ParseBounded(v, 1, 1000, number)) return false;
         o.maxSources = static_cast<int>(number);
         return true;
       }},
      {"--stall-timeout", [&](const std::string& v) { return seconds(v, o.stallSeconds); }},
      {"--search-timeout", [&](const std::string& v) { return seconds(v, o.searchSeconds); }},
      {"--progress",
       [&](const std::string& v) {
         if (v != "bar" && v != "lines") return false;
         // Either word sets the optional; only when it stays unset does the terminal decide.
         o.progressBar = v == "bar";
         return true;
       }},
  };

  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // Flags and options may repeat, and the last one wins, so --no-file-log after --file-log turns
    // the file log off.
    if (word == "--console-log")
      o.consoleLog = true;
    else if (word == "--file-log")
      o.fileLog = true;
    else if (word == "--no-file-log")
      o.fileLog = false;
    else if (auto handler = valued.find(word); handler != valued.end()) {
      // The next word is taken as the value even if it looks like an option: in --config --size,
      // the directory is --size.
      if (i + 1 >= arguments.size()) {
        parsed.error = word + " needs a value";
        return parsed;
      }
      // The index moves onto the value here, so the message below quotes the value and the loop
      // then continues after it.
      if (!handler->second(arguments[++i])) {
        parsed.error = "bad value for " + word + ": '" + arguments[i] + "'";
        return parsed;
      }
    } else if (!word.empty() && word[0] == '-') {
      // A single dash ends up here too. A file whose name starts with a dash can be given with a
      // path, as in ./-name.
      parsed.error = "unknown option '" + word + "'";
      return parsed;
    } else if (o.command == HostOptions::Command::kShare) {
      o.files.push_back(word);
    } else {
      parsed.error = "unexpected argument '" + word + "'";
      return parsed;
    }
  }

  if (o.command == HostOptions::Command::kShare && o.files.empty()) parsed.error = "share needs at least one FILE";
  // An empty keyword, a zero size or an empty output can only mean that the option was left out,
  // because the handlers refuse such values. The first one missing is reported.
  if (o.command == HostOptions::Command::kGet) {
    if (o.keyword.empty())
      parsed.error = "get needs --keyword SHA1";
    else if (o.size == 0)
      parsed.error = "get needs --size BYTES";
    else if (o.output.empty())
      parsed.error = "get needs -o PATH";
  }
  return parsed;
}
