// A test program whose only test fails an assertion and then crashes reading the first element
// of an empty list, as a test that forgot to assert the list's size would: ctest and the kit
// must both count it as failed (tests/kit/CMakeLists.txt, kit_under_wine.py).
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Crashing, ReadsTheFirstElementOfAnEmptyListAfterAFailedAssertion) {
  const std::vector<int> reports;
  EXPECT_EQ(reports.size(), 1u);
  const volatile int* first = reports.data();  // no element: null
  EXPECT_EQ(*first, 4);
}

}  // namespace
