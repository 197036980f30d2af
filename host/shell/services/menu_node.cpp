/*
 * Models the menus and items a page builds and keeps their GTK widgets in step with the model. A
 * MenuNode holds its children and state, and tracks the widgets built from it: items_ for its own
 * item widgets, shells_ for the menu shells filled with its children, and roots_ for bars and
 * pop-ups it heads. Each setter changes the model and then every tracked widget. track ties each
 * widget to its node: the widget holds a shared_ptr to the node, and the widget's destroy signal
 * removes it from the lists. A shared MenuBudget caps node count and text bytes, while
 * check_shown_size and check_shown_roots cap what one shown menu expands into. run_predefined
 * carries out built-in items on the window they are shown in.
 */
#include "shell/services/menu_node.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "config/constants.hpp"
#include "core/size_text.hpp"
#include "core/text_bound.hpp"
#include "shell/application.hpp"

namespace quill::services {
namespace {

constexpr const char* node_key = "quill-menu-node";
constexpr const char* label_key = "quill-menu-label";
constexpr const char* icon_key = "quill-menu-icon";
constexpr const char* group_key = "quill-menu-accel-group";

struct KindName {
  MenuKind kind;
  std::string_view name;
};
constexpr KindName kind_names[] = {
    {MenuKind::menu, "Menu"},       {MenuKind::item, "MenuItem"}, {MenuKind::predefined, "Predefined"},
    {MenuKind::submenu, "Submenu"}, {MenuKind::check, "Check"},   {MenuKind::icon, "Icon"},
};

struct PredefinedInfo {
  Predefined item;
  std::string_view name;
  std::string_view text;
  std::string_view accelerator;
};
// Accelerators are parsed when used; an empty one means none.
constexpr PredefinedInfo predefined_items[] = {
    {Predefined::separator, "Separator", "", ""},
    {Predefined::copy, "Copy", "Copy", "Ctrl+C"},
    {Predefined::cut, "Cut", "Cut", "Ctrl+X"},
    {Predefined::paste, "Paste", "Paste", "Ctrl+V"},
    {Predefined::select_all, "SelectAll", "Select All", "Ctrl+A"},
    {Predefined::undo, "Undo", "Undo", "Ctrl+Z"},
    {Predefined::redo, "Redo", "Redo", "Ctrl+Shift+Z"},
    {Predefined::minimize, "Minimize", "Minimize", "Ctrl+M"},
    {Predefined::maximize, "Maximize", "Maximize", ""},
    {Predefined::fullscreen, "Fullscreen", "Toggle Full Screen", "F11"},
    {Predefined::hide, "Hide", "Hide", "Ctrl+H"},
    {Predefined::close_window, "CloseWindow", "Close Window", "Ctrl+W"},
    {Predefined::quit, "Quit", "Quit", "Ctrl+Q"},
    {Predefined::about, "About", "About", ""},
    {Predefined::services, "Services", "Services", ""},
    {Predefined::hide_others, "HideOthers", "Hide Others", ""},
    {Predefined::show_all, "ShowAll", "Show All", ""},
    {Predefined::bring_all_to_front, "BringAllToFront", "Bring All to Front", ""},
};

const PredefinedInfo& info(Predefined item) {
  // Dereferences without an end check: every Predefined value needs an entry in the table.
  return *std::ranges::find(predefined_items, item, &PredefinedInfo::item);
}

bool mac_only(Predefined item) {
  return item == Predefined::services || item == Predefined::hide_others || item == Predefined::show_all ||
         item == Predefined::bring_all_to_front;
}

void erase(std::vector<GtkWidget*>& list, GtkWidget* widget) { std::erase(list, widget); }

// The window a menu item is shown in: up through its menus and what they are
// attached to (a submenu to its item, a pop-up to its window).
GtkWidget* toplevel_of(GtkWidget* widget) {
  while (widget) {
    if (GTK_IS_MENU(widget)) {
      widget = gtk_menu_get_attach_widget(GTK_MENU(widget));
      continue;
    }
    if (GTK_IS_WINDOW(widget)) return widget;
    widget = gtk_widget_get_parent(widget);
  }
  return nullptr;
}

std::shared_ptr<Window> target_window(Application& app, GtkWidget* item) {
  auto* toplevel = toplevel_of(item);
  auto windows = app.windows();
  for (auto& w : windows)
    if (toplevel && GTK_WIDGET(w->gtk_window()) == toplevel) return w;
  // The tray's menu belongs to no window: act on the active one.
  for (auto& w : windows)
    if (w->gtk_window() && gtk_window_is_active(w->gtk_window())) return w;
  // If no window is active, the first window is used; with no windows the result is null.
  return windows.empty() ? nullptr : windows.front();
}

}  // namespace

// Like info, relies on every MenuKind having an entry.
std::string_view kind_name(MenuKind kind) { return std::ranges::find(kind_names, kind, &KindName::kind)->name; }

std::optional<MenuKind> kind_from_name(std::string_view name) {
  auto it = std::ranges::find(kind_names, name, &KindName::name);
  if (it == std::end(kind_names)) return std::nullopt;
  return it->kind;
}

std::optional<Predefined> predefined_from_name(std::string_view name) {
  auto it = std::ranges::find(predefined_items, name, &PredefinedInfo::name);
  if (it == std::end(predefined_items)) return std::nullopt;
  return it->item;
}

std::string predefined_text(Predefined item) {
  if (item == Predefined::about) return "About " + std::string(config::product_name);
  return std::string(info(item).text);
}

std::optional<Accelerator> predefined_accelerator(Predefined item) {
  auto text = info(item).accelerator;
  if (text.empty()) return std::nullopt;
  auto parsed = parse_accelerator(text);
  // Text that fails to parse gives no accelerator.
  return parsed ? std::optional(*parsed) : std::nullopt;
}

// Called before a node with bytes of text is made. With nodes already at max_menu_nodes, one more
// is refused.
std::expected<void, std::string> MenuBudget::check_new(std::size_t bytes) const {
  if (nodes >= max_menu_nodes)
    return std::unexpected("a web view can't hold more than " + std::to_string(max_menu_nodes) +
                           " menus and menu items");
  if (text_bytes + bytes > max_menu_text)
    return std::unexpected("the menus of a web view can't hold more than " + size_text(max_menu_text) + " of text");
  return {};
}

MenuNode::MenuNode(MenuKind node_kind, std::string node_id, std::shared_ptr<MenuHost> host,
                   std::shared_ptr<MenuBudget> budget, Predefined item)
    : kind(node_kind), id(std::move(node_id)), predefined(item), host_(std::move(host)), budget_(std::move(budget)) {
  // The budget counts each live node and its id; the destructor takes back the id and the current
  // text, so text_bytes always includes text_.
  ++budget_->nodes;
  budget_->text_bytes += id.size();
}

MenuNode::~MenuNode() {
  --budget_->nodes;
  budget_->text_bytes -= id.size() + text_.size();
}

bool MenuNode::has_label() const {
  return kind != MenuKind::menu && !(kind == MenuKind::predefined && predefined == Predefined::separator);
}

std::expected<void, std::string> MenuNode::set_text(std::string text) {
  if (auto ok = check_text(text, max_short_text, "the menu item's text"); !ok) return ok;
  // The budget check swaps old text for new; the subtraction can't underflow because text_bytes
  // already includes text_.
  if (budget_->text_bytes - text_.size() + text.size() > max_menu_text)
    return std::unexpected("the menus of a web view can't hold more than " + size_text(max_menu_text) + " of text");
  // The new text is set before check_shown_roots because that check measures the model; it is put
  // back if the check fails.
  auto old = std::exchange(text_, std::move(text));
  if (auto ok = check_shown_roots(); !ok) {
    text_ = std::move(old);
    return ok;
  }
  budget_->text_bytes += text_.size();
  budget_->text_bytes -= old.size();
  for (auto* item : items_)
    if (auto* label = g_object_get_data(G_OBJECT(item), label_key)) gtk_label_set_text(GTK_LABEL(label), text_.c_str());
  return {};
}

void MenuNode::set_enabled(bool enabled) {
  enabled_ = enabled;
  for (auto* item : items_) gtk_widget_set_sensitive(item, enabled_);
}

void MenuNode::set_checked(bool checked) {
  checked_ = checked;
  // Setting a check item's state activates it: that is not the person's click.
  syncing_ = true;
  for (auto* item : items_)
    if (GTK_IS_CHECK_MENU_ITEM(item)) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked_);
  syncing_ = false;
}

