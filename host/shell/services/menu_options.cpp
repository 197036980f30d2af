/*
 * Turns the page's menu arguments into menu nodes held in the call's resource table. `create`
 * reads and bounds every option, counts the new node against the web view's `MenuBudget`, and
 * applies its text, state, accelerator and icon. For containers it then builds the children
 * through `items` and `item`, which call `create` again for nested option objects. Every node
 * added to the table is recorded, so that `discard` can take them all out again when the call
 * fails later. `item` also accepts existing handles, and `describe_node` gives a node a handle in
 * the current table when it has none there.
 */
#include "shell/services/menu_options.hpp"

#include <cstdint>
#include <utility>

#include "core/args.hpp"
#include "core/text_bound.hpp"

namespace quill::services {
namespace {

std::string invalid_rid(std::uint64_t rid) { return "invalid resource id " + std::to_string(rid); }

// An explicit "kind" wins, and a non-string or unknown name gives nullopt, which `item` refuses.
// Otherwise the first key present decides, in the order item, items, checked, icon. For example,
// {"items": [], "checked": true} is a submenu, and options with none of these keys make a plain
// item.
std::optional<MenuKind> inferred_kind(const json& options) {
  if (auto kind = options.find("kind"); kind != options.end())
    return kind->is_string() ? kind_from_name(kind->get<std::string>()) : std::nullopt;
  if (options.contains("item")) return MenuKind::predefined;
  if (options.contains("items")) return MenuKind::submenu;
  if (options.contains("checked")) return MenuKind::check;
  if (options.contains("icon")) return MenuKind::icon;
  return MenuKind::item;
}

// "Copy", or {"About": {...}}: the item's name is the only key.
std::expected<Predefined, std::string> predefined_of(const Call& call, const json& options) {
  // Only the name is read here. In the object form the value under the single key is not looked
  // at.
  auto it = options.find("item");
  std::string name;
  if (it != options.end() && it->is_string())
    name = it->get<std::string>();
  else if (it != options.end() && it->is_object() && it->size() == 1)
    name = it->begin().key();
  else
    return std::unexpected(argument_error(call.command, "options", "`item`: expected a predefined item name"));
  auto item = predefined_from_name(name);
  if (!item) return std::unexpected("unknown predefined menu item `" + name + "`");
  return *item;
}

}  // namespace

std::expected<std::shared_ptr<MenuNode>, std::string> MenuFactory::create(MenuKind kind, const json& given) {
  // Missing or null options count as an empty object, so every field falls back to its default.
  const json options = given.is_null() ? json::object() : given;
  if (!options.is_object()) return std::unexpected(argument_error(call_.command, "options", "expected an object"));
  if (!call_.resources) return std::unexpected(std::string("the call has no web view"));

  auto id = option_field<std::string>(call_, options, "id");
  auto text = option_field<std::string>(call_, options, "text");
  auto enabled = option_field<bool>(call_, options, "enabled");
  auto checked = option_field<bool>(call_, options, "checked");
  auto accelerator_text = option_field<std::string>(call_, options, "accelerator");
  // The first failed field, in the order they were read, is the error returned.
  for (auto* failed : {id ? nullptr : &id.error(), text ? nullptr : &text.error(), enabled ? nullptr : &enabled.error(),
                       checked ? nullptr : &checked.error(), accelerator_text ? nullptr : &accelerator_text.error()})
    if (failed) return std::unexpected(*failed);

  // Absent fields are checked as empty text, so only given values can exceed `max_short_text`.
  for (auto [field, what] : {std::pair{&*id, "the menu item's id"},
                             {&*text, "the menu item's text"},
                             {&*accelerator_text, "the menu item's accelerator"}})
    if (auto ok = check_text(field->value_or(""), max_short_text, what); !ok) return std::unexpected(ok.error());

  Predefined predefined = Predefined::separator;
  if (kind == MenuKind::predefined) {
    auto item = predefined_of(call_, options);
    if (!item) return std::unexpected(item.error());
    predefined = *item;
  }
  std::optional<Accelerator> accelerator;
  // A given accelerator replaces a predefined item's usual one. The usual one is used only when no
  // accelerator is given.
  if (*accelerator_text) {
    auto parsed = parse_accelerator(**accelerator_text);
    if (!parsed) return std::unexpected(parsed.error());
    accelerator = *parsed;
  } else if (kind == MenuKind::predefined) {
    accelerator = predefined_accelerator(predefined);
  }
  std::shared_ptr<Image> icon;
  if (kind == MenuKind::icon) {
    auto image = image_arg(call_, "options.icon", options.value("icon", json()));
    if (!image) return std::unexpected(image.error());
    icon = *image;
  }

  // The argument of `value_or` is evaluated before the call, so the counter advances on every
  // create, even when the page gives an id.
  auto node_id = id->value_or(std::to_string(++next_id_));
  auto node_text = text->value_or(kind == MenuKind::predefined ? predefined_text(predefined) : std::string());
  auto budget = call_.resources->state<MenuBudget>();
  // Checked before construction, because the constructor already counts the node in the budget.
  if (auto ok = budget->check_new(node_id.size() + node_text.size()); !ok) return std::unexpected(ok.error());
  auto node = std::make_shared<MenuNode>(kind, std::move(node_id), host_, budget, predefined);
  node->handler = handler_;
  if (auto ok = node->set_text(std::move(node_text)); !ok) return std::unexpected(ok.error());
  node->set_enabled(enabled->value_or(true));
  node->set_checked(checked->value_or(false));
  node->set_accelerator(accelerator);
  node->set_icon(std::move(icon));
  if (node->is_container()) {
    // Children get the new node as parent, so the cycle check in `item` can see it.
    if (auto list = options.find("items"); list != options.end() && !list->is_null()) {
      auto children = items(*list, node.get());
      if (!children) return std::unexpected(children.error());
      if (auto ok = node->insert(0, *children); !ok) return std::unexpected(ok.error());
    }
  }
  // Nested `create` calls add the children to the table first, so `made_` holds them ahead of
  // their parent. If this node then fails, they stay recorded for `discard`.
  auto rid = call_.resources->add(node);
  if (!rid) return std::unexpected(rid.error());
  node->rid = *rid;
  made_.push_back(*rid);
  return node;
}

void MenuFactory::discard() {
  // `made_` is emptied as it is read, so a second `discard` takes nothing.
  for (auto rid : std::exchange(made_, {})) call_.resources->take(rid);
}

std::expected<std::vector<std::shared_ptr<MenuNode>>, std::string> MenuFactory::items(const json& list,
                                                                                      const MenuNode* parent) {
  if (!list.is_array()) return std::unexpected(argument_error(call_.command, "items", "expected an array"));
  std::vector<std::shared_ptr<MenuNode>> nodes;
  for (const auto& value : list) {
    auto node = item(value, parent);
    if (!node) return std::unexpected(node.error());
    nodes.push_back(std::move(*node));
  }
  return nodes;
}

std::expected<std::shared_ptr<MenuNode>, std::string> MenuFactory::item(const json& value, const MenuNode* parent) {
  std::shared_ptr<MenuNode> node;
  if (value.is_object()) {
    auto kind = inferred_kind(value);
    if (!kind) return std::unexpected(argument_error(call_.command, "items", "unknown menu item kind"));
    auto made = create(*kind, value);
    if (!made) return made;
    node = std::move(*made);
  } else {
    // Only the first element of [rid, kind] is read. An empty array falls through to the array
    // itself, which is refused as not a number.
    const json& rid = value.is_array() && !value.empty() ? value[0] : value;
    if (!rid.is_number_unsigned())
      return std::unexpected(
          argument_error(call_.command, "items", "expected a resource id, [rid, kind] or item options"));
    auto number = rid.get<std::uint64_t>();
    // Numbers above UINT32_MAX are refused as invalid ids rather than cut down to 32 bits.
    auto found = call_.resources && number <= UINT32_MAX
                     ? call_.resources->get_as<MenuNode>(static_cast<std::uint32_t>(number))
                     : nullptr;
    if (!found) return std::unexpected(invalid_rid(number));
    node = std::move(found);
  }
  // If the candidate already holds the parent, adding it would close a loop. For example, submenu
  // A listing A as its own item is refused.
  if (node->kind == MenuKind::menu) return std::unexpected(std::string("a Menu can't be an item of another menu"));
  // A submenu inside itself would be built without end.
  if (parent && node->contains(*parent)) return std::unexpected(std::string("a menu can't hold itself"));
  return node;
}

std::expected<std::shared_ptr<MenuNode>, std::string> menu_node_arg(const Call& call, std::string_view key) {
  auto rid = arg<std::uint32_t>(call, key);
  if (!rid) return std::unexpected(rid.error());
  auto node = call.resources ? call.resources->get_as<MenuNode>(*rid) : nullptr;
  if (!node) return std::unexpected(invalid_rid(*rid));
  return node;
}

std::expected<json, std::string> describe_node(const Call& call, MenuNode& node) {
  // A node whose rid names some other entry here, or nothing, is given a new handle in this table,
  // and `rid` then records it.
  if (call.resources && call.resources->get(node.rid).get() != &node) {
    auto rid = call.resources->add(node.shared_from_this());
    if (!rid) return std::unexpected(rid.error());
    node.rid = *rid;
  }
  return json::array({node.rid, node.id, std::string(kind_name(node.kind))});
}

}  // namespace quill::services
