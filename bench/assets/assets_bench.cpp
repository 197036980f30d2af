// Serving the fixture frontend against bare brotli decoding of the same
// streams, and the cost of a key lookup (allocations per lookup included).
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <string>
#include <vector>

#include "assets/asset_table.hpp"
#include "assets/serve.hpp"
#include "config/constants.hpp"
#include "support/allocation_count.hpp"

namespace {

using namespace quill;

std::vector<std::string> fixture_uris(const assets::AssetTable& table) {
  std::vector<std::string> uris;
  for (const auto& entry : assets::list_assets(table))
    uris.push_back(std::string(config::private_origin) + std::string(entry.key));
  return uris;
}

std::int64_t served_bytes(const assets::AssetTable& table) {
  std::int64_t total = 0;
  for (const auto& entry : table.entries) total += static_cast<std::int64_t>(entry.size);
  return total;
}

// Every fixture file through the whole request path.
void BM_ServeEveryAsset(benchmark::State& state) {
  assets::AssetTable table = assets::embedded_asset_table();
  std::vector<std::string> uris = fixture_uris(table);
  for (auto _ : state) {
    for (const std::string& uri : uris) {
      auto answer = assets::serve_page_request(table, uri, config::release_policy);
      benchmark::DoNotOptimize(answer);
    }
  }
  state.SetBytesProcessed(state.iterations() * served_bytes(table));
}
BENCHMARK(BM_ServeEveryAsset);

// The baseline: the same streams decoded by brotli's one-shot call into a
// buffer of the right size, with no lookup, headers or policy.
void BM_RawBrotliEveryAsset(benchmark::State& state) {
  assets::AssetTable table = assets::embedded_asset_table();
  for (auto _ : state) {
    for (const auto& entry : table.entries) {
      std::vector<std::uint8_t> out(entry.size);
      std::size_t size = out.size();
      BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(), &size, out.data());
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(state.iterations() * served_bytes(table));
}
BENCHMARK(BM_RawBrotliEveryAsset);

void find(benchmark::State& state, std::string_view key, bool expect_hit) {
  assets::AssetTable table = assets::embedded_asset_table();
  long before = test::allocation_count();
  bool ok = true;
  for (auto _ : state) {
    const assets::AssetEntry* entry = assets::find_asset(table, key);
    benchmark::DoNotOptimize(entry);
    ok = ok && ((entry != nullptr) == expect_hit);
  }
  state.counters["allocations"] = static_cast<double>(test::allocation_count() - before);
  if (!ok) state.SkipWithError("lookup gave the wrong answer");
}

void BM_FindHit(benchmark::State& state) { find(state, "/assets/index-Fx4kQ2aB.css", true); }
void BM_FindMiss(benchmark::State& state) { find(state, "/assets/missing-Zz9q.js", false); }
BENCHMARK(BM_FindHit);
BENCHMARK(BM_FindMiss);

}  // namespace

BENCHMARK_MAIN();
