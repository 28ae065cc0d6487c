#pragma once
// The maintenance messages every class registers: "generatexml", "version",
// "postattributes", "dump", the pattr and preset handlers, "postdspstatus"
// for signal objects and, for the classes that choose it, "reset".
#include "maxapi/MaxApi.h"

namespace tarnomax {

// Head of every signal object's record, in this order.
struct _TarnoMspObject {
    t_pxobject header;           // the host's disabled flag lives here
    object* box;
    symbol* classdescription;    // "classdescription" attribute storage
    symbol* externalversion;     // "externalversion" attribute storage
    t_int32 mute;                // 1 = muted
    t_int32 bypass;              // 1 = bypassed
};

void generatexml(object* x);
void postversion(object* x);
void postattributes(object* x, symbol* s, long argc, atom* argv);
void dump(object* x, symbol* s, long argc, atom* argv);
void reset(object* x, symbol* s, long argc, atom* argv);
void reset_attributes(object* x);
void postdspstatus(_TarnoMspObject* x);
void PostValueOfAllAttributes(object* x);
// The outlet stored under "dumpout", or null after "no dump outlet".
void* getdumpoutlet(object* x);
void dump_float_array(object* x, symbol* selector, unsigned int count, float const* values);

// Registers "generatexml", "version", "postattributes", "getvalueof",
// "setvalueof", "preset", "recallpreset", "dump" in this order, then
// "postdspstatus" and "reset" when asked.
void class_addstandardmessages(t_class* c, bool postdspstatus, bool libraryReset);

}  // namespace tarnomax
