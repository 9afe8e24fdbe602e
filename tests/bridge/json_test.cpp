#include "bridge/json.hpp"
#include "base/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vantrix;
using bridge::Json;

namespace {

// An object of `members` keys "k0", "k1", ... with their numbers, then the first, a middle
// and the last key once more with new values.
std::string with_repeated_keys(std::size_t members) {
    std::string text = "{";
    for (std::size_t i = 0; i < members; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    return text + "\"k0\":-1,\"k" + std::to_string(members / 2) + "\":-2,\"k" + std::to_string(members - 1) + "\":-3}";
}

// Few members are looked through, many are found through an index: both sides of the change.
TEST(CallJson, AKeyGivenTwiceKeepsItsFirstPlaceAndTakesItsLastValue) {
    for (const std::size_t members : {4u, 15u, 16u, 17u, 1000u}) {
        auto v = bridge::parse_call_json(with_repeated_keys(members));
        ASSERT_TRUE(v) << members;
        ASSERT_EQ(v->size(), members);
        std::size_t i = 0;
        for (auto it = v->begin(); it != v->end(); ++it, ++i) ASSERT_EQ(it.key(), "k" + std::to_string(i)) << members;
        EXPECT_EQ((*v)["k0"], -1) << members;
        EXPECT_EQ((*v)["k" + std::to_string(members / 2)], -2) << members;
        EXPECT_EQ((*v)["k" + std::to_string(members - 1)], -3) << members;
        EXPECT_EQ((*v)["k1"], 1) << members;
    }
    // The configuration file's objects keep their keys sorted; the last value counts there too.
    auto doc = core::parse_strict_json(with_repeated_keys(1000));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->size(), 1000u);
    EXPECT_EQ((*doc)["k500"], -2);
}

// The shapes that made the library's filtering reader start over once per member: many keys,
// many small objects in a list, many objects as the values of one object.
TEST(CallJson, LargeFlatValuesArriveWholeAndInOrder) {
    constexpr int kMembers = 100000;
    std::string keys = "{", objects = "[", values = "{";
    for (int i = 0; i < kMembers; ++i) {
        const std::string sep = i ? "," : "", n = std::to_string(i);
        keys += sep + "\"k" + n + "\":" + n;
        objects += sep + "{\"i\":" + n + "}";
        values += sep + "\"k" + n + "\":{\"i\":" + n + "}";
    }
    keys += "}", objects += "]", values += "}";

    auto k = bridge::parse_call_json(keys);
    ASSERT_TRUE(k);
    ASSERT_EQ(k->size(), static_cast<std::size_t>(kMembers));
    EXPECT_EQ(std::prev(k->end()).key(), "k99999");
    EXPECT_EQ((*k)["k54321"], 54321);
    auto o = bridge::parse_call_json(objects);
    ASSERT_TRUE(o);
    ASSERT_EQ(o->size(), static_cast<std::size_t>(kMembers));
    EXPECT_EQ((*o)[77777]["i"], 77777);
    auto v = bridge::parse_call_json(values);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["k99999"]["i"], 99999);

    auto doc = core::parse_strict_json(objects);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)[12345]["i"], 12345);
}

TEST(CallJson, OneValueAndNothingAfterIt) {
    for (const char* bad : {"", " ", "{} {}", "{}x", "{\"a\":1,}", "[1,]", "{\"a\" 1}", "/*c*/{}", "{\"a\":1e999}"})
        EXPECT_FALSE(bridge::parse_call_json(bad)) << bad;
    EXPECT_EQ(*bridge::parse_call_json(" {\"a\":[1,-2,3.5,true,null,\"\\u00e9\"]}\r\n"),
              Json::parse(R"({"a":[1,-2,3.5,true,null,"é"]})"));
}

}  // namespace
