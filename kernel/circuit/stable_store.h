// An append-only sequence whose elements never move: what the C handles
// point at. Elements live in blocks of about 64 KB, so that walking them in
// order (every instance on each Newton iteration, the nodes they read) runs
// through memory the way the hardware prefetches it. std::deque keeps 512
// bytes a block: an instance record is a block of its own, and a large
// circuit's walk turned into a cache miss per element.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace sc {

template <typename T>
class StableStore {
    static constexpr size_t floor_power_of_two(size_t n) {
        size_t p = 1;
        while (p * 2 <= n) p *= 2;
        return p;
    }

public:
    static constexpr size_t block_size =
        floor_power_of_two(65536 / sizeof(T) > 16 ? 65536 / sizeof(T) : 16);

    // Walks a block by pointer; only the step into the next block looks it up.
    template <typename Store, typename Value>
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = Value*;
        using reference = Value&;
        Iterator(Store* store, size_t k)
            : store_(store), k_(k), at_(k < store->size() ? &(*store)[k] : nullptr) {}
        reference operator*() const { return *at_; }
        pointer operator->() const { return at_; }
        Iterator& operator++() {
            ++k_;
            if (k_ % block_size != 0) {
                ++at_;
            } else {
                at_ = k_ < store_->size() ? &(*store_)[k_] : nullptr;
            }
            return *this;
        }
        Iterator operator++(int) {
            Iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const Iterator& o) const { return k_ == o.k_; }
        bool operator!=(const Iterator& o) const { return k_ != o.k_; }

    private:
        Store* store_;
        size_t k_;
        Value* at_;
    };
    using iterator = Iterator<StableStore, T>;
    using const_iterator = Iterator<const StableStore, const T>;

    StableStore() = default;
    StableStore(const StableStore&) = delete;
    StableStore& operator=(const StableStore&) = delete;
    ~StableStore() {
        for (size_t k = size_; k-- > 0;) (*this)[k].~T();
    }

    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if (size_ == blocks_.size() * block_size)
            blocks_.emplace_back(new Slot[block_size]);  // untouched pages stay unmapped
        T* place = reinterpret_cast<T*>(&blocks_[size_ / block_size][size_ % block_size]);
        new (place) T{std::forward<Args>(args)...};
        ++size_;
        return *std::launder(place);
    }
    void push_back(const T& value) { emplace_back(value); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t k) {
        return *std::launder(reinterpret_cast<T*>(&blocks_[k / block_size][k % block_size]));
    }
    const T& operator[](size_t k) const {
        return *std::launder(reinterpret_cast<const T*>(&blocks_[k / block_size][k % block_size]));
    }
    T& at(size_t k) {
        if (k >= size_) throw std::out_of_range("StableStore::at");
        return (*this)[k];
    }
    T& front() { return (*this)[0]; }
    const T& front() const { return (*this)[0]; }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

private:
    struct alignas(T) Slot {
        unsigned char bytes[sizeof(T)];
    };
    std::vector<std::unique_ptr<Slot[]>> blocks_;
    size_t size_ = 0;
};

}  // namespace sc
