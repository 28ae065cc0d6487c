/*
 * Tests saving and restoring an object's attributes by two routes: a flat list of atoms, as
 * pattrstorage uses, and a preset that stores a recall message. The test object has attribute "a"
 * with three floats and "b" with one symbol, so its state is four atoms in that order. The tests
 * change the fields directly in memory and then check what a restore brings back.
 */
#include "TestObject.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Overlays the memory of the "vorntest.ab" object, so the members must keep the same order and
// types as in that class, with the object header first.
struct ab_view {
    t_object ob;
    float a[3];
    long a_count;
    t_symbol* b;
};

class Presets : public ::testing::Test {
protected:
    void SetUp() override
    {
        itest::RegisterClasses();
        x = itest::New("vorntest.ab");
        v = reinterpret_cast<ab_view*>(x);
        v->a[0] = 1.5f;
        v->a[1] = 2.5f;
        v->a[2] = -1.f;
        v->b = gensym("hello");
        itest::Clear();
    }
    void TearDown() override { maxhost::FreeObject(x); }
    t_object* x = nullptr;
    ab_view* v = nullptr;
};

TEST_F(Presets, FlatStateRoundTrip)
{
    long count = 0;
    // A zero count and a null pointer ask the getter to allocate the list, which the caller must
    // release with sysmem_freeptr.
    t_atom* values = nullptr;
    ASSERT_EQ(object_method(x, gensym("getvalueof"), &count, &values), nullptr);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(maxhost::AtomsToText(count, values), "1.5 2.5 -1 hello");
    v->a[0] = 0;
    v->b = gensym("other");
    EXPECT_EQ(tarnomax::tarnomax_setvalueof(x, count, values), MAX_ERR_NONE);
    EXPECT_FLOAT_EQ(v->a[0], 1.5f);
    EXPECT_EQ(v->b, gensym("hello"));
    EXPECT_EQ(itest::Texts(x), (std::vector<std::string>{"2 attributes (4 atoms) restored from the pattrstorage"}));
    itest::Clear();
    // The count must match the state exactly: 3 atoms are refused with an error, while 0 atoms
    // succeed silently.
    EXPECT_EQ(tarnomax::tarnomax_setvalueof(x, 3, values), MAX_ERR_GENERIC);
    EXPECT_EQ(itest::Texts(x), (std::vector<std::string>{"setvalueof error (received 3 atoms. 4 atoms were expected)"}));
    itest::Clear();
    EXPECT_EQ(tarnomax::tarnomax_setvalueof(x, 0, values), MAX_ERR_NONE);
    EXPECT_TRUE(itest::Texts(x).empty());
    sysmem_freeptr(values);
}

TEST_F(Presets, ARefusedAttributeIsNeverReportedAsRestored)
{
    // Atoms 0 to 2 belong to "a" and atom 3 to "b". The symbol in the middle spoils all of "a", so
    // 0.5 is not applied either.
    t_atom state[4] = {maxhost::Float(0.5), maxhost::Sym("loud"), maxhost::Float(3), maxhost::Sym("next")};
    EXPECT_EQ(tarnomax::tarnomax_setvalueof(x, 4, state), MAX_ERR_GENERIC);
    EXPECT_FLOAT_EQ(v->a[0], 1.5f);  // "a" refused as a whole
    EXPECT_EQ(v->b, gensym("next"));  // the others still apply
    EXPECT_EQ(itest::Texts(x), (std::vector<std::string>{"bad value for attribute a",
                                                         "MAX_ERR_GENERIC in object_attr_setvalueof a",
                                                         "1 of 2 attributes refused by the pattrstorage restore"}));
}

TEST_F(Presets, CallerMemoryIsFilledOnlyUpToItsSize)
{
    // The third atom lies beyond the stated room for two and must survive the call.
    t_atom block[3] = {maxhost::Long(0), maxhost::Long(0), maxhost::Sym("guard")};
    long count = 2;  // room for two atoms only
    t_atom* values = block;
    tarnomax::tarnomax_getvalueof(x, &count, &values);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(values, block);
    EXPECT_FLOAT_EQ(atom_getfloat(&block[1]), 2.5f);
    EXPECT_EQ(atom_getsym(&block[2]), gensym("guard"));
    EXPECT_EQ(itest::Texts(x), (std::vector<std::string>{"tarnomax_getvalueof : memory passed in",
                                                         "tarnomax_getvalueof : memory passed in holds 2 atoms, 4 needed"}));
    itest::Clear();
    tarnomax::tarnomax_getvalueof(x, nullptr, nullptr);
    EXPECT_EQ(itest::Texts(x), (std::vector<std::string>{"tarnomax_getvalueof : there is a problem"}));
}

TEST_F(Presets, PresetStoresHeaderAndStateAndRecallsThem)
{
    t_binbuf* preset = maxhost::StorePreset({x});
    long ac = 0;
    t_atom* av = nullptr;
    binbuf_getatoms(preset, &ac, &av);
    // The object, its class name, the recallpreset message, four values and the closing semicolon
    // make eight atoms.
    ASSERT_EQ(ac, 8);
    EXPECT_EQ(av[0].a_type, A_OBJ);
    EXPECT_EQ(maxhost::AtomsToText(ac - 1, av + 1), "vorntest.ab recallpreset 1.5 2.5 -1 hello ;");
    v->a[2] = 7;
    EXPECT_EQ(maxhost::RecallPreset(preset), 1);
    EXPECT_FLOAT_EQ(v->a[2], -1.f);
    object_free(preset);
    // Without a collector nothing is stored and nothing breaks.
    tarnomax::tarnomax_preset(x);
}

TEST_F(Presets, EmptyStateStoresTheHeaderAlone)
{
    t_object* e = itest::New("vorntest.empty");
    t_binbuf* preset = maxhost::StorePreset({e});
    long ac = 0;
    t_atom* av = nullptr;
    binbuf_getatoms(preset, &ac, &av);
    // The same layout without the four values.
    EXPECT_EQ(ac, 4);
    EXPECT_EQ(itest::Texts(e), (std::vector<std::string>{"error in tarnomax_preset"}));
    object_free(preset);
    maxhost::FreeObject(e);
}

TEST_F(Presets, DeferredSetterRunsOnTheMainThread)
{
    t_atom b = maxhost::Sym("later");
    std::thread other([&] { defer_low(x, (method)tarnomax::object_attr_setvalueof_deferred, gensym("b"), 1, &b); });
    other.join();
    // The call has only been queued, so the old value must still be there until the main queue is
    // drained.
    EXPECT_EQ(v->b, gensym("hello"));
    maxhost::DrainMainQueue();
    EXPECT_EQ(v->b, gensym("later"));
}

}  // namespace
