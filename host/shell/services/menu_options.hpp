#pragma once
// Turning the page's menu arguments into menu nodes: the options of a new
// item, lists of items (handles or options), and handles back to the page.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/call.hpp"
#include "shell/services/menu_node.hpp"

namespace quill::services {

class MenuFactory {
 public:
  MenuFactory(const Call& call, std::shared_ptr<MenuHost> host, std::uint64_t& next_id,
              std::shared_ptr<Channel> handler)
      : call_(call), host_(std::move(host)), next_id_(next_id), handler_(std::move(handler)) {}

  // A new node, added to the call's resource table.
  std::expected<std::shared_ptr<MenuNode>, std::string> create(MenuKind kind, const json& options);
  // The nodes a list of items names or describes, checked to fit into `parent`.
  std::expected<std::vector<std::shared_ptr<MenuNode>>, std::string> items(const json& list, const MenuNode* parent);
  // One item: a rid, [rid, kind], or options of a new item.
  std::expected<std::shared_ptr<MenuNode>, std::string> item(const json& value, const MenuNode* parent);
  // Takes the handles of the nodes this factory made out of the table again:
  // a call that fails keeps nothing the page never got a handle to.
  void discard();

 private:
  const Call& call_;
  std::shared_ptr<MenuHost> host_;
  std::uint64_t& next_id_;
  std::shared_ptr<Channel> handler_;
  std::vector<std::uint32_t> made_;
};

// The menu node under a rid argument.
std::expected<std::shared_ptr<MenuNode>, std::string> menu_node_arg(const Call& call, std::string_view key = "rid");

// [rid, id, kind], with the node given a handle in the call's table if it has none there.
std::expected<json, std::string> describe_node(const Call& call, MenuNode& node);

}  // namespace quill::services
