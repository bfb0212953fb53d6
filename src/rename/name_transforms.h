// Catalogue names made into file names.
#pragma once

#include <string>

void ApplyNameTransforms(std::string& name);
void ApplySeparator(std::string& name);
void JoinAdjacentTags(std::string& name);
std::string FitJolietName(const std::string& name);
std::string FitFatxName(const std::string& name);
