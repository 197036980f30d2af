#pragma once
// Hands files and addresses to the desktop: the default application for a
// file or address, the file manager for showing an item. Behind an interface
// so tests record instead of launching.
#include <expected>
#include <memory>
#include <string>

namespace quill::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Opens an address with the application registered for its scheme.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  // Opens an absolute file path with the default application for its type.
  virtual std::expected<void, std::string> open_path(const std::string& path) = 0;
  // Shows an absolute path selected in the file manager; without one that
  // answers, opens the folder that holds it.
  virtual std::expected<void, std::string> reveal(const std::string& path) = 0;
};

// The desktop's own (GIO and the session bus). Safe from any thread.
// Programs it starts get the descriptor limit the host was started with.
std::shared_ptr<Launcher> system_launcher();

}  // namespace quill::platform
