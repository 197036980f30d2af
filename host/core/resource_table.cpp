/*
 * Keeps one web view's resources in a map from handle number to shared pointer, each access under
 * one mutex. Handle numbers come from a counter that starts at 1 and only goes up. take removes a
 * handle without closing it, close removes it and then closes it, and close_all empties the map
 * before closing anything.
 */
#include "core/resource_table.hpp"

#include <vector>

namespace quill {

ResourceTable::~ResourceTable() { close_all(); }

std::expected<std::uint32_t, std::string> ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  if (items_.size() >= max_resources)
    return std::unexpected("a web view can't hold more than " + std::to_string(max_resources) + " resources");
  return add_locked(std::move(resource));
}

std::uint32_t ResourceTable::add_message(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  return add_locked(std::move(resource));
}

std::uint32_t ResourceTable::add_locked(std::shared_ptr<Resource> resource) {
  auto rid = next_++;
  items_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::get(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second;
}

std::shared_ptr<Resource> ResourceTable::take(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  if (it == items_.end()) return nullptr;
  auto resource = std::move(it->second);
  items_.erase(it);
  return resource;
}

bool ResourceTable::close(std::uint32_t rid) {
  // The resource is taken out under the lock first, so resource->close runs without holding
  // mutex_.
  auto resource = take(rid);
  if (!resource) return false;
  resource->close();
  return true;
}

void ResourceTable::close_all() {
  std::map<std::uint32_t, std::shared_ptr<Resource>> items;
  {
    std::lock_guard lock(mutex_);
    // The map is swapped out, so each close runs unlocked and a close that reaches back into the
    // table can't deadlock on the non-recursive mutex_.
    items.swap(items_);
  }
  for (auto& [rid, resource] : items) resource->close();
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace quill
