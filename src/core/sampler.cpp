#include "core/sampler.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/sample_ring.h"

namespace korvane {

void SystemPause::sleep_one_second() {
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Shared by the Sampler and every sampling thread it started, so a thread that outlives its run
// (or the Sampler) still touches valid memory.
//
// Each start that switches tracking on and each stop begins a new run id. A thread samples only
// for the run it was started for: it ends as soon as it sees a newer id, and its append is
// checked against the id under the buffer lock, the same hold in which stop empties the buffer.
// So after stop-then-start the earlier thread never adds a sample, whether it was pausing or in
// the middle of a pass.
struct Sampler::State {
  State(std::shared_ptr<SamplingPass> sampling_pass, std::shared_ptr<Pause> sampling_pause)
      : pass(std::move(sampling_pass)), pause(std::move(sampling_pause)) {}

  bool is_current(std::uint64_t run) const { return running.load() && run_id.load() == run; }

  // Drops the sample when the run is over.
  void append_if_current(std::uint64_t run, Sample sample) {
    std::lock_guard lock(samples_mutex);
    if (!running.load() || run_id.load() != run) return;
    samples.push(std::move(sample));
  }

  // Switches tracking on and begins a new run; nullopt when it was on already. The flag and the
  // run id change together under the buffer lock, so a start and a stop from two threads
  // cannot leave tracking on with no loop for its run.
  std::optional<std::uint64_t> begin_run() {
    std::lock_guard lock(samples_mutex);
    if (running.exchange(true)) return std::nullopt;
    return ++run_id;
  }

  // Switches tracking off, ends the current run and empties the buffer.
  void end_run() {
    std::lock_guard lock(samples_mutex);
    running.store(false);
    ++run_id;
    samples.clear();
  }

  // Undoes begin_run when its thread could not be started, unless a later call already moved on.
  void abandon_run(std::uint64_t run) {
    std::lock_guard lock(samples_mutex);
    if (run_id.load() == run) running.store(false);
  }

  static void loop(const std::shared_ptr<State>& state, std::uint64_t run);

  const std::shared_ptr<SamplingPass> pass;
  const std::shared_ptr<Pause> pause;
  // running and run_id are written only under samples_mutex; read without it where a stale
  // value only delays the end of a thread by one check.
  std::atomic<bool> running{false};
  // Held around pass->run() only, so passes of an ending run and a new one never overlap.
  // Commands never take it.
  std::mutex pass_mutex;
  std::mutex samples_mutex;
  SampleRing samples{kCapacity};  // guarded by samples_mutex
  std::atomic<std::uint64_t> run_id{0};
};

void Sampler::State::loop(const std::shared_ptr<State>& state, std::uint64_t run) {
  while (state->is_current(run)) {
    std::optional<Sample> sample;
    {
      std::lock_guard pass_lock(state->pass_mutex);
      // The wait for the lock may have outlasted this run.
      if (!state->is_current(run)) return;
      sample = state->pass->run();
    }
    // A rejected sample belongs to a run that is over; the thread notices after its pause.
    if (sample) state->append_if_current(run, std::move(*sample));
    state->pause->sleep_one_second();
  }
}

Sampler::Sampler(std::shared_ptr<SamplingPass> pass, std::shared_ptr<Pause> pause)
    : state_(std::make_shared<State>(std::move(pass),
                                     pause ? std::move(pause) : std::make_shared<SystemPause>())) {}

Sampler::~Sampler() {
  state_->end_run();
}

void Sampler::start_tracking() {
  const auto run = state_->begin_run();
  if (!run) return;
  try {
    std::thread([state = state_, run = *run] { State::loop(state, run); }).detach();
  } catch (const std::system_error&) {
    // No thread: tracking stays off, so a later start tries again.
    state_->abandon_run(*run);
  }
}

void Sampler::stop_tracking() {
  state_->end_run();
}

std::vector<Sample> Sampler::drain_samples() {
  std::lock_guard lock(state_->samples_mutex);
  return state_->samples.take_all();
}

bool Sampler::running() const {
  return state_->running.load();
}

}  // namespace korvane
