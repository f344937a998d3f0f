// ConnectionSlots: the bound on open connections over both ports. Every accepted socket holds a
// place until it closes, so the service never runs out of descriptors however many connections
// arrive. A connection that has not yet shown what it is (a line connection that sent bytes but
// no command, a web connection whose request is not answered yet) may lose its place to a
// newcomer when every place is taken: a flood of half-spoken connections cannot lock clients
// out. Listening line clients, clients that spoke and WebSocket clients keep theirs.
// Used on the io thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

namespace bridge::network {

class ConnectionSlots {
 public:
  class Place;
  // One open connection (the Place that holds it points here).
  struct Entry {
    Place* owner = nullptr;
    bool undecided = false;
    std::chrono::steady_clock::time_point since{};
    std::function<void()> evict;
  };

  // A connection's place. Freed when the Place is destroyed (or its connection was evicted).
  class Place {
   public:
    Place() = default;
    Place(Place&& other) noexcept;
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

    // From now on the connection may be closed for a newcomer (`evict` closes it); the oldest
    // such connection goes first.
    void undecided(std::function<void()> evict);
    // The connection is a client now: it keeps its place.
    void decided();
    explicit operator bool() const { return table_ != nullptr; }

   private:
    friend class ConnectionSlots;
    struct Table;
    Place(std::shared_ptr<Table> table, std::list<Entry>::iterator entry);
    void release();

    // Shared with the table, which may go before its last connection does (at shut-down);
    // null once released (or evicted).
    std::shared_ptr<Table> table_;
    std::list<Entry>::iterator entry_;
  };

  // `gauge`, when given, follows the number of open connections (for the diagnostics page).
  explicit ConnectionSlots(std::size_t capacity, std::atomic<std::int64_t>* gauge = nullptr);
  // Places still held stay valid; the gauge is no longer written.
  ~ConnectionSlots();
  ConnectionSlots(const ConnectionSlots&) = delete;
  ConnectionSlots& operator=(const ConnectionSlots&) = delete;

  // A place for a new connection. When every place is taken, the undecided connection that has
  // been so longest is closed for it; an empty Place when none is (the newcomer is refused).
  Place take();

  std::size_t open() const;


 private:
  bool evictOldestUndecided();

  std::size_t capacity_;
  std::shared_ptr<Place::Table> table_;
};

}  // namespace bridge::network
