#pragma once
// The "menu" service: native menus built by the page. Menus and their items
// live in the calling web view's resource table; an item is described to the
// page as [rid, id, kind], kind one of "Menu", "MenuItem", "Predefined",
// "Submenu", "Check", "Icon".
//
//   new  { kind, options?, handler? } -> [rid, id]
//        options: id, text, enabled, checked (Check), accelerator (Ctrl+Q style),
//                 icon (image rid, Icon), item (Predefined: "Separator", "Copy",
//                 "Cut", "Paste", "SelectAll", "Undo", "Redo", "Minimize",
//                 "Maximize", "Fullscreen", "Hide", "CloseWindow", "Quit",
//                 "About", or a macOS-only one), items (Menu, Submenu)
//        handler: a channel that receives the id of every item of this call
//                 that the person activates (a predefined item acts instead)
//   create_default {}                        -> [rid, id]  File/Edit/View/Window/Help
//   append | prepend { rid, items }          -> null
//   insert { rid, items, position }          -> null
//   remove { rid, item }                     -> null
//   remove_at { rid, position }              -> [rid, id, kind] | null
//   items { rid }                            -> [[rid, id, kind], ...]
//   get { rid, id }                          -> [rid, id, kind] | null   (direct items)
//   popup { rid, window?, at?: { x, y } }    -> null  (at the pointer without `at`)
//   set_as_app_menu { rid }                  -> null  the menu bar of the main window
//   set_as_window_menu { rid, window? }      -> null  the menu bar of the calling window
//   set_as_help_menu_for_nsapp, set_as_windows_menu_for_nsapp -> null (macOS only)
//   text, set_text { rid, text }; is_enabled, set_enabled { rid, enabled };
//   is_checked, set_checked { rid, checked }; set_accelerator { rid, accelerator|null };
//   set_icon { rid, icon: image rid | Uint8Array | null }
// An icon sent as bytes is decoded off the main thread first: its call is
// answered after the decode, so calls made after it may be answered before it.
// An item's set_icon calls still take effect in the order they were made: one
// that finishes after a later one took effect is dropped (and answered null).
// Items in `items`/`item` are a rid, [rid, kind], or the options of a new
// item (with `kind`, or inferred from item/items/checked/icon).
#include <memory>
#include <optional>

#include "core/command_table.hpp"
#include "core/handle.hpp"
#include "shell/service.hpp"
#include "shell/services/menu_node.hpp"

namespace quill::services {

class MenuService final : public Service {
 public:
  MenuService();
  ~MenuService() override;

  std::string_view name() const override { return "menu"; }
  void attach(Application& app) override;
  bool handle(Call& call) override;

  // The pop-up shown last, while it is open (for tests).
  GtkWidget* open_popup() const { return popup_->get(); }

 private:
  static const CommandTable<Command<MenuService>>& commands();
  Reply create(Call& call);
  Reply add_items(Call& call, MenuNode& node);
  Reply popup(const Call& call, MenuNode& node);

  Application* app_ = nullptr;
  std::shared_ptr<MenuHost> host_ = std::make_shared<MenuHost>();
  std::uint64_t next_id_ = 0;
  // Shared with the pop-up's close handler, which may run after the service is gone.
  std::shared_ptr<g_object_ptr<GtkWidget>> popup_ = std::make_shared<g_object_ptr<GtkWidget>>();
  // Held weakly by calls whose icon is being decoded: they find the service gone.
  std::shared_ptr<const char> alive_ = std::make_shared<const char>();
};

}  // namespace quill::services
