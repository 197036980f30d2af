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
#include <functional>

#include "shell/json.hpp"
#include "shell/service.hpp"

namespace quill::services {

// Stands in for the person in tests: gets the dialog's description
// {type: "message"|"open"|"save", title, ...} and gives the response: for a
// message the index of the pressed button (null: closed), for open and save
// the chosen paths (null: cancelled).
using DialogHook = std::function<json(const json& description)>;

class DialogService final : public Service {
 public:
  std::string_view name() const override { return "dialog"; }
  std::string page_script() const override;
  void attach(Application& app) override { app_ = &app; }
  bool handle(Call& call) override;

  // Main thread. An empty hook shows real dialogs again.
  static void set_test_hook(DialogHook hook);

 private:
  Application* app_ = nullptr;
};

}  // namespace quill::services
