/*
 * Cuts a file into inclusive byte ranges and moves them between a pending queue and a map of taken
 * ranges, keyed by ticket.
 */
#include "BlockPlan.h"

#include <algorithm>

BlockPlan::BlockPlan(uint64_t fileBytes, uint32_t blockBytes) : fileBytes_(fileBytes) {
  // A block size of 0 would leave the loop below stuck at its first start.
  const uint64_t step = std::max<uint64_t>(blockBytes, 1);
  for (uint64_t start = 0; start < fileBytes; start += step)
    pending_.push_back({start, std::min(start + step, fileBytes) - 1});
}

std::optional<std::pair<BlockPlan::Ticket, BlockPlan::Range>> BlockPlan::Take() {
  if (pending_.empty()) return std::nullopt;
  const Range range = pending_.front();
  pending_.pop_front();
  const Ticket ticket = nextTicket_++;
  taken_.emplace(ticket, range);
  return std::make_pair(ticket, range);
}

bool BlockPlan::Return(Ticket ticket, uint64_t bytesWritten) {
  const auto taken = taken_.find(ticket);
  if (taken == taken_.end()) return false;
  const Range range = taken->second;
  taken_.erase(taken);
  const uint64_t written = std::min(bytesWritten, range.Length());
  doneBytes_ += written;
  if (written == range.Length()) return true;
  // With 100 bytes written of range 0 to 4095, range 100 to 4095 is queued again.
  pending_.push_front({range.start + written, range.end});
  return false;
}
