#include "core/sample_ring.h"

#include <gtest/gtest.h>

#include <numeric>

namespace korvane {
namespace {

Sample sample_at(std::uint64_t ts) {
  Sample sample;
  sample.ts = ts;
  sample.app_id = "code.exe";
  sample.app_name = "code";
  return sample;
}

void push_range(SampleRing& ring, std::uint64_t first, std::uint64_t last) {
  for (std::uint64_t ts = first; ts <= last; ++ts) ring.push(sample_at(ts));
}

std::vector<std::uint64_t> timestamps(const std::vector<Sample>& samples) {
  std::vector<std::uint64_t> out;
  for (const Sample& sample : samples) out.push_back(sample.ts);
  return out;
}

std::vector<std::uint64_t> iota(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> out(last - first + 1);
  std::iota(out.begin(), out.end(), first);
  return out;
}

TEST(SampleRing, TwoHoursWithoutADrainKeepTheMostRecentHourOldestFirst) {
  SampleRing ring(3600);
  push_range(ring, 1, 7200);
  EXPECT_EQ(ring.size(), 3600u);
  EXPECT_EQ(ring.storage(), 3600u);
  EXPECT_EQ(timestamps(ring.take_all()), iota(3601, 7200));
  EXPECT_TRUE(ring.take_all().empty());
}

TEST(SampleRing, OrderSurvivesGrowingAndWrapping) {
  struct Case {
    std::size_t limit;
    std::uint64_t pushes;
  };
  // Across each growth step and each wrap position of a small ring.
  for (const Case c : {Case{1, 3}, Case{5, 4}, Case{5, 5}, Case{5, 6}, Case{5, 13}, Case{40, 17},
                       Case{40, 33}, Case{40, 95}}) {
    SampleRing ring(c.limit);
    push_range(ring, 1, c.pushes);
    const std::uint64_t first = c.pushes > c.limit ? c.pushes - c.limit + 1 : 1;
    EXPECT_EQ(timestamps(ring.take_all()), iota(first, c.pushes))
        << "limit " << c.limit << ", pushes " << c.pushes;
  }
}

TEST(SampleRing, GrowsOnDemandAndKeepsItsStorage) {
  SampleRing ring(3600);
  EXPECT_EQ(ring.storage(), 0u);
  ring.push(sample_at(1));
  EXPECT_EQ(ring.storage(), 1u);
  push_range(ring, 2, 100);
  EXPECT_EQ(ring.storage(), 100u);

  ring.take_all();
  EXPECT_EQ(ring.storage(), 100u);
  push_range(ring, 101, 150);  // reuses the slots
  EXPECT_EQ(ring.storage(), 100u);
  EXPECT_EQ(timestamps(ring.take_all()), iota(101, 150));

  push_range(ring, 151, 160);
  ring.clear();
  EXPECT_EQ(ring.size(), 0u);
  EXPECT_EQ(ring.storage(), 100u);
  EXPECT_TRUE(ring.take_all().empty());
}

TEST(SampleRing, DrainAfterWrapThenRefillStaysInOrder) {
  SampleRing ring(4);
  push_range(ring, 1, 6);  // wrapped: 3 4 5 6
  EXPECT_EQ(timestamps(ring.take_all()), iota(3, 6));
  push_range(ring, 7, 8);
  EXPECT_EQ(timestamps(ring.take_all()), iota(7, 8));
  push_range(ring, 9, 15);
  EXPECT_EQ(timestamps(ring.take_all()), iota(12, 15));
}

TEST(SampleRing, KeepsTheWholeSample) {
  SampleRing ring(2);
  Sample sample = sample_at(7);
  sample.title = "Docs";
  sample.idle_sec = 1.5;
  ring.push(sample);
  const auto taken = ring.take_all();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0], sample);
}

}  // namespace
}  // namespace korvane
