#pragma once

#include <memory>
#include <unordered_set>
#include <vector>

// The live connections of a listener, so that it can count them and close
// them all when the server stops. A connection adds itself when made and
// removes itself when destroyed; the set is shared, so it outlives the
// listener while the last cancelled handlers still hold connections.
class IClosableConnection {
 public:
  virtual ~IClosableConnection() = default;
  // Closes the socket and cancels timers; pending handlers then return.
  virtual void Shutdown() = 0;
};

class ConnectionSet {
 public:
  void Add(IClosableConnection* connection) { live_.insert(connection); }
  void Remove(IClosableConnection* connection) { live_.erase(connection); }
  size_t size() const { return live_.size(); }
  void ShutdownAll() {
    const std::vector<IClosableConnection*> snapshot(live_.begin(), live_.end());
    for (IClosableConnection* connection : snapshot) connection->Shutdown();
  }

 private:
  std::unordered_set<IClosableConnection*> live_;
};
