#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace tesset {

// The moments a front end gives audible feedback for.
enum class UISound { trash, emptyTrash, putBack, start, done, navigate, select, warning, celebrate };

inline constexpr std::array<UISound, 9> allUISounds{
    UISound::trash,    UISound::emptyTrash, UISound::putBack, UISound::start,     UISound::done,
    UISound::navigate, UISound::select,     UISound::warning, UISound::celebrate,
};

std::string_view toString(UISound sound);
// Exact, case-sensitive raw value; absent for anything else.
std::optional<UISound> parseUISound(std::string_view raw);
// Playback volume from 0 to 1.
float volume(UISound sound);

}  // namespace tesset
