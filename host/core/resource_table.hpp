#pragma once
// Host-side objects held for one web view under numeric handles (file handles,
// updates, downloaded archives, images, menus, tray icons, channel payloads).
// Closed with their web view.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace quill {

class Resource {
 public:
  virtual ~Resource() = default;
  // Releases what the resource holds; also run when the table goes away.
  virtual void close() {}
};

class ResourceTable {
 public:
  // Handles one web view holds at a time, of every kind together: far above
  // what a frontend keeps, so a page that never lets go can't fill the host.
  static constexpr std::size_t max_resources = 16384;

  ResourceTable() = default;
  ~ResourceTable();
  ResourceTable(const ResourceTable&) = delete;
  ResourceTable& operator=(const ResourceTable&) = delete;

  // Refused when `max_resources` are held.
  std::expected<std::uint32_t, std::string> add(std::shared_ptr<Resource> resource);
  // A message of the host's waiting for the page to fetch it: counted, never
  // refused (the message would be lost).
  std::uint32_t add_message(std::shared_ptr<Resource> resource);
  // Adds `resource` unless `limit` resources of type T are held already (or
  // `max_resources` of every kind).
  template <class T>
  std::optional<std::uint32_t> add_within(std::shared_ptr<T> resource, std::size_t limit) {
    return add_within(std::move(resource), limit, [](const T&) { return std::size_t{1}; });
  }
  // Adds `resource` unless the weights of the resources of type T held, its
  // own included, would come to more than `limit` (or `max_resources` are held).
  template <class T, class Weight>
  std::optional<std::uint32_t> add_within(std::shared_ptr<T> resource, std::size_t limit, Weight weight) {
    std::lock_guard lock(mutex_);
    if (items_.size() >= max_resources) return std::nullopt;
    std::size_t held = weight(*resource);
    for (const auto& item : items_)
      if (const auto* t = dynamic_cast<const T*>(item.second.get())) held += weight(*t);
    if (held > limit) return std::nullopt;
    return add_locked(std::move(resource));
  }
  // The weights of the resources of type T held, together.
  template <class T, class Weight>
  std::size_t weigh(Weight weight) const {
    std::lock_guard lock(mutex_);
    std::size_t held = 0;
    for (const auto& item : items_)
      if (const auto* t = dynamic_cast<const T*>(item.second.get())) held += weight(*t);
    return held;
  }
  std::shared_ptr<Resource> get(std::uint32_t rid) const;
  template <class T>
  std::shared_ptr<T> get_as(std::uint32_t rid) const {
    return std::dynamic_pointer_cast<T>(get(rid));
  }
  // Removes the handle and gives the resource without closing it.
  std::shared_ptr<Resource> take(std::uint32_t rid);
  // Removes and closes; false when there was no such handle.
  bool close(std::uint32_t rid);
  void close_all();
  std::size_t size() const;

  // What a service keeps about this web view beside its handles (a page
  // can't reach it by a handle), made on first use. Outlives the table while
  // someone holds it.
  template <class T>
  std::shared_ptr<T> state() {
    std::lock_guard lock(mutex_);
    auto& slot = states_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return std::static_pointer_cast<T>(slot);
  }

 private:
  std::uint32_t add_locked(std::shared_ptr<Resource> resource);

  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> items_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace quill
