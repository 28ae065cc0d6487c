#pragma once
// The JUCE modules the GUI components use. JUCE itself is compiled once, into
// vorn_juce; include this header rather than the module headers one by one.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>
