/*
 * Downloads one file from several clients at once and verifies it. Run prepares the output, brings
 * the session online, then alternates short slices of event handling with Tick until the plan is
 * complete, an error is fatal, a signal arrives or the search limit passes without a usable
 * source. Search replies create sources and Assign gives them ranges; peer events and stall checks
 * pass through ReleaseBlock, which hands the range back to the plan. A source's ticket is set only
 * while it holds a range, and both the event handling and the byte counts depend on that.
 */
#include "GetCommand.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DAMain.h"
#include "FileDigest.h"
#include "TransferCodes.h"
#include "platform/lumen/CodeConversion.h"

namespace {

constexpr int kMaxFailuresPerSource = 3;
constexpr auto kRetryPause = std::chrono::seconds(2);
constexpr auto kBusyPause = std::chrono::seconds(5);
constexpr int kMaxBusyReplies = 12;
constexpr auto kSearchInterval = std::chrono::seconds(5);
// Upper bound of one event slice, and so roughly how late a stall or an expired pause is noticed.
constexpr int kTickMs = 250;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

bool IsTerminal(std::FILE* f) {
  return ::isatty(::fileno(f)) == 1;
}

// User and system CPU seconds of the process so far.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // For example, 2 s and 500000 us give 2.5.
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

// The session and the options are kept by reference, so both must outlive this object. An explicit
// progress setting wins over the terminal check.
GetCommand::GetCommand(HostSession& session, const HostOptions& options)
    : session_(session),
      options_(options),
      keyword_(CodeConversion::utf82t(options.keyword)),
      outputPath_(CodeConversion::utf82t(options.output)),
      plan_(options.size, options.blockBytes),
      progress_(stdout, options.progressBar.value_or(IsTerminal(stdout))) {}

GetCommand::~GetCommand() {
  // A peer leaves the library's queue and drops its connection when cancelled.
  for (auto& source : sources_)
    if (source->peer) source->peer->CancelPartFile();
}

int GetCommand::Run() {
  // Done before the login, so that an unusable output path fails without contacting any server.
  if (!PrepareOutput()) return 1;
  // Installed before Start, so that events raised while the session comes up already reach this
  // object.
  session_.SetEventHandler(
      [this](unsigned long id, unsigned int a, long b, const ProtoValue& value) { OnEvent(id, a, b, value); });
  if (!session_.Start() || !session_.WaitOnline(options_.loginSeconds)) {
    std::fprintf(stderr, "vdd-host: %s\n", session_.error().c_str());
    // A signal during the login counts as a plain failure (1), not as a failed login (3).
    return session_.Interrupted() ? 1 : 3;
  }

  // The clocks start only once the session is online: the login counts neither toward the search
  // limit nor in the reported rate.
  startedAt_ = lastSourceSeen_ = Clock::now();
  Search();
  const auto searchLimit = std::chrono::seconds(options_.searchSeconds);
  // The slice ends early when the last block arrives, so that the time taken is not rounded up to a tick.
  const auto finished = [this] { return plan_.Complete() || !fatal_.empty(); };
  while (!finished() && !session_.Interrupted()) {
    session_.RunFor(kTickMs, finished);
    Tick();
    // Sources that are paused or waiting still count as active; the search limit runs only while
    // there are no sources or all have been dropped.
    if (ActiveSources() > 0)
      lastSourceSeen_ = Clock::now();
    else if (Clock::now() - lastSourceSeen_ > searchLimit) {
      fatal_ = "no source could deliver the file (searched for " + std::to_string(options_.searchSeconds) + " s)";
      for (const auto& source : sources_)
        if (!source->lastProblem.empty()) fatal_ += "\n  " + source->name + ": " + source->lastProblem;
    }
  }
  progress_.Finish(Snapshot());
  return Finish();
}

bool GetCommand::PrepareOutput() {
  // The peers write into the file block by block; it gets its final size
  // first so that nothing of an older, longer file stays behind.
  const int fd = ::open(options_.output.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // Setting the size also extends a new or shorter file, so its length says nothing about how much
  // was downloaded.
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(options_.size)) != 0) {
    std::fprintf(stderr, "vdd-host: cannot prepare %s: %s\n", options_.output.c_str(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

void GetCommand::OnEvent(unsigned long id, unsigned int a, long b, const ProtoValue& value) {
  if (id == DAEVT_SEARCH_SOURCE_RESULT)
    OnSearchResult(value);
  else if (id == DAEVT_PEER_STATE)
    OnPeerState(a, b, value);
}

void GetCommand::Search() {
  lastSearch_ = Clock::now();
  ProtoValue query;
  query[L"strSha1"] = keyword_;
  query[L"strExpectedNum"] = static_cast<int>(MaxSources());
  CDAMain::Instance().C2PSSearchSource(query);
}

void GetCommand::OnSearchResult(const ProtoValue& value) {
  // Replies for another keyword are ignored.
  if (value[L"strSha1"].string() != keyword_) return;
  const unsigned int clientId = value[L"ui32ClientId"].uinteger();
  // Dropped sources stay in the list, so a client that was given up is not added again by a later
  // search.
  for (const auto& source : sources_)
    if (source->clientId == clientId) return;
  // Only as many sources as may run at once; the next search finds more.
  if (ActiveSources() >= MaxSources()) return;

  auto source = std::make_unique<Source>();
  source->clientId = clientId;
  source->ip = value[L"strIp"].string();
  source->port = value[L"ui16Port"].uinteger();
  source->name = CodeConversion::t2utf8(source->ip) + ":" + std::to_string(source->port);
  source->peer = std::make_unique<CRXDownloadPeer>(clientId, source->ip, source->port, false, outputPath_,
                                                   static_cast<int>(sources_.size()));
  source->peer->SetFileHash(keyword_);
  // These two members are optional in a reply; the peer is told only what the reply holds.
  if (value.has_member(L"ui8NatType")) source->peer->SetNatType(value[L"ui8NatType"].integer());
  if (value.has_member(L"ui32Uid")) source->peer->SetUid(value[L"ui32Uid"].uinteger());
  // Taken before the move empties the pointer. The Source lives on the heap, so this reference,
  // and the block address handed to the peer, stay valid when the vector grows.
  Source& added = *source;
  sources_.push_back(std::move(source));
  Assign(added);
}

GetCommand::Source* GetCommand::FindByPeer(const ProtoValue& value) {
  // The event names its peer by address. The comparison uses the CDownloadPeer base pointer, which
  // can differ from the address of the derived object.
  const uint64_t address = value[L"peer"].uinteger64();
  for (auto& source : sources_)
    if (source->peer && reinterpret_cast<uintptr_t>(static_cast<CDownloadPeer*>(source->peer.get())) == address)
      return source.get();
  return nullptr;
}

void GetCommand::OnPeerState(unsigned int a, long b, const ProtoValue& value) {
  Source* source = FindByPeer(value);
  // A late event for a range that was already given back, after a stall for instance, finds no
  // ticket and is ignored.
  if (!source || !source->ticket) return;
  switch (ClassifyPeerState(a, b)) {
    case SourceVerdict::kBlockDone:
      // True only when the whole range was written; the source then gets its next range at once,
      // without waiting for a tick.
      if (ReleaseBlock(*source)) {
        source->failures = 0;
        source->busyReplies = 0;
        Assign(*source);
      } else {
        // The other client ended the range early: its copy is shorter.
        Fail(*source, "sent less than asked", true, kRetryPause);
      }
      break;
    case SourceVerdict::kRetry:
      ReleaseBlock(*source);
      Fail(*source, "block failed with code " + std::to_string(b), true, kRetryPause);
      break;
    case SourceVerdict::kRetryLater:
      // The range goes back so that another source can fetch it during the pause. Unlike Fail,
      // this path neither cancels the connection nor counts a failure.
      ReleaseBlock(*source);
      source->lastProblem = RequestFileCodeText(static_cast<RequestFileCode>(b));
      source->retryAt = Clock::now() + kBusyPause;
      // A source that stays busy for about a minute is given up.
      if (++source->busyReplies >= kMaxBusyReplies) source->dropped = true;
      break;
    case SourceVerdict::kDrop:
      ReleaseBlock(*source);
      source->dropped = true;
      source->lastProblem = RequestFileCodeText(static_cast<RequestFileCode>(b));
      source->peer->CancelPartFile();
      break;
    case SourceVerdict::kFatal:
      ReleaseBlock(*source);
      // A non-empty text here ends the loop in Run, since a local write error would hit every
      // source alike.
      fatal_ = "cannot write " + options_.output + " (error " + std::to_string(a) + ":" + std::to_string(b) + ")";
      break;
  }
}

bool GetCommand::ReleaseBlock(Source& source) {
  if (!source.ticket) return false;
  // Read before the ticket is cleared: if 1 MiB of a 4 MiB block was written, that 1 MiB is
  // credited and the remaining 3 MiB are queued again.
  const uint64_t written = source.block.transferred;
  source.bytesDone += written;
  const bool complete = plan_.Return(*source.ticket, written);
  // Clearing the ticket makes a second release do nothing, so no bytes are credited twice.
  source.ticket.reset();
  return complete;
}

void GetCommand::Fail(Source& source, const std::string& problem, bool countFailure, std::chrono::milliseconds pause) {
  source.lastProblem = problem;
  // A new connection: what the other client still sends for the old range
  // must not arrive in the next one.
  source.peer->CancelPartFile();
  // Failures are reset by a finished block, so the third in a row drops the source. Callers
  // release the block first, which leaves the range free for others during the pause.
  if (countFailure && ++source.failures >= kMaxFailuresPerSource) source.dropped = true;
  source.retryAt = Clock::now() + pause;
}

void GetCommand::Assign(Source& source) {
  // Callers need not check the source's state: one that is dropped, busy or pausing is left alone.
  // A new source has the clock's epoch as its retry time and so is not held back.
  if (source.dropped || source.ticket || Clock::now() < source.retryAt) return;
  const auto taken = plan_.Take();
  if (!taken) return;
  source.ticket = taken->first;
  // Cleared so that the byte count of the previous range is not credited to this one; the stall
  // check restarts from zero with it.
  source.block = {};
  source.block.start = taken->second.start;
  source.block.end = taken->second.end;
  source.lastTransferred = 0;
  source.lastProgress = Clock::now();
  if (!source.peer->DownloadPartFile(&source.block)) {
    // Release comes first, so that the range is queued again before the source starts its pause.
    ReleaseBlock(source);
    Fail(source, "the connection could not be started", true, kRetryPause);
  }
}

void GetCommand::Tick() {
  const auto now = Clock::now();
  const auto stallLimit = std::chrono::seconds(options_.stallSeconds);
  for (auto& source : sources_) {
    if (source->dropped) continue;
    source->peer->CountSpeed();
    if (source->ticket) {
      // Any change in the byte count restarts the stall limit, however slow the transfer is.
      if (source->block.transferred != source->lastTransferred) {
        source->lastTransferred = source->block.transferred;
        source->lastProgress = now;
      } else if (now - source->lastProgress > stallLimit) {
        ReleaseBlock(*source);
        Fail(*source, "no progress for " + std::to_string(options_.stallSeconds) + " s", true, kRetryPause);
      }
    }
    // Sources are visited in order, so a range released by a stalled source can go to a later one
    // in the same pass. The stalled source itself must wait out its pause first.
    Assign(*source);
  }
  // With no range pending, a new source would have nothing to fetch, so no search is sent.
  if (ActiveSources() < MaxSources() && now - lastSearch_ > kSearchInterval && plan_.PendingRanges() > 0) Search();
  progress_.Update(Snapshot());
}

size_t GetCommand::ActiveSources() const {
  size_t active = 0;
  for (const auto& source : sources_) active += source->dropped ? 0 : 1;
  return active;
}

size_t GetCommand::MaxSources() const {
  // The user's limit comes before the peer server's. Without a positive value from either, one
  // source is still allowed.
  if (options_.maxSources > 0) return static_cast<size_t>(options_.maxSources);
  const int fromServer = CDAMain::Instance().m_nMaxPeersPerTask;
  return fromServer > 0 ? static_cast<size_t>(fromServer) : 1;
}

ProgressSnapshot GetCommand::Snapshot() const {
  ProgressSnapshot snapshot;
  snapshot.totalBytes = plan_.FileBytes();
  snapshot.doneBytes = plan_.DoneBytes();
  snapshot.elapsedSeconds = Seconds(Clock::now() - startedAt_);
  for (const auto& source : sources_) {
    // Bytes of a held range are not in the plan yet. With 8 MiB done and 1 MiB of the current
    // block written, 9 MiB are shown; after the release the same bytes come from the plan instead.
    const uint64_t inFlight = source->ticket ? source->block.transferred : 0;
    snapshot.doneBytes += inFlight;
    if (source->dropped) continue;
    snapshot.sources.push_back({source->name, source->bytesDone + inFlight, source->peer->CurrentSpeed()});
  }
  return snapshot;
}

int GetCommand::Finish() {
  // Measured before the shutdown and the hashing, so the reported rate covers the transfer alone.
  const double seconds = Seconds(Clock::now() - startedAt_);
  // The transfer's cost, before the verification adds its own.
  const double cpuSeconds = CpuSeconds();
  // Peers are cancelled before the session stops and before the file is hashed, so that the check
  // reads a file they have finished with.
  for (auto& source : sources_) source->peer->CancelPartFile();
  session_.SetEventHandler(nullptr);
  session_.Stop();

  if (!plan_.Complete()) {
    // A fatal error is reported ahead of a signal when both occurred.
    const std::string why = !fatal_.empty() ? fatal_ : session_.Interrupted() ? "stopped by a signal" : "incomplete";
    std::fprintf(stderr, "vdd-host: download of %s failed: %s\n", options_.keyword.c_str(), why.c_str());
    return 1;
  }
  const FileDigest digest = Sha1OfFile(options_.output);
  // If the file cannot be read, the digest is empty and differs from the keyword too; the message
  // then shows the read error in place of a digest.
  if (digest.sha1 != options_.keyword) {
    std::fprintf(stderr, "vdd-host: %s: SHA-1 mismatch: expected %s, got %s\n", options_.output.c_str(),
                 options_.keyword.c_str(), digest.sha1.empty() ? digest.error.c_str() : digest.sha1.c_str());
    return 4;
  }
  std::printf("done %s %llu bytes in %.2f s, %s, cpu %.2f s, sha1 %s ok\n", options_.output.c_str(),
              static_cast<unsigned long long>(plan_.FileBytes()), seconds,
              FormatRate(seconds > 0 ? static_cast<double>(plan_.FileBytes()) / seconds : 0).c_str(), cpuSeconds,
              digest.sha1.c_str());
  // Dropped sources are listed as well, because they may have delivered part of the file.
  for (const auto& source : sources_)
    std::printf("source %s id %u %llu bytes%s%s\n", source->name.c_str(), source->clientId,
                static_cast<unsigned long long>(source->bytesDone),
                source->lastProblem.empty() ? "" : ", last problem: ", source->lastProblem.c_str());
  std::fflush(stdout);
  return 0;
}