void MenuNode::set_accelerator(std::optional<Accelerator> accelerator) {
  // The old accelerator is needed to remove it from each widget's group.
  auto old = std::exchange(accelerator_, accelerator);
  for (auto* item : items_) apply_accelerator(item, old);
}

void MenuNode::set_icon(std::shared_ptr<Image> icon) {
  icon_ = std::move(icon);
  for (auto* item : items_) apply_icon(item);
}

std::expected<void, std::string> MenuNode::insert(std::size_t position,
                                                  const std::vector<std::shared_ptr<MenuNode>>& nodes) {
  // position must not exceed the child count; add_items checks this. The model changes first so
  // the size check sees the result, and a failure erases the same range again.
  auto at = children_.begin() + static_cast<std::ptrdiff_t>(position);
  at = children_.insert(at, nodes.begin(), nodes.end());
  if (auto ok = check_shown_roots(); !ok) {
    children_.erase(at, at + static_cast<std::ptrdiff_t>(nodes.size()));
    return ok;
  }
  // Loops over a copy, so shells_ changing during the loop does not disturb the iteration. Each
  // new widget goes in at position + i, keeping every shell in the model's order.
  for (auto* shell : std::vector(shells_)) {
    auto* group = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(shell), group_key));
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      auto* widget = nodes[i]->build_item(group);
      gtk_menu_shell_insert(GTK_MENU_SHELL(shell), widget, static_cast<gint>(position + i));
      gtk_widget_show_all(widget);
    }
  }
  return {};
}

