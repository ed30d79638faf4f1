#pragma once
#include "core/kinds/path_parts.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesset {

// The classifier's input: short lower-case tokens of a path, plain words and markers beginning with
// "z". Their forms and order are the classifier's vocabulary, so they never change casually.
namespace PathFeatures {

const std::set<std::string>& markers();
const std::map<std::string, std::string>& topFolders();
const std::map<std::string, std::string>& libraryFolders();
const std::set<std::string>& packageExtensions();

std::vector<std::string> tokens(const PathParts& parts);
// The tokens joined with single blanks: the text handed to the classifier.
std::string text(const PathSample& sample, std::string_view home);

std::vector<std::string> words(std::string_view component);
std::vector<std::string> place(const PathParts& parts);
std::vector<std::string> libraryPlace(const std::vector<std::string>& rest);
bool isBundleIdentifier(std::string_view lowerComponent);
bool hasVersion(std::string_view component);
// The type-family tokens of an extension, asked of the type table once per extension.
std::vector<std::string> typeWords(const std::string& ext);

}  // namespace PathFeatures

}  // namespace tesset
