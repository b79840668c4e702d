#include "platform/lumen/MainThreadTask.h"

#include <memory>

#include "platform/win/MessageLoop.h"

int CRefThreadSafeBase::Release() {
  const int left = refs_.Decrement();
  if (left == 0) delete this;
  return left;
}

bool callOnMainThreadImpl(MainThreadRunFunction run, MainThreadTaskBase* task) {
  MessageLoop* loop = MessageLoop::Main();
  if (!run || !task || !loop) return false;
  task->AddRef();
  // The holder releases the reference exactly once, whether the handler ran
  // or was dropped with the loop.
  std::shared_ptr<MainThreadTaskBase> held(task, [](MainThreadTaskBase* t) { t->Release(); });
  loop->Post([run, held]() mutable {
    run(held.get());
    held.reset();
  });
  return true;
}