std::shared_ptr<MenuNode> MenuNode::remove_at(std::size_t position) {
  // position must be in range; remove_at's callers check it. Destroying a widget runs the child's
  // destroy handler, which forgets it.
  auto node = children_[position];
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(position));
  // Every shell holds one widget per child, in the model's order.
  for (auto* shell : std::vector(shells_)) {
    g_list_ptr<> widgets(gtk_container_get_children(GTK_CONTAINER(shell)));
    if (auto* widget = g_list_nth_data(widgets.get(), static_cast<guint>(position)))
      gtk_widget_destroy(GTK_WIDGET(widget));
  }
  return node;
}

// A node counts as containing itself.
bool MenuNode::contains(const MenuNode& other) const {
  // Each node once: submenus may be shared, and a walk along every path
  // through them grows with the power of the nesting. No recursion either.
  std::unordered_set<const MenuNode*> seen{this};
  std::vector<const MenuNode*> todo{this};
  while (!todo.empty()) {
    const auto* node = todo.back();
    todo.pop_back();
    if (node == &other) return true;
    for (const auto& child : node->children_)
      if (seen.insert(child.get()).second) todo.push_back(child.get());
  }
  return false;
}

// A shared submenu is computed once but added to its parent once per occurrence, so totals count
// what is actually shown. Sums stop at over and over_text so they can't overflow. Example: a menu
// with 3 items gives 1 + 3 = 4 entries, less 1 for the menu itself, so 3 are checked against the
// limit.
std::expected<void, std::string> MenuNode::check_shown_size() const {
  // Counted bottom-up, each node once, without recursion; past the bound
  // counting stops. Every node on the stack is an entry of its own.
  // The menu itself is counted too, and one more entry is one too many.
  constexpr std::size_t over = max_shown_entries + 2, over_text = max_shown_text + 1;
  struct Shown {
    std::size_t entries, text;
  };
  std::unordered_map<const MenuNode*, Shown> shown;
  std::vector<std::pair<const MenuNode*, bool>> stack{{this, false}};
  bool too_many = false;
  while (!stack.empty() && !too_many) {
    auto [node, opened] = stack.back();
    if (shown.contains(node)) {
      stack.pop_back();
    } else if (!opened) {
      // Marked opened and left on the stack; its children are pushed above it, so they are all
      // summed before it is popped again.
      stack.back().second = true;
      for (const auto& child : node->children_)
        if (!shown.contains(child.get())) stack.emplace_back(child.get(), false);
      too_many = stack.size() > over;
    } else {
      stack.pop_back();
      Shown n{1, std::min(over_text, node->text_.size())};
      for (const auto& child : node->children_) {
        const auto& c = shown.at(child.get());
        n.entries = std::min(over, n.entries + c.entries);
        n.text = std::min(over_text, n.text + c.text);
      }
      shown.emplace(node, n);
    }
  }
  if (too_many || shown.at(this).entries - 1 > max_shown_entries)
    return std::unexpected("a menu can't show more than " + std::to_string(max_shown_entries) + " entries");
  if (shown.at(this).text > max_shown_text)
    return std::unexpected("a menu can't show more than " + size_text(max_shown_text) + " of text");
  return {};
}

