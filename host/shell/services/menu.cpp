/*
 * Runs the "menu" service's commands. Each call names a menu or item by rid, resolved by
 * menu_node_arg. on_node, on_container and on_item check that the node is of the kind the command
 * needs, then run that command's lambda from a static table. New nodes come from a MenuFactory
 * that shares the service's host_ and next_id_, and every path that fails after the factory has
 * started calls discard before returning the error. install_menu_bar and popup turn a node into
 * GTK widgets: a bar packed above the window's web view, or a pop-up held in popup_ until it
 * closes.
 */
#include "shell/services/menu.hpp"

#include <algorithm>

#include "core/args.hpp"
#include "core/main_loop.hpp"
#include "core/text_bound.hpp"
#include "shell/application.hpp"
#include "shell/services/image.hpp"
#include "shell/services/menu_options.hpp"

namespace quill::services {
namespace {

// Keys for data attached to the GtkWindow: the box that holds bar and web view, the current menu
// bar, and the window's accelerator group.
constexpr const char* box_key = "quill-menu-box";
constexpr const char* bar_key = "quill-menu-bar";
constexpr const char* accel_key = "quill-menu-accel-group";

using Result = std::expected<json, std::string>;

// Error text such as "the menu item 7 holds no items" for rid 7.
std::string no_such(const MenuNode& node, std::string_view what) {
  return "the menu item " + std::to_string(node.rid) + " " + std::string(what);
}

// The options create_default hands to the factory: five Submenus whose children are given only as
// {item: name}, a form the factory takes as Predefined items.
json default_menu() {
  auto items = [](std::initializer_list<const char*> names) {
    json list = json::array();
    for (auto* name : names) list.push_back({{"item", name}});
    return list;
  };
  auto submenu = [](const char* text, json children) {
    return json{{"kind", "Submenu"}, {"text", text}, {"items", std::move(children)}};
  };
  return {{"items",
           {submenu("File", items({"CloseWindow", "Quit"})),
            submenu("Edit", items({"Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "SelectAll"})),
            submenu("View", items({"Fullscreen"})), submenu("Window", items({"Minimize", "Maximize"})),
            submenu("Help", items({"About"}))}}};
}

// The window's menu bar goes above its web view: the first time, the web view
// moves into a box that holds both.
std::expected<void, std::string> install_menu_bar(Window& window, MenuNode& menu) {
  // The size is checked before any widget is touched, so a menu that is too large leaves the
  // window as it was.
  if (auto ok = menu.check_shown_size(); !ok) return ok;
  auto* gtk_window = window.gtk_window();
  if (!gtk_window || !window.web_view()) return std::unexpected("the window " + window.label() + " is closed");
  auto* object = G_OBJECT(gtk_window);
  auto* box = static_cast<GtkWidget*>(g_object_get_data(object, box_key));
  if (!box) {
    // Held while it moves: the window lets go of it first.
    auto view = g_object_ptr<GtkWidget>::ref(GTK_WIDGET(window.web_view()));
    // Removing the web view from the window drops the window's reference to it; the reference held
    // in view keeps it alive until the box takes it.
    gtk_container_remove(GTK_CONTAINER(gtk_window), view.get());
    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Packed at the end with expand and fill, so the web view takes all the height the bar leaves.
    gtk_box_pack_end(GTK_BOX(box), view.get(), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(gtk_window), box);
    gtk_widget_show(box);
    // Plain data, no destroy notify: the box is a child of the window, which owns it.
    g_object_set_data(object, box_key, box);
  }
  auto* group = static_cast<GtkAccelGroup*>(g_object_get_data(object, accel_key));
  // One group per window, reused by every later bar; the window's data releases it when the window
  // goes.
  if (!group) {
    group = gtk_accel_group_new();
    gtk_window_add_accel_group(gtk_window, group);
    g_object_set_data_full(object, accel_key, group, g_object_unref);
  }
  // Only one bar per window: a previous one is destroyed, which makes its nodes forget its widgets
  // through their destroy handlers.
  if (auto* old = g_object_get_data(object, bar_key)) gtk_widget_destroy(GTK_WIDGET(old));
  auto* bar = menu.build_menu_bar(group);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  // Moved to index 0 so the bar sits above the web view.
  gtk_box_reorder_child(GTK_BOX(box), bar, 0);
  gtk_widget_show_all(bar);
  g_object_set_data(object, bar_key, bar);
  return {};
}

// slot is the heap weak_ptr connected in popup; it is copied into the posted task because the slot
// is freed when the handler is disconnected.
void on_popup_closed(GtkMenuShell* menu, gpointer slot) {
  // Destroyed after the activated item has run, from the main loop.
  post_to_main([weak = *static_cast<std::weak_ptr<g_object_ptr<GtkWidget>>*>(slot), menu = GTK_WIDGET(menu)] {
    auto popup = weak.lock();
    // Does nothing if the service is gone or a newer pop-up has replaced this one in popup_.
    if (!popup || popup->get() != menu) return;
    gtk_widget_destroy(menu);
    popup->reset();
  });
}

}  // namespace

MenuService::MenuService() = default;

// Nodes kept alive by widgets share host_; clearing app stops their predefined items from reaching
// the application after the service is gone.
MenuService::~MenuService() {
  host_->app = nullptr;
  if (*popup_) gtk_widget_destroy(popup_->get());
}

void MenuService::attach(Application& app) {
  app_ = &app;
  host_->app = &app;
}

namespace {

// Commands on a menu or item the call names by its rid.
template <class F>
Command<MenuService> on_node(F f) {
  // Resolves the call's rid to a node; a lookup error is returned as it is.
  return [f](MenuService& service, Call& call) -> Result {
    auto found = menu_node_arg(call);
    if (!found) return std::unexpected(found.error());
    return f(service, call, **found);
  };
}

// Commands on a menu or submenu's items.
template <class F>
Command<MenuService> on_container(F f) {
  return on_node([f](MenuService& service, Call& call, MenuNode& node) -> Result {
    if (!node.is_container()) return std::unexpected(no_such(node, "holds no items"));
    return f(service, call, node);
  });
}

// Commands on an item (anything but a Menu).
template <class F>
Command<MenuService> on_item(F f) {
  return on_node([f](MenuService& service, Call& call, MenuNode& node) -> Result {
    // Error text names the command, e.g. "the menu item 3 is a Menu: it has no set_text".
    if (node.kind == MenuKind::menu) return std::unexpected(no_such(node, "is a Menu: it has no " + call.command));
    return f(service, call, node);
  });
}

}  // namespace

bool MenuService::handle(Call& call) {
  // New items take their icon under "options.icon", set_icon under "icon".
  static constexpr std::string_view making[] = {"new", "append", "prepend", "insert", "remove"};
  // Only bytes under the key the command reads are decoded: set_icon with "icon", or a making
  // command with "options.icon". For example, append with bytes under "options.icon" is decoded,
  // while set_icon with bytes under "options.icon" is answered directly.
  bool icon_bytes = call.bytes_key == "icon" ? call.command == "set_icon"
                                             : call.bytes_key == "options.icon" &&
                                                   std::ranges::find(making, call.command) != std::end(making);
  if (!icon_bytes) return answer_command(commands(), *this, call);
  // Only the icon at the size menus show it is kept.
  int icon_side = 16;
  // 16 is kept only if GTK can't look up the menu icon size.
  gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &icon_side, nullptr);
  // Returns true at once: the decoded call is answered later, and alive_ lets that later step see
  // whether the service is gone.
  decode_bytes_first(call, alive_, icon_side, [this](Call& decoded) { answer_command(commands(), *this, decoded); });
  return true;
}

// The table is built once and shared; its lambdas capture nothing and get the service as an
// argument.
const CommandTable<Command<MenuService>>& MenuService::commands() {
  auto set_as_menu = [](MenuService& self, Call& call, MenuNode& node) -> Result {
    if (node.kind != MenuKind::menu) return std::unexpected(no_such(node, "is not a Menu"));
    // set_as_app_menu always targets the window labelled "main"; set_as_window_menu uses the
    // "window" argument, or the calling window when it is absent.
    std::string label = "main";
    if (call.command == "set_as_window_menu") {
      auto given = optional_arg<std::string>(call, "window");
      if (!given) return std::unexpected(given.error());
      label = given->value_or(call.window_label);
    }
    // Before attach there is no app, so every label reports "window not found".
    auto window = self.app_ ? self.app_->window(label) : nullptr;
    if (!window) return std::unexpected("window not found: " + label);
    if (auto ok = install_menu_bar(*window, node); !ok) return std::unexpected(ok.error());
    return nullptr;
  };
  // The application's help and window menus exist only in the macOS menu bar.
  auto macos_only = [](MenuService&, Call&, MenuNode&) -> Result { return nullptr; };
  auto add_items = [](MenuService& self, Call& call, MenuNode& node) { return self.add_items(call, node); };
  // Shared by is_checked and set_checked; call.command tells them apart.
  auto checked = [](MenuService&, Call& call, MenuNode& node) -> Result {
    if (node.kind != MenuKind::check) return std::unexpected(no_such(node, "is not a check item"));
    if (call.command == "is_checked") return node.checked();
    auto value = arg<bool>(call, "checked");
    if (!value) return std::unexpected(value.error());
    node.set_checked(*value);
    return nullptr;
  };
  static const CommandTable<Command<MenuService>> table = {
      {"new", &MenuService::create},
      {"create_default", &MenuService::create},
      {"append", on_container(add_items)},
      {"prepend", on_container(add_items)},
      {"insert", on_container(add_items)},
      {"remove", on_container([](MenuService& self, Call& call, MenuNode& node) -> Result {
         // The item is resolved through a factory, so it accepts the same forms as items in
         // append, and the factory is discarded on each failing path.
         MenuFactory factory(call, self.host_, self.next_id_, nullptr);
         auto item = factory.item(raw_arg(call, "item"), nullptr);
         if (!item) {
           factory.discard();
           return std::unexpected(item.error());
         }
         auto& children = node.children();
         // Compares node pointers, so a node listed twice loses only its first occurrence.
         auto it = std::ranges::find(children, *item);
         if (it == children.end()) {
           factory.discard();
           return std::unexpected(std::string("the item is not in this menu"));
         }
         node.remove_at(static_cast<std::size_t>(it - children.begin()));
         return nullptr;
       })},
      {"remove_at", on_container([](MenuService&, Call& call, MenuNode& node) -> Result {
         auto at = arg<std::uint64_t>(call, "position");
         if (!at) return std::unexpected(at.error());
         // A position past the end is not an error: the answer is null.
         if (*at >= node.children().size()) return nullptr;
         auto removed = node.remove_at(*at);
         // The removed node is described from the returned pointer, which keeps it alive until the
         // reply is built.
         return describe_node(call, *removed);
       })},
      {"items", on_container([](MenuService&, Call& call, MenuNode& node) -> Result {
         json list = json::array();
         for (auto& child : node.children()) {
           auto described = describe_node(call, *child);
           if (!described) return std::unexpected(described.error());
           list.push_back(std::move(*described));
         }
         return list;
       })},
      {"get", on_container([](MenuService&, Call& call, MenuNode& node) -> Result {
         auto id = string_arg(call, "id");
         if (!id) return std::unexpected(id.error());
         // Searches direct children only; the first child with that id wins.
         for (auto& child : node.children())
           if (child->id == *id) return describe_node(call, *child);
         return nullptr;
       })},
      {"popup", on_container([](MenuService& self, Call& call, MenuNode& node) { return self.popup(call, node); })},
      {"set_as_app_menu", on_node(set_as_menu)},
      {"set_as_window_menu", on_node(set_as_menu)},
      {"set_as_help_menu_for_nsapp", on_node(macos_only)},
      {"set_as_windows_menu_for_nsapp", on_node(macos_only)},
      {"text", on_item([](MenuService&, Call&, MenuNode& node) -> Result { return node.text(); })},
      {"set_text", on_item([](MenuService&, Call& call, MenuNode& node) -> Result {
         auto text = string_arg(call, "text");
         if (!text) return std::unexpected(text.error());
         if (auto ok = node.set_text(std::move(*text)); !ok) return std::unexpected(ok.error());
         return nullptr;
       })},
      {"is_enabled", on_item([](MenuService&, Call&, MenuNode& node) -> Result { return node.enabled(); })},
      {"set_enabled", on_item([](MenuService&, Call& call, MenuNode& node) -> Result {
         auto enabled = arg<bool>(call, "enabled");
         if (!enabled) return std::unexpected(enabled.error());
         node.set_enabled(*enabled);
         return nullptr;
       })},
      {"is_checked", on_item(checked)},
      {"set_checked", on_item(checked)},
      {"set_accelerator", on_item([](MenuService&, Call& call, MenuNode& node) -> Result {
         // Submenus, Menus and separators take no accelerator.
         if (node.kind == MenuKind::submenu || !node.has_label())
           return std::unexpected(no_such(node, "takes no accelerator"));
         auto text = optional_arg<std::string>(call, "accelerator");
         if (!text) return std::unexpected(text.error());
         // A null accelerator is length-checked as the empty string.
         if (auto ok = check_text(text->value_or(""), max_short_text, "the menu item's accelerator"); !ok)
           return std::unexpected(ok.error());
         std::optional<Accelerator> accelerator;
         // Null clears the accelerator; otherwise the text must parse.
         if (*text) {
           auto parsed = parse_accelerator(**text);
           if (!parsed) return std::unexpected(parsed.error());
           accelerator = *parsed;
         }
         node.set_accelerator(accelerator);
         return nullptr;
       })},
      {"set_icon", on_item([](MenuService&, Call& call, MenuNode& node) -> Result {
         if (node.kind != MenuKind::icon) return std::unexpected(no_such(node, "is not an icon item"));
         // The icon is resolved and checked before the turn test, so a stale call still fails on
         // bad input.
         auto icon = image_arg(call, "icon", raw_arg(call, "icon"));
         if (!icon) return std::unexpected(icon.error());
         // Only what no later call has set yet takes effect.
         if (!node.icon_turns.current(call.arrival)) return nullptr;
         node.set_icon(*icon);
         node.icon_turns.took_effect(call.arrival);
         return nullptr;
       })},
  };
  return table;
}

Result MenuService::create(Call& call) {
  std::shared_ptr<Channel> handler;
  // A null handler means the new nodes send nothing when activated.
  if (!raw_arg(call, "handler").is_null()) {
    auto channel = channel_arg(call, "handler");
    if (!channel) return std::unexpected(channel.error());
    handler = *channel;
  }
  MenuFactory factory(call, host_, next_id_, handler);
  std::expected<std::shared_ptr<MenuNode>, std::string> made;
  if (call.command == "create_default") {
    made = factory.create(MenuKind::menu, default_menu());
  } else {
    auto kind_text = string_arg(call, "kind");
    if (!kind_text) return std::unexpected(kind_text.error());
    auto kind = kind_from_name(*kind_text);
    if (!kind) return std::unexpected("unknown menu item kind `" + *kind_text + "`");
    made = factory.create(*kind, raw_arg(call, "options"));
  }
  if (!made) {
    factory.discard();
    return std::unexpected(made.error());
  }
  // Answered as [rid, id] of the top node made.
  return json::array({(*made)->rid, (*made)->id});
}

Result MenuService::add_items(Call& call, MenuNode& node) {
  // prepend inserts at 0, append at the end, insert at the given position.
  std::size_t position = call.command == "prepend" ? 0 : node.children().size();
  if (call.command == "insert") {
    auto at = arg<std::uint64_t>(call, "position");
    if (!at) return std::unexpected(at.error());
    // A position equal to the size is allowed and appends. With 3 children, position 3 succeeds
    // and 4 fails with "position 4 is out of range for a menu of 3 items".
    if (*at > node.children().size())
      return std::unexpected("position " + std::to_string(*at) + " is out of range for a menu of " +
                             std::to_string(node.children().size()) + " items");
    position = *at;
  }
  json list = raw_arg(call, "items");
  // A single item not in an array is treated as a list of one.
  if (!list.is_array()) list = json::array({list});
  MenuFactory factory(call, host_, next_id_, nullptr);
  auto items = factory.items(list, &node);
  if (!items) {
    factory.discard();
    return std::unexpected(items.error());
  }
  // insert fails when the result would make a shown menu too large; the newly made nodes are then
  // discarded.
  if (auto ok = node.insert(position, *items); !ok) {
    factory.discard();
    return std::unexpected(ok.error());
  }
  return nullptr;
}

Result MenuService::popup(const Call& call, MenuNode& node) {
  auto label = optional_arg<std::string>(call, "window");
  if (!label) return std::unexpected(label.error());
  auto name = label->value_or(call.window_label);
  auto window = app_ ? app_->window(name) : nullptr;
  if (!window) return std::unexpected("window not found: " + name);
  auto* toplevel = GTK_WIDGET(window->gtk_window());
  auto* gdk_window = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
  // A window that is not realised has no GdkWindow to anchor the pop-up to.
  if (!gdk_window) return std::unexpected("the window " + name + " is not shown");

  auto* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk_window)));
  // A 1×1 anchor rectangle; its x and y are filled in below.
  GdkRectangle rect{0, 0, 1, 1};
  auto at = call.args.find("at");
  if (at != call.args.end() && !at->is_null()) {
    // Page coordinates: from the web view's corner.
    auto x = at->is_object() ? at->value("x", json()) : json();
    auto y = at->is_object() ? at->value("y", json()) : json();
    if (!x.is_number() || !y.is_number())
      return std::unexpected(argument_error(call.command, "at", "expected { x, y }"));
    // Clamped before the cast so huge values stay in int range: x = 1e9 becomes 1000000.
    auto coordinate = [](const json& v) { return static_cast<int>(std::clamp(v.get<double>(), -1e6, 1e6)); };
    // Converts from web view coordinates to the toplevel's, which are the coordinates of
    // gdk_window.
    gtk_widget_translate_coordinates(GTK_WIDGET(window->web_view()), toplevel, coordinate(x), coordinate(y), &rect.x,
                                     &rect.y);
  } else {
    // Without at, the pointer's current position in the window is used.
    gdk_window_get_device_position(gdk_window, pointer, &rect.x, &rect.y, nullptr);
  }

