#pragma once
// A map that keeps its keys in insertion order; a replaced value keeps the
// key's first position. Every listing of the manager prints in this order.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

template <class V>
class OrderedMap {
public:
    using Item = std::pair<std::string, V>;
    const std::vector<Item>& items() const { return items_; }
    std::vector<Item>& items() { return items_; }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void reserve(size_t n) {
        items_.reserve(n);
        index_.reserve(n);
    }
    const V* find(const std::string& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    V* find(const std::string& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    bool contains(const std::string& key) const { return index_.count(key) != 0; }
    // Inserts at the end, or replaces in place.
    V& put(std::string key, V value) {
        auto [it, fresh] = index_.try_emplace(key, items_.size());
        if (!fresh) return items_[it->second].second = std::move(value);
        items_.emplace_back(std::move(key), std::move(value));
        return items_.back().second;
    }
    // The value under `key`, added at the end when missing.
    V& slot(const std::string& key) {
        auto [it, fresh] = index_.try_emplace(key, items_.size());
        if (fresh) items_.emplace_back(key, V{});
        return items_[it->second].second;
    }

private:
    std::vector<Item> items_;
    std::unordered_map<std::string, size_t> index_;
};
