/*
 * Feeds whole documents to json_parse and reads the resulting tree both through the lookup helpers
 * and directly through its fields. One test covers value conversion, the other the nesting limit
 * and the state of the output after a refusal.
 */
#include "format/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, DocumentsAreReadIntoOurOwnTree) {
    const std::string text = "\xEF\xBB\xBF{\"name\":\"a\\u00e9b\",\"n\":-7.9,\"list\":[1,\"x\",null,true],\"big\":1e300}";
    JsonValue v;
    ASSERT_TRUE(json_parse(text.data(), text.size(), &v));
    ASSERT_EQ(v.kind, JSON_OBJECT);
    char name[8];
    json_text(v, "name", name, sizeof name);
    // The literal is split because a hex escape takes every hex digit that follows, and b is one.
    EXPECT_STREQ(name, "a\xC3\xA9" "b");
    // The fraction is dropped towards zero, so -7.9 gives -7 and not -8.
    EXPECT_EQ(json_int(v, "n"), -7);
    EXPECT_EQ(json_int(v, "big"), INT32_MAX);
    EXPECT_EQ(json_int(v, "name"), 0) << "a string is no number";
    const JsonValue* list = json_find(v, "list");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->kind, JSON_ARRAY);
    ASSERT_EQ(list->items.size(), 4u);
    EXPECT_EQ(list->items[0].number, 1.0);
    EXPECT_EQ(list->items[1].text, "x");
    EXPECT_EQ(list->items[2].kind, JSON_NULL);
    EXPECT_TRUE(list->items[3].boolean);
    EXPECT_EQ(json_find(*list, "name"), nullptr) << "an array has no fields";
}

TEST(Json, RefusedDocumentsLeaveNothing) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {nested(JSON_DEPTH_MAX), true},
        {nested(JSON_DEPTH_MAX + 1), false},
        // Far deeper than any stack could follow by recursion.
        {nested(2000000), false},
        {"{\"a\":", false},
        {"", false},
    };
    for (const auto& c : cases) {
        JsonValue v;
        // The value starts out filled, so an empty result proves that a refusal clears it.
        v.kind = JSON_STRING;
        v.text = "left over";
        EXPECT_EQ(json_parse(c.text.data(), c.text.size(), &v), c.valid) << c.text.size() << " bytes";
        if (!c.valid) {
            EXPECT_EQ(v.kind, JSON_NULL);
            EXPECT_TRUE(v.text.empty());
        }
    }
}

} // namespace
