/*
 * Exercises a set of sixteen numbered colour elements packed into mixed storage: two full colours,
 * nine RGB slots and four grey slots, with element 3 standing for the alphas of both full colours.
 * The tests write through the per-element operations or whole-set operators and observe the result
 * through CreateColour, which expands an element back to a full colour. RGB and grey elements
 * store no alpha and show that of element 0, so a change there is visible in many elements at
 * once. Most tests start from one distinct set, so a write to the wrong slot shows up.
 */
#include "core/ElementColours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using Vorel::Colour;
using Vorel::Element;
using Vorel::ElementColours;

// Together with the grey list and elements 0, 3 and 15, this covers the numbers 0 to 15 once each.
const unsigned RgbElements[] = {1, 2, 4, 5, 7, 8, 10, 11, 12};
const unsigned GreyElements[] = {6, 9, 13, 14};

// Colour A (1, 2, 3, 0.5), colour B (4, 5, 6, 0.25), RGB element e (e, e + 0.5, e + 0.25) and
// grey element e at e + 0.75, so every element reads differently.
ElementColours Distinct() {
    ElementColours s;
    // The two alphas differ, which lets later tests see whether an operation pairs or mixes them.
    // The values set here are exact in binary, so results can be compared for equality.
    s.SetElement(Element(0), Colour(1, 2, 3, 0.5f));
    s.SetElement(Element(15), Colour(4, 5, 6, 0.25f));
    // The alpha of 1 passed here is not kept; these elements read back with 0.5 from element 0.
    for (unsigned e : RgbElements)
        s.SetElement(Element(e), Colour(float(e), e + 0.5f, e + 0.25f, 1));
    for (unsigned e : GreyElements)
        s.SetElement(Element(e), e + 0.75f);
    return s;
}

// Each element belongs to at most one storage. An index one past the end, 2, 9 or 4, means that
// the element is not held there; element 3 has all three, since it owns no slot of its own.
TEST(ElementColours, StorageMapping) {
    // element: full colour index, RGB slot, grey slot
    const unsigned expected[16][3] = {
        {0, 9, 4}, {2, 0, 4}, {2, 1, 4}, {2, 9, 4}, {2, 2, 4}, {2, 3, 4}, {2, 9, 0}, {2, 4, 4},
        {2, 5, 4}, {2, 9, 1}, {2, 6, 4}, {2, 7, 4}, {2, 8, 4}, {2, 9, 2}, {2, 9, 3}, {1, 9, 4}};
    for (unsigned e = 0; e < 16; ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(Vorel::Element2ColourElement(Element(e)), expected[e][0]);
        EXPECT_EQ(Vorel::Element2ColourRGBElement(Element(e)), expected[e][1]);
        EXPECT_EQ(Vorel::Element2FloatElement(Element(e)), expected[e][2]);
    }
}

TEST(ElementColours, DefaultAndFromColour) {
    const ElementColours empty;
    // A default set is black with both alphas at 1, which is why element 3 reads as white.
    EXPECT_EQ(empty.CreateColour(Element(0)), Colour(0, 0, 0, 1));
    EXPECT_EQ(empty.CreateColour(Element(3)), Colour(1, 1, 1, 1));
    EXPECT_EQ(empty.CreateColour(Element(6)), Colour(0, 0, 0, 1));
    EXPECT_EQ(empty.CreateColour(Element(15)), Colour(0, 0, 0, 1));

    const ElementColours filled(Colour(0.2f, 0.4f, 0.6f, 0.8f));
    EXPECT_EQ(filled.CreateColour(Element(0)), Colour(0.2f, 0.4f, 0.6f, 0.8f));
    EXPECT_EQ(filled.CreateColour(Element(15)), Colour(0.2f, 0.4f, 0.6f, 0.8f));
    // Element 3 shows the alpha as a grey level and also as its alpha.
    EXPECT_EQ(filled.CreateColour(Element(3)), Colour(0.8f, 0.8f, 0.8f, 0.8f));
    for (unsigned e : RgbElements)
        EXPECT_EQ(filled.CreateColour(Element(e)), Colour(0.2f, 0.4f, 0.6f, 0.8f)) << e;
    // Filling a grey slot keeps only the red channel, 0.2, and the alpha still comes from element
    // 0.
    for (unsigned e : GreyElements)
        EXPECT_EQ(filled.CreateColour(Element(e)), Colour(0.2f, 0.2f, 0.2f, 0.8f)) << e;
}

