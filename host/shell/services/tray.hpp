#pragma once
// The "tray" service: status icons through Ayatana AppIndicator. Where no
// StatusNotifier host runs, the library falls back to an X tray icon.
//
//   new { options?: { id?, icon?: image rid, menu?: menu rid, tooltip?, title?,
//                     tempDirPath?, iconAsTemplate?, menuOnLeftClick? },
//         icon?: Uint8Array }                         -> [rid, id]
//   get_by_id { id }                                  -> rid | null
//   remove_by_id { id }                               -> null
//   set_icon { rid, icon: image rid | Uint8Array | null } -> null (null: the application's icon)
//   set_icon_as_template { rid, asTemplate }          -> null
//   set_icon_with_as_template { rid, icon, asTemplate } -> null
//   set_menu { rid, menu: menu rid | null }           -> null
//   set_show_menu_on_left_click { rid, onLeft }       -> null
//   set_temp_dir_path { rid, path: string | null }    -> null
//   set_title { rid, title: string | null }           -> null (text beside the icon)
//   set_tooltip { rid, tooltip: string | null }       -> null (the indicator's title, which hosts show on hover)
//   set_visible { rid, visible }                      -> null
// The indicator reads its icon from a PNG file: every icon is written to a new
// file in the tray's folder (its own temporary folder unless set_temp_dir_path
// names one) and the file it replaces is removed. The folder is held open from
// the moment it is chosen, and the files are written and removed relative to
// it: a folder or link renamed into its place later never receives them.
// An icon sent as bytes is decoded off the main thread first: its call is
// answered after the decode, so calls made after it may be answered before it.
// A tray's icon calls still take effect in the order they were made: one that
// finishes after a later call took effect is dropped (and answered null).
#include <libayatana-appindicator/app-indicator.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/command_table.hpp"
#include "core/handle.hpp"
#include "platform/open_no_links.hpp"
#include "shell/service.hpp"
#include "shell/services/fs.hpp"
#include "shell/services/image.hpp"
#include "shell/services/menu_node.hpp"

namespace quill::services {

// Tray icons the process may show at once; each may hold a folder open.
inline constexpr std::size_t max_trays = 32;

class TrayIcon {
 public:
  explicit TrayIcon(std::string tray_id) : id(std::move(tray_id)) {}
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string id;
  g_object_ptr<AppIndicator> indicator;
  std::string icon_file;                          // the PNG the indicator shows, by the path it was given
  std::shared_ptr<const HeldFolder> icon_folder;  // where it was written
  std::string icon_name;                          // its name there
  std::shared_ptr<const HeldFolder> temp_dir;     // set by the page; none: the service's own
  bool icon_as_template = false;
  IconTurns icon_turns;      // icon calls, to take effect in order
  IconTurns template_turns;  // calls that set icon_as_template
  bool menu_on_left_click = true;
  std::shared_ptr<MenuNode> menu;
  g_object_ptr<GtkWidget> menu_widget;
  bool removed = false;

  // Takes the indicator off the panel and lets go of its files and menu.
  void remove();
};

class TrayService final : public Service {
 public:
  TrayService();
  ~TrayService() override;

  std::string_view name() const override { return "tray"; }
  void attach(Application& app) override;
  bool handle(Call& call) override;

  std::shared_ptr<const TrayIcon> tray(const std::string& id) const;

 private:
  static const CommandTable<Command<TrayService>>& commands();
  Reply create(Call& call);
  std::expected<void, std::string> set_icon(TrayIcon& tray, const std::shared_ptr<Image>& image);
  void set_menu(TrayIcon& tray, std::shared_ptr<MenuNode> menu);
  std::expected<std::shared_ptr<const HeldFolder>, std::string> folder_for(const TrayIcon& tray);

  Application* app_ = nullptr;
  FsAccess files_;
  std::map<std::string, std::shared_ptr<TrayIcon>> trays_;
  std::uint64_t next_id_ = 0;         // default tray ids
  std::uint64_t next_indicator_ = 0;  // the indicators' own names
  // Made on first use, removed with the service through the folder holding it.
  std::shared_ptr<const HeldFolder> own_temp_dir_;
  platform::Entry own_temp_entry_;
  // Held weakly by calls whose icon is being decoded: they find the service gone.
  std::shared_ptr<const char> alive_ = std::make_shared<const char>();
};

}  // namespace quill::services
