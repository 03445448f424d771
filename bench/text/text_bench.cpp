// text::to_lower over 1 MB of mixed Russian and English text, the kind of window titles, file names
// and messages it lowers in bulk.
#include <benchmark/benchmark.h>

#include <string>

#include "util/text.hpp"

namespace {

std::string mixed_text(std::size_t bytes) {
  const std::string paragraph =
      "Отчёт за Март: Open the FILE «Итоги.xlsx» and Send IT to Дмитрий Иванов before 10:00. "
      "The Quick Brown Fox Jumps over THE LAZY DOG; СЪЕШЬ ЖЕ ЕЩЁ ЭТИХ МЯГКИХ ФРАНЦУЗСКИХ БУЛОК.\n";
  std::string text;
  while (text.size() + paragraph.size() <= bytes) text += paragraph;
  return text;
}

void BM_ToLower1MB(benchmark::State& state) {
  const std::string text = mixed_text(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(velmora::text::to_lower(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ToLower1MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
