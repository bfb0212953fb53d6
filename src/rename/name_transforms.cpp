// Catalogue names fitted to target file systems and their blanks replaced.
// Every function works on a copy of an entry name; the catalogue is never
// changed.
#include "rename/name_transforms.h"

#include <algorithm>

#include "run/file_names.h"
#include "run/options.h"

namespace {

// Joliet keeps names up to 60 characters; a cut name is 21 + ".." + 36.
constexpr size_t JolietLimit = 60;
constexpr size_t JolietHead = 21;
constexpr size_t JolietTail = 36;

// FATX allows 42 characters; the tool keeps 38 (25 + 13) for the extension.
constexpr size_t FatxLimit = 38;
constexpr size_t FatxHead = 25;
constexpr size_t FatxTail = 13;

void RemoveBlanks(std::string& name) { name.erase(std::remove(name.begin(), name.end(), ' '), name.end()); }

bool NotFatxCharacter(char c) { return c == '+' || c == ',' || c == ';' || c == '='; }

}  // namespace

void ApplyNameTransforms(std::string& name) {
  if (RunOptions.forceJoliet && name.size() > JolietLimit) name = FitJolietName(name);
  if (RunOptions.forceXbox) name = FitFatxName(name);
  if (RunOptions.separatorSet) ApplySeparator(name);
  // A name from a DAT was safe before the fitting; what the fitting removed
  // or cut may have left dots or blanks at its ends ("+.+." is ".." without
  // its "+") or a device name.
  KeepPlainName(name);
}

void ApplySeparator(std::string& name) {
  if (RunOptions.noSeparator) {
    RemoveBlanks(name);
  } else {
    std::replace(name.begin(), name.end(), ' ', RunOptions.separatorChar);
  }
}

void JoinAdjacentTags(std::string& name) {
  // Removing one "][" can only make a new one start a character earlier.
  size_t from = 0;
  for (size_t at; (at = name.find("][", from)) != std::string::npos;) {
    name.erase(at, 2);
    from = at > 0 ? at - 1 : 0;
  }
}

std::string FitJolietName(const std::string& name) {
  std::string fitted = name;
  RemoveBlanks(fitted);
  if (fitted.size() >= JolietLimit) JoinAdjacentTags(fitted);
  if (fitted.size() >= JolietLimit) {
    // Cut between characters, never inside one.
    fitted = fitted.substr(0, Utf8CutLength(fitted, JolietHead)) + ".." +
             fitted.substr(Utf8CharacterStart(fitted, fitted.size() - JolietTail));
  }
  return fitted;
}

std::string FitFatxName(const std::string& name) {
  std::string fitted = name;
  fitted.erase(std::remove_if(fitted.begin(), fitted.end(), NotFatxCharacter), fitted.end());
  if (fitted.size() <= FatxLimit) return fitted;
  RemoveBlanks(fitted);
  if (fitted.size() > FatxLimit) JoinAdjacentTags(fitted);
  if (fitted.size() <= FatxLimit) return fitted;
  return fitted.substr(0, Utf8CutLength(fitted, FatxHead)) +
         fitted.substr(Utf8CharacterStart(fitted, fitted.size() - FatxTail));
}
