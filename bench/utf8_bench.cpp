#include <benchmark/benchmark.h>

#include <QByteArrayView>
#include <string>

#include "base/text.h"

// The base library's UTF-8 validator against Qt's, which the collectors used before the base
// dropped Qt. Two texts of 64 MB: a log as the plug-in writes one (ASCII lines, a few names with
// accents, dashes or emoji), and a text of three-byte characters only, the decoder's worst case.
namespace {

constexpr std::size_t kTextBytes = 64 << 20;

std::string repeated(std::string_view piece) {
  std::string text;
  text.reserve(kTextBytes + piece.size());
  while (text.size() < kTextBytes) text += piece;
  return text;
}

const std::string& logText() {
  static const std::string text = repeated(
      "2026-03-14 09:26:53.123 [LUNA] INFO  session: loaded track 12 of 48 (Ana\xC3\xAFs)\n"
      "2026-03-14 09:26:53.456 [LUNA] DEBUG engine: buffer 256 samples at 48000 Hz\n"
      "2026-03-14 09:26:54.001 [LUNA] @ERROR plugin \xE2\x80\x94 UAD Console \xF0\x9F\x8E\xB9\n"
      "2026-03-14 09:26:54.789 [LUNA] INFO  transport: play from bar 17, beat 1, tick 0\n");
  return text;
}

const std::string& wideText() {
  static const std::string text = repeated("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
  return text;
}

template <class Validate>
void run(benchmark::State& state, const std::string& text, Validate validate) {
  for (auto _ : state) {
    bool valid = validate(text);
    benchmark::DoNotOptimize(valid);
    if (!valid) state.SkipWithError("the text is valid UTF-8");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

bool qtValidates(const std::string& text) {
  return QByteArrayView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8();
}

void BM_BaseLog(benchmark::State& state) {
  run(state, logText(), Text::isValidUtf8);
}
void BM_QtLog(benchmark::State& state) {
  run(state, logText(), qtValidates);
}
void BM_BaseWide(benchmark::State& state) {
  run(state, wideText(), Text::isValidUtf8);
}
void BM_QtWide(benchmark::State& state) {
  run(state, wideText(), qtValidates);
}

BENCHMARK(BM_BaseLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaseWide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtWide)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
