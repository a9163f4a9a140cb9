#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/sample.h"

namespace korvane {

// One probe of the foreground application. Called only on sampling threads, never twice at
// once: the sampler serialises passes, also across a quick stop-and-start when the earlier
// run's pass is still under way. Successive calls may come from different threads (one thread
// per run). nullopt means nothing identifiable is in front this second; that is not an error.
class SamplingPass {
 public:
  virtual ~SamplingPass() = default;
  virtual std::optional<Sample> run() = 0;
};

// The pause between passes, injectable so tests need not wait. Called on sampling threads,
// possibly on two at once (an ending run's thread and a new one's).
class Pause {
 public:
  virtual ~Pause() = default;
  virtual void sleep_one_second() = 0;
};

// The real pause: std::this_thread::sleep_for one second.
class SystemPause : public Pause {
 public:
  void sleep_one_second() override;
};

// Words, the same on both sides of the bridge: tracking is what a session switches on and off
// (start_tracking, stop_tracking; the page's startTracking, stopTracking); sampling is what the
// sampler does while tracking is on, once a second: one pass, at most one sample. "Tracker" is
// the page's alone: it follows one backend session.
//
// The sampler is the host's managed tracking state: the running flag and the buffer of at most
// kCapacity samples, shared with every sampling thread it has started. Each start_tracking that
// switches tracking on starts one detached thread; a run's thread ends by itself once it sees that
// its run is over, so no call here ever waits for a thread. The commands may be called from any
// thread.
class Sampler {
 public:
  static constexpr std::size_t kCapacity = 3600;

  // pause defaults to SystemPause.
  explicit Sampler(std::shared_ptr<SamplingPass> pass, std::shared_ptr<Pause> pause = nullptr);
  // Ends the current run, if any; its thread ends on its own.
  ~Sampler();
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // Switches tracking on; a no-op when it is on already. The new thread makes its first pass at
  // once. If the system refuses to create the thread, tracking stays off.
  void start_tracking();
  // Switches tracking off and empties the buffer, also when tracking is off. No sample of the
  // stopped run enters the buffer afterwards.
  void stop_tracking();
  // Every buffered sample, oldest first; the buffer is left empty.
  std::vector<Sample> drain_samples();

  bool running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace korvane
