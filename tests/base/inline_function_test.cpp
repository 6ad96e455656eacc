/*
 * Checks a callable wrapper of fixed inline capacity, with one callable that fits and one that
 * does not. Both callable types raise a shared count when built or moved and lower it when
 * destroyed, so a leak or a double destruction shows as a wrong number. The other tests cover the
 * empty state and how arguments and results pass through the wrapper.
 */
#include "base/inline_function.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace mirel {
namespace {

// Counts the live copies of a callable, so a test can tell that each is ended exactly once.
struct Counted {
  std::shared_ptr<int> live;
  explicit Counted(std::shared_ptr<int> l) : live(std::move(l)) { ++*live; }
  // Copies the pointer instead of moving it: the moved-from object is still destroyed later, and
  // its destructor dereferences `live`.
  Counted(Counted&& other) noexcept : live(other.live) { ++*live; }
  Counted(const Counted&) = delete;
  ~Counted() { --*live; }
  int operator()(int x) const { return x + 1; }
};

// Larger than the capacity under test, so it lives on the heap.
struct Big {
  std::array<char, 200> pad{};
  std::shared_ptr<int> live;
  explicit Big(std::shared_ptr<int> l) : live(std::move(l)) { ++*live; }
  Big(Big&& other) noexcept : pad(other.pad), live(other.live) { ++*live; }
  ~Big() { --*live; }
  int operator()(int x) const { return x * 2; }
};

using Fn = InlineFunction<int(int), 32>;

TEST(InlineFunction, EndsEachCallableOnceThroughMovesWhetherInPlaceOrOnTheHeap) {
  auto live = std::make_shared<int>(0);
  {
    Fn small{Counted(live)};
    Fn big{Big(live)};
    EXPECT_EQ(*live, 2);
    EXPECT_EQ(small(1), 2);
    EXPECT_EQ(big(3), 6);

    Fn moved_small = std::move(small);
    Fn moved_big = std::move(big);
    EXPECT_FALSE(small);
    EXPECT_FALSE(big);
    EXPECT_EQ(*live, 2);
    EXPECT_EQ(moved_small(1), 2);
    EXPECT_EQ(moved_big(3), 6);

    // Assignment ends what the target held before taking the other's callable.
    moved_small = std::move(moved_big);
    // Two callables were alive; the `Counted` in the target is destroyed and the `Big` only
    // changes owner, so one is left.
    EXPECT_EQ(*live, 1);
    EXPECT_EQ(moved_small(3), 6);
    moved_small = nullptr;
    EXPECT_EQ(*live, 0);
  }
  EXPECT_EQ(*live, 0);
}

TEST(InlineFunction, EmptyWhenMadeFromNothingAndThrowsWhenCalledEmpty) {
  Fn none;
  Fn null_function{std::function<int(int)>{}};
  // The wrapper has to look at the value it is given: a null pointer has a callable type but
  // nothing to call.
  int (*null_pointer)(int) = nullptr;
  Fn from_pointer{null_pointer};
  for (Fn* f : {&none, &null_function, &from_pointer}) {
    EXPECT_FALSE(*f);
    EXPECT_THROW((*f)(1), std::bad_function_call);
  }
  Fn wrapped{std::function<int(int)>([](int x) { return -x; })};
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped(4), -4);
}

TEST(InlineFunction, PassesMoveOnlyArgumentsAndDropsResultsForVoid) {
  InlineFunction<void(std::unique_ptr<std::string>)> take =
      [seen = std::string()](std::unique_ptr<std::string> s) mutable { seen = *s; };
  take(std::make_unique<std::string>("x"));
  int calls = 0;
  // The lambda returns 7 while the signature is void, so the wrapper must accept the callable and
  // drop its result.
  InlineFunction<void()> discard = [&calls] {
    ++calls;
    return 7;
  };
  discard();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace mirel
