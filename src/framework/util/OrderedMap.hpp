#pragma once
// Insertion-ordered associative container.
//
// Entries live in nodes of a doubly linked list (stable addresses, O(1) erase keeping the
// order); an open-addressing index of node pointers over their keys gives O(1) average lookup.
// Each node keeps its key's hash: a key is hashed once, when it is inserted or looked up.
// Iteration yields std::pair<const K, V> in insertion order. Re-assigning an existing key keeps
// its position; erasing and inserting again moves it to the end.
//
// References and iterators stay valid until their entry is erased (also across rehashes and
// moves of the whole map; an end() iterator belongs to its map object). K needs std::hash (or a
// Hash given) and operator==.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

namespace framework {

template <class K, class V, class Hash = std::hash<K>, class KeyEqual = std::equal_to<K>>
class OrderedMap {
  public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<const K, V>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = value_type&;
    using const_reference = const value_type&;

  private:
    struct Links {
        Links* prev;
        Links* next;
    };
    struct Node : Links {
        template <class... Args>
        explicit Node(std::size_t keyHash, Args&&... args)
            : Links{nullptr, nullptr}, hash(keyHash), entry(std::forward<Args>(args)...) {}
        std::size_t hash;
        value_type entry;
    };

    template <bool Const>
    class Iter {
      public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = OrderedMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;

        Iter() noexcept = default;
        // An iterator converts to a const_iterator.
        template <bool C = Const>
        requires C Iter(const Iter<false>& other) noexcept : at_(other.at_) {}  // NOLINT

        reference operator*() const noexcept { return static_cast<Node*>(at_)->entry; }
        pointer operator->() const noexcept { return &static_cast<Node*>(at_)->entry; }
        Iter& operator++() noexcept {
            at_ = at_->next;
            return *this;
        }
        Iter operator++(int) noexcept {
            Iter before = *this;
            at_ = at_->next;
            return before;
        }
        Iter& operator--() noexcept {
            at_ = at_->prev;
            return *this;
        }
        Iter operator--(int) noexcept {
            Iter before = *this;
            at_ = at_->prev;
            return before;
        }
        friend bool operator==(const Iter& a, const Iter& b) noexcept { return a.at_ == b.at_; }

      private:
        friend class OrderedMap;
        template <bool>
        friend class Iter;
        explicit Iter(const Links* at) noexcept : at_(const_cast<Links*>(at)) {}
        Links* at_ = nullptr;
    };

    template <class Q>
    static constexpr bool Transparent = requires {
        typename Hash::is_transparent;
        typename KeyEqual::is_transparent;
    } && !std::is_same_v<Q, K> && !std::is_convertible_v<const Q&, Iter<true>>;

  public:
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    OrderedMap() noexcept = default;
    OrderedMap(std::initializer_list<value_type> init) {
        reserve(init.size());
        for (const auto& entry : init) insert_or_assign(entry.first, entry.second);
    }
    template <class InputIt>
    OrderedMap(InputIt first, InputIt last) {
        for (; first != last; ++first) insert_or_assign(first->first, first->second);
    }
    OrderedMap(const OrderedMap& other) {
        reserve(other.size());
        for (const Links* at = other.head_.next; at != &other.head_; at = at->next) {
            const Node* node = static_cast<const Node*>(at);
            append(node->hash, node->entry.first, node->entry.second);
        }
    }
    OrderedMap& operator=(const OrderedMap& other) {
        if (this != &other) {
            OrderedMap copy(other);
            swap(copy);
        }
        return *this;
    }
    // The nodes stay where they are: only the list's ends are tied to the new map object.
    OrderedMap(OrderedMap&& other) noexcept { swap(other); }
    OrderedMap& operator=(OrderedMap&& other) noexcept {
        if (this != &other) {
            OrderedMap taken(std::move(other));
            swap(taken);
        }
        return *this;
    }
    ~OrderedMap() { clear(); }

    void swap(OrderedMap& other) noexcept {
        std::swap(head_, other.head_);
        std::swap(size_, other.size_);
        std::swap(slots_, other.slots_);
        std::swap(capacity_, other.capacity_);
        tieEnds();
        other.tieEnds();
    }

