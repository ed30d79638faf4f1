#include "core/helperlink/cron_removal.h"

#include "core/foundation/text.h"

namespace tesset::CronRemoval {

std::optional<std::string> removing(std::string_view line, std::string_view text) {
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::string_view compared = piece;
        if (!compared.empty() && compared.back() == '\r') compared.remove_suffix(1);
        if (Text::trimmedBlanks(compared) == line) {
            std::string out(text.substr(0, start));
            if (end != std::string_view::npos) {
                out += text.substr(end + 1);
            } else if (!out.empty()) {
                out.pop_back();  // the last piece goes with the line feed before it
            }
            return out;
        }
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

std::string adding(std::string_view line, std::string_view text) {
    std::string out(text);
    while (out.size() >= 2 && out.ends_with("\n\n")) out.pop_back();
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += line;
    out += '\n';
    return out;
}

}  // namespace tesset::CronRemoval