// Drops roots that are gone or no longer shown anywhere, then checks the size of each shown root
// that contains this node.
std::expected<void, std::string> MenuNode::check_shown_roots() const {
  // A node shown nowhere is in no shown menu.
  if (!host_ || (items_.empty() && shells_.empty())) return {};
  std::erase_if(host_->shown, [](const std::weak_ptr<MenuNode>& weak) {
    auto root = weak.lock();
    return !root || root->roots_.empty();
  });
  for (const auto& weak : host_->shown)
    if (auto root = weak.lock(); root && root->contains(*this))
      if (auto ok = root->check_shown_size(); !ok) return ok;
  return {};
}

// Registers this node in host_->shown at most once, however many bars or pop-ups it heads.
void MenuNode::shown_as_root(GtkWidget* shell) {
  roots_.push_back(shell);
  if (!host_) return;
  auto self = shared_from_this();
  if (std::ranges::none_of(host_->shown, [&](const auto& weak) { return weak.lock() == self; }))
    host_->shown.push_back(self);
}

GtkWidget* MenuNode::build_menu_bar(GtkAccelGroup* group) {
  auto* bar = gtk_menu_bar_new();
  fill(bar, group);
  shown_as_root(bar);
  return bar;
}

GtkWidget* MenuNode::build_menu() {
  auto* menu = gtk_menu_new();
  fill(menu, nullptr);
  shown_as_root(menu);
  return menu;
}

void MenuNode::fill(GtkWidget* shell, GtkAccelGroup* group) {
  // The group is stored on the shell so insert can build later items with the same group; pop-ups
  // pass null.
  g_object_set_data(G_OBJECT(shell), group_key, group);
  track(shells_, shell);
  for (auto& child : children_) gtk_menu_shell_append(GTK_MENU_SHELL(shell), child->build_item(group));
}

GtkWidget* MenuNode::build_item(GtkAccelGroup* group) {
  // Menus and Separator items become separators with no activate handler.
  if (!has_label()) {
    auto* separator = gtk_separator_menu_item_new();
    track(items_, separator);
    return separator;
  }
  auto* item = kind == MenuKind::check ? gtk_check_menu_item_new() : gtk_menu_item_new();
  auto* label = gtk_accel_label_new(text_.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  // Kept on the item so set_text and apply_accelerator can find the label.
  g_object_set_data(G_OBJECT(item), label_key, label);
  if (kind == MenuKind::icon) {
    auto* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    auto* image = gtk_image_new();
    gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
    g_object_set_data(G_OBJECT(item), icon_key, image);
    apply_icon(item);
  } else {
    gtk_container_add(GTK_CONTAINER(item), label);
  }
  g_object_set_data(G_OBJECT(item), group_key, group);
  track(items_, item);

  gtk_widget_set_sensitive(item, enabled_);
  if (kind == MenuKind::check) {
    syncing_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked_);
    syncing_ = false;
  }
  // A fresh widget has no earlier accelerator to remove.
  apply_accelerator(item, std::nullopt);
  if (kind == MenuKind::submenu) {
    auto* menu = gtk_menu_new();
    // The submenu shares the bar's group, so its items' accelerators work from the window.
    if (group) gtk_menu_set_accel_group(GTK_MENU(menu), group);
    fill(menu, group);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
  } else {
    // The raw this stays valid while the widget lives, because track gave the widget a shared_ptr
    // to the node.
    g_signal_connect(item, "activate", G_CALLBACK(&MenuNode::on_activate), this);
  }
  // macOS-only items are built but hidden from show_all.
  if (kind == MenuKind::predefined && mac_only(predefined)) gtk_widget_set_no_show_all(item, TRUE);
  return item;
}

void MenuNode::track(std::vector<GtkWidget*>& list, GtkWidget* widget) {
  list.push_back(widget);
  // The widget keeps its node alive; the node forgets the widget when it goes.
  g_object_set_data_full(G_OBJECT(widget), node_key, new std::shared_ptr<MenuNode>(shared_from_this()),
                         [](gpointer p) { delete static_cast<std::shared_ptr<MenuNode>*>(p); });
  g_signal_connect(widget, "destroy", G_CALLBACK(&MenuNode::on_destroy), this);
}

