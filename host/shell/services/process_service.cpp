#include "shell/services/process_service.hpp"

namespace quill::services {

bool ProcessService::handle(Call& call) {
  if (call.command != "restart") return false;
  update::restart(env_);
  // Reached only when the ending was replaced (tests).
  call.responder->answer(nullptr);
  return true;
}

}  // namespace quill::services
