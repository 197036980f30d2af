#pragma once
// The "opener" service: opens files and addresses with the system's default
// application and shows items in the file manager.
//
//   open_url { url: string }             -> null; only addresses the call's scope allows
//                                           ("Not allowed to open url <url>")
//   open_path { path: string }           -> null; only files the call's scope allows
//                                           ("Not allowed to open path <path>")
//   reveal_item_in_dir { path: string }  -> null; any existing path
//
// Paths are made absolute, normalised and resolved through symbolic links
// before they are tested, and the tested path is the one handed on.
#include <memory>
#include <optional>

#include "permissions/roots.hpp"
#include "platform/launcher.hpp"
#include "shell/service.hpp"
#include "shell/services/opener_script.hpp"

namespace quill::services {

class OpenerService final : public Service {
 public:
  // `roots`: the folders path patterns start from; none: the application's,
  // as settled at start.
  explicit OpenerService(std::shared_ptr<platform::Launcher> launcher = platform::system_launcher(),
                         std::optional<permissions::Roots> roots = std::nullopt);

  std::string_view name() const override { return "opener"; }
  std::string page_script() const override { return opener_page_script(); }
  void attach(Application& app) override;
  bool handle(Call& call) override;

 private:
  std::shared_ptr<platform::Launcher> launcher_;
  std::optional<permissions::Roots> roots_;
};

}  // namespace quill::services