    // --- iteration, in insertion order
    iterator begin() noexcept { return iterator(head_.next); }
    iterator end() noexcept { return iterator(&head_); }
    const_iterator begin() const noexcept { return const_iterator(head_.next); }
    const_iterator end() const noexcept { return const_iterator(&head_); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

    // First / last inserted entry; the map must not be empty.
    value_type& front() { return *begin(); }
    const value_type& front() const { return *begin(); }
    value_type& back() { return *std::prev(end()); }
    const value_type& back() const { return *std::prev(end()); }

    bool empty() const noexcept { return size_ == 0; }
    size_type size() const noexcept { return size_; }
    void clear() noexcept {
        for (Links* at = head_.next; at != &head_;) {
            Node* node = static_cast<Node*>(at);
            at = at->next;
            delete node;
        }
        head_.prev = head_.next = &head_;
        size_ = 0;
        slots_.reset();
        capacity_ = 0;
    }
    // Index room for `n` entries in all.
    void reserve(size_type n) {
        if (n > maxLoad(capacity_)) rehash(capacityFor(n));
    }

    // --- lookup
    iterator find(const K& key) { return iterator(lookup(key)); }
    const_iterator find(const K& key) const { return const_iterator(lookup(key)); }
    bool contains(const K& key) const { return lookup(key) != &head_; }
    // Lookups and removal by a key of another type, for a transparent Hash and KeyEqual.
    template <class Q>
    requires Transparent<Q> iterator find(const Q& key) { return iterator(lookup(key)); }
    template <class Q>
    requires Transparent<Q> const_iterator find(const Q& key) const {
        return const_iterator(lookup(key));
    }
    template <class Q>
    requires Transparent<Q> bool contains(const Q& key) const { return lookup(key) != &head_; }
    template <class Q>
    requires Transparent<Q> size_type erase(const Q& key) { return eraseKey(key); }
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
        const std::size_t hash = hashOf(key);
        if (Links* at = lookup(key, hash); at != &head_) return {iterator(at), false};
        return {append(hash, key, std::forward<Args>(args)...), true};
    }
    template <class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        const std::size_t hash = hashOf(key);
        if (Links* at = lookup(key, hash); at != &head_) return {iterator(at), false};
        return {append(hash, std::move(key), std::forward<Args>(args)...), true};
    }
    // emplace(key, value args...) behaves as try_emplace.
    template <class... Args>
    std::pair<iterator, bool> emplace(const K& key, Args&&... args) {
        return try_emplace(key, std::forward<Args>(args)...);
    }
    // Assigns when present (position kept), appends otherwise. `second` tells whether it inserted.
    template <class M>
    std::pair<iterator, bool> insert_or_assign(const K& key, M&& value) {
        const std::size_t hash = hashOf(key);
        if (Links* at = lookup(key, hash); at != &head_) {
            static_cast<Node*>(at)->entry.second = std::forward<M>(value);
            return {iterator(at), false};
        }
        return {append(hash, key, std::forward<M>(value)), true};
    }
    template <class M>
    std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
        const std::size_t hash = hashOf(key);
        if (Links* at = lookup(key, hash); at != &head_) {
            static_cast<Node*>(at)->entry.second = std::forward<M>(value);
            return {iterator(at), false};
        }
        return {append(hash, std::move(key), std::forward<M>(value)), true};
    }

    // --- removal (the others keep their order)
    // Number of entries removed (0 or 1).
    size_type erase(const K& key) { return eraseKey(key); }
    // Removes the entry at `pos`; returns the one after it.
    iterator erase(const_iterator pos) {
        Node* node = static_cast<Node*>(pos.at_);
        unindex(slotOf(node));
        return unlink(node);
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
    // The index: `capacity_` slots (a power of two, or none), each a node or null, at most
    // three quarters taken; linear probing from the slot of a key's mixed hash, and removal
    // shifts the entries after a freed slot back (no tombstones). A probe compares the kept hash
    // before the key; a rehash and a removal place the nodes by their kept hash.
    static constexpr std::size_t kMinCapacity = 8;
    static constexpr size_type maxLoad(std::size_t capacity) noexcept {
        return capacity - capacity / 4;
    }
    static std::size_t capacityFor(size_type n) {
        std::size_t capacity = kMinCapacity;
        while (maxLoad(capacity) < n) {
            if (capacity > SIZE_MAX / 4) throw std::length_error("OrderedMap too large");
            capacity *= 2;
        }
        return capacity;
    }
    template <class Q>
    static std::size_t hashOf(const Q& key) {
        return static_cast<std::size_t>(Hash{}(key));
    }
    std::size_t home(std::size_t hash) const noexcept {
        // Fibonacci hashing: the high bits of the product spread keys whose hashes differ only
        // in high bits (or follow each other) over the table.
        constexpr std::size_t kGolden = sizeof(std::size_t) == 8
                                            ? static_cast<std::size_t>(0x9E3779B97F4A7C15ULL)
                                            : 0x9E3779B9U;
        const std::size_t mixed = hash * kGolden;
        return mixed >> (std::numeric_limits<std::size_t>::digits - std::countr_zero(capacity_));
    }
    template <class Q>
    const Links* lookup(const Q& key, std::size_t hash) const {
        if (size_ == 0) return &head_;
        const std::size_t mask = capacity_ - 1;
        for (std::size_t i = home(hash);; i = (i + 1) & mask) {
            const Node* node = slots_[i];
            if (node == nullptr) return &head_;
            if (node->hash == hash && KeyEqual{}(node->entry.first, key)) return node;
        }
    }
    template <class Q>
    Links* lookup(const Q& key, std::size_t hash) {
        return const_cast<Links*>(std::as_const(*this).lookup(key, hash));
    }
    template <class Q>
    const Links* lookup(const Q& key) const {
        return size_ == 0 ? &head_ : lookup(key, hashOf(key));
    }
    template <class Q>
    Links* lookup(const Q& key) {
        return const_cast<Links*>(std::as_const(*this).lookup(key));
    }
    // The slot that holds `node` (which is indexed).
    std::size_t slotOf(const Node* node) const {
        const std::size_t mask = capacity_ - 1;
        std::size_t i = home(node->hash);
        while (slots_[i] != node) i = (i + 1) & mask;
        return i;
    }
    // Frees slot `i` and moves back the entries of its run that may take it.
    void unindex(std::size_t i) {
        const std::size_t mask = capacity_ - 1;
        slots_[i] = nullptr;
        for (std::size_t j = (i + 1) & mask; slots_[j] != nullptr; j = (j + 1) & mask) {
            const std::size_t h = home(slots_[j]->hash);
            // Entry j stays when its home lies cyclically in (i, j].
            const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
            if (stays) continue;
            slots_[i] = slots_[j];
            slots_[j] = nullptr;
            i = j;
        }
    }
    void place(Node* node) noexcept {
        const std::size_t mask = capacity_ - 1;
        std::size_t i = home(node->hash);
        while (slots_[i] != nullptr) i = (i + 1) & mask;
        slots_[i] = node;
    }
    void rehash(std::size_t capacity) {
        auto slots = std::make_unique<Node*[]>(capacity);
        std::swap(slots_, slots);
        capacity_ = capacity;
        for (Links* at = head_.next; at != &head_; at = at->next) place(static_cast<Node*>(at));
    }
    template <class Q>
    size_type eraseKey(const Q& key) {
        Links* at = lookup(key);
        if (at == &head_) return 0;
        erase(const_iterator(at));
        return 1;
    }
    // Takes `node` out of the list and deletes it; gives the entry after it.
    iterator unlink(Node* node) noexcept {
        Links* after = node->next;
        node->prev->next = after;
        after->prev = node->prev;
        delete node;
        --size_;
        return iterator(after);
    }
    // A new entry for a key whose hash is `hash`.
    template <class Key, class... Args>
    iterator append(std::size_t hash, Key&& key, Args&&... args) {
        if (size_ + 1 > maxLoad(capacity_)) rehash(capacityFor(size_ + 1));
        auto node = std::make_unique<Node>(hash, std::piecewise_construct,
                                           std::forward_as_tuple(std::forward<Key>(key)),
                                           std::forward_as_tuple(std::forward<Args>(args)...));
        place(node.get());
        Node* added = node.release();
        added->prev = head_.prev;
        added->next = &head_;
        head_.prev->next = added;
        head_.prev = added;
        ++size_;
        return iterator(added);
    }
    // After a swap: the first and last nodes point at this map's own list end.
    void tieEnds() noexcept {
        if (size_ == 0) {
            head_.prev = head_.next = &head_;
        } else {
            head_.next->prev = &head_;
            head_.prev->next = &head_;
        }
    }

    Links head_{&head_, &head_};
    size_type size_ = 0;
    std::unique_ptr<Node*[]> slots_;
    std::size_t capacity_ = 0;
};

template <class K, class V, class H, class E>
void swap(OrderedMap<K, V, H, E>& a, OrderedMap<K, V, H, E>& b) noexcept {
    a.swap(b);
}

}  // namespace framework
