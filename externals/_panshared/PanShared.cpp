#include "PanShared.h"

#include "accelerate/VectorOps.h"
#include "maxintegration/TarnoMax.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace panshared {

void ProcessorGuard::EnterControl() noexcept
{
    for (;;) {
        int expected = kFree;
        if (state.compare_exchange_weak(expected, kControl, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        std::this_thread::yield();
    }
}

void ZeroOutputs(t_sample** outputs, long numOutputs, long n)
{
    for (long j = 0; j < numOutputs; ++j) vDSP_vclr(outputs[j], 1, static_cast<unsigned long>(n));
}

void CopyThrough(t_sample** outputs, t_sample** inputs, long numInputs, long numOutputs, long n)
{
    const long common = numInputs < numOutputs ? numInputs : numOutputs;
    for (long j = 0; j < common; ++j) vDSP_vcopy(inputs[j], 1, outputs[j], 1, static_cast<unsigned long>(n));
    for (long j = common; j < numOutputs; ++j) vDSP_vclr(outputs[j], 1, static_cast<unsigned long>(n));
}

void NotifyBox(t_object* box)
{
    if (box) object_notify(box, common_symbols_getentry(COMMON_SYMBOLS_BOX_NOTIFICATION_INDEX), nullptr);
}

char const* VersionText()
{
    static char text[64] = {0};
    if (!text[0]) std::snprintf(text, sizeof text, "%d.%d.%d (Build %s)", 4, 2, 6, "Nov 15 2010");
    return text;
}

float ClampPercent(float value)
{
    if (!(value > 0.f)) return 0.f;
    return value >= 100.f ? 100.f : value;
}

bool Contains(std::string const& text, char const* part)
{
    return text.find(part) != std::string::npos;
}

bool IsKemar(t_symbol* name)
{
    return name && (std::strcmp(name->s_name, "kemar") == 0 || std::strcmp(name->s_name, "KEMAR") == 0);
}

bool IsEmptySymbol(t_symbol* s)
{
    return !s || !s->s_name || s->s_name[0] == '\0';
}

bool ResolveDataFile(t_object* x, t_symbol* name, std::string& path)
{
    if (IsKemar(name)) {
        path = "kemar";
        return true;
    }
    path.clear();
    try {
        path = tarnomax::FindFile(name->s_name);
    } catch (...) {
        path.clear();
    }
    if (path.empty()) {
        object_error(x, "couldnt locate file %s", name->s_name);
        return false;
    }
    return true;
}

void ApplyClassAttributes(t_object* x, t_dictionary* d, std::initializer_list<char const*> names)
{
    for (char const* name : names) {
        long argc = 0;
        t_atom* argv = nullptr;
        if (dictionary_getatoms(d, gensym(name), &argc, &argv) == MAX_ERR_NONE)
            object_attr_setvalueof(x, gensym(name), argc, argv);
    }
}

void ClassText(t_class* c, char const* attr, char const* prop, char const* text)
{
    class_attr_addattr_format(c, attr, prop, gensym("symbol"), 0, "s", gensym(text));
}

void ClassParse(t_class* c, char const* attr, char const* prop, t_symbol* type, char const* text)
{
    class_attr_addattr_parse(c, attr, prop, type, 0, text);
}

void AttrText(t_object* attr, char const* prop, char const* text)
{
    t_atom a;
    atom_setsym(&a, gensym(text));
    attr_addattr_atoms(attr, prop, gensym("symbol"), 0, 1, &a);
}

void AttrParse(t_object* attr, char const* prop, t_symbol* type, char const* text)
{
    attr_addattr_parse(attr, prop, type, 0, text);
}

std::string FloatList(float value, unsigned int count)
{
    std::string text;
    char one[64];
    for (unsigned int i = 0; i < count; ++i) {
        std::snprintf(one, sizeof one, i ? " %f" : "%f", static_cast<double>(value));
        text += one;
    }
    return text;
}

void AddDocumentationAttributes(t_class* c, long descriptionOffset, long versionOffset, char const* description)
{
    t_symbol* sym = gensym("symbol");
    t_symbol* lng = gensym("long");
    const long opaque = ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER;
    class_addattr(c, attr_offset_new("classdescription", sym, opaque, nullptr, nullptr, descriptionOffset));
    ClassText(c, "classdescription", "label", description);
    ClassParse(c, "classdescription", "category", sym, "documentation");
    ClassParse(c, "classdescription", "invisible", lng, "1");
    class_addattr(c, attr_offset_new("externalversion", sym, opaque, nullptr, nullptr, versionOffset));
    ClassText(c, "externalversion", "label", VersionText());
    ClassParse(c, "externalversion", "category", sym, "documentation");
    ClassParse(c, "externalversion", "invisible", lng, "1");
}

void AddMuteAndBypass(t_class* c, long muteOffset, long bypassOffset)
{
    struct Flag {
        char const* name;
        long offset;
        char const* label;
        char const* description;
    };
    const Flag flags[] = {
        {"mute", muteOffset, "mute dsp", "enables/disables signal processing. ensures zero signals out when muted"},
        {"bypass", bypassOffset, "bypass dsp",
         "bypasses signal processing. behavior depends on the number of inlets/outlets"},
    };
    t_symbol* lng = gensym("long");
    for (Flag const& f : flags) {
        t_object* a = attr_offset_new(f.name, lng, 0, nullptr, nullptr, f.offset);
        attr_addfilter_clip(a, 0, 1, 1, 1);
        class_addattr(c, a);
        ClassText(c, f.name, "label", f.label);
        ClassText(c, f.name, "style", "onoff");
        ClassText(c, f.name, "category", "options");
        ClassText(c, f.name, "description", f.description);
        ClassParse(c, f.name, "minvalue", lng, "0.000000");
        ClassParse(c, f.name, "maxvalue", lng, "1.000000");
        ClassParse(c, f.name, "default", lng, "0");
    }
}

}  // namespace panshared
