// TEMP-STUB
#include "rename/name_transforms.h"
void ApplyNameTransforms(std::string&) {}
void ApplySeparator(std::string&) {}
void JoinAdjacentTags(std::string&) {}
std::string FitJolietName(const std::string& name) { return name; }
std::string FitFatxName(const std::string& name) { return name; }
