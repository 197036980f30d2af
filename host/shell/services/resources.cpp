#include "shell/services/resources.hpp"

#include "shell/args.hpp"

namespace quill::services {

bool ResourcesService::handle(Call& call) {
  if (call.command != "close") return false;
  auto rid = arg<std::uint32_t>(call, "rid");
  if (!rid) {
    call.responder->reject(rid.error());
  } else if (!call.resources || !call.resources->close(*rid)) {
    call.responder->reject("invalid resource id " + std::to_string(*rid));
  } else {
    call.responder->resolve(nullptr);
  }
  return true;
}

}  // namespace quill::services
