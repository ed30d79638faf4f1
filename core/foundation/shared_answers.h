#pragma once
#include "core/foundation/once.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>

namespace tesset {

// Answers several callers of one run need, each worked out once and shared for as long as the store
// lives: a caller asking while another works waits for that answer. Safe from any thread; work that
// throws is done again by the next caller.
class SharedAnswers {
public:
    // The answer kept under `key` for values of type T, made by `make` when there is none yet.
    template <typename T, typename Make>
    std::shared_ptr<const T> once(const std::string& key, Make&& make) {
        std::shared_ptr<Slot> slot;
        {
            const std::lock_guard held(lock_);
            auto& found = slots_[std::string(typeid(T).name()) + '\n' + key];
            if (!found) found = std::make_shared<Slot>();
            slot = found;
        }
        slot->once.run([&] { slot->value = std::make_shared<const T>(make()); });
        return std::static_pointer_cast<const T>(slot->value);
    }

private:
    struct Slot {
        Once once;
        std::shared_ptr<const void> value;
    };
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<Slot>> slots_;
};

}  // namespace tesset
