/*
 * Checks that CSingleton builds a single object when sixteen threads ask for it, and that
 * CAtomic32 returns the updated value.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/lumen/Atomic32.h"
#include "platform/lumen/Singleton.h"

namespace {

CAtomic32 g_constructions;

struct Counted : CSingleton<Counted> {
  Counted() { g_constructions.Increment(); }
};

TEST(CSingleton, CreatesOneInstanceAcrossThreads) {
  std::vector<std::thread> threads;
  // Sized up front, so each thread writes its own slot and needs no lock.
  std::vector<Counted*> seen(16);
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = Counted::InstancePtr(); });
  for (auto& t : threads) t.join();
  for (Counted* p : seen) EXPECT_EQ(p, &Counted::Instance());
  EXPECT_EQ(g_constructions.Value(), 1);
}

TEST(CAtomic32, ReturnsTheNewValue) {
  CAtomic32 a(5);
  EXPECT_EQ(a.Increment(), 6);
  EXPECT_EQ(a.Decrement(), 5);
  EXPECT_EQ(a.Decrement(), 4);
}

}  // namespace
