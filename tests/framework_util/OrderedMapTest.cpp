/*
 * Checks a map that iterates in insertion order while finding keys through a hash index. The early
 * tests fix the order rules for insert, reassign, erase, copy and move; the later ones strain the
 * index with many entries, with hashes that collide and with lookups by another key type. Entries
 * must keep their address when a map is moved or swapped, so references held by callers stay
 * valid. Much of the checking goes through keysOf, which turns the iteration order into a vector
 * to compare.
 */
#include "framework/util/OrderedMap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {
namespace {

template <class Map>
std::vector<std::string> keysOf(const Map& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map) keys.push_back(key);
    return keys;
}

using Keys = std::vector<std::string>;

TEST(UtilOrderedMap, IteratesInInsertionOrderAndReassignKeepsPosition) {
    OrderedMap<std::string, int> map;
    map["zeta"] = 1;
    map.insert_or_assign("alpha", 2);
    map.try_emplace("mid", 3);
    EXPECT_EQ(keysOf(map), (Keys{"zeta", "alpha", "mid"}));

    // Assigning to a key that exists reports false and leaves zeta in first place; only the value
    // changes.
    auto [it, inserted] = map.insert_or_assign("zeta", 10);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(it->second, 10);
    EXPECT_FALSE(map.insert({"alpha", 99}).second);  // insert never overwrites
    EXPECT_EQ(map.at("alpha"), 2);
    EXPECT_EQ(keysOf(map), (Keys{"zeta", "alpha", "mid"}));
    EXPECT_EQ(map.front().first, "zeta");
    EXPECT_EQ(map.back().first, "mid");
}

// An erased key loses its place: b returns after d, not between a and c.
TEST(UtilOrderedMap, EraseKeepsOrderOfOthersAndReinsertGoesToEnd) {
    OrderedMap<std::string, int> map{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
    EXPECT_EQ(map.erase("b"), 1u);
    EXPECT_EQ(map.erase("b"), 0u);
    EXPECT_EQ(keysOf(map), (Keys{"a", "c", "d"}));
    EXPECT_FALSE(map.contains("b"));
    EXPECT_EQ(map.find("b"), map.end());

    map["b"] = 5;
    EXPECT_EQ(keysOf(map), (Keys{"a", "c", "d", "b"}));

    // erase while iterating, as a filter would
    for (auto it = map.begin(); it != map.end();)
        it = it->second % 2 ? map.erase(it) : std::next(it);
    // Here a=1, c=3 and b=5 are odd and go, d=4 stays. The loop goes on from the iterator erase
    // returns, since the one to the erased entry can't be advanced.
    EXPECT_EQ(keysOf(map), (Keys{"d"}));
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.contains("d"));
}

TEST(UtilOrderedMap, AtThrowsAndIndexInsertsDefault) {
    OrderedMap<std::string, int> map;
    EXPECT_THROW(map.at("missing"), std::out_of_range);
    // A const map has its own overload of at(), which must throw as well; operator[] instead
    // inserts a zero.
    const auto& constMap = map;
    EXPECT_THROW(constMap.at("missing"), std::out_of_range);
    EXPECT_EQ(map["missing"], 0);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.count("missing"), 1u);
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(map.contains("missing"));
}

TEST(UtilOrderedMap, CopyIsIndependentAndMoveKeepsReferences) {
    OrderedMap<std::string, std::string> original{{"x", "1"}, {"y", "2"}};
    OrderedMap<std::string, std::string> copy = original;
    copy["x"] = "changed";
    copy.erase("y");
    copy["z"] = "3";
    EXPECT_EQ(original.at("x"), "1");
    EXPECT_TRUE(original.contains("y"));
    EXPECT_FALSE(original.contains("z"));
    EXPECT_EQ(keysOf(copy), (Keys{"x", "z"}));
    // the copy's index points into the copy, not into the original
    copy.find("x")->second = "again";
    EXPECT_EQ(original.at("x"), "1");

    // Taken before the move: writing through it afterwards must show in moved, which holds only if
    // the move hands over the entries themselves and copies none.
    std::string& ref = original.at("y");
    OrderedMap<std::string, std::string> moved = std::move(original);
    ref = "through ref";
    EXPECT_EQ(moved.at("y"), "through ref");
    EXPECT_EQ(keysOf(moved), (Keys{"x", "y"}));

    OrderedMap<std::string, std::string> assigned;
    assigned = moved;
    EXPECT_EQ(assigned, moved);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.at("y"), "through ref");
}