// Removes the widget from all three lists; it is present only in those it was tracked in.
void MenuNode::on_destroy(GtkWidget* widget, gpointer self) {
  auto* node = static_cast<MenuNode*>(self);
  erase(node->items_, widget);
  erase(node->shells_, widget);
  erase(node->roots_, widget);
}

void MenuNode::apply_accelerator(GtkWidget* item, const std::optional<Accelerator>& old) const {
  auto* group = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(item), group_key));
  // Both steps need the item's group; with no group, as in a pop-up, the accelerator is only
  // displayed in the label.
  if (group && old) gtk_widget_remove_accelerator(item, group, old->key, old->mods);
  if (group && accelerator_)
    gtk_widget_add_accelerator(item, "activate", group, accelerator_->key, accelerator_->mods, GTK_ACCEL_VISIBLE);
  if (auto* label = g_object_get_data(G_OBJECT(item), label_key))
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accelerator_ ? accelerator_->key : 0,
                              accelerator_ ? accelerator_->mods : GdkModifierType(0));
}

void MenuNode::apply_icon(GtkWidget* item) const {
  // Only Icon items carry an image widget; others return here.
  auto* image = static_cast<GtkImage*>(g_object_get_data(G_OBJECT(item), icon_key));
  if (!image) return;
  int size = 16;
  gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &size, nullptr);
  auto pixbuf = icon_ ? icon_->icon(size) : g_object_ptr<GdkPixbuf>();
  // No icon, or none at the menu size, clears the image.
  if (!pixbuf) {
    gtk_image_clear(image);
    return;
  }
  gtk_image_set_from_pixbuf(image, pixbuf.get());
}

void MenuNode::on_activate(GtkMenuItem* item, gpointer self) {
  static_cast<MenuNode*>(self)->activated(GTK_WIDGET(item));
}

void MenuNode::activated(GtkWidget* item) {
  // Ignores activations set off by set_checked or build_item, which set syncing_.
  if (syncing_) return;
  if (kind == MenuKind::check) {
    // GTK has already flipped this widget; the model and the other widgets follow.
    set_checked(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
  }
  if (kind == MenuKind::predefined) {
    run_predefined(item);
    return;
  }
  // Predefined items returned above, so their activations never reach a handler.
  if (handler) handler->send(json(id));
}

void MenuNode::run_predefined(GtkWidget* item) const {
  // host_->app is null before attach and after the service is destroyed.
  if (!host_ || !host_->app) return;
  auto& app = *host_->app;
  // Quit needs no window.
  if (predefined == Predefined::quit) {
    app.quit();
    return;
  }
  auto window = target_window(app, item);
  if (!window || !window->gtk_window()) return;
  auto* gtk_window = window->gtk_window();
  auto edit = [&](const char* command) {
    if (window->web_view()) webkit_web_view_execute_editing_command(window->web_view(), command);
  };
  auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(gtk_window));
  // Read once for the fullscreen toggle; a window that is not realised counts as not fullscreen.
  auto state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState(0);
  switch (predefined) {
    case Predefined::copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case Predefined::cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case Predefined::paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case Predefined::select_all: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case Predefined::undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case Predefined::redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case Predefined::minimize: gtk_window_iconify(gtk_window); break;
    case Predefined::maximize:
      if (gtk_window_is_maximized(gtk_window))
        gtk_window_unmaximize(gtk_window);
      else
        gtk_window_maximize(gtk_window);
      break;
    case Predefined::fullscreen:
      if (state & GDK_WINDOW_STATE_FULLSCREEN)
        gtk_window_unfullscreen(gtk_window);
      else
        gtk_window_fullscreen(gtk_window);
      break;
    case Predefined::hide: gtk_widget_hide(GTK_WIDGET(gtk_window)); break;
    case Predefined::close_window: window->close(); break;
    case Predefined::about:
      gtk_show_about_dialog(gtk_window, "program-name", std::string(config::product_name).c_str(), "version",
                            std::string(config::version_text).c_str(), nullptr);
      break;
    default: break;  // separators and the macOS-only items do nothing here
  }
}

}  // namespace quill::services
