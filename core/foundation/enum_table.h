#pragma once
// An enum's stored names, and its titles where it has them, in one table: the name a value is stored
// under, the title it is shown with, and the value a stored name stands for.
//
//     constexpr auto frequencies = enumTable<Frequency>({{Frequency::daily, "daily", "Every day"}, ...});
//     frequencies.raw(Frequency::daily) == "daily";  frequencies.parse("daily") == Frequency::daily
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

template <class E>
struct EnumRow {
    E value;
    std::string_view raw;
    std::string_view title = {};
};

template <class E, std::size_t N>
struct EnumTable {
    std::array<EnumRow<E>, N> rows;

    // A value the table doesn't list (only a cast makes one) gets the first row's.
    constexpr const EnumRow<E>& row(E value) const {
        for (const auto& r : rows)
            if (r.value == value) return r;
        return rows[0];
    }
    std::string raw(E value) const { return std::string(row(value).raw); }
    std::string title(E value) const { return std::string(row(value).title); }
    std::vector<E> values() const {
        std::vector<E> out;
        for (const auto& r : rows) out.push_back(r.value);
        return out;
    }
    constexpr std::optional<E> parse(std::string_view raw) const {
        for (const auto& r : rows)
            if (r.raw == raw) return r.value;
        return std::nullopt;
    }
};

template <class E, std::size_t N>
constexpr EnumTable<E, N> enumTable(const EnumRow<E> (&rows)[N]) {
    EnumTable<E, N> table{};
    for (std::size_t i = 0; i < N; ++i) table.rows[i] = rows[i];
    return table;
}

}  // namespace tesset
