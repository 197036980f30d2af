#pragma once
// Downloading an update's archive into memory, with progress for the page.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/resource_table.hpp"
#include "update/http.hpp"
#include "update/memory_budget.hpp"
#include "update/settings.hpp"
#include "update/update.hpp"

namespace quill::update {

// An archive in memory with its room in the process's budget, given back
// when the archive goes.
struct ArchiveBytes {
  std::vector<std::uint8_t> bytes;
  MemoryReservation reservation;
};

// A downloaded archive whose signature was checked, kept for `install`.
class DownloadedArchive : public Resource {
 public:
  explicit DownloadedArchive(ArchiveBytes archive)
      : bytes(std::move(archive.bytes)), reservation_(std::move(archive.reservation)) {}
  void close() override {
    std::vector<std::uint8_t>().swap(bytes);
    reservation_.release();
  }
  std::vector<std::uint8_t> bytes;

 private:
  MemoryReservation reservation_;
};

// Progress messages go out at most this often, each with the bytes that
// arrived since the one before.
inline constexpr auto progress_interval = std::chrono::milliseconds(250);

// Starts a GET of `url` on the network thread that keeps the body, sending
// {"event":"Started"} before the first piece, {"event":"Progress"} for the
// pieces that arrived (merged: at most one a progress_interval, and none
// while the one before has not reached the page; their lengths sum to the
// body) and {"event":"Finished"} at the end. A status outside 2xx fails with
// "`Download request failed with status: <code> <reason>`" and sends nothing.
// A body larger than transport.max_download fails with "the update is larger
// than <bound>", before its first byte when its announced length already is;
// one that does not fit in transport.budget with the archives already held
// fails with budget_message. A download averaging less than
// transport.floor_rate over transport.floor_window fails with
// slow_download_message. `done` runs once, on the network thread.
void start_download(std::string url, RequestOptions options, const Transport& transport,
                    std::shared_ptr<Channel> events, std::function<bool()> cancelled,
                    std::shared_ptr<Cancellation> cancellation,
                    std::move_only_function<void(std::expected<ArchiveBytes, std::string>)> done);

// start_download, waiting for the end.
std::expected<ArchiveBytes, std::string> download_archive(std::string_view url, const RequestOptions& options,
                                                          const Transport& transport, Channel& events,
                                                          std::function<bool()> cancelled = {});

// "the update archives downloading and kept would take more than <limit> together"
std::string budget_message(std::uint64_t limit);

// The archive against the configured key and the update's announced version.
std::expected<void, std::string> verify_archive(const UpdaterSettings& settings, const Update& update,
                                                std::span<const std::uint8_t> archive);

}  // namespace quill::update
