#pragma once
// Starting other programs. Callers hold a Spawner so tests can record instead.
// Programs started get the descriptor limit the host was started with.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quill::platform {

// How a program that was waited for ended.
struct Finished {
  int status = 0;      // as run_and_wait gives it
  std::string output;  // everything it wrote on its standard output
};

class Spawner {
 public:
  virtual ~Spawner() = default;
  // Starts `program` with `args` (argv[0] is the program's path) in a session
  // of its own, standard streams inherited, and does not wait for it.
  virtual std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args) = 0;
  // Runs `program` with `args` and waits; gives its exit status (128 + signal
  // number when a signal ended it).
  virtual std::expected<int, std::string> run_and_wait(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args) = 0;
  // The same, collecting the program's standard output.
  virtual std::expected<Finished, std::string> run_and_read(const std::filesystem::path& program,
                                                            const std::vector<std::string>& args) = 0;
};

// The real one.
std::shared_ptr<Spawner> system_spawner();

}  // namespace quill::platform
