// What one command message costs the UI process on the script side. WebKit hands each script
// message to the host as a value in a shared JavaScript context that it drops one second after
// creating it; the page drains the samples about once a second, so nearly every message pays for
// a new context (and its virtual machine) rather than for a value in a living one. Figures to
// read, not checks.
//   build/<tree>/bin/script_context_bench
#include <benchmark/benchmark.h>
#include <jsc/jsc.h>

namespace {

constexpr const char* kAnswer =
    R"([{"app_id":"konsole","app_name":"konsole","title":null,"ts":1797905297259,"idle_sec":0.4}])";

// The pattern seen at one message a second: a context per message.
void BM_ContextPerMessage(benchmark::State& state) {
  for (auto _ : state) {
    JSCContext* context = jsc_context_new();
    JSCValue* value = jsc_value_new_string(context, kAnswer);
    benchmark::DoNotOptimize(value);
    g_object_unref(value);
    g_object_unref(context);
  }
}
BENCHMARK(BM_ContextPerMessage)->Unit(benchmark::kMicrosecond);

// The same answer in a context that stays alive: what the message itself costs.
void BM_LivingContext(benchmark::State& state) {
  JSCContext* context = jsc_context_new();
  for (auto _ : state) {
    JSCValue* value = jsc_value_new_string(context, kAnswer);
    benchmark::DoNotOptimize(value);
    g_object_unref(value);
  }
  g_object_unref(context);
}
BENCHMARK(BM_LivingContext)->Unit(benchmark::kMicrosecond);

}  // namespace
