#pragma once
// Insertion-ordered associative container (the order of a Python dict).
//
// Entries live in a std::list (stable addresses, O(1) erase keeping the order); a hash index over
// the keys stored in those nodes gives O(1) average lookup. Iteration yields
// std::pair<const K, V> in insertion order. Re-assigning an existing key keeps its position;
// erasing and inserting again moves it to the end, as in Python.
//
// References and iterators stay valid until their entry is erased (also across rehashes and
// moves of the whole map). K needs std::hash (or a Hash given) and operator==.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <list>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace framework {

template <class K, class V, class Hash = std::hash<K>, class KeyEqual = std::equal_to<K>>
class OrderedMap {
  public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<const K, V>;
    using size_type = std::size_t;
    using reference = value_type&;
    using const_reference = const value_type&;

  private:
    using List = std::list<value_type>;
    template <class Q>
    static constexpr bool Transparent = requires {
        typename Hash::is_transparent;
        typename KeyEqual::is_transparent;
    } && !std::is_same_v<Q, K> && !std::is_convertible_v<const Q&, typename List::const_iterator>;

  public:
    using iterator = typename List::iterator;
    using const_iterator = typename List::const_iterator;
    using reverse_iterator = typename List::reverse_iterator;
    using const_reverse_iterator = typename List::const_reverse_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> init) {
        index_.reserve(init.size());
        for (const auto& entry : init) insert_or_assign(entry.first, entry.second);
    }
    template <class InputIt>
    OrderedMap(InputIt first, InputIt last) {
        for (; first != last; ++first) insert_or_assign(first->first, first->second);
    }
    OrderedMap(const OrderedMap& other) : entries_(other.entries_) { rebuildIndex(); }
    OrderedMap& operator=(const OrderedMap& other) {
        if (this != &other) {
            OrderedMap copy(other);
            swap(copy);
        }
        return *this;
    }
    // Moving keeps the list nodes, so the index (which points into them) moves along unchanged.
    OrderedMap(OrderedMap&& other) noexcept = default;
    OrderedMap& operator=(OrderedMap&& other) noexcept = default;
    ~OrderedMap() = default;

    void swap(OrderedMap& other) noexcept {
        entries_.swap(other.entries_);
        index_.swap(other.index_);
    }

    // --- iteration, in insertion order
    iterator begin() noexcept { return entries_.begin(); }
    iterator end() noexcept { return entries_.end(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    const_iterator cbegin() const noexcept { return entries_.cbegin(); }
    const_iterator cend() const noexcept { return entries_.cend(); }
    reverse_iterator rbegin() noexcept { return entries_.rbegin(); }
    reverse_iterator rend() noexcept { return entries_.rend(); }
    const_reverse_iterator rbegin() const noexcept { return entries_.rbegin(); }
    const_reverse_iterator rend() const noexcept { return entries_.rend(); }

    // First / last inserted entry; the map must not be empty.
    value_type& front() { return entries_.front(); }
    const value_type& front() const { return entries_.front(); }
    value_type& back() { return entries_.back(); }
    const value_type& back() const { return entries_.back(); }

    bool empty() const noexcept { return entries_.empty(); }
    size_type size() const noexcept { return entries_.size(); }
    void clear() noexcept {
        index_.clear();
        entries_.clear();
    }
    void reserve(size_type n) { index_.reserve(n); }

    // --- lookup
    iterator find(const K& key) {
        auto it = index_.find(KeyRef{&key});
        return it == index_.end() ? entries_.end() : it->second;
    }
    const_iterator find(const K& key) const {
        auto it = index_.find(KeyRef{&key});
        return it == index_.end() ? entries_.cend() : const_iterator(it->second);
    }
    bool contains(const K& key) const { return index_.find(KeyRef{&key}) != index_.end(); }
    // Lookups and removal by a key of another type, for a transparent Hash and KeyEqual.
    template <class Q>
    requires Transparent<Q> iterator find(const Q& key) {
        auto it = index_.find(Probe<Q>{&key});
        return it == index_.end() ? entries_.end() : it->second;
    }
    template <class Q>
    requires Transparent<Q> const_iterator find(const Q& key) const {
        auto it = index_.find(Probe<Q>{&key});
        return it == index_.end() ? entries_.cend() : const_iterator(it->second);
    }
    template <class Q>
    requires Transparent<Q> bool contains(const Q& key) const {
        return index_.find(Probe<Q>{&key}) != index_.end();
    }
    template <class Q>
    requires Transparent<Q> size_type erase(const Q& key) {
        auto it = index_.find(Probe<Q>{&key});
        if (it == index_.end()) return 0;
        auto entry = it->second;
        index_.erase(it);
        entries_.erase(entry);
        return 1;
    }
    size_type count(const K& key) const { return contains(key) ? 1 : 0; }

    // Throws std::out_of_range when the key is absent.
    V& at(const K& key) {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("OrderedMap::at: key not found");
        return it->second;
    }
    const V& at(const K& key) const {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("OrderedMap::at: key not found");
        return it->second;
    }

    // Value of `key`, default-constructed and appended when absent.
    V& operator[](const K& key) { return try_emplace(key).first->second; }
    V& operator[](K&& key) { return try_emplace(std::move(key)).first->second; }

    // --- insertion (new keys go to the end)
    // Inserts when absent; an existing entry is left untouched. `second` tells whether it inserted.
    std::pair<iterator, bool> insert(const value_type& entry) {
        return try_emplace(entry.first, entry.second);
    }
    std::pair<iterator, bool> insert(value_type&& entry) {
        // the key of a pair<const K, V> cannot be moved from
        return try_emplace(entry.first, std::move(entry.second));
    }
    template <class... Args>
    std::pair<iterator, bool> try_emplace(const K& key, Args&&... args) {
        if (auto it = find(key); it != end()) return {it, false};
        return {append(key, std::forward<Args>(args)...), true};
    }
    template <class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        if (auto it = find(key); it != end()) return {it, false};
        return {append(std::move(key), std::forward<Args>(args)...), true};
    }
    // emplace(key, value args...) behaves as try_emplace.
    template <class... Args>
    std::pair<iterator, bool> emplace(const K& key, Args&&... args) {
        return try_emplace(key, std::forward<Args>(args)...);
    }
    // Assigns when present (position kept), appends otherwise. `second` tells whether it inserted.
    template <class M>
    std::pair<iterator, bool> insert_or_assign(const K& key, M&& value) {
        if (auto it = find(key); it != end()) {
            it->second = std::forward<M>(value);
            return {it, false};
        }
        return {append(key, std::forward<M>(value)), true};
    }
    template <class M>
    std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
        if (auto it = find(key); it != end()) {
            it->second = std::forward<M>(value);
            return {it, false};
        }
        return {append(std::move(key), std::forward<M>(value)), true};
    }

    // --- removal (the others keep their order)
    // Number of entries removed (0 or 1).
    size_type erase(const K& key) {
        auto it = index_.find(KeyRef{&key});
        if (it == index_.end()) return 0;
        auto entry = it->second;
        index_.erase(it);
        entries_.erase(entry);
        return 1;
    }
    // Removes the entry at `pos`; returns the one after it.
    iterator erase(const_iterator pos) {
        index_.erase(KeyRef{&pos->first});
        return entries_.erase(pos);
    }
    iterator erase(iterator pos) { return erase(const_iterator(pos)); }

    // Same entries in the same order (an OrderedDict comparison, not a dict one).
    friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
        if (a.size() != b.size()) return false;
        return std::equal(a.begin(), a.end(), b.begin(),
                          [](const value_type& x, const value_type& y) {
                              return KeyEqual{}(x.first, y.first) && x.second == y.second;
                          });
    }

  private:
    // The index keys are pointers to the keys inside the list nodes; lookups wrap the caller's
    // key the same way, so no key is ever copied for a lookup. A lookup by another type (with
    // a transparent Hash and KeyEqual) wraps that key in a Probe.
    struct KeyRef {
        const K* key;
    };
    template <class Q>
    struct Probe {
        const Q* key;
    };
    // Without a throwing hash the index keeps no hash code per entry (its nodes are smaller;
    // a rehash hashes the keys again).
    struct RefHash {
        using is_transparent = void;
        [[no_unique_address]] Hash hash;
        std::size_t operator()(const KeyRef& ref) const
            noexcept(std::is_nothrow_invocable_v<const Hash&, const K&>) {
            return hash(*ref.key);
        }
        template <class Q>
        std::size_t operator()(const Probe<Q>& probe) const {
            return hash(*probe.key);
        }
    };
    struct RefEqual {
        using is_transparent = void;
        [[no_unique_address]] KeyEqual equal;
        bool operator()(const KeyRef& a, const KeyRef& b) const { return equal(*a.key, *b.key); }
        template <class Q>
        bool operator()(const Probe<Q>& a, const KeyRef& b) const {
            return equal(*a.key, *b.key);
        }
        template <class Q>
        bool operator()(const KeyRef& a, const Probe<Q>& b) const {
            return equal(*a.key, *b.key);
        }
    };

    template <class Key, class... Args>
    iterator append(Key&& key, Args&&... args) {
        entries_.emplace_back(std::piecewise_construct,
                              std::forward_as_tuple(std::forward<Key>(key)),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        auto it = std::prev(entries_.end());
        try {
            index_.emplace(KeyRef{&it->first}, it);
        } catch (...) {
            entries_.pop_back();
            throw;
        }
        return it;
    }

    void rebuildIndex() {
        index_.clear();
        index_.reserve(entries_.size());
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            index_.emplace(KeyRef{&it->first}, it);
    }

    List entries_;
    std::unordered_map<KeyRef, iterator, RefHash, RefEqual> index_;
};

template <class K, class V, class H, class E>
void swap(OrderedMap<K, V, H, E>& a, OrderedMap<K, V, H, E>& b) noexcept {
    a.swap(b);
}

}  // namespace framework