// unique_ptr can't be copied, so this compiles only if inserting, assigning and moving the map
// copy no value.
TEST(UtilOrderedMap, HoldsMoveOnlyValues) {
    OrderedMap<int, std::unique_ptr<int>> map;
    map.try_emplace(2, std::make_unique<int>(20));
    map.insert_or_assign(1, std::make_unique<int>(10));
    map[3] = std::make_unique<int>(30);
    OrderedMap<int, std::unique_ptr<int>> other = std::move(map);
    std::vector<int> values;
    for (const auto& [key, value] : other) values.push_back(*value);
    EXPECT_EQ(values, (std::vector<int>{20, 10, 30}));
}

TEST(UtilOrderedMap, EqualityIsOrderSensitive) {
    OrderedMap<std::string, int> ab{{"a", 1}, {"b", 2}};
    OrderedMap<std::string, int> ba{{"b", 2}, {"a", 1}};
    OrderedMap<std::string, int> ab2{{"a", 1}, {"b", 3}};
    EXPECT_EQ(ab, (OrderedMap<std::string, int>{{"a", 1}, {"b", 2}}));
    EXPECT_NE(ab, ba);
    EXPECT_NE(ab, ab2);
}

TEST(UtilOrderedMap, LargeMapKeepsOrderAndFindsEveryKey) {
    constexpr int kCount = 50000;
    OrderedMap<int, int> map;
    map.reserve(kCount);
    // descending keys, so insertion order differs from key order
    for (int i = kCount; i > 0; --i) map[i] = -i;
    // Removes half the entries, from all over the sequence. The odd keys remain, so iteration
    // starts at 49999 and goes down in steps of 2 to 1.
    for (int i = 2; i <= kCount; i += 2) map.erase(i);
    ASSERT_EQ(map.size(), static_cast<std::size_t>(kCount / 2));
    int expected = kCount - 1;
    for (const auto& [key, value] : map) {
        ASSERT_EQ(key, expected);
        ASSERT_EQ(value, -expected);
        expected -= 2;
    }
    for (int i = 1; i <= kCount; ++i) ASSERT_EQ(map.contains(i), i % 2 == 1) << i;
}

// Keys of one type, looked up and removed by another: no key is built for the lookup.
struct TextHash {
    using is_transparent = void;
    // std::string converts to string_view, so stored keys and probes hash through the same
    // function; if they differed, a lookup by view would miss its entry.
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};
struct TextEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

TEST(UtilOrderedMap, TransparentLookupAndRemovalByAnotherKeyType) {
    OrderedMap<std::string, int, TextHash, TextEqual> map;
    for (int i = 0; i < 100; ++i) map["key-" + std::to_string(i)] = i;
    const std::string_view probe = "key-42";
    ASSERT_NE(map.find(probe), map.end());
    EXPECT_EQ(map.find(probe)->second, 42);
    EXPECT_TRUE(map.contains(probe));
    EXPECT_EQ(std::as_const(map).find(std::string_view("key-7"))->second, 7);
    EXPECT_EQ(map.find(std::string_view("key-100")), map.end());
    EXPECT_EQ(map.erase(probe), 1u);
    EXPECT_EQ(map.erase(probe), 0u);
    EXPECT_FALSE(map.contains(probe));
    EXPECT_EQ(map.size(), 99u);
    // The others keep their order; erasing by iterator still picks the iterator overload.
    map.erase(map.begin());
    // With key-0 and key-42 gone, position 40 holds key-41 and position 41 holds key-43.
    EXPECT_EQ(keysOf(map).front(), "key-1");
    EXPECT_EQ(keysOf(map).at(40), "key-41");
    EXPECT_EQ(keysOf(map).at(41), "key-43");
}

// Keys whose hashes collide in runs (a poor hash): inserts, erases by key and by iterator and
// lookups in a fixed pseudo-random sequence must match a plain model at every step, so the
// index's probing and its removal without tombstones lose and invent no entry.
struct ClusteringHash {
    // Seven neighbouring keys share a hash: 0 to 6 give 0, 7 to 13 give 1. Keys below 300 thus
    // have only 43 hashes, next to each other, so entries crowd together in the index.
    std::size_t operator()(int key) const noexcept { return static_cast<std::size_t>(key / 7); }
};

