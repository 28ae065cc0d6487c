#include "GuiTestSupport.h"

// gtest_main provides main(); the toolkit comes up with the first test.
static ::testing::Environment* const juceEnvironment =
    ::testing::AddGlobalTestEnvironment(new guitest::JuceEnvironment);