// Runs each operation on a fresh copy of the distinct set and checks all sixteen elements, those
// that should change and those that should not. For the full colours, setting and copying replace
// alpha, with a plain float resetting it to 1, while arithmetic keeps it. Arithmetic reaches the
// alphas only through element 3.
TEST(ElementColours, PerElementOperations) {
    using Op = std::function<void(ElementColours&)>;
    // The colour is what CreateColour returns after the operation, so for RGB and grey elements
    // its alpha is that of element 0.
    struct Expect {
        unsigned element;
        Colour colour;
    };
    struct Case {
        const char* name;
        Op op;
        // An element left out of this list must keep its red, green and blue. An empty list means
        // nothing may change.
        std::vector<Expect> changed;
    };

    // Alphas 2 and 3 differ, so crossed pairing would show: adding to element 3 gives 0.5 + 2 =
    // 2.5 for the first full colour and 0.25 + 3 = 3.25 for the second.
    ElementColours other(Colour(0.5f, 0.25f, 0.125f, 2));
    other.SetElement(Element(15), Colour(9, 9, 9, 3));
    const ElementColours ones(Colour(1, 1, 1, 1));
    // Element 3 takes this colour's alpha and applies it to both full colours: 0.5 + 2 = 2.5 and
    // 0.25 + 2 = 2.25. A grey slot takes its red: element 14 goes from 14.75 to 16.75. An RGB slot
    // works by channel: element 12 goes from (12, 12.5, 12.25) to (14, 15.5, 16.25).
    const Colour c(2, 3, 4, 2);

    // Elements 0, 3 and 15 are listed whenever an alpha moves; the RGB and grey elements read
    // colour A's alpha, 0.5 unless a case says otherwise.
    const Case cases[] = {
        {"set full colour to a float",
         [](auto& s) { s.SetElement(Element(0), 2.0f); },
         {{0, {2, 2, 2, 1}}, {3, {1, 1, 1, 1}}}},
        {"set full colour B to a colour",
         [](auto& s) { s.SetElement(Element(15), Colour(7, 8, 9, 0.75f)); },
         {{15, {7, 8, 9, 0.75f}}}},
        {"set alphas to a float",
         [](auto& s) { s.SetElement(Element(3), 0.875f); },
         {{0, {1, 2, 3, 0.875f}}, {3, {0.875f, 0.875f, 0.875f, 0.875f}}, {15, {4, 5, 6, 0.875f}}}},
        {"set alphas to a colour",
         [](auto& s) { s.SetElement(Element(3), Colour(7, 7, 7, 0.125f)); },
         {{0, {1, 2, 3, 0.125f}}, {3, {0.125f, 0.125f, 0.125f, 0.125f}}, {15, {4, 5, 6, 0.125f}}}},
        {"set RGB slot to a colour",
         [](auto& s) { s.SetElement(Element(4), Colour(0.25f, 0.75f, 0.5f, 0.125f)); },
         {{4, {0.25f, 0.75f, 0.5f, 0.5f}}}},
        {"set RGB slot to a float",
         [](auto& s) { s.SetElement(Element(11), 3.0f); },
         {{11, {3, 3, 3, 0.5f}}}},
        {"set grey slot to a colour takes red",
         [](auto& s) { s.SetElement(Element(6), Colour(0.2f, 0.7f, 0.9f, 1)); },
         {{6, {0.2f, 0.2f, 0.2f, 0.5f}}}},
        {"add colour to full colour keeps alpha",
         [&](auto& s) { s.AddElement(Element(0), c); },
         {{0, {3, 5, 7, 0.5f}}}},
        {"add colour to alphas",
         [&](auto& s) { s.AddElement(Element(3), c); },
         {{0, {1, 2, 3, 2.5f}}, {3, {2.5f, 2.5f, 2.5f, 2.5f}}, {15, {4, 5, 6, 2.25f}}}},
        {"add colour to RGB slot",
         [&](auto& s) { s.AddElement(Element(12), c); },
         {{12, {14, 15.5f, 16.25f, 0.5f}}}},
        {"add colour to grey slot adds red",
         [&](auto& s) { s.AddElement(Element(14), c); },
         {{14, {16.75f, 16.75f, 16.75f, 0.5f}}}},
        {"subtract colour from full colour B",
         [&](auto& s) { s.SubstractElement(Element(15), c); },
         {{15, {2, 2, 2, 0.25f}}}},
        {"subtract colour from alphas",
         [&](auto& s) { s.SubstractElement(Element(3), c); },
         {{0, {1, 2, 3, -1.5f}}, {3, {-1.5f, -1.5f, -1.5f, -1.5f}}, {15, {4, 5, 6, -1.75f}}}},
        {"subtract colour from grey slot",
         [&](auto& s) { s.SubstractElement(Element(9), c); },
         {{9, {7.75f, 7.75f, 7.75f, 0.5f}}}},
        {"multiply full colour by colour keeps alpha",
         [&](auto& s) { s.MultiplyElement(Element(0), c); },
         {{0, {2, 6, 12, 0.5f}}}},
        {"multiply alphas by colour",
         [&](auto& s) { s.MultiplyElement(Element(3), c); },
         {{0, {1, 2, 3, 1}}, {3, {1, 1, 1, 1}}, {15, {4, 5, 6, 0.5f}}}},
        {"multiply RGB slot by colour",
         [&](auto& s) { s.MultiplyElement(Element(1), c); },
         {{1, {2, 4.5f, 5, 0.5f}}}},
        {"multiply grey slot by colour uses red",
         [&](auto& s) { s.MultiplyElement(Element(9), c); },
         {{9, {19.5f, 19.5f, 19.5f, 0.5f}}}},
        {"multiply full colour by float keeps alpha",
         [](auto& s) { s.MultiplyElement(Element(0), 2.0f); },
         {{0, {2, 4, 6, 0.5f}}}},
        {"multiply alphas by float",
         [](auto& s) { s.MultiplyElement(Element(3), 2.0f); },
         {{0, {1, 2, 3, 1}}, {3, {1, 1, 1, 1}}, {15, {4, 5, 6, 0.5f}}}},
        {"multiply RGB slot by float",
         [](auto& s) { s.MultiplyElement(Element(7), 2.0f); },
         {{7, {14, 15, 14.5f, 0.5f}}}},
        {"multiply grey slot by float",
         [](auto& s) { s.MultiplyElement(Element(6), 2.0f); },
         {{6, {13.5f, 13.5f, 13.5f, 0.5f}}}},
        {"divide full colour B keeps alpha",
         [](auto& s) { s.DivideElement(Element(15), 2.0f); },
         {{15, {2, 2.5f, 3, 0.25f}}}},
        {"divide alphas",
         [](auto& s) { s.DivideElement(Element(3), 2.0f); },
         {{0, {1, 2, 3, 0.25f}}, {3, {0.25f, 0.25f, 0.25f, 0.25f}}, {15, {4, 5, 6, 0.125f}}}},
        {"divide RGB slot",
         [](auto& s) { s.DivideElement(Element(10), 4.0f); },
         {{10, {2.5f, 2.625f, 2.5625f, 0.5f}}}},
        {"divide grey slot",
         [](auto& s) { s.DivideElement(Element(14), 2.0f); },
         {{14, {7.375f, 7.375f, 7.375f, 0.5f}}}},
        {"add set to full colour keeps alpha",
         [&](auto& s) { s.AddElement(Element(0), ones); },
         {{0, {2, 3, 4, 0.5f}}}},
        {"add set to alphas pairs A with A and B with B",
         [&](auto& s) { s.AddElement(Element(3), other); },
         {{0, {1, 2, 3, 2.5f}}, {3, {2.5f, 2.5f, 2.5f, 2.5f}}, {15, {4, 5, 6, 3.25f}}}},
        {"add set to RGB slot",
         [&](auto& s) { s.AddElement(Element(5), ones); },
         {{5, {6, 6.5f, 6.25f, 0.5f}}}},
        {"subtract set from full colour B",
         [&](auto& s) { s.SubstractElement(Element(15), other); },
         {{15, {-5, -4, -3, 0.25f}}}},
        {"subtract set from alphas",
         [&](auto& s) { s.SubstractElement(Element(3), other); },
         {{0, {1, 2, 3, -1.5f}}, {3, {-1.5f, -1.5f, -1.5f, -1.5f}}, {15, {4, 5, 6, -2.75f}}}},
        {"subtract set from grey slot",
         [&](auto& s) { s.SubstractElement(Element(13), ones); },
         {{13, {12.75f, 12.75f, 12.75f, 0.5f}}}},
        {"copy full colour takes alpha",
         [&](auto& s) { s.CopyElement(Element(0), other); },
         {{0, {0.5f, 0.25f, 0.125f, 2}}, {3, {2, 2, 2, 2}}}},
        {"copy alphas pairs A with A and B with B",
         [&](auto& s) { s.CopyElement(Element(3), other); },
         {{0, {1, 2, 3, 2}}, {3, {2, 2, 2, 2}}, {15, {4, 5, 6, 3}}}},
        {"copy RGB slot",
         [&](auto& s) { s.CopyElement(Element(2), other); },
         {{2, {0.5f, 0.25f, 0.125f, 0.5f}}}},
        {"copy grey slot",
         [&](auto& s) { s.CopyElement(Element(13), other); },
         {{13, {0.5f, 0.5f, 0.5f, 0.5f}}}},
        {"element out of range touches nothing",
         [&](auto& s) {
             // 16 is the first number past the end, and the largest unsigned value would become a
             // bad index if the range check were skipped or signed.
             for (unsigned e : {16u, 99u, 0xFFFFFFFFu}) {
                 s.SetElement(Element(e), 7.0f);
                 s.SetElement(Element(e), c);
                 s.AddElement(Element(e), c);
                 s.SubstractElement(Element(e), other);
                 s.MultiplyElement(Element(e), 3.0f);
                 // Dividing by zero would leave infinities or NaN in any slot it reached, so a
                 // stray write cannot go unnoticed.
                 s.DivideElement(Element(e), 0.0f);
                 s.CopyElement(Element(e), other);
             }
         },
         {}},
    };

    const ElementColours base = Distinct();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new copy for each case keeps one operation's effect out of the next.
        ElementColours s = base;
        k.op(s);
        // Elements outside the list are checked too, which catches an operation that spills into a
        // neighbouring slot.
        for (unsigned e = 0; e < 16; ++e) {
            SCOPED_TRACE(e);
            const Colour got = s.CreateColour(Element(e));
            const Colour before = base.CreateColour(Element(e));
            auto listed = std::find_if(k.changed.begin(), k.changed.end(),
                                       [e](const Expect& x) { return x.element == e; });
            if (listed != k.changed.end()) {
                EXPECT_EQ(got, listed->colour);
            } else {
                EXPECT_EQ(got.r, before.r);
                EXPECT_EQ(got.g, before.g);
                EXPECT_EQ(got.b, before.b);
                // Only these elements own or stand for an alpha. The others follow element 0, so
                // after setting the alphas to 0.875 element 4 reads 0.875 instead of 0.5 without
                // being listed, and comparing its alpha would fail.
                if (e == 0 || e == 3 || e == 15) {
                    EXPECT_EQ(got.a, before.a);
                }
            }
        }
    }
    // Reading past the last element gives the default colour, black with alpha 1.
    EXPECT_EQ(base.CreateColour(Element(16)), Colour());
}

