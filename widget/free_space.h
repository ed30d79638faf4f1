#pragma once
// The free-space widget. It shares no code, file or message with the engine: it asks the file
// system for the startup volume's capacities itself.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

using WidgetDate = std::chrono::system_clock::time_point;

struct FreeSpaceEntry {
    WidgetDate date;
    std::optional<int64_t> available;
    std::optional<int64_t> total;
    bool operator==(const FreeSpaceEntry&) const = default;
};

struct FreeSpaceTimeline {
    std::vector<FreeSpaceEntry> entries;
    WidgetDate reloadAfter;
    bool operator==(const FreeSpaceTimeline&) const = default;
};

// The platform's byte-count text (platform/byte_count_text.h), the engine's figures: decimal units
// (1 KB = 1,000 bytes), "Zero KB" for nothing.
namespace WidgetBytes {
std::string string(int64_t bytes);
}

class FreeSpaceProvider {
public:
    static constexpr int64_t placeholderAvailable = 120'000'000'000;
    static constexpr int64_t placeholderTotal = 500'000'000'000;
    static constexpr std::chrono::seconds reloadDelay{1800};

    struct Capacities {
        std::optional<int64_t> available;
        std::optional<int64_t> total;
    };
    // Reads a volume's capacities; absent when the request fails.
    using Reader = std::function<std::optional<Capacities>(const std::string& path)>;

    // statvfs of "/".
    FreeSpaceProvider();
    explicit FreeSpaceProvider(Reader reader) : reader_(std::move(reader)) {}

    FreeSpaceEntry placeholder(WidgetDate now) const;
    FreeSpaceEntry snapshot(WidgetDate now) const { return read(now); }
    FreeSpaceTimeline timeline(WidgetDate now) const;

    static std::optional<Capacities> readVolume(const std::string& path);

private:
    FreeSpaceEntry read(WidgetDate at) const;
    Reader reader_;
};

struct FreeSpaceView {
    enum class Font { caption, caption2, title2SemiboldMonospacedDigits, title3 };
    struct Element {
        enum class Kind { text, bar };
        Kind kind = Kind::text;
        std::string text;
        Font font = Font::caption;
        bool secondary = false;
        double minimumScale = 1.0;
        double value = 0, total = 0;  // bar, tinted green
        bool operator==(const Element&) const = default;
    };

    FreeSpaceEntry entry;

    std::vector<Element> body() const;
    // The one accessibility element: its children's texts combined.
    std::string accessibilityLabel() const;
};

struct WidgetConfiguration {
    std::string kind;
    std::string displayName;
    std::string description;
    std::vector<std::string> families;
    bool operator==(const WidgetConfiguration&) const = default;
};

struct FreeSpaceWidget {
    static std::string kind();
    WidgetConfiguration body() const;
};

}  // namespace tesset
