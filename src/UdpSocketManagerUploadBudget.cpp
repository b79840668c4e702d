/*
 * Works out how many bytes the current slot still allows and steps through the slots of a second.
 */
#include "UdpSocketManagerUploadBudget.h"

uint64_t UploadBudget::budget() const {
  if (limit_ == 0) return kUnlimitedBudget;
  // With a limit of 1000 in slot 2, 1000 * 3 / 10 allows 300; after 120 sent, 180 remain.
  const uint64_t allowed = limit_ * (slot_ + 1) / kSlotsPerSecond;
  return allowed > sent_this_second_ ? allowed - sent_this_second_ : 0;
}

void UploadBudget::advance_slot() {
  if (slot_ + 1 >= kSlotsPerSecond) {
    slot_ = 0;
    sent_this_second_ = 0;
  } else {
    ++slot_;
  }
}
