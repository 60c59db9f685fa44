#include <gtest/gtest.h>

#include "wire.h"

namespace orvane::sim {
namespace {

TEST(Wire, Placeholder) {
    EXPECT_TRUE(CompleteRequestLength("GET /info\n").has_value());
}

}  // namespace
}  // namespace orvane::sim
