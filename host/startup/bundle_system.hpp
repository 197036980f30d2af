#pragma once
// The system operations the bundle-name migration needs, behind one small
// interface so tests can run the migration on temporary bundle trees.
#include <optional>
#include <string>

namespace quill::startup {

class BundleSystem {
 public:
  virtual ~BundleSystem() = default;
  // The running executable's path as the system reports it (not resolved).
  virtual std::optional<std::string> executable_path() = 0;
  // Whether the path's status can be read, following symbolic links.
  virtual bool exists(const std::string& path) = 0;
  virtual bool rename(const std::string& from, const std::string& to) = 0;
  // Starts `program` without arguments, detached, in its own session, with
  // the standard streams inherited. True when it started.
  virtual bool start_detached(const std::string& program) = 0;
  // Ends the process (the running system never returns from it).
  virtual void exit(int status) = 0;
};

// The running system: /proc/self/exe, stat(2), rename(2), a detached start.
class LinuxBundleSystem : public BundleSystem {
 public:
  std::optional<std::string> executable_path() override;
  bool exists(const std::string& path) override;
  bool rename(const std::string& from, const std::string& to) override;
  bool start_detached(const std::string& program) override;
  void exit(int status) override;
};

}  // namespace quill::startup
