/*
 * Checks the two symbol tables, the product's and the library's, by treating each as a plain array
 * of symbol pointers. That ties the texts to their positions, so a symbol inserted or moved in the
 * middle shows up even if its name is right.
 */
#include "TestObject.h"

#include <gtest/gtest.h>

namespace {

// This works because the tables are laid out as symbol pointers one after another from their
// start.
t_symbol** Slots(void* table) { return reinterpret_cast<t_symbol**>(table); }

TEST(CommonSymbols, TablesHoldTheirTextsByPosition)
{
    maxhost::Init();
    t_vorn_common_symbols_table* product = vorn_common_symbols_init();
    t_tarnomax_common_symbols_table* library = tarnomax_common_symbols_init();
    ASSERT_EQ(product, _vorn_common_symbols);
    ASSERT_EQ(library, _tarnomax_common_symbols);
    struct Case { t_symbol** slots; int slot; const char* text; };
    const Case cases[] = {
        {Slots(product), 0, "ad"}, {Slots(product), 37, "g0"}, {Slots(product), 38, "G0"},
        {Slots(product), 70, "vornnamespace"}, {Slots(product), 119, "multipleoutlets"},
        {Slots(library), 0, "active"}, {Slots(library), 17, "buffer~"}, {Slots(library), 24, ","},
        {Slots(library), 101, "recallpreset"}, {Slots(library), 141, "zoomfactor"},
    };
    // Equal texts give the same pointer from gensym, so comparing pointers compares texts, case
    // included.
    for (const Case& c : cases) EXPECT_EQ(c.slots[c.slot], gensym(c.text)) << c.text;
    EXPECT_NE(product->s_g0, product->s_G0);
    EXPECT_NE(product->s_gh, product->s_Gh);
    EXPECT_EQ(product->s_vornnamespace, gensym("vornnamespace"));
    EXPECT_EQ(library->s_comma, gensym(","));
    EXPECT_EQ(_common_symbols, common_symbols_gettable());  // the host's table came first
}

TEST(CommonSymbols, InitTwiceChangesNothing)
{
    maxhost::Init();
    t_vorn_common_symbols_table* first = vorn_common_symbols_init();
    t_vorn_common_symbols_table copy = *first;
    EXPECT_EQ(vorn_common_symbols_init(), first);
    // A second init must return the same table with the same 120 pointers in it.
    for (int i = 0; i < 120; ++i) EXPECT_EQ(Slots(first)[i], Slots(&copy)[i]);
    // Each pair of slots is compared, so no text may appear twice in the product's table.
    for (int i = 0; i < 120; ++i) {
        for (int j = i + 1; j < 120; ++j) ASSERT_NE(Slots(first)[i], Slots(first)[j]) << i << " " << j;
    }
}

}  // namespace