  // Checked before the previous pop-up is destroyed, so a rejected call leaves it open.
  if (auto ok = node.check_shown_size(); !ok) return std::unexpected(ok.error());
  if (*popup_) gtk_widget_destroy(popup_->get());
  auto* menu = node.build_menu();
  *popup_ = ref_sink(menu);
  // Attached to the toplevel so that toplevel_of can find the window when a predefined item is
  // activated.
  gtk_menu_attach_to_widget(GTK_MENU(menu), toplevel, nullptr);
  // The heap weak_ptr is freed by the destroy notify when the handler is disconnected, for example
  // when the menu is destroyed.
  g_signal_connect_data(
      menu, "deactivate", G_CALLBACK(on_popup_closed), new std::weak_ptr<g_object_ptr<GtkWidget>>(popup_),
      [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<g_object_ptr<GtkWidget>>*>(p); }, GConnectFlags(0));
  gtk_widget_show_all(menu);
  // The page's call is not a GTK event; the menu still needs one to take the pointer.
  quill::handle<GdkEvent*, gdk_event_free> trigger(gdk_event_new(GDK_BUTTON_PRESS));
  // The event holds its own reference to the window; gdk_event_free releases it when trigger goes
  // out of scope.
  trigger->button.window = GDK_WINDOW(g_object_ref(gdk_window));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = 1;
  gdk_event_set_device(trigger.get(), pointer);
  gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_window, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         trigger.get());
  return nullptr;
}

}  // namespace quill::services