TEST(ElementColours, WholeSetOperators) {
    const ElementColours a = Distinct();
    const ElementColours doubled = a * 2.0f;
    for (unsigned e = 0; e < 16; ++e) {
        SCOPED_TRACE(e);
        const Colour x = a.CreateColour(Element(e));
        const Colour y = doubled.CreateColour(Element(e));
        // Unlike multiplying a single full colour, scaling the whole set includes element 3, so
        // alpha doubles as well, and does so once.
        EXPECT_EQ(y, Colour(2 * x.r, 2 * x.g, 2 * x.b, 2 * x.a));
    }
    EXPECT_EQ(doubled.CreateColour(Element(15)).a, 0.5f);

    // Filling from one colour gives both full colours the alpha 0.125, so the sums below are 0.5 +
    // 0.125 = 0.625 and 0.25 + 0.125 = 0.375.
    const ElementColours b(Colour(1, 2, 3, 0.125f));
    const ElementColours sum = a + b;
    const ElementColours difference = a - b;
    EXPECT_EQ(sum.CreateColour(Element(0)), Colour(2, 4, 6, 0.625f));
    EXPECT_EQ(sum.CreateColour(Element(15)), Colour(5, 7, 9, 0.375f));
    // Element 4 starts as (4, 4.5, 4.25); adding (1, 2, 3) gives (5, 6.5, 7.25), with the summed
    // alpha of element 0.
    EXPECT_EQ(sum.CreateColour(Element(4)), Colour(5, 6.5f, 7.25f, 0.625f));
    // Each grey slot of the second set holds its red, 1, so 13.75 becomes 14.75.
    EXPECT_EQ(sum.CreateColour(Element(13)), Colour(14.75f, 14.75f, 14.75f, 0.625f));
    EXPECT_EQ(difference.CreateColour(Element(0)), Colour(0, 0, 0, 0.375f));
    EXPECT_EQ(difference.CreateColour(Element(15)), Colour(3, 3, 3, 0.125f));
    // The operands stay as they were.
    for (unsigned e = 0; e < 16; ++e) {
        // A newly built set serves as the reference, so a change made to an operand by any
        // operator above would be found.
        EXPECT_EQ(a.CreateColour(Element(e)), Distinct().CreateColour(Element(e))) << e;
        EXPECT_EQ(b.CreateColour(Element(e)),
                  ElementColours(Colour(1, 2, 3, 0.125f)).CreateColour(Element(e)))
            << e;
    }
}