TEST(UtilOrderedMap, CollidingKeysStayFindableThroughInsertsAndErases) {
    OrderedMap<int, int, ClusteringHash> map;
    std::vector<std::pair<int, int>> model;  // in insertion order
    // The seed is fixed, so a failure repeats at the same step. Unsigned arithmetic wraps, and the
    // shift drops the low bits, which repeat after short periods in such a generator.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int step = 0; step < 20000; ++step) {
        const int key = static_cast<int>(next() % 300);
        // Looked up before the map changes, so the model tells what the call below should find.
        // The iterator is good for this step only, because changing the vector may invalidate it.
        const auto inModel = std::find_if(model.begin(), model.end(),
                                          [key](const auto& entry) { return entry.first == key; });
        switch (next() % 4) {
            case 0:
            case 1:
                map.insert_or_assign(key, step);
                if (inModel != model.end()) {
                    inModel->second = step;
                } else {
                    model.emplace_back(key, step);
                }
                break;
            case 2:
                ASSERT_EQ(map.erase(key), inModel != model.end() ? 1u : 0u);
                if (inModel != model.end()) model.erase(inModel);
                break;
            default:
                if (auto it = map.find(key); it != map.end()) {
                    ASSERT_NE(inModel, model.end());
                    map.erase(it);
                    model.erase(inModel);
                } else {
                    ASSERT_EQ(inModel, model.end()) << key;
                }
        }
        ASSERT_EQ(map.size(), model.size());
        // The full check compares order and values and probes all 300 keys, absent ones too. Each
        // probe scans the model, so this runs only on every 97th step.
        if (step % 97 == 0) {
            ASSERT_TRUE(std::equal(map.begin(), map.end(), model.begin(), model.end(),
                                   [](const auto& a, const auto& b) {
                                       return a.first == b.first && a.second == b.second;
                                   }));
            for (int probe = 0; probe < 300; ++probe) {
                const bool held = std::any_of(model.begin(), model.end(), [probe](const auto& e) {
                    return e.first == probe;
                });
                ASSERT_EQ(map.contains(probe), held) << probe << " at step " << step;
            }
        }
    }
}

// Swapping two maps and moving one onto another keep every entry's address, and each map's
// ends belong to it: walking back from end() and reverse iteration reach the entries.
TEST(UtilOrderedMap, SwapAndMoveKeepEntriesAndTheirOwnEnds) {
    OrderedMap<std::string, int> one{{"a", 1}, {"b", 2}};
    OrderedMap<std::string, int> other;
    // Its address is compared below to show that the entry itself changes hands, not a copy of it.
    int& b = one.at("b");
    one.swap(other);
    EXPECT_TRUE(one.empty());
    EXPECT_EQ(one.begin(), one.end());
    EXPECT_EQ(&other.at("b"), &b);
    EXPECT_EQ(std::prev(other.end())->first, "b");
    EXPECT_EQ(other.back().first, "b");
    std::vector<std::string> reversed;
    for (auto it = other.rbegin(); it != other.rend(); ++it) reversed.push_back(it->first);
    EXPECT_EQ(reversed, (Keys{"b", "a"}));

    one["z"] = 26;
    swap(one, other);
    EXPECT_EQ(keysOf(one), (Keys{"a", "b"}));
    EXPECT_EQ(keysOf(other), (Keys{"z"}));
    other = std::move(one);
    EXPECT_EQ(&other.at("b"), &b);
    EXPECT_EQ(keysOf(other), (Keys{"a", "b"}));
    // A map that received its entries by move, and later one that was cleared, must still take new
    // ones at the end.
    other["c"] = 3;
    EXPECT_EQ(keysOf(other), (Keys{"a", "b", "c"}));
    other.clear();
    EXPECT_TRUE(other.empty());
    other["d"] = 4;
    EXPECT_EQ(keysOf(other), (Keys{"d"}));
}

// A key is hashed once per insertion, lookup and removal: growing the index and closing the gap
// a removal leaves place the entries by the hash they keep. Keys whose hashes collide are
// still told apart by the keys themselves.
struct CountedHash {
    // Static, because the map uses a hash object of its own, which the test can't reach to read a
    // count.
    static inline int calls = 0;
    std::size_t operator()(int key) const {
        ++calls;
        return static_cast<std::size_t>(key % 7);  // many collisions
    }
};

TEST(UtilOrderedMap, EachKeyIsHashedOncePerCallAndCollisionsAreToldApart) {
    OrderedMap<int, int, CountedHash> map;
    CountedHash::calls = 0;
    for (int i = 0; i < 1000; ++i) map.try_emplace(i, i);  // grows the index eight times
    EXPECT_EQ(CountedHash::calls, 1000);
    // Adds 500 calls, one per even key, for 1500 in all; the 1000 lookups below, half of them
    // misses, bring it to 2500.
    for (int i = 0; i < 1000; i += 2) EXPECT_EQ(map.erase(i), 1u);
    EXPECT_EQ(CountedHash::calls, 1500);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(map.contains(i), i % 2 == 1) << i;
    EXPECT_EQ(CountedHash::calls, 2500);
    // Copying takes over the kept hashes, so the count stays at 2500.
    const OrderedMap<int, int, CountedHash> copy(map);
    EXPECT_EQ(CountedHash::calls, 2500);
    EXPECT_EQ(copy.size(), 500u);
    EXPECT_EQ(copy.at(999), 999);
    map.insert_or_assign(1, -1);
    EXPECT_EQ(map.at(1), -1);
    EXPECT_EQ(map.front().first, 1);
}

}  // namespace
}  // namespace framework
