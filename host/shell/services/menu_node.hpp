#pragma once
// One node of a native menu: a menu, an item, a predefined item, a submenu, a
// check item or an icon item. The node is the model; every place it is shown
// (a window's menu bar, a pop-up, the tray) is a GTK widget tree built from
// it, and every change to the node reaches all of them.
#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/resource_table.hpp"
#include "shell/services/image.hpp"
#include "shell/services/menu_accelerator.hpp"

namespace quill {
class Application;
}

namespace quill::services {

enum class MenuKind { menu, item, predefined, submenu, check, icon };
std::string_view kind_name(MenuKind kind);
std::optional<MenuKind> kind_from_name(std::string_view name);

enum class Predefined {
  separator,
  copy,
  cut,
  paste,
  select_all,
  undo,
  redo,
  minimize,
  maximize,
  fullscreen,
  hide,
  close_window,
  quit,
  about,
  // macOS-only items: kept in the model, never shown here.
  services,
  hide_others,
  show_all,
  bring_all_to_front,
};
std::optional<Predefined> predefined_from_name(std::string_view name);

class MenuNode;

// What predefined items act on; the menu service clears it when it goes.
struct MenuHost {
  Application* app = nullptr;
  // Menus shown at the top of a menu bar, pop-up or tray menu: a change
  // below one of them must keep it within the bounds it was shown under.
  std::vector<std::weak_ptr<MenuNode>> shown;
};

// Entries one menu may show, each appearance of a shared submenu counted: a
// few menus sharing submenus could otherwise ask for billions of widgets. A
// pop-up lays out all its entries on the main thread at once: 1024 take a
// sixth of a second, 4096 nearly one.
inline constexpr std::size_t max_shown_entries = 1024;
// Text one menu may show, each appearance counted: laid out on the main
// thread when the menu shows, a few milliseconds a KiB.
inline constexpr std::size_t max_shown_text = 64 * 1024;

// Menus and items the menus of one web view hold, and their texts and ids
// together. Nodes outlive their handles inside the menus that hold them, so
// they count from their making to their end.
inline constexpr std::size_t max_menu_nodes = 4096;
inline constexpr std::size_t max_menu_text = 1024 * 1024;
struct MenuBudget {
  std::atomic<std::size_t> nodes{0};
  std::atomic<std::size_t> text_bytes{0};
  // Whether one more node with `bytes` of text and id fits.
  std::expected<void, std::string> check_new(std::size_t bytes) const;
};

class MenuNode final : public Resource, public std::enable_shared_from_this<MenuNode> {
 public:
  // Counted in `budget` until it ends; callers check `budget.check_new` first.
  MenuNode(MenuKind kind, std::string id, std::shared_ptr<MenuHost> host, std::shared_ptr<MenuBudget> budget,
           Predefined predefined = Predefined::separator);
  ~MenuNode() override;

  const MenuKind kind;
  const std::string id;
  const Predefined predefined;
  // The handle in the table of the web view that last saw the node.
  std::uint32_t rid = 0;
  // Where activations are reported (the item's id as a JSON string).
  std::shared_ptr<Channel> handler;
  // set_icon calls, to take effect in the order they were made.
  IconTurns icon_turns;

  bool is_container() const { return kind == MenuKind::menu || kind == MenuKind::submenu; }
  bool has_label() const;

  const std::string& text() const { return text_; }
  // Refused past the text bounds, of the node, its web view's menus, and of
  // the menus it is shown in.
  std::expected<void, std::string> set_text(std::string text);
  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled);
  bool checked() const { return checked_; }
  void set_checked(bool checked);
  const std::optional<Accelerator>& accelerator() const { return accelerator_; }
  void set_accelerator(std::optional<Accelerator> accelerator);
  void set_icon(std::shared_ptr<Image> icon);

  const std::vector<std::shared_ptr<MenuNode>>& children() const { return children_; }
  // Callers check positions, kinds and cycles first. Refused when a menu it
  // is shown in would pass its bounds.
  std::expected<void, std::string> insert(std::size_t position, const std::vector<std::shared_ptr<MenuNode>>& nodes);
  std::shared_ptr<MenuNode> remove_at(std::size_t position);
  // Whether `other` is this node or lies anywhere below it.
  bool contains(const MenuNode& other) const;
  // Refuses a menu with more entries or text than it may show.
  std::expected<void, std::string> check_shown_size() const;

  // New widget trees of a container. Accelerators work through `group`
  // (the window's) when one is given, and are only shown otherwise.
  GtkWidget* build_menu_bar(GtkAccelGroup* group);
  GtkWidget* build_menu();

 private:
  GtkWidget* build_item(GtkAccelGroup* group);
  void shown_as_root(GtkWidget* shell);
  // Every shown menu this node appears in still within its bounds.
  std::expected<void, std::string> check_shown_roots() const;
  void fill(GtkWidget* shell, GtkAccelGroup* group);
  void track(std::vector<GtkWidget*>& list, GtkWidget* widget);
  void apply_accelerator(GtkWidget* item, const std::optional<Accelerator>& old) const;
  void apply_icon(GtkWidget* item) const;
  void activated(GtkWidget* item);
  void run_predefined(GtkWidget* item) const;
  static void on_activate(GtkMenuItem* item, gpointer node);
  static void on_destroy(GtkWidget* widget, gpointer node);

  std::shared_ptr<MenuHost> host_;
  std::shared_ptr<MenuBudget> budget_;
  std::string text_;
  bool enabled_ = true;
  bool checked_ = false;
  bool syncing_ = false;
  std::optional<Accelerator> accelerator_;
  std::shared_ptr<Image> icon_;
  std::vector<std::shared_ptr<MenuNode>> children_;
  // Live widgets: items for everything but a menu, shells for containers.
  std::vector<GtkWidget*> items_;
  std::vector<GtkWidget*> shells_;
  // The shells of those that show this node at their top.
  std::vector<GtkWidget*> roots_;
};

// The text and accelerator a predefined item starts with.
std::string predefined_text(Predefined item);
std::optional<Accelerator> predefined_accelerator(Predefined item);

}  // namespace quill::services
