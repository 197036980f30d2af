/*
 * Closes a handle in the calling web view's resource table. rid_arg accepts only an integer from 0
 * to UINT32_MAX. A missing table and a rid the table does not hold both fail as an invalid
 * resource id.
 */
#include "shell/services/resources.hpp"

#include "core/args.hpp"

namespace quill::services {

std::expected<std::uint32_t, std::string> rid_arg(const Call& call) {
  auto value = arg<json>(call, "rid");
  if (!value) return std::unexpected(value.error());
  if (!value->is_number_integer() || value->get<std::int64_t>() < 0 || value->get<std::int64_t>() > UINT32_MAX)
    return std::unexpected(argument_error(call.command, "rid", "expected a resource id"));
  return value->get<std::uint32_t>();
}

bool ResourcesService::handle(Call& call) {
  if (call.command != "close") return false;
  answer_from(*call.responder, [&]() -> Reply {
    auto rid = rid_arg(call);
    if (!rid) return std::unexpected(rid.error());
    if (!call.resources || !call.resources->close(*rid))
      return std::unexpected("invalid resource id " + std::to_string(*rid));
    return nullptr;
  });
  return true;
}

}  // namespace quill::services