TEST(ElementColours, WholeSetOperatorsMatchTheElementLoop) {
    // The set operators are defined as the per-element operation for e = 0 to 15 in turn.
    const ElementColours a = Distinct();
    // Most of these values are not exact in binary, so exact equality below holds only if the
    // operators round as the element loop does.
    ElementColours b(Colour(0.3f, -0.7f, 1.9f, 0.45f));
    // Elements 15 and 9 are set apart from the fill, so that pairing an element with the wrong
    // partner changes the result.
    b.SetElement(Element(15), Colour(2, 3, 5, 0.8f));
    b.SetElement(Element(9), 11.0f);
    // Three independent copies start from the same set, one for each operation.
    ElementColours added = a, subtracted = a, scaled = a;
    for (unsigned e = 0; e < 16; ++e) {
        added.AddElement(Element(e), b);
        subtracted.SubstractElement(Element(e), b);
        // The loop passes elements 0, 3 and 15, but only 3 touches the alphas, so they are scaled
        // once and not twice.
        scaled.MultiplyElement(Element(e), 0.3f);
    }
    for (unsigned e = 0; e < 16; ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ((a + b).CreateColour(Element(e)), added.CreateColour(Element(e)));
        EXPECT_EQ((a - b).CreateColour(Element(e)), subtracted.CreateColour(Element(e)));
        EXPECT_EQ((a * 0.3f).CreateColour(Element(e)), scaled.CreateColour(Element(e)));
    }
    // A second addition at element 15 would give 0.25 + 0.8 + 0.8, so this pins the alpha to a
    // single one.
    EXPECT_EQ((a + b).CreateColour(Element(15)).a, 0.25f + 0.8f);
}

