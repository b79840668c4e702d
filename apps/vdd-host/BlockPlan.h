#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

// Which byte ranges of a download are still to fetch. The file is cut into
// blocks of a fixed size; a source takes one range at a time and gives it
// back with the number of bytes it wrote from the range's start. Whatever is
// left of a range (a failed or shortened block) goes to the front of the
// queue, so that the file fills from the start and a stalled range is the
// next one handed out.
class BlockPlan {
 public:
  struct Range {
    uint64_t start = 0;
    uint64_t end = 0;  // inclusive
    uint64_t Length() const { return end - start + 1; }
  };
  using Ticket = uint64_t;

  BlockPlan(uint64_t fileBytes, uint32_t blockBytes);

  // The next range to fetch, or nothing when every range is done or taken.
  std::optional<std::pair<Ticket, Range>> Take();
  // Gives a taken range back after `bytesWritten` bytes from its start were
  // written; the rest (if any) is queued again. True when the range is done.
  bool Return(Ticket ticket, uint64_t bytesWritten);

  uint64_t FileBytes() const { return fileBytes_; }
  uint64_t DoneBytes() const { return doneBytes_; }
  size_t PendingRanges() const { return pending_.size(); }
  size_t TakenRanges() const { return taken_.size(); }
  bool Complete() const { return doneBytes_ == fileBytes_; }

 private:
  uint64_t fileBytes_;
  uint64_t doneBytes_ = 0;
  Ticket nextTicket_ = 1;
  std::deque<Range> pending_;
  std::map<Ticket, Range> taken_;
};
