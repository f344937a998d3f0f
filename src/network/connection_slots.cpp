// Places of open connections, and evicting undecided ones when all are taken.
#include "network/connection_slots.h"

#include <utility>

namespace bridge::network {

struct ConnectionSlots::Place::Table {
  std::list<Entry> entries;
  std::atomic<std::int64_t>* gauge = nullptr;

  void changed() const {
    if (gauge != nullptr) gauge->store(static_cast<std::int64_t>(entries.size()), std::memory_order_relaxed);
  }
};

ConnectionSlots::Place::Place(std::shared_ptr<Table> table, std::list<Entry>::iterator entry)
    : table_(std::move(table)), entry_(entry) {
  entry_->owner = this;
}

ConnectionSlots::Place::Place(Place&& other) noexcept
    : table_(std::move(other.table_)), entry_(other.entry_) {
  other.table_ = nullptr;
  if (table_) entry_->owner = this;
}

ConnectionSlots::Place& ConnectionSlots::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    release();
    table_ = std::exchange(other.table_, nullptr);
    entry_ = other.entry_;
    if (table_) entry_->owner = this;
  }
  return *this;
}

ConnectionSlots::Place::~Place() { release(); }

void ConnectionSlots::Place::release() {
  if (!table_) return;
  table_->entries.erase(entry_);
  table_->changed();
  table_ = nullptr;
}

void ConnectionSlots::Place::undecided(std::function<void()> evict) {
  if (!table_) return;
  if (!entry_->undecided) entry_->since = std::chrono::steady_clock::now();
  entry_->undecided = true;
  entry_->evict = std::move(evict);
}

void ConnectionSlots::Place::decided() {
  if (!table_) return;
  entry_->undecided = false;
  entry_->evict = nullptr;
}

ConnectionSlots::ConnectionSlots(std::size_t capacity, std::atomic<std::int64_t>* gauge)
    : capacity_(capacity), table_(std::make_shared<Place::Table>()) {
  table_->gauge = gauge;
}

ConnectionSlots::~ConnectionSlots() { table_->gauge = nullptr; }

std::size_t ConnectionSlots::open() const { return table_->entries.size(); }

ConnectionSlots::Place ConnectionSlots::take() {
  if (table_->entries.size() >= capacity_ && !evictOldestUndecided()) return Place();
  table_->entries.push_back(Entry{});
  table_->changed();
  return Place(table_, std::prev(table_->entries.end()));
}

// A linear walk: it runs only when every place is taken, and there are a few hundred of them.
bool ConnectionSlots::evictOldestUndecided() {
  auto& entries = table_->entries;
  auto oldest = entries.end();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->undecided && (oldest == entries.end() || it->since < oldest->since)) oldest = it;
  }
  if (oldest == entries.end()) return false;
  // The place is freed before the connection is closed: closing may end the connection (and
  // destroy its Place) at once or only later, and the newcomer must not wait either way.
  std::function<void()> evict = std::move(oldest->evict);
  oldest->owner->table_ = nullptr;
  entries.erase(oldest);
  table_->changed();
  if (evict) evict();
  return true;
}

}  // namespace bridge::network
