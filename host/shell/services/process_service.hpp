#pragma once
// The "process" service: `restart` starts the application again and ends
// this process.
#include "shell/service.hpp"
#include "update/restart.hpp"

namespace quill::services {

class ProcessService : public Service {
 public:
  // Takes the executable's path and the arguments now, before any update moves the file.
  ProcessService() : ProcessService(update::RestartEnv::system()) {}
  explicit ProcessService(update::RestartEnv env) : env_(std::move(env)) {}

  std::string_view name() const override { return "process"; }
  bool handle(Call& call) override;

 private:
  update::RestartEnv env_;
};

}  // namespace quill::services
