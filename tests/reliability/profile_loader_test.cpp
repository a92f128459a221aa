// Profile texts that the profile fuzz target found the loader fails on:
// each must be refused with a ProfileError (what setupsim reports as a bad
// profile), never with another exception that ends the program.
#include <gtest/gtest.h>

#include <string>

#include "sim/profile.h"

namespace {

struct BadProfile {
  const char* name;
  const char* text;
};

class ProfileLoaderRegression : public ::testing::TestWithParam<BadProfile> {};

TEST_P(ProfileLoaderRegression, RefusesWithAProfileError) {
  try {
    sim::ParseProfile(GetParam().text, "bad.json");
    ADD_FAILURE() << "the text was read as a profile";
  } catch (const sim::ProfileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("bad.json:", 0), 0u) << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "refused with an exception that is no ProfileError: " << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Regression, ProfileLoaderRegression,
    ::testing::Values(
        // A number too large for a double: the JSON reader's out_of_range.
        BadProfile{"number_overflow_at_the_top", "3E333"},
        BadProfile{"number_overflow_in_a_field", R"({"firmware": {"revision": 1E400}})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
