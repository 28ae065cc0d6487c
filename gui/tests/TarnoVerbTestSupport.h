#pragma once
// Delivery of the toolkit's posted messages for the reverberator panel tests:
// a marker posted last comes back after everything posted before it, so the
// wait ends as soon as the earlier reports are in, however loaded the machine.
#include "GuiTestSupport.h"

#include <memory>

namespace tvtest {

inline void deliverPending()
{
    auto delivered = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([delivered] { *delivered = true; });
    for (int i = 0; i < 2000 && !*delivered; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    EXPECT_TRUE(*delivered);
}

}  // namespace tvtest
