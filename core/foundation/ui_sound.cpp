/*
 * Maps each sound to its raw name and its playback volume. `parseUISound` searches `allUISounds`
 * through `toString`, so names are written in one place, and a new sound needs an entry in that
 * array and in both switches.
 */
#include "core/foundation/ui_sound.h"

namespace tesset {

std::string_view toString(UISound sound) {
    switch (sound) {
        case UISound::trash: return "trash";
        case UISound::emptyTrash: return "emptyTrash";
        case UISound::putBack: return "putBack";
        case UISound::start: return "start";
        case UISound::done: return "done";
        case UISound::navigate: return "navigate";
        case UISound::select: return "select";
        case UISound::warning: return "warning";
        case UISound::celebrate: return "celebrate";
    }
    // Reached only by a value outside the enumerators. No listed sound has an empty name, so
    // parsing "" gives absent.
    return "";
}

std::optional<UISound> parseUISound(std::string_view raw) {
    for (UISound sound : allUISounds)
        if (toString(sound) == raw) return sound;
    return std::nullopt;
}

float volume(UISound sound) {
    switch (sound) {
        case UISound::trash: return 0.6f;
        case UISound::emptyTrash: return 0.6f;
        case UISound::putBack: return 0.45f;
        case UISound::start: return 0.45f;
        case UISound::done: return 0.5f;
        case UISound::navigate: return 0.28f;
        case UISound::select: return 0.22f;
        case UISound::warning: return 0.5f;
        case UISound::celebrate: return 0.55f;
    }
    // A value outside the enumerators plays silently.
    return 0;
}

}  // namespace tesset
