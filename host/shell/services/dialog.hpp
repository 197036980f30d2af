#pragma once
// The "dialog" service: native message, open and save dialogs. Dialogs are
// modal to the calling window but never hold the main loop: the answer goes
// out when the person responds.
//
//   message { message, title?, kind?: "info"|"warning"|"error", buttons? }
//       buttons: "Ok" (default), "OkCancel", "YesNo", "YesNoCancel", or custom
//       labels {ok}, {ok, cancel}, {yes, no}, {yes, no, cancel}.
//       -> the chosen button's name ("Ok", "Cancel", "Yes", "No", or a custom
//          label); closing the dialog chooses cancel, else no, else ok.
//   open { options: {title?, defaultPath?, filters?: [{name, extensions}], multiple?,
//       directory?, canCreateDirectories?} } -> a path, a list with `multiple`, null when cancelled
//   save { options: {title?, defaultPath?, filters?, canCreateDirectories?} } -> a path or null
//
// Its page script makes the page's alert() and confirm() native dialogs.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "shell/service.hpp"

typedef struct _GtkWindow GtkWindow;

namespace quill::services {

// Shows a dialog to the person and hands back their response: GTK's own
// dialogs, or a stand-in that answers in the person's place.
class DialogPresenter {
 public:
  // For a message the index of the pressed button (null: closed), for open
  // and save the chosen paths (null: cancelled); or why none could be had.
  using Respond = std::function<void(std::expected<json, std::string>)>;

  virtual ~DialogPresenter() = default;
  // Main thread. `description` is {type: "message", title, message, kind,
  // buttons: [label...]} or {type: "open"|"save", title, defaultPath,
  // filters, canCreateDirectories, multiple?, directory?}; `parent` may be
  // null. `respond` is called once, later or at once.
  virtual void present(const json& description, GtkWindow* parent, Respond respond) = 0;
};

// Modal GTK dialogs that never hold the main loop.
std::shared_ptr<DialogPresenter> gtk_dialog_presenter();

class DialogService final : public Service {
 public:
  explicit DialogService(std::shared_ptr<DialogPresenter> presenter = gtk_dialog_presenter())
      : presenter_(std::move(presenter)) {}

  std::string_view name() const override { return "dialog"; }
  std::string page_script() const override;
  void attach(Application& app) override { app_ = &app; }
  bool handle(Call& call) override;

 private:
  std::shared_ptr<DialogPresenter> presenter_;
  Application* app_ = nullptr;
};

}  // namespace quill::services
