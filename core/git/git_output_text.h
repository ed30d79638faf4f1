#pragma once
#include <string>
#include <string_view>
#include <vector>

// Pieces of git's output text that the readers (git_client_output.cpp) share with the client.
namespace tesset::GitOutput {

inline constexpr std::string_view headsPrefix = "refs/heads/";

std::string withoutHeadsPrefix(std::string_view ref);
// The pieces between `separator`s; with `keepEmpty`, empty ones too.
std::vector<std::string> split(std::string_view bytes, char separator, bool keepEmpty);

}  // namespace tesset::GitOutput