// The member Max returns one element's maximum as a colour, and the free Max builds a whole set.
// Each component is compared separately, so the result can mix both operands. The larger values
// are spread over both sets, and picking one whole operand would fail.
TEST(ElementColours, Maximum) {
    ElementColours a;
    a.SetElement(Element(0), Colour(1, 0, 5, 0.25f));
    a.SetElement(Element(15), Colour(0, 0, 0, 0.75f));
    a.SetElement(Element(4), Colour(3, 1, 2, 1));
    a.SetElement(Element(6), 7.0f);
    ElementColours b;
    b.SetElement(Element(0), Colour(2, -1, 4, 0.5f));
    b.SetElement(Element(15), Colour(1, 1, 1, 0.125f));
    b.SetElement(Element(4), Colour(0, 4, 2, 1));
    b.SetElement(Element(6), -1.0f);

    EXPECT_EQ(a.Max(Element(0), b), Colour(2, 0, 5, 0.5f));
    // Element 3 reports the alphas of element 0, max(0.25, 0.5) = 0.5, and not the 0.75 held by
    // element 15.
    EXPECT_EQ(a.Max(Element(3), b), Colour(0.5f, 0.5f, 0.5f, 0.5f));
    // The per-element maximum of an RGB or grey element has alpha 1, while reading the same
    // element from the combined set below shows 0.5 from element 0.
    EXPECT_EQ(a.Max(Element(4), b), Colour(3, 4, 2, 1));
    EXPECT_EQ(a.Max(Element(6), b), Colour(7, 7, 7, 1));

    const ElementColours m = Vorel::Max(a, b);
    EXPECT_EQ(m.CreateColour(Element(0)), Colour(2, 0, 5, 0.5f));
    // Colour comes from the second set and alpha from the first, max(0.75, 0.125) = 0.75.
    EXPECT_EQ(m.CreateColour(Element(15)), Colour(1, 1, 1, 0.75f));
    EXPECT_EQ(m.CreateColour(Element(4)), Colour(3, 4, 2, 0.5f));
    EXPECT_EQ(m.CreateColour(Element(6)), Colour(7, 7, 7, 0.5f));
    // Element 1 was set in neither operand, so it stays black, yet it still shows the combined
    // alpha.
    EXPECT_EQ(m.CreateColour(Element(1)), Colour(0, 0, 0, 0.5f));
}

} // namespace
