/*
 * Checks a named property store whose values are lists of int, float or string. Properties are set
 * and read back as a count, a scalar or a vector, and the value visitor is also called directly to
 * compare its text and int readings. Each test builds its own store, so no order between tests
 * matters.
 */
#include "core/MetaData.h"

#include <gtest/gtest.h>

namespace {

enum class Flags { None = 0, Retrace = 5 };

TEST(MetaData, SetReplacesWholeList) {
    MetaData meta;
    meta.SetProperty("Region", std::vector<int>{0, 0, 64, 32});
    EXPECT_EQ(meta.GetPropertyMembersCount("Region"), 4u);
    meta.SetProperty("Region", 7);
    // Four ints went in first, so a count of 1 shows that the second call replaced the list;
    // appending would have given 5.
    EXPECT_EQ(meta.GetPropertyMembersCount("Region"), 1u);
    std::vector<int> values;
    ASSERT_TRUE(meta.GetProperty("Region", values));
    EXPECT_EQ(values, std::vector<int>{7});
}

TEST(MetaData, MissingAndEmptyNames) {
    MetaData meta;
    std::string text = "unchanged";
    std::vector<int> ints{9};
    EXPECT_FALSE(meta.HasProperty("fbsamples"));
    EXPECT_EQ(meta.GetPropertyMembersCount("fbsamples"), 0u);
    EXPECT_FALSE(meta.GetProperty("fbsamples", text));
    EXPECT_FALSE(meta.GetProperty("fbsamples", ints));
    EXPECT_EQ(text, "unchanged");

    meta.SetProperty("Empty", std::vector<int>{});
    EXPECT_TRUE(meta.HasProperty("Empty"));
    EXPECT_EQ(meta.GetPropertyMembersCount("Empty"), 0u);
    // A property with an empty list exists but has no first value, so a scalar read fails while a
    // vector read succeeds and adds nothing.
    EXPECT_FALSE(meta.GetProperty("Empty", text));
    EXPECT_TRUE(meta.GetProperty("Empty", ints));
    EXPECT_EQ(ints, std::vector<int>{9}) << "the vector is appended to, not cleared";
}

TEST(MetaData, ValueConversions) {
    struct Case {
        const char* what;
        MetaData::Value value;
        std::string text;
        int number;
    };
    // The int expected for 1234567.0f is 1, the leading digits of its text 1.23457e+06, not the
    // truncated float. Text without leading digits reads as 0.
    const Case cases[] = {
        {"negative int", -42, "-42", -42},
        {"float with short form", 2.2f, "2.2", 2},
        {"float 2.7 reads as 2", 2.7f, "2.7", 2},
        {"large float", 1234567.0f, "1.23457e+06", 1},
        {"numeric string", std::string("42"), "42", 42},
        {"string with trailing letters", std::string("12abc"), "12abc", 12},
        {"string with leading blanks", std::string("  17"), "  17", 17},
        {"word of letters", std::string("abc"), "abc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(std::visit(MetaDataDetail::PropertyValueVisitor<std::string>(), c.value), c.text);
        EXPECT_EQ(std::visit(MetaDataDetail::PropertyValueVisitor<int>(), c.value), c.number);
    }
}

TEST(MetaData, EnumsAndCStringsAndOrder) {
    MetaData meta;
    meta.SetProperty("b", Flags::Retrace);
    meta.SetProperty("a", "text");
    std::string text;
    ASSERT_TRUE(meta.GetProperty("b", text));
    EXPECT_EQ(text, "5");
    std::vector<std::string> names;
    // Iteration goes by name, not by insertion: b was set first but comes second.
    for (const auto& entry : meta)
        names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(meta.begin()->second.front().index(), 2u) << "a C string is stored as a string";
}

} // namespace
