#include "shell/services/process_service.hpp"

namespace quill::update {

bool ProcessService::handle(Call& call) {
  if (call.command != "restart") return false;
  restart(env_);
  // Reached only when the ending was replaced (tests).
  call.responder->answer(nullptr);
  return true;
}

}  // namespace quill::update
