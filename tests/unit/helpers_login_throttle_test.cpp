/*
 * Checks the limits on failed logins, which are counted per pair of name and address and also per
 * address over all names, each within a time window. A test sets its limits in a Fixture, records
 * failures with Fail, moves the fixture's clock and reads the verdict, so nothing has to sleep.
 * The verdict names the limit that was reached and how long it still holds. The table of counts is
 * also driven directly to show its size bound.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "helpers/login_throttle.h"

namespace {

using helpers::LoginLimits;
using helpers::LoginThrottle;
using Limit = helpers::LoginVerdict::Limit;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A throttle on a clock the test moves by hand.
struct Fixture {
  // The clock function keeps the address of this Fixture, so the object must stay where it is: a
  // copy would go on reading the first one's time.
  explicit Fixture(LoginLimits limits) : throttle(limits, [this] { return now; }) {}
  void Fail(const std::string& name, const std::string& address, int times = 1) {
    for (int i = 0; i < times; ++i) throttle.Failed(name, address);
  }
  Limit Refusal(const std::string& name, const std::string& address) const {
    return throttle.Check(name, address).limit;
  }
  // Must stay above throttle: members are built in this order, and the throttle's clock reads this
  // one.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  LoginThrottle throttle;
};

TEST(LoginThrottleTest, NameLimitHoldsForItsAddressUntilTheWindowPasses) {
  Fixture f({.per_name = 3, .per_address = 0, .window = seconds(900)});
  f.Fail("ann", "10.0.0.1", 2);
  EXPECT_TRUE(f.throttle.Check("ann", "10.0.0.1").allowed());
  f.now += seconds(100);
  f.Fail("ann", "10.0.0.1");

  const auto refused = f.throttle.Check("ann", "10.0.0.1");
  EXPECT_EQ(refused.limit, Limit::kName);
  EXPECT_EQ(refused.retry_after, seconds(800));  // the window runs from the first failure
  // Upper and lower case name the same account, so changing the case does not get round the count.
  EXPECT_EQ(f.Refusal("ANN", "10.0.0.1"), Limit::kName);
  // Another address, or another name from this one, is not held by this pair's failures.
  EXPECT_EQ(f.Refusal("ann", "10.0.0.2"), Limit::kNone);
  EXPECT_EQ(f.Refusal("bob", "10.0.0.1"), Limit::kNone);

  // The clock now stands at 899.5 s, and the remaining half second is reported as 1, not as 0,
  // while the refusal still holds.
  f.now += seconds(799) + milliseconds(500);
  EXPECT_EQ(f.throttle.Check("ann", "10.0.0.1").retry_after, seconds(1));  // rounded up
  // At exactly 900 s the window is over; its end no longer belongs to it.
  f.now += milliseconds(500);
  EXPECT_EQ(f.Refusal("ann", "10.0.0.1"), Limit::kNone);
  // The next failure opens a new window with a count of one.
  f.Fail("ann", "10.0.0.1", 2);
  EXPECT_EQ(f.Refusal("ann", "10.0.0.1"), Limit::kNone);
  f.Fail("ann", "10.0.0.1");
  EXPECT_EQ(f.throttle.Check("ann", "10.0.0.1").retry_after, seconds(900));
}

TEST(LoginThrottleTest, AddressLimitCountsEveryName) {
  Fixture f({.per_name = 10, .per_address = 4, .window = seconds(60)});
  // Each name fails once, far below 10, but together they bring the address to its limit of 4,
  // which then also refuses a name that never failed.
  for (const char* name : {"a", "b", "c", "d"}) f.Fail(name, "10.0.0.9");
  EXPECT_EQ(f.Refusal("e", "10.0.0.9"), Limit::kAddress);
  EXPECT_EQ(f.throttle.Check("e", "10.0.0.9").retry_after, seconds(60));
  EXPECT_EQ(f.Refusal("e", "10.0.0.8"), Limit::kNone);
}

TEST(LoginThrottleTest, BothLimitsReached_TheLaterEndAnswers) {
  Fixture f({.per_name = 2, .per_address = 3, .window = seconds(100)});
  f.Fail("x", "a");  // opens the address's window at 0
  f.now += seconds(30);
  f.Fail("ann", "a", 2);  // opens the pair's window at 30 and fills both
  // At 30 s the address's window ends in 70 s and the pair's in 100 s, so the pair answers.
  // "other" has no failures of its own and meets only the address's 70 s.
  const auto refused = f.throttle.Check("ann", "a");
  EXPECT_EQ(refused.limit, Limit::kName);
  EXPECT_EQ(refused.retry_after, seconds(100));
  EXPECT_EQ(f.throttle.Check("other", "a").retry_after, seconds(70));
}

TEST(LoginThrottleTest, SuccessClearsThePairButNotTheAddress) {
  Fixture f({.per_name = 2, .per_address = 3, .window = seconds(900)});
  f.Fail("ann", "a", 2);
  EXPECT_EQ(f.Refusal("ann", "a"), Limit::kName);
  f.throttle.Succeeded("Ann", "a");
  EXPECT_EQ(f.Refusal("ann", "a"), Limit::kNone);
  // The address still holds the two failures from before the success, so this one is its third and
  // reaches the limit.
  f.Fail("ann", "a");
  EXPECT_EQ(f.Refusal("ann", "a"), Limit::kAddress);
}

TEST(LoginThrottleTest, ZeroTurnsALimitOff) {
  const struct {
    LoginLimits limits;
    Limit after_many;
  } cases[] = {
      {{.per_name = 0, .per_address = 5, .window = seconds(60)}, Limit::kAddress},
      {{.per_name = 5, .per_address = 0, .window = seconds(60)}, Limit::kName},
      {{.per_name = 0, .per_address = 0, .window = seconds(60)}, Limit::kNone},
      {{.per_name = 5, .per_address = 5, .window = seconds(0)}, Limit::kNone},
  };
  for (const auto& c : cases) {
    Fixture f(c.limits);
    // Fifty failures exceed each limit of 5, so a verdict of none can come only from a zero; a
    // window of zero turns off both limits.
    f.Fail("ann", "a", 50);
    EXPECT_EQ(f.Refusal("ann", "a"), c.after_many)
        << c.limits.per_name << " " << c.limits.per_address << " " << c.limits.window.count();
  }
}

TEST(LoginThrottleTest, TableKeepsItsCapacityAndEvictsTheLeastRecentlyFailed) {
  Fixture f({.per_name = 1, .per_address = 0, .window = seconds(900), .capacity = 2});
  f.Fail("a", "ip");
  f.Fail("b", "ip");
  f.Fail("a", "ip");  // a is now the most recent
  f.Fail("c", "ip");  // b goes
  EXPECT_EQ(f.Refusal("a", "ip"), Limit::kName);
  EXPECT_EQ(f.Refusal("b", "ip"), Limit::kNone);
  EXPECT_EQ(f.Refusal("c", "ip"), Limit::kName);

  helpers::FailureCounts counts(3);
  for (int i = 0; i < 100; ++i) counts.Add(std::to_string(i), f.now, seconds(900));
  EXPECT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts.Get("99", f.now, seconds(900)).failures, 1u);
  // With room for three, the keys 97, 98 and 99 remain; 96 is the last one pushed out and reads as
  // never failed.
  EXPECT_EQ(counts.Get("96", f.now, seconds(900)).failures, 0u);
}

TEST(LoginThrottleTest, HugeNamesMakeBoundedKeys) {
  Fixture f({.per_name = 1, .per_address = 0, .window = seconds(900)});
  const std::string huge(1 << 20, 'n');
  f.Fail(huge, "a");
  EXPECT_EQ(f.Refusal(huge, "a"), Limit::kName);
  // The name shares its first 100 characters with the huge one but is not held, so bounding the
  // key must not mean simply cutting it to that length.
  EXPECT_EQ(f.Refusal(huge.substr(0, 100), "a"), Limit::kNone);
}

}  // namespace
