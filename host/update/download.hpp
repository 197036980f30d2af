#pragma once
// Downloading an update's archive into memory, with progress for the page.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/resource_table.hpp"
#include "update/http.hpp"
#include "update/settings.hpp"
#include "update/update.hpp"

namespace quill::update {

// A downloaded archive whose signature was checked, kept for `install`.
class DownloadedArchive : public Resource {
 public:
  explicit DownloadedArchive(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  void close() override { std::vector<std::uint8_t>().swap(bytes); }
  std::vector<std::uint8_t> bytes;
};

// GETs `url` and keeps the body, sending {"event":"Started"} before the first
// piece, {"event":"Progress"} for every piece and {"event":"Finished"} at the
// end. A status outside 2xx fails with "`Download request failed with status:
// <code> <reason>`" and sends nothing. A body larger than
// transport.max_download fails with "the update is larger than <bound>",
// before its first byte when its announced length already is. `cancelled`
// (asked while it runs) stops it with cancelled_message.
std::expected<std::vector<std::uint8_t>, std::string> download_archive(std::string_view url,
                                                                       const RequestOptions& options,
                                                                       const Transport& transport, Channel& events,
                                                                       std::function<bool()> cancelled = {});

// The archive against the configured key and the update's announced version.
std::expected<void, std::string> verify_archive(const UpdaterSettings& settings, const Update& update,
                                                std::span<const std::uint8_t> archive);

}  // namespace quill::update
